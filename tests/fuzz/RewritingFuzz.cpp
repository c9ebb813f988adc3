// Link rewriting. A stored page of the one-line transport gains its base line and has exactly the
// references the alias map holds replaced, each where the extraction found it, and not one byte
// outside them changes. Pages and style sheets of the HTTP/1.1 transport: the references the parsers
// report lie in order inside the text, and the rewriting changes nothing outside them.

#include "FuzzSupport.h"
#include "catalogue/CatalogueFile.h"
#include "pages/CssReferences.h"
#include "pages/HtmlReferences.h"
#include "pages/LinkExtraction.h"
#include "pages/LinkRewriting.h"
#include "support/HtmlText.h"
#include "support/Text.h"
#include "testsupport/CoreFakes.h"
#include "url/Url.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

constexpr char PageURL[] = "http://www.example.com/dir/page.htm";
constexpr char PageName[] = "page.htm";

const Folders& FuzzFolders()
{
    static const Folders folders = [] {
        Folders made{fuzz::ScratchFolder(), fuzz::ScratchFolder() + "cache/"};
        std::filesystem::create_directories(made.Cache);
        return made;
    }();
    return folders;
}

// An alias map and the first name of each address in it, as a lookup must find them.
struct Aliases
{
    explicit Aliases(const std::string& path)
        : Map(path)
    {
        FUZZ_CHECK(Map.Clear().Ok(), "cannot delete " + path);
    }

    void Add(const std::string& url, const std::string& name)
    {
        if (Map.Add(url, name) == AliasAdd::Added)
            First.emplace(url, name); // a later entry of the same address is never found
    }

    const std::string* Find(const std::string& url) const
    {
        const auto found = First.find(url);
        return found == First.end() ? nullptr : &found->second;
    }

    AliasMap Map;
    std::map<std::string, std::string> First;
};

// Where two texts first differ, for a failure message.
std::string FirstDifference(std::string_view got, std::string_view expected)
{
    std::size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return "first difference at byte " + std::to_string(at) + ":\ngot      " + fuzz::Quoted(got.substr(at, 80))
        + "\nexpected " + fuzz::Quoted(expected.substr(at, 80));
}

// The stored page as it must read after RewritePage: the base line, then every tag as it was,
// except that a reference that the alias map holds and that stands whole in its tag (not split by
// quotes, not in a base element) becomes the local address of its file.
std::string ExpectedPage(std::string_view page, const Aliases& aliases)
{
    std::string out = std::string("<base href=\"") + PageURL + "\">" + CrLf;
    PageScanner scanner = PageScanner::ForText(page, 1);
    std::string_view tag;
    std::string link;
    std::size_t linkAt = 0;
    std::size_t copied = 0;
    while (scanner.NextTagAndLink(tag, link, linkAt)) {
        const auto end = static_cast<std::size_t>(scanner.Position());
        out.append(page.substr(copied, end - tag.size() - copied));
        copied = end;
        const bool isBase = tag.size() > 5 && EqualsIgnoreCase(tag.substr(0, 5), "<base");
        const std::string* name = link.empty() ? nullptr : aliases.Find(ResolveURL(PageURL, link));
        if (isBase || name == nullptr || linkAt == std::string_view::npos) {
            out.append(tag);
            continue;
        }
        out.append(tag.substr(0, linkAt));
        out += LocalAddress(FuzzFolders().Cache, *name);
        out.append(tag.substr(linkAt + link.size()));
    }
    out.append(page.substr(copied));
    return out;
}

// Whether a reference of the page resolves to an address of the alias map.
bool ReachesAnEntry(std::string_view page, const Aliases& aliases)
{
    std::int64_t position = 1;
    std::string link;
    while (NextLink(page, position, link)) {
        if (aliases.Find(ResolveURL(PageURL, link)) != nullptr)
            return true;
    }
    return false;
}

