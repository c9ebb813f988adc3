#pragma once

// The references of an HTML page, found by an HTML5 parser (gumbo), each with the place of its
// value in the page's bytes so that it can be replaced there and nothing else changes. Attribute
// values come with their character references decoded, however they are quoted and whatever the
// letter case. The page is parsed in windows of a few kilobytes that begin at a start tag, so the
// time stays linear in the page's size even for pages of thousands of unclosed tags, which the
// parser's tree building would otherwise handle in quadratic time. Each window first reopens what
// the page has open where it begins (its tables, rows and cells, foreign content, ...), so it reads
// its tags as one parse of the whole page would.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

enum class ReferenceKind
{
    Page, // a hyperlink (a, area, link rel="next" ...): followed down to the link's depth
    Requisite, // what the page needs to show: images, style sheets, scripts, frames, media, fonts
};

struct HtmlReference
{
    std::size_t Offset = 0; // of the value as written, quotes excluded, from the page's start
    std::size_t Length = 0; // of the value as written
    std::string Value; // decoded, outer blanks removed
    ReferenceKind Kind = ReferenceKind::Page;
    bool StyleSheet = false; // a link to a style sheet or a CSS @import: the file is CSS
    bool InCss = false; // written in CSS (a style attribute or block): CSS escapes apply
    bool InAttribute = true; // written in an attribute value: character references apply
};

struct HtmlPageReferences
{
    std::vector<HtmlReference> References; // in the order of their places in the page
    std::string BaseHref; // the first <base href>, decoded; "" when none
    std::size_t BaseOffset = 0; // where that href's value is written (see HtmlReference)
    std::size_t BaseLength = 0;
};

// Same-page ("#top"), javascript:, mailto: and data: references, and empty ones, are not listed:
// they stay as written.
HtmlPageReferences HtmlReferences(std::string_view page);

// The same in windows of windowSize bytes (the whole page in one when it is at least the page's
// size), for tests and the bench to compare the windows with one parse of the whole page.
HtmlPageReferences HtmlReferences(std::string_view page, std::size_t windowSize);

// The candidates' addresses of a srcset value, each as [offset, length) within it.
std::vector<std::pair<std::size_t, std::size_t>> SrcsetAddresses(std::string_view srcset);

} // namespace tarnwick
