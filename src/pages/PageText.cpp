/*
 * Parses an HTML page with Gumbo and walks its tree without recursion, turning the text nodes into
 * a title and a list of blocks of collapsed text that element boundaries split apart.
 * TextCollector holds the state of that walk. It counts how deep the walk is inside the title,
 * inside hidden elements and inside navigation elements, and it builds the current block, which
 * EndBlock trims and stores in PageText together with whether it lies in navigation. WordsOfPage
 * joins those blocks into newline-separated strings, once with every block and once without the
 * navigation ones. CompareBlocks compares two block lists: a longest-common-subsequence table for
 * the part between their shared start and end, or counted differences when that table would be too
 * large.
 */
#include "pages/PageText.h"

#include "support/HtmlText.h"
#include "support/ParseArena.h"
#include "support/Text.h"

#include <algorithm>
#include <cstdint>
#include <gumbo.h>
#include <unordered_map>
#include <utility>

namespace tarnwick {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Appends text to block with its runs of white space made one blank.
void AppendCollapsed(std::string& block, std::string_view text)
{
    for (const char c : text) {
        if (IsSpace(c)) {
            // A blank is added only after text that does not already end in one, so no block
            // starts with a blank and any run of white space, even across text nodes, becomes one
            // blank: "  a\n\tb " appended to an empty block gives "a b ", and Trimmed drops the
            // last blank later.
            if (!block.empty() && block.back() != ' ')
                block += ' ';
        } else {
            block += c;
        }
    }
}

bool IsHeading(GumboTag tag)
{
    // Relies on the six heading tags lying next to each other in Gumbo's tag enumeration.
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

// Elements whose start and end break the text into blocks, as a browser lays them out.
bool IsBlock(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BODY:
    // BR ends the current block both when it is entered and when it is left, so a line break
    // splits the text like a paragraph end.
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
        return true;
    default:
        return IsHeading(tag);
    }
}

bool IsHidden(GumboTag tag)
{
    // HEAD hides everything in it except the title, which Enter tests before this.
    return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE || tag == GUMBO_TAG_NOSCRIPT
        || tag == GUMBO_TAG_HEAD;
}

class TextCollector
{
public:
    explicit TextCollector(PageText& text)
        : m_text(text)
    { }

    // The tree in document order, without recursion: a page of deeply nested elements costs its
    // size, not the stack.
    void Walk(const GumboNode& root)
    {
        // One entry per open element on the path from the root, with how far through its children
        // the walk has come.
        struct Visit
        {
            const GumboNode* Node;
            std::size_t Next; // the child to visit next
        };
        std::vector<Visit> path{{&root, 0}};
        // The root is entered here because the loop below only enters children.
        Enter(root);
        while (!path.empty()) {
            Visit& visit = path.back();
            const GumboVector* children = Children(*visit.Node);
            if (children != nullptr && visit.Next < children->length) {
                const auto* child = static_cast<const GumboNode*>(children->data[visit.Next++]);
                // Every element has a children vector, so every element is pushed and left after
                // its children; text and other leaf nodes are left at once, where Leave ignores
                // them. Each Enter therefore pairs with one Leave, which keeps the counters
                // balanced.
                if (Enter(*child) && Children(*child) != nullptr)
                    path.push_back({child, 0});
                else
                    Leave(*child);
                continue;
            }
            // Reached once all children of the node on top are done.
            Leave(*visit.Node);
            path.pop_back();
        }
        // Stores text after the last block boundary, such as a page that is only bare text.
        EndBlock();
    }

private:
    static const GumboVector* Children(const GumboNode& node)
    {
        if (node.type == GUMBO_NODE_DOCUMENT)
            return &node.v.document.children;
        if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE)
            return &node.v.element.children;
        return nullptr;
    }

