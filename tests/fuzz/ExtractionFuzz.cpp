// Link extraction: the free function, a scanner over the text and a scanner over the same bytes in
// a file find the same tags and references at the same positions, wherever they start; each tag is
// the bytes from a '<' to the first '>' after it, and its reference is the one the rules of
// pages/LinkExtraction.h give, which a plain byte-by-byte reading of those rules computes here.

#include "FuzzSupport.h"
#include "pages/LinkExtraction.h"
#include "support/Text.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace {

struct Found
{
    std::string Value;
    std::int64_t Position = 0;
    bool operator==(const Found&) const = default;
};

std::string Describe(const std::vector<Found>& found)
{
    std::string text;
    for (const Found& one : found)
        text += fuzz::Quoted(one.Value) + " at " + std::to_string(one.Position) + "\n";
    return text;
}

// The reference of one tag by the rules as written, and where it stands in the tag when quotes do
// not split it.
struct TagLink
{
    std::string Link;
    std::size_t At = std::string_view::npos;
};

TagLink ExpectedLink(std::string_view tag)
{
    const std::string lower = ToLower(tag);
    if (lower.find('?') != std::string::npos || lower.find("mailto:") != std::string::npos
        || lower.find("gopher:") != std::string::npos)
        return {};
    std::size_t value = std::string::npos;
    for (const std::string_view keyword : {"href=", "src=", "background="}) {
        if (const std::size_t at = lower.find(keyword); at != std::string::npos) {
            value = at + keyword.size();
            break;
        }
    }
    if (value == std::string::npos)
        return {};
    while (value < tag.size() && tag[value] == ' ')
        ++value;
    std::size_t stop = value;
    while (stop < tag.size() && tag[stop] != ' ' && tag[stop] != '>' && tag[stop] != '#')
        ++stop;
    if (stop - value > LongestReference)
        return {};
    TagLink found;
    int pieces = 0;
    std::size_t first = 0;
    for (std::size_t i = value; i < stop; ++i) {
        if (tag[i] == '"')
            continue;
        if (i == value || tag[i - 1] == '"') {
            if (pieces++ == 0)
                first = i;
        }
        found.Link += tag[i];
    }
    if (pieces == 1)
        found.At = first;
    return found;
}

// The page the scanners read: the input, in some runs with filler before it or inside its first
// tag, so that tags straddle the windows a file-mode scanner reads (4 KiB, then doubling to 64 KiB).
std::string PageOf(std::string_view input)
{
    std::string page(input);
    if (input.size() < 2)
        return page;
    const auto shape = static_cast<unsigned char>(input[input.size() - 1]);
    const auto shift = static_cast<unsigned char>(input[input.size() - 2]);
    constexpr std::array<std::size_t, 6> Boundaries = {4096, 12288, 28672, 61440, 126976, 70000};
    const std::size_t boundary = Boundaries[(shape / 4) % Boundaries.size()];
    const std::size_t filler = boundary > shift ? boundary - shift : 0;
    if (shape % 4 == 2) {
        page.insert(0, filler, 'x');
    } else if (shape % 4 == 3) {
        const std::size_t lt = page.find('<');
        page.insert(lt == std::string::npos ? 0 : lt + 1, filler, 'x');
    }
    return page;
}

template <typename Next> std::vector<Found> Walk(Next next, std::int64_t& position)
{
    std::vector<Found> found;
    std::string value;
    while (next(value, position))
        found.push_back({value, position});
    FUZZ_CHECK(value.empty(), "the end gave " + fuzz::Quoted(value));
    // The end stays the end, with the position where it was.
    const std::int64_t end = position;
    FUZZ_CHECK(!next(value, position) && value.empty() && position == end, std::to_string(position));
    return found;
}

// Every answer of one scanner's next (NextTag or NextLink), to the end.
std::vector<Found> WalkOf(PageScanner scanner, bool (PageScanner::*next)(std::string&))
{
    std::int64_t position = scanner.Position();
    return Walk(
        [&](std::string& value, std::int64_t& at) {
            const bool found = (scanner.*next)(value);
            at = scanner.Position();
            return found;
        },
        position);
}

std::vector<Found> TagsOf(PageScanner scanner)
{
    return WalkOf(std::move(scanner), &PageScanner::NextTag);
}

std::vector<Found> LinksOf(PageScanner scanner)
{
    return WalkOf(std::move(scanner), &PageScanner::NextLink);
}

std::vector<Found> LinksByCalls(std::string_view page, std::int64_t start)
{
    std::int64_t position = start;
    return Walk([&](std::string& link, std::int64_t& at) { return NextLink(page, at, link); }, position);
}

