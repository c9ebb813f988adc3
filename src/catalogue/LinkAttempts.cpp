#include "catalogue/LinkAttempts.h"

#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

namespace {

// Far more than a catalogue's attempts take; a larger file is not ours and is not read.
constexpr std::int64_t LargestFile = 64LL << 20;

std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '%':
            out += "%25";
            break;
        case '\t':
            out += "%09";
            break;
        case '\n':
            out += "%0A";
            break;
        case '\r':
            out += "%0D";
            break;
        default:
            out += c;
        }
    }
    return out;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Unescaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The shortest text that reads back as the same double.
std::string ExactNumberText(double value)
{
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), written.ptr);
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
    if (FileResult read = ReadWholeFile(path, text, LargestFile); !read.Ok())
        return read.Error == ENOENT ? FileResult::Success() : read;

    std::unordered_map<std::string, LinkAttempt> byAddress;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos)
            continue; // torn or foreign: no attempt rather than a wrong one
        bool finite = false;
        const double when = ReadNumber(line.substr(0, first), &finite);
        if (!finite || when <= 0)
            continue;
        byAddress[Unescaped(line.substr(second + 1))] = {when, Unescaped(line.substr(first + 1, second - first - 1))};
    }
    for (int i = 1; i <= links.Count(); ++i) {
        LinkRecord& link = links.At(i);
        if (const auto found = byAddress.find(link.URL); found != byAddress.end())
            link.LastAttempt = found->second;
    }
    return FileResult::Success();
}

FileResult SaveLinkAttempts(const Catalogue& links, const Folders& folders)
{
    std::string text;
    for (const LinkRecord& link : links.Records()) {
        if (link.LastAttempt.When > 0)
            text += ExactNumberText(link.LastAttempt.When) + "\t" + Escaped(link.LastAttempt.Outcome) + "\t"
                + Escaped(link.URL) + "\n";
    }
    return ReplaceFileAtomically(LinkAttemptsPath(folders), text);
}

} // namespace tarnwick