// Rewrites the stored page through the walk over the alias map and checks every byte.
void CheckLegacyRewriting(std::string_view page, bool aliasSome)
{
    const Folders& folders = FuzzFolders();
    fuzz::WriteFileOrFail(folders.Cache + PageName, page);
    Aliases aliases(AliasMapPath(folders));
    aliases.Add(PageURL, PageName);
    // The same file under the address a redirect led to: it is rewritten once, as the first entry.
    aliases.Add("http://www.example.com/moved/page.htm", PageName);
    aliases.Add("http://elsewhere.example/logo.gif", "abcdefgh.gif");
    if (aliasSome) {
        // Every other reference of the page was fetched too.
        std::int64_t position = 1;
        std::string link;
        for (int k = 0; NextLink(page, position, link); ++k) {
            if (k % 2 == 0)
                aliases.Add(ResolveURL(PageURL, link), "file" + std::to_string(k) + ".gif");
        }
    }

    AliasEntry current;
    test::NullStatusDisplay status;
    const RewriteSummary summary = UpdateLinks(folders, aliases.Map, current, status);
    FUZZ_CHECK(summary.Rewritten == 1 && summary.Failed == 0,
        std::to_string(summary.Rewritten) + " rewritten, " + std::to_string(summary.Failed)
            + " failed: " + summary.FirstFailure.Reason);
    const std::string rewritten = fuzz::ReadFileOrFail(folders.Cache + PageName);
    const std::string expected = ExpectedPage(page, aliases);
    FUZZ_CHECK(rewritten == expected, FirstDifference(rewritten, expected));
    if (!aliasSome && !ReachesAnEntry(page, aliases)) {
        // No entry the page refers to: the page is its own bytes after the base line.
        FUZZ_CHECK(rewritten == std::string("<base href=\"") + PageURL + "\">" + CrLf + std::string(page),
            FirstDifference(rewritten, expected));
    }
}

// A place in a page or sheet that the typed rewriting may replace.
struct Range
{
    std::size_t Offset;
    std::size_t Length;
    std::string Value;
    bool InCss;
    bool InAttribute;
    bool Removed; // the base element's address: emptied
};

// The ranges lie inside the text, in increasing order, none overlapping the next.
void CheckRanges(std::string_view text, const std::vector<Range>& ranges)
{
    std::size_t previousEnd = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const Range& range = ranges[i];
        const std::string where = "range " + std::to_string(i) + " at " + std::to_string(range.Offset) + "+"
            + std::to_string(range.Length) + " after " + std::to_string(previousEnd);
        FUZZ_CHECK(range.Offset <= text.size() && range.Length <= text.size() - range.Offset, where);
        FUZZ_CHECK(i == 0 || range.Offset >= previousEnd, where);
        previousEnd = range.Offset + range.Length;
    }
}

// The value of a range, read from the text as written where that is plain: CSS escapes undone, or
// for an attribute without character references (and without bytes the parser replaces) the
// characters themselves; blanks at both ends removed.
void CheckValue(std::string_view text, const Range& range)
{
    const std::string_view raw = text.substr(range.Offset, range.Length);
    if (range.InAttribute && (raw.find('&') != std::string_view::npos || PrintableOnly(raw) != raw))
        return;
    std::string value = range.InCss ? CssUnescape(raw) : std::string(raw);
    const std::size_t first = value.find_first_not_of(" \t\n\r\f");
    value = first == std::string::npos ? std::string()
                                       : value.substr(first, value.find_last_not_of(" \t\n\r\f") + 1 - first);
    FUZZ_CHECK(value == range.Value,
        "written " + fuzz::Quoted(raw) + " reported as " + fuzz::Quoted(range.Value) + " at "
            + std::to_string(range.Offset));
}

// An address as the typed rewriting writes it: CSS escapes first, then references in an attribute.
std::string Written(std::string_view address, bool inCss, bool inAttribute)
{
    std::string out;
    for (const char c : address) {
        if (inCss && (c == '(' || c == ')' || c == '\'' || c == '"' || c == '\\' || c == ' '))
            out += '\\';
        out += c;
    }
    return inAttribute ? EscapeHtml(out, "\"'") : out;
}

