/*
 * Keeps each link's last attempt across restarts in a tab-separated file beside the catalogue.
 * Loading reads the whole file and splits it into lines and fields. A line that names an identity
 * goes straight to that link. A line without one waits in a map until every line is read, then
 * goes to the links of its address. Saving writes one line for each link whose When is above 0 and
 * replaces the file whole. LoadLinkAttempts needs the links to hold their identities already,
 * because FindId matches on them.
 */
#include "catalogue/LinkAttempts.h"

#include "catalogue/TabFields.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

namespace {

// Far more than a catalogue's attempts take; a larger file is not ours and is not read.
constexpr std::int64_t LargestFile = 64LL << 20;

// The shortest text that reads back as the same double.
std::string ExactNumberText(double value)
{
    // The shortest form of any double takes at most 24 characters, so 32 is always room enough,
    // and no terminator is needed because written.ptr marks the end.
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
}

// The tab-separated fields of text.
std::vector<std::string_view> SplitTabs(std::string_view text)
{
    // There is always at least one field: an empty text gives one empty field, and "a\t" gives "a"
    // and "". Each field views text, which must outlive them.
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = text.find('\t');
        fields.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos)
            return fields;
        text.remove_prefix(tab + 1);
    }
}

// The whole field read as a decimal number above 0; 0 when it is none.
std::int64_t PositiveNumber(std::string_view field)
{
    std::int64_t value = 0;
    const auto read = std::from_chars(field.data(), field.data() + field.size(), value);
    // The end check turns "12x" into 0. The value check does the same for "0" and "-3", and an
    // overflow sets ec and also gives 0.
    return read.ec == std::errc() && read.ptr == field.data() + field.size() && value > 0 ? value : 0;
}

} // namespace

std::string LinkAttemptsPath(const Folders& folders)
{
    return folders.Base + LinkAttemptsFileName;
}

FileResult LoadLinkAttempts(Catalogue& links, const Folders& folders)
{
    const std::string path = LinkAttemptsPath(folders);
    std::string text;
    // Only a missing file counts as success. Any other failed read is returned, and no link's
    // attempt changes.
    if (FileResult read = ReadWholeFile(path, text, LargestFile); !read.Ok())
        return read.Error == ENOENT ? FileResult::Success() : read;

    std::unordered_map<std::string, LinkAttempt> byAddress; // of lines written before links had identities
    std::string_view rest = text;
    while (!rest.empty()) {
        // On a last line without a newline, find gives npos. min turns that into the line's
        // length, and remove_prefix then empties rest, which ends the loop.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t first = line.find('\t');
        // A line needs the tabs after the time and after the outcome, so it holds at least time,
        // outcome and address.
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos)
            continue; // torn or foreign: no attempt rather than a wrong one
        bool finite = false;
        const double when = ReadNumber(line.substr(0, first), &finite);
        // A When of 0 or below stands for "never run", so such a line could not carry an attempt.
        if (!finite || when <= 0)
            continue;
        // A third tab means the line carries the identity, then the failures in a row and whether
        // they were told.
        const std::size_t third = line.find('\t', second + 1);
        LinkAttempt attempt{when, UnescapeTabField(line.substr(first + 1, second - first - 1))};
        if (third != std::string_view::npos) {
            const std::vector<std::string_view> fields = SplitTabs(line.substr(third + 1));
            // fields[0] always exists. A line whose identity is not a positive number is dropped,
            // not matched by address.
            const std::int64_t id = PositiveNumber(fields[0]);
            if (id <= 0)
                continue;
            if (fields.size() >= 3) {
                // Without both counting fields the attempt keeps 0 failures, untold. The count is
                // capped at 1,000,000 before the cast to int, and an unreadable count reads as 0.
                attempt.FailuresInARow = static_cast<int>(std::min<std::int64_t>(PositiveNumber(fields[1]), 1'000'000));
                attempt.FailureTold = fields[2] == "1";
            }
            // FindId gives 0 when no link holds that identity, and such a line is dropped.
            if (const int i = links.FindId(id); i != 0)
                links.At(i).LastAttempt = std::move(attempt);
            continue;
        }
        // Here the address runs to the end of the line. A later line of the same address replaces
        // an earlier one.
        byAddress[UnescapeTabField(line.substr(second + 1))] = std::move(attempt);
    }
    for (int i = 1; i <= links.Count() && !byAddress.empty(); ++i) {
        LinkRecord& link = links.At(i);
        // Only links that got nothing from an identity line take an address line, so an identity
        // line wins. Every link of that address takes the same attempt.
        if (const auto found = byAddress.find(link.URL); found != byAddress.end() && link.LastAttempt.When <= 0)
            link.LastAttempt = found->second;
    }
    return FileResult::Success();
}

FileResult SaveLinkAttempts(const Catalogue& links, const Folders& folders)
{
    std::string text;
    for (const LinkRecord& link : links.Records()) {
        // A When written by ExactNumberText reads back as the same double.
        if (link.LastAttempt.When > 0)
            text += ExactNumberText(link.LastAttempt.When) + "\t" + EscapeTabField(link.LastAttempt.Outcome) + "\t"
                + EscapeTabField(link.URL) + "\t" + std::to_string(link.Id) + "\t"
                + std::to_string(link.LastAttempt.FailuresInARow) + "\t" + (link.LastAttempt.FailureTold ? "1" : "0")
                + "\n";
    }
    return ReplaceFileAtomically(LinkAttemptsPath(folders), text);
}

} // namespace tarnwick
