#pragma once

// The text of a page as its reader sees it, through the HTML5 parser: its title and its blocks
// (paragraphs, headings, list items, cells ...) in order, each the visible text of its element with
// white space collapsed. Script, style, template and noscript text is no text. And what changed
// between two versions of a page, block by block.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct PageText
{
    std::string Title; // of the <title>; "" when none
    std::vector<std::string> Headings; // h1 ... h6, in order
    std::vector<std::string> Blocks; // every block of text, the headings among them, in order
    // Of each block, whether it is the page's navigation rather than its own text: inside a nav,
    // header or footer element, or an element whose role is navigation.
    std::vector<bool> Navigation;
};

// The text of the page html. A page larger than LargestTextPage gives its first LargestTextPage
// bytes' text.
PageText TextOfPage(std::string_view html);
constexpr std::size_t LargestTextPage = 8u << 20;

// The words of a page as the search index takes them: its title, its headings, and all its text,
// each block on a line of its own. And the page's own text, without its navigation, as a snippet
// shows it ("" when the page has no other text).
struct PageWords
{
    std::string Title;
    std::string Headings;
    std::string Body;
    std::string Main{};
};
PageWords WordsOfPage(std::string_view html);

struct BlockChange
{
    enum class Kind
    {
        Kept,
        Added,
        Removed,
    };
    Kind What = Kind::Kept;
    std::string Text;

    bool operator==(const BlockChange&) const = default;
};

// The blocks of after against those of before, in order: each kept, added or removed, the fewest
// changes first (a longest common subsequence). Past a size where that costs too much, the blocks
// only in before come as removed and those only in after as added, in their order.
std::vector<BlockChange> CompareBlocks(const std::vector<std::string>& before, const std::vector<std::string>& after);

} // namespace tarnwick