// The rewritten text must be the text with each range replaced and nothing else changed: a
// fetchable address becomes its stored name or its absolute address, anything else stays as written.
void CheckTypedRewriting(
    std::string_view text, StoredType type, const std::vector<Range>& ranges, const std::string& base, Aliases& aliases)
{
    std::string expected;
    std::size_t copied = 0;
    for (const Range& range : ranges) {
        expected.append(text.substr(copied, range.Offset - copied));
        copied = range.Offset + range.Length;
        if (range.Removed)
            continue;
        const WebAddress target = ResolveWebURL(base, range.Value);
        if (!target.Fetchable) {
            expected.append(text.substr(range.Offset, range.Length));
            continue;
        }
        const std::string* name = aliases.Find(target.Address);
        const std::string address = (name != nullptr ? *name : target.Address) + target.Fragment;
        // An address never carries what could end its tag or style block.
        FUZZ_CHECK(address.find_first_of("<>\"") == std::string::npos, fuzz::Quoted(address));
        expected += Written(address, range.InCss, range.InAttribute);
    }
    expected.append(text.substr(copied));
    const std::string rewritten = RewriteTypedText(text, PageURL, aliases.Map, type);
    FUZZ_CHECK(rewritten == expected, FirstDifference(rewritten, expected));
}

void CheckTypedRewriting(std::string_view text, StoredType type, bool aliasSome)
{
    std::vector<Range> ranges;
    std::string base = PageURL;
    if (type == StoredType::Css) {
        for (const CssReference& found : CssReferences(text))
            ranges.push_back({found.Offset, found.Length, found.Value, true, false, false});
    } else {
        const HtmlPageReferences page = HtmlReferences(text);
        for (const HtmlReference& found : page.References)
            ranges.push_back({found.Offset, found.Length, found.Value, found.InCss, found.InAttribute, false});
        CheckRanges(text, ranges);
        if (!page.BaseHref.empty()) {
            base = ResolveWebURL(PageURL, page.BaseHref).Address;
            const Range baseRange{page.BaseOffset, page.BaseLength, page.BaseHref, false, true, true};
            CheckValue(text, baseRange);
            auto after = ranges.begin();
            while (after != ranges.end() && after->Offset < baseRange.Offset)
                ++after;
            ranges.insert(after, baseRange);
        }
    }
    CheckRanges(text, ranges);
    for (const Range& range : ranges)
        CheckValue(text, range);

    Aliases aliases(FuzzFolders().Base + "typed.dat");
    if (aliasSome) {
        for (std::size_t k = 0; k < ranges.size(); k += 2) {
            const WebAddress target = ResolveWebURL(base, ranges[k].Value);
            if (target.Fetchable)
                aliases.Add(target.Address, "file" + std::to_string(k) + ".png");
        }
    }
    CheckTypedRewriting(text, type, ranges, base, aliases);
}

// The input repeated to a few times the size of the windows the HTML parser reads a page in, so that
// elements, style blocks and unclosed tags straddle their edges.
std::string Repeated(std::string_view input)
{
    constexpr std::size_t Length = 18 * 1024;
    std::string page;
    while (!input.empty() && page.size() < Length)
        page += input;
    return page;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view page = fuzz::InputText(data, size);
    CheckLegacyRewriting(page, false);
    CheckLegacyRewriting(page, true);
    CheckTypedRewriting(page, StoredType::Html, false);
    CheckTypedRewriting(page, StoredType::Html, true);
    CheckTypedRewriting(page, StoredType::Css, false);
    CheckTypedRewriting(page, StoredType::Css, true);
    // One run in eight also as a long page.
    if (size > 0 && size < 8 * 1024 && data[size - 1] % 8 == 0)
        CheckTypedRewriting(Repeated(page), StoredType::Html, false);
    return 0;
}