// Every tag with its reference and the reference's place, as NextTagAndLink gives them; each
// checked against the tag as the rules read it.
std::vector<Found> TagsAndLinksOf(PageScanner scanner, std::vector<Found>& links)
{
    std::vector<Found> tags;
    std::string_view tag;
    std::string link;
    std::size_t linkAt = 0;
    while (scanner.NextTagAndLink(tag, link, linkAt)) {
        tags.push_back({std::string(tag), scanner.Position()});
        const TagLink expected = ExpectedLink(tag);
        FUZZ_CHECK(link == expected.Link, "tag " + fuzz::Quoted(tag) + " gave " + fuzz::Quoted(link));
        FUZZ_CHECK(linkAt == expected.At,
            "tag " + fuzz::Quoted(tag) + " gave the link at " + std::to_string(linkAt) + ", expected "
                + std::to_string(expected.At));
        if (linkAt != std::string_view::npos)
            FUZZ_CHECK(linkAt <= tag.size() && tag.substr(linkAt, link.size()) == link, fuzz::Quoted(tag));
        if (!link.empty())
            links.push_back({link, scanner.Position()});
    }
    FUZZ_CHECK(tag.empty() && link.empty() && linkAt == std::string_view::npos, "the end gave a tag");
    return tags;
}

// Each tag is where its position says, from a '<' to the first '>' after it, and the scan passed
// over no '<' that a '>' follows.
void CheckTags(std::string_view page, const std::vector<Found>& tags)
{
    std::size_t previous = 0; // from 0, just after the last tag
    for (const Found& found : tags) {
        const std::string& tag = found.Value;
        FUZZ_CHECK(found.Position > 0 && static_cast<std::uint64_t>(found.Position) <= page.size(),
            std::to_string(found.Position));
        const auto end = static_cast<std::size_t>(found.Position);
        FUZZ_CHECK(tag.size() >= 2 && tag.size() <= end - previous, fuzz::Quoted(tag));
        const std::size_t start = end - tag.size();
        FUZZ_CHECK(page.substr(start, tag.size()) == tag, fuzz::Quoted(tag) + " at " + std::to_string(end));
        FUZZ_CHECK(tag.front() == '<' && tag.find('>') == tag.size() - 1, fuzz::Quoted(tag));
        FUZZ_CHECK(page.substr(previous, start - previous).find('<') == std::string_view::npos,
            "a '<' before " + fuzz::Quoted(tag));
        previous = end;
    }
    const std::size_t lt = page.find('<', previous);
    FUZZ_CHECK(lt == std::string_view::npos || page.find('>', lt) == std::string_view::npos,
        "a tag after the last one, at " + std::to_string(lt));
}

std::vector<Found> From(const std::vector<Found>& found, std::int64_t position)
{
    std::vector<Found> after;
    for (const Found& one : found) {
        if (one.Position > position)
            after.push_back(one);
    }
    return after;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string page = PageOf(fuzz::InputText(data, size));
    const std::string path = fuzz::ScratchFolder() + "page.htm";
    fuzz::WriteFileOrFail(path, page);

    const std::vector<Found> tags = TagsOf(PageScanner::ForText(page, 1));
    CheckTags(page, tags);
    const std::vector<Found> fileTags = TagsOf(PageScanner::ForFile(path, 1));
    FUZZ_CHECK(fileTags == tags, "text mode:\n" + Describe(tags) + "file mode:\n" + Describe(fileTags));

    std::vector<Found> links;
    FUZZ_CHECK(TagsAndLinksOf(PageScanner::ForText(page, 1), links) == tags, "NextTagAndLink, text mode");
    std::vector<Found> fileLinks;
    FUZZ_CHECK(TagsAndLinksOf(PageScanner::ForFile(path, 1), fileLinks) == tags, "NextTagAndLink, file mode");
    FUZZ_CHECK(fileLinks == links, "text mode:\n" + Describe(links) + "file mode:\n" + Describe(fileLinks));

    const std::vector<Found> byCalls = LinksByCalls(page, 1);
    FUZZ_CHECK(byCalls == links, "NextTagAndLink:\n" + Describe(links) + "NextLink:\n" + Describe(byCalls));
    FUZZ_CHECK(LinksOf(PageScanner::ForText(page, 1)) == links, "scanner, text mode");
    FUZZ_CHECK(LinksOf(PageScanner::ForFile(path, 1)) == links, "scanner, file mode");
    // A position below 1 counts as 1; one beyond the end finds nothing.
    FUZZ_CHECK(LinksByCalls(page, 0) == links && LinksByCalls(page, -7) == links, "a start below 1");
    FUZZ_CHECK(LinksByCalls(page, static_cast<std::int64_t>(page.size()) + 1).empty(), "a start past the end");

    // A scan started where a walk stood after a tag goes on as the walk did.
    if (!tags.empty()) {
        for (const std::size_t k : {std::size_t{0}, tags.size() / 2, tags.size() - 1}) {
            const std::int64_t at = tags[k].Position;
            const std::vector<Found> rest(tags.begin() + static_cast<std::ptrdiff_t>(k) + 1, tags.end());
            FUZZ_CHECK(TagsOf(PageScanner::ForFile(path, at)) == rest, "file scan from " + std::to_string(at));
            FUZZ_CHECK(TagsOf(PageScanner::ForText(page, at)) == rest, "text scan from " + std::to_string(at));
            FUZZ_CHECK(LinksByCalls(page, at) == From(links, at), "links from " + std::to_string(at));
        }
    }
    return 0;
}