    // Whether the node's children are visited.
    bool Enter(const GumboNode& node)
    {
        switch (node.type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            // The title is tested before hidden, so the title's text is kept even though it sits
            // inside head.
            if (m_inTitle > 0)
                AppendCollapsed(m_title, node.v.text.text);
            else if (m_hidden == 0)
                AppendCollapsed(m_block, node.v.text.text);
            return false;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboTag tag = node.v.element.tag;
            // Only the first title counts. A later title is treated like an inline element, and
            // its text is dropped when it is inside head and joins the current block otherwise.
            if (tag == GUMBO_TAG_TITLE && !m_titleTaken)
                ++m_inTitle;
            else if (IsHidden(tag) || node.type == GUMBO_NODE_TEMPLATE)
                ++m_hidden;
            else if (IsBlock(tag) || IsNavigation(node))
                EndBlock();
            // Counted after EndBlock, so the block that ends at the navigation's start keeps the
            // outer state.
            if (IsNavigation(node))
                ++m_navigation;
            return true;
        }
        default:
            // Only the document node is descended into; comments and any other node types are
            // skipped.
            return node.type == GUMBO_NODE_DOCUMENT;
        }
    }

    void Leave(const GumboNode& node)
    {
        if (node.type != GUMBO_NODE_ELEMENT && node.type != GUMBO_NODE_TEMPLATE)
            return;
        const GumboTag tag = node.v.element.tag;
        // Testing m_inTitle keeps a second, uncounted title from decrementing the counter.
        if (tag == GUMBO_TAG_TITLE && m_inTitle > 0) {
            --m_inTitle;
            m_text.Title = Trimmed(std::move(m_title));
            m_titleTaken = true; // the first title is the page's
        } else if (IsHidden(tag) || node.type == GUMBO_NODE_TEMPLATE) {
            --m_hidden;
        } else if (IsBlock(tag) || IsNavigation(node)) {
            // The heading flag is passed only on leaving, when the block holds exactly the
            // heading's text; text before the heading was already stored when it was entered.
            EndBlock(IsHeading(tag));
        }
        // Decremented after EndBlock, so the navigation's last block is still marked as
        // navigation.
        if (IsNavigation(node))
            --m_navigation;
    }

    static bool IsNavigation(const GumboNode& node)
    {
        const GumboTag tag = node.v.element.tag;
        if (tag == GUMBO_TAG_NAV || tag == GUMBO_TAG_HEADER || tag == GUMBO_TAG_FOOTER)
            return true;
        const GumboAttribute* role = gumbo_get_attribute(&node.v.element.attributes, "role");
        // The role is compared after trimming blanks and without regard to case, so role="
        // Navigation " counts but role="navigation menu" does not.
        return role != nullptr && EqualsIgnoreCase(TrimBlanks(role->value), "navigation");
    }

    static std::string Trimmed(std::string text)
    {
        // Only ' ' is trimmed because AppendCollapsed has already turned every white-space
        // character into a blank.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        const std::size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first);
    }

    void EndBlock(bool heading = false)
    {
        std::string block = Trimmed(std::move(m_block));
        // The moved-from string is in an unspecified state, so it is cleared for the next block.
        m_block.clear();
        // Empty blocks are dropped, so an element with no visible text adds nothing to Blocks,
        // Headings or Navigation.
        if (block.empty())
            return;
        if (heading)
            m_text.Headings.push_back(block);
        m_text.Blocks.push_back(std::move(block));
        // Navigation stays the same length as Blocks, one flag per block.
        m_text.Navigation.push_back(m_navigation > 0);
    }

    PageText& m_text;
    std::string m_block;
    std::string m_title;
    // These are counters, not flags, because the elements they track can nest.
    int m_inTitle = 0;
    bool m_titleTaken = false;
    int m_hidden = 0;
    int m_navigation = 0; // the navigation elements the walk is in
};

} // namespace

PageText TextOfPage(std::string_view html)
{
    PageText text;
    ParseArena arena;
    GumboOptions options = arena.Options(kGumboDefaultOptions);
    // With zero, Gumbo records no parse errors; the tree is built all the same.
    options.max_errors = 0;
    // A 10 MiB page is parsed from its first 8 MiB only.
    const std::string_view parsed = html.substr(0, std::min(html.size(), LargestTextPage));
    const GumboOutput* output = gumbo_parse_with_options(&options, parsed.data(), parsed.size());
    TextCollector(text).Walk(*output->document);
    return text;
}

