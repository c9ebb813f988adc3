#include "pages/HtmlReferences.h"

#include "pages/CssReferences.h"
#include "support/HtmlText.h"
#include "support/Text.h"

#include <algorithm>
#include <gumbo.h>
#include <memory>

namespace tarnwick {

namespace {

// A window this size holds at most about 1,600 nested elements, which the parser's tree building
// (quadratic in the nesting) handles in a few milliseconds; an ordinary page parses at the same
// speed in windows as whole.
constexpr std::size_t WindowSize = 8 * 1024;

bool IsHtmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsHtmlBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsHtmlBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Whether a reference stays as written: empty, same-page, or a scheme that names no file.
bool StaysAsWritten(std::string_view value)
{
    return value.empty() || value.front() == '#' || StartsWithIgnoreCase(value, "javascript:")
        || StartsWithIgnoreCase(value, "mailto:") || StartsWithIgnoreCase(value, "data:");
}

struct GumboDeleter
{
    void operator()(GumboOutput* output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};
using ParsedPage = std::unique_ptr<GumboOutput, GumboDeleter>;

ParsedPage Parse(std::string_view text)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // each error keeps a copy of the open elements: quadratic memory
    return ParsedPage(gumbo_parse_with_options(&options, text.data(), text.size()));
}

bool HasToken(std::string_view list, std::string_view token)
{
    std::size_t at = 0;
    while (at < list.size()) {
        while (at < list.size() && IsHtmlBlank(list[at]))
            ++at;
        std::size_t end = at;
        while (end < list.size() && !IsHtmlBlank(list[end]))
            ++end;
        if (end > at && EqualsIgnoreCase(list.substr(at, end - at), token))
            return true;
        at = end;
    }
    return false;
}

class PageScan
{
public:
    explicit PageScan(std::string_view page)
        : m_page(page)
    { }

    HtmlPageReferences Run()
    {
        std::size_t start = 0;
        std::size_t window = WindowSize;
        while (start < m_page.size()) {
            const std::size_t end = std::min(m_page.size(), start + window);
            const bool last = end == m_page.size();
            const ParsedPage parsed = Parse(m_page.substr(start, end - start));
            CollectElements(parsed->root);
            std::size_t next = m_page.size();
            if (!last) {
                next = NextWindowStart(start);
                if (next == start) { // nothing to go on from: a larger window
                    window *= 2;
                    continue;
                }
            }
            for (const GumboNode* element : m_elements)
                Take(*element, start, next);
            start = next;
            window = WindowSize;
        }
        // An element the parser cloned (misnested formatting tags) repeats its attributes.
        std::vector<HtmlReference>& found = m_result.References;
        std::stable_sort(found.begin(), found.end(),
            [](const HtmlReference& a, const HtmlReference& b) { return a.Offset < b.Offset; });
        found.erase(std::unique(found.begin(), found.end(),
                        [](const HtmlReference& a, const HtmlReference& b) { return a.Offset == b.Offset; }),
            found.end());
        return std::move(m_result);
    }

private:
    std::size_t OffsetOf(const char* data) const { return static_cast<std::size_t>(data - m_page.data()); }