PageWords WordsOfPage(std::string_view html)
{
    PageText text = TextOfPage(html);
    // Blocks are never empty, so {"A", "B"} gives "A\nB" and an empty list gives "".
    const auto lines = [](const std::vector<std::string>& blocks) {
        std::string joined;
        for (const std::string& block : blocks) {
            if (!joined.empty())
                joined += '\n';
            joined += block;
        }
        return joined;
    };
    std::vector<std::string> main;
    for (std::size_t b = 0; b < text.Blocks.size(); ++b) {
        // Navigation has one entry per block, so the same index is valid in both.
        if (!text.Navigation[b])
            main.push_back(text.Blocks[b]);
    }
    return {std::move(text.Title), lines(text.Headings), lines(text.Blocks), lines(main)};
}

std::vector<BlockChange> CompareBlocks(const std::vector<std::string>& before, const std::vector<std::string>& after)
{
    std::vector<BlockChange> changes;
    // The common start and end cost nothing; only what lies between is compared.
    std::size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    std::size_t tail = 0;
    // The tail is bounded by what the head left, so the two never overlap. For before {a, b, a}
    // and after {a, a}: head is 1, tail is 1, and the middle is {b} against {}, so b comes out
    // removed.
    while (tail < before.size() - head && tail < after.size() - head
        && before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    for (std::size_t i = 0; i < head; ++i)
        changes.push_back({BlockChange::Kind::Kept, before[i]});
    const std::size_t n = before.size() - head - tail;
    const std::size_t m = after.size() - head - tail;
    // 4 << 20 is 4,194,304 cells of four bytes each.
    constexpr std::size_t MostCells = 4u << 20; // of the table below: 16 MB at most
    if (n * m <= MostCells) {
        // lengths[i][j]: the longest common subsequence of before[head + i ...] and after[head + j ...].
        std::vector<std::uint32_t> lengths((n + 1) * (m + 1), 0);
        const auto at = [m](std::size_t i, std::size_t j) { return i * (m + 1) + j; };
        // Filled from the ends backward, so each cell's right and lower neighbours are ready; row
        // n and column m stay 0.
        for (std::size_t i = n; i-- > 0;) {
            for (std::size_t j = m; j-- > 0;) {
                lengths[at(i, j)] = before[head + i] == after[head + j]
                    ? lengths[at(i + 1, j + 1)] + 1
                    : std::max(lengths[at(i + 1, j)], lengths[at(i, j + 1)]);
            }
        }
        std::size_t i = 0;
        std::size_t j = 0;
        // Equal blocks are always kept. On a tie an addition goes before a removal: before {x}
        // against after {y} gives Added y, then Removed x.
        while (i < n || j < m) {
            if (i < n && j < m && before[head + i] == after[head + j]) {
                changes.push_back({BlockChange::Kind::Kept, before[head + i]});
                ++i;
                ++j;
            } else if (j < m && (i == n || lengths[at(i, j + 1)] >= lengths[at(i + 1, j)])) {
                changes.push_back({BlockChange::Kind::Added, after[head + j++]});
            } else {
                changes.push_back({BlockChange::Kind::Removed, before[head + i++]});
            }
        }
    } else {
        // The blocks of one side that the other lacks, counted, so that a block written twice and
        // kept once shows once.
        const auto onlyIn = [&](const std::vector<std::string>& side, const std::vector<std::string>& other,
                                std::size_t count, std::size_t otherCount, BlockChange::Kind kind) {
            // The map holds views into the other side's vector, which outlives this lambda.
            std::unordered_map<std::string_view, int> left;
            for (std::size_t k = 0; k < otherCount; ++k)
                ++left[other[head + k]];
            for (std::size_t k = 0; k < count; ++k) {
                // Each match uses up one count. With before {p, p} and after {p} in the middle,
                // the first p is matched and the second comes out removed. Matched blocks are not
                // output as kept in this branch.
                if (int& remaining = left[side[head + k]]; remaining > 0)
                    --remaining;
                else
                    changes.push_back({kind, side[head + k]});
            }
        };
        // All removals come before all additions, each in its own side's order.
        onlyIn(before, after, n, m, BlockChange::Kind::Removed);
        onlyIn(after, before, m, n, BlockChange::Kind::Added);
    }
    // The shared end is taken from before; it equals the end of after.
    for (std::size_t k = before.size() - tail; k < before.size(); ++k)
        changes.push_back({BlockChange::Kind::Kept, before[k]});
    return changes;
}

} // namespace tarnwick