    // Every element of the window, in tree order; a stack, not recursion: nesting has no limit.
    void CollectElements(const GumboNode* root)
    {
        m_elements.clear();
        std::vector<const GumboNode*> pending{root};
        while (!pending.empty()) {
            const GumboNode* node = pending.back();
            pending.pop_back();
            if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
                continue;
            m_elements.push_back(node);
            const GumboVector& children = node->v.element.children;
            for (unsigned i = children.length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
        }
    }

    // Where the next window begins: at the last start tag of this one (so that tag, which may be
    // cut short, is read again whole), or earlier at a style block that the window cuts short.
    std::size_t NextWindowStart(std::size_t start) const
    {
        std::size_t next = start;
        for (const GumboNode* node : m_elements) {
            const GumboElement& element = node->v.element;
            if (element.original_tag.length == 0)
                continue; // made by the parser, not written in the page
            next = std::max(next, OffsetOf(element.original_tag.data));
        }
        for (const GumboNode* node : m_elements) {
            const GumboElement& element = node->v.element;
            if (element.tag == GUMBO_TAG_STYLE && element.original_tag.length > 0
                && element.original_end_tag.length == 0) {
                const std::size_t at = OffsetOf(element.original_tag.data);
                if (at < next)
                    next = at;
            }
        }
        return next;
    }

    void Add(std::size_t offset, std::size_t length, std::string value, ReferenceKind kind, bool styleSheet = false,
        bool inCss = false, bool inAttribute = true)
    {
        const std::string_view trimmed = Trimmed(value);
        if (StaysAsWritten(trimmed))
            return;
        m_result.References.push_back({offset, length, std::string(trimmed), kind, styleSheet, inCss, inAttribute});
    }

    // The value of an attribute as written: [offset, length) without its quotes.
    std::pair<std::size_t, std::size_t> RawValue(const GumboAttribute& attribute) const
    {
        std::size_t offset = OffsetOf(attribute.original_value.data);
        std::size_t length = attribute.original_value.length;
        if (length >= 2 && (attribute.original_value.data[0] == '"' || attribute.original_value.data[0] == '\'')) {
            ++offset;
            length -= 2;
        }
        return {offset, length};
    }

    // The addresses of CSS text at offset. An attribute's text (decoded holds it with its character
    // references decoded) is read twice when it holds any: the places come from the text as written,
    // the addresses from the decoded one, paired in order.
    void AddCss(std::size_t offset, std::string_view css, bool inAttribute, std::string_view decoded = {})
    {
        std::vector<CssReference> found = CssReferences(css);
        if (!decoded.empty() && css.find('&') != std::string_view::npos) {
            std::vector<CssReference> values = CssReferences(decoded);
            for (std::size_t i = 0; i < found.size(); ++i) {
                const std::string_view piece = css.substr(found[i].Offset, found[i].Length);
                found[i].Value = values.size() == found.size() ? std::move(values[i].Value)
                                                               : CssUnescape(DecodeCharacterReferences(piece));
            }
        }
        for (CssReference& reference : found) {
            Add(offset + reference.Offset, reference.Length, std::move(reference.Value), ReferenceKind::Requisite,
                reference.Import, true, inAttribute);
        }
    }

    void AddSrcset(const GumboAttribute& attribute)
    {
        const auto [offset, length] = RawValue(attribute);
        const std::string_view raw = m_page.substr(offset, length);
        const bool plain = raw.find('&') == std::string_view::npos;
        for (const auto& [at, size] : SrcsetAddresses(raw)) {
            const std::string_view piece = raw.substr(at, size);
            Add(offset + at, size, plain ? std::string(piece) : DecodeCharacterReferences(piece),
                ReferenceKind::Requisite);
        }
    }

    void Take(const GumboNode& node, std::size_t start, std::size_t next)
    {
        const GumboElement& element = node.v.element;
        const auto inWindow = [&](const char* data) {
            const std::size_t at = OffsetOf(data);
            return at >= start && at < next;
        };
        if (element.tag == GUMBO_TAG_STYLE && element.original_tag.length > 0 && inWindow(element.original_tag.data)) {
            for (unsigned i = 0; i < element.children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(element.children.data[i]);
                if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
                    const GumboStringPiece& text = child->v.text.original_text;
                    AddCss(OffsetOf(text.data), std::string_view(text.data, text.length), false);
                }
            }
        }
        const GumboAttribute* rel = gumbo_get_attribute(&element.attributes, "rel");
        const GumboAttribute* type = gumbo_get_attribute(&element.attributes, "type");
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
            if (attribute.original_value.length == 0 || !inWindow(attribute.original_name.data))
                continue; // a name without a value, or read in another window
            const std::string_view name = attribute.name; // gumbo gives names in lower case
            const auto [offset, length] = RawValue(attribute);
            const GumboTag tag = element.tag;
            if (name == "href") {
                if (tag == GUMBO_TAG_A || tag == GUMBO_TAG_AREA) {
                    Add(offset, length, attribute.value, ReferenceKind::Page);
                } else if (tag == GUMBO_TAG_LINK) {
                    const std::string_view rels = rel != nullptr ? rel->value : "";
                    const bool sheet = HasToken(rels, "stylesheet");
                    const bool needed = sheet || HasToken(rels, "icon") || HasToken(rels, "preload")
                        || HasToken(rels, "modulepreload") || HasToken(rels, "apple-touch-icon");
                    Add(offset, length, attribute.value, needed ? ReferenceKind::Requisite : ReferenceKind::Page,
                        sheet);
                } else if (tag == GUMBO_TAG_BASE && !m_haveBase) {
                    m_haveBase = true;
                    m_result.BaseHref = std::string(Trimmed(attribute.value));
                    m_result.BaseOffset = offset;
                    m_result.BaseLength = length;
                }
            } else if (name == "src") {
                const bool image
                    = tag == GUMBO_TAG_INPUT && type != nullptr && EqualsIgnoreCase(Trimmed(type->value), "image");
                if (image || tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_SOURCE || tag == GUMBO_TAG_SCRIPT
                    || tag == GUMBO_TAG_IFRAME || tag == GUMBO_TAG_FRAME || tag == GUMBO_TAG_EMBED
                    || tag == GUMBO_TAG_AUDIO || tag == GUMBO_TAG_VIDEO || tag == GUMBO_TAG_TRACK)
                    Add(offset, length, attribute.value, ReferenceKind::Requisite);
            } else if (name == "srcset") {
                if (tag == GUMBO_TAG_IMG || tag == GUMBO_TAG_SOURCE)
                    AddSrcset(attribute);
            } else if (name == "poster") {
                if (tag == GUMBO_TAG_VIDEO)
                    Add(offset, length, attribute.value, ReferenceKind::Requisite);
            } else if (name == "data") {
                if (tag == GUMBO_TAG_OBJECT)
                    Add(offset, length, attribute.value, ReferenceKind::Requisite);
            } else if (name == "background") {
                if (tag == GUMBO_TAG_BODY || tag == GUMBO_TAG_TABLE || tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)
                    Add(offset, length, attribute.value, ReferenceKind::Requisite);
            } else if (name == "style") {
                AddCss(offset, m_page.substr(offset, length), true, attribute.value);
            }
        }
    }

    std::string_view m_page;
    std::vector<const GumboNode*> m_elements;
    HtmlPageReferences m_result;
    bool m_haveBase = false;
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> SrcsetAddresses(std::string_view srcset)
{
    // The candidates: blanks and commas before each, then the address up to a blank (a comma at
    // its end belongs to no address), then descriptors up to the next comma outside parentheses.
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t at = 0;
    while (at < srcset.size()) {
        while (at < srcset.size() && (IsHtmlBlank(srcset[at]) || srcset[at] == ','))
            ++at;
        if (at >= srcset.size())
            break;
        std::size_t end = at;
        while (end < srcset.size() && !IsHtmlBlank(srcset[end]))
            ++end;
        std::size_t address = end;
        bool endsCandidate = false;
        while (address > at && srcset[address - 1] == ',') {
            --address;
            endsCandidate = true;
        }
        if (address > at)
            found.emplace_back(at, address - at);
        at = end;
        if (endsCandidate)
            continue;
        int depth = 0;
        while (at < srcset.size() && (srcset[at] != ',' || depth > 0)) {
            if (srcset[at] == '(')
                ++depth;
            else if (srcset[at] == ')' && depth > 0)
                --depth;
            ++at;
        }
    }
    return found;
}

HtmlPageReferences HtmlReferences(std::string_view page)
{
    return PageScan(page).Run();
}

} // namespace tarnwick
