#include "pages/HtmlReferences.h"

#include "pages/CssReferences.h"
#include "pages/LinkExtraction.h"
#include "support/HtmlText.h"
#include "support/ParseArena.h"
#include "support/Text.h"

#include <algorithm>
#include <functional>
#include <gumbo.h>
#include <memory>

namespace tarnwick {

namespace {

// A window this size holds at most about 1,600 nested elements, which the parser's tree building
// (quadratic in the nesting) handles in a few milliseconds; an ordinary page parses at the same
// speed in windows as whole.
constexpr std::size_t WindowSize = 8 * 1024;

// How many of the elements open where a window begins it reopens before its first tag, innermost
// first (see PageScan::ContextOf): enough for tables nested a dozen deep, few enough that the
// reopening costs little beside the window itself.
constexpr std::size_t LongestContext = 64;

// A window that has grown past this size holds something longer than any page needs, a tag or a
// value of megabytes: its attribute values longer than any reference are left out of the text the
// parser reads, which would otherwise keep several copies of them.
constexpr std::size_t ShortenAbove = 256 * 1024;

bool IsHtmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The elements whose text holds no tags.
bool HoldsRawText(std::string_view name)
{
    for (const char* raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}) {
        if (EqualsIgnoreCase(name, raw))
            return true;
    }
    return false;
}

// The spans of text's attribute values longer than LongestReference: [begin, end) inside their
// quotes, as an HTML5 tokenizer reads start tags (comments and the text of elements such as script
// skipped). A value the text cuts short ends with it.
std::vector<std::pair<std::size_t, std::size_t>> LongValues(std::string_view text)
{
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t at = 0;
    const auto skip = [&](auto&& more) {
        while (at < text.size() && more(text[at]))
            ++at;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        ++at;
        if (text.substr(at).starts_with("!--")) {
            const std::size_t end = text.find("-->", at + 3);
            at = end == std::string_view::npos ? text.size() : end + 3;
            continue;
        }
        const bool endTag = at < text.size() && text[at] == '/';
        if (endTag)
            ++at;
        if (at >= text.size() || !IsAsciiLetter(text[at]))
            continue;
        const std::size_t nameAt = at;
        skip([](char c) { return !IsHtmlBlank(c) && c != '/' && c != '>'; });
        const std::string_view name = text.substr(nameAt, at - nameAt);
        for (;;) {
            skip([](char c) { return IsHtmlBlank(c) || c == '/'; });
            if (at >= text.size() || text[at] == '>')
                break;
            ++at; // a name may begin with "="
            skip([](char c) { return !IsHtmlBlank(c) && c != '/' && c != '>' && c != '='; });
            skip(IsHtmlBlank);
            if (at >= text.size() || text[at] != '=')
                continue;
            ++at;
            skip(IsHtmlBlank);
            if (at >= text.size())
                break;
            std::size_t begin = at;
            if (text[at] == '"' || text[at] == '\'') {
                const std::size_t close = text.find(text[at], ++begin);
                at = close == std::string_view::npos ? text.size() : close;
            } else {
                skip([](char c) { return !IsHtmlBlank(c) && c != '>'; });
            }
            if (at - begin > LongestReference)
                found.emplace_back(begin, at - begin);
            if (at < text.size() && (text[at] == '"' || text[at] == '\''))
                ++at;
        }
        if (!endTag && at < text.size() && HoldsRawText(name)) {
            // Its text ends at the first end tag of its name.
            std::size_t close = at;
            while ((close = text.find("</", close)) != std::string_view::npos
                && !EqualsIgnoreCase(text.substr(close + 2, name.size()), name))
                close += 2;
            at = close == std::string_view::npos ? text.size() : close;
        }
    }
    return found;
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

// The parse of text, in arena's memory: it lasts until the arena's next Reset.
const GumboOutput& Parse(std::string_view text, ParseArena& arena)
{
    arena.Reset();
    GumboOptions options = arena.Options(kGumboDefaultOptions);
    options.max_errors = 0; // each error keeps a copy of the open elements: quadratic memory
    return *gumbo_parse_with_options(&options, text.data(), text.size());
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

// Whether an open element changes how the tags after it are read however deep inside it they are,
// so that a window reopens it also beyond the innermost elements: the parts of tables (a cell
// outside a row is dropped), selects, templates, framesets, and foreign content with its ways back
// to HTML.
bool ChangesTheTagsAfter(const GumboElement& element)
{
    switch (element.tag_namespace) {
    case GUMBO_NAMESPACE_HTML:
        switch (element.tag) {
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_FRAMESET:
            return true;
        default:
            return false;
        }
    case GUMBO_NAMESPACE_SVG:
        return element.tag == GUMBO_TAG_SVG || element.tag == GUMBO_TAG_FOREIGNOBJECT || element.tag == GUMBO_TAG_DESC
            || element.tag == GUMBO_TAG_TITLE;
    case GUMBO_NAMESPACE_MATHML:
        return element.tag == GUMBO_TAG_MATH || element.tag == GUMBO_TAG_MI || element.tag == GUMBO_TAG_MO
            || element.tag == GUMBO_TAG_MN || element.tag == GUMBO_TAG_MS || element.tag == GUMBO_TAG_MTEXT
            || element.tag == GUMBO_TAG_ANNOTATION_XML;
    }
    return false;
}

// Where a shortened context may begin: an element the tags before it do not change.
bool BeginsAContext(const GumboElement& element)
{
    switch (element.tag_namespace) {
    case GUMBO_NAMESPACE_HTML:
        return element.tag == GUMBO_TAG_BODY || element.tag == GUMBO_TAG_TABLE || element.tag == GUMBO_TAG_SELECT
            || element.tag == GUMBO_TAG_TEMPLATE || element.tag == GUMBO_TAG_FRAMESET;
    case GUMBO_NAMESPACE_SVG:
        return element.tag == GUMBO_TAG_SVG;
    case GUMBO_NAMESPACE_MATHML:
        return element.tag == GUMBO_TAG_MATH;
    }
    return false;
}

// The name of an element as a start tag would give it; a stand-in for a hostile long one.
std::string TagName(const GumboElement& element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return gumbo_normalized_tagname(element.tag);
    GumboStringPiece name = element.original_tag;
    gumbo_tag_from_original_text(&name);
    if (name.length == 0 || name.length > 32)
        return "x-tag";
    return std::string(name.data, name.length);
}

// What a template's first child made of its contents (rows, cells, ...), as tags that make them
// so again and leave nothing open.
const char* TemplateKind(const GumboNode& child)
{
    switch (child.v.element.tag) {
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_THEAD:
        return "<tbody></tbody>";
    case GUMBO_TAG_COL:
        return "<col>";
    case GUMBO_TAG_TR:
        return "<tr></tr>";
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
        return "<td></td>";
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
        return nullptr; // decides nothing
    default:
        return "<span></span>";
    }
}

// The table that an open element of the tag at readAt was moved out of, as the parser moves what a
// table may not hold to just before it: the tag was then read inside that table. nullptr when the
// element was not moved.
const GumboNode* TableMovedOutOf(const GumboNode& node, const char* readAt)
{
    const GumboNode* parent = node.parent;
    if (parent == nullptr)
        return nullptr;
    const GumboVector& siblings
        = parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children : parent->v.element.children;
    for (unsigned i = node.index_within_parent + 1; i < siblings.length; ++i) {
        const auto* sibling = static_cast<const GumboNode*>(siblings.data[i]);
        if (sibling->type != GUMBO_NODE_ELEMENT || sibling->v.element.tag != GUMBO_TAG_TABLE
            || sibling->v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
            continue;
        // Begun before the tag, that table was still open at it: the element before it was.
        const GumboStringPiece& table = sibling->v.element.original_tag;
        return table.length > 0 && std::less<const char*>()(table.data, readAt) ? sibling : nullptr;
    }
    return nullptr;
}

class PageScan
{
public:
    PageScan(std::string_view page, std::size_t windowSize)
        : m_page(page)
        , m_windowSize(std::max<std::size_t>(windowSize, 1))
    { }

    HtmlPageReferences Run()
    {
        std::size_t start = 0;
        std::size_t window = m_windowSize;
        std::string context; // reopens what the page has open where the window begins
        while (start < m_page.size()) {
            const std::size_t end = std::min(m_page.size(), start + window);
            MakeText(context, start, end, window > ShortenAbove);
            const GumboOutput& parsed = Parse(m_text, m_arena);
            CollectElements(parsed.root);
            std::size_t next = m_page.size();
            if (end < m_page.size()) {
                const GumboNode* restart = NextWindowStart();
                next = restart != nullptr ? OffsetOf(restart->v.element.original_tag.data) : start;
                if (next == start) { // nothing to go on from: a larger window
                    window *= 2;
                    continue;
                }
                context = ContextOf(*restart);
            }
            for (const GumboNode* element : m_elements)
                Take(*element, start, next);
            start = next;
            window = m_windowSize;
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
    static constexpr std::size_t NotInPage = std::string_view::npos;

    // The text the parser reads: context, then the page from start to end, without the long
    // attribute values when shorten.
    void MakeText(const std::string& context, std::size_t start, std::size_t end, bool shorten)
    {
        m_text.assign(context);
        m_pieces.clear();
        std::size_t from = start;
        if (shorten) {
            for (const auto& [at, length] : LongValues(m_page.substr(start, end - start))) {
                m_pieces.push_back({m_text.size(), from});
                m_text.append(m_page.substr(from, start + at - from));
                from = start + at + length;
            }
        }
        m_pieces.push_back({m_text.size(), from});
        m_text.append(m_page.substr(from, end - from));
        m_contextSize = context.size();
    }

    // The place in the page of a byte of the parsed text; NotInPage for the reopened context.
    std::size_t OffsetOf(const char* data) const
    {
        if (std::less<const char*>()(data, m_text.data() + m_contextSize))
            return NotInPage;
        const auto at = static_cast<std::size_t>(data - m_text.data());
        const auto piece = std::prev(std::upper_bound(m_pieces.begin(), m_pieces.end(), at,
            [](std::size_t textAt, const Piece& one) { return textAt < one.TextAt; }));
        return piece->PageAt + (at - piece->TextAt);
    }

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

    // The element whose start tag begins the next window: the last one written in this window (so
    // that tag, which may be cut short, is read again whole), or earlier a style block that the
    // window cuts short. nullptr when the window holds none.
    const GumboNode* NextWindowStart() const
    {
        const GumboNode* next = nullptr;
        std::size_t nextAt = 0;
        for (const GumboNode* node : m_elements) {
            const GumboElement& element = node->v.element;
            if (element.original_tag.length == 0 || (node->parse_flags & GUMBO_INSERTION_BY_PARSER) != 0)
                continue; // made by the parser, or a copy it made of an element written elsewhere
            const std::size_t at = OffsetOf(element.original_tag.data);
            if (at != NotInPage && (next == nullptr || at > nextAt)) {
                next = node;
                nextAt = at;
            }
        }
        for (const GumboNode* node : m_elements) {
            const GumboElement& element = node->v.element;
            if (element.tag == GUMBO_TAG_STYLE && element.original_tag.length > 0
                && element.original_end_tag.length == 0 && (node->parse_flags & GUMBO_INSERTION_BY_PARSER) == 0) {
                const std::size_t at = OffsetOf(element.original_tag.data);
                if (at < nextAt) {
                    next = node;
                    nextAt = at;
                }
            }
        }
        return next;
    }

    // Start tags that put a fresh parse where the page's own parse is when it meets restart: the
    // elements open there (a window that began inside a table row would otherwise drop every
    // further cell, one inside foreign content would read its tags as HTML). An element moved out
    // of a table was read inside it, so its context goes on from that table. Only the innermost
    // elements and, beyond them, those that change how later tags are read are reopened, so the
    // context of a page nested without end costs no more than a window.
    std::string ContextOf(const GumboNode& restart) const
    {
        const char* readAt = restart.v.element.original_tag.data;
        const std::size_t restartAt = OffsetOf(readAt);
        std::vector<const GumboNode*> open; // innermost first
        std::size_t depth = 0;
        for (const GumboNode* node = &restart;;) {
            const GumboNode* up = TableMovedOutOf(*node, readAt);
            if (up == nullptr)
                up = node->parent;
            if (up == nullptr || up->type == GUMBO_NODE_DOCUMENT)
                break;
            node = up;
            if (node->v.element.tag == GUMBO_TAG_HTML && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML)
                continue;
            if (++depth <= LongestContext || ChangesTheTagsAfter(node->v.element))
                open.push_back(node);
        }
        if (open.size() > 2 * LongestContext) {
            open.resize(2 * LongestContext);
            while (!open.empty() && !BeginsAContext(open.back()->v.element))
                open.pop_back();
        }
        std::string context;
        for (auto node = open.rbegin(); node != open.rend(); ++node) {
            const GumboElement& element = (*node)->v.element;
            context += '<';
            context += TagName(element);
            if (element.tag == GUMBO_TAG_BODY) {
                // Names without values: a later body tag adds only the attributes this one lacks
                // (those written from restart on are read again).
                for (const char* name : {"background", "style"}) {
                    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
                    const std::size_t at = attribute != nullptr ? OffsetOf(attribute->original_name.data) : 0;
                    if (attribute != nullptr && (at == NotInPage || at < restartAt))
                        context += std::string(" ") + name;
                }
            } else if (element.tag == GUMBO_TAG_ANNOTATION_XML) {
                // Whether what follows is HTML or MathML.
                const GumboAttribute* encoding = gumbo_get_attribute(&element.attributes, "encoding");
                if (encoding != nullptr
                    && (EqualsIgnoreCase(encoding->value, "text/html")
                        || EqualsIgnoreCase(encoding->value, "application/xhtml+xml")))
                    context += " encoding=text/html";
            }
            context += '>';
            if (element.tag == GUMBO_TAG_TEMPLATE && element.tag_namespace == GUMBO_NAMESPACE_HTML)
                context += TemplateKindBefore(**node, restartAt);
        }
        return context;
    }

    // The kind of contents a template has by its first child written before restartAt.
    const char* TemplateKindBefore(const GumboNode& node, std::size_t restartAt) const
    {
        const GumboVector& children = node.v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto* child = static_cast<const GumboNode*>(children.data[i]);
            if (child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_TEMPLATE)
                continue;
            const GumboStringPiece& tag = child->v.element.original_tag;
            const std::size_t at = tag.length > 0 ? OffsetOf(tag.data) : NotInPage;
            if (at != NotInPage && at >= restartAt)
                break;
            if (const char* kind = TemplateKind(*child))
                return kind;
        }
        return "";
    }

    void Add(std::size_t offset, std::size_t length, std::string_view value, ReferenceKind kind,
        bool styleSheet = false, bool inCss = false, bool inAttribute = true)
    {
        if (length > LongestReference || value.size() > LongestReference)
            return; // longer than any address: text, not a reference, as the one-line walk has it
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
                } else if (tag == GUMBO_TAG_IMAGE && element.tag_namespace == GUMBO_NAMESPACE_SVG) {
                    // A picture of an inline drawing, written href or xlink:href.
                    Add(offset, length, attribute.value, ReferenceKind::Requisite);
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
    std::size_t m_windowSize;
    std::string m_text; // the window after its context, as parsed
    // Where each piece of the window's text comes from in the page, in order: one piece, or more
    // when long values were left out.
    struct Piece
    {
        std::size_t TextAt;
        std::size_t PageAt;
    };
    std::vector<Piece> m_pieces;
    std::size_t m_contextSize = 0;
    ParseArena m_arena; // of the window's parse
    std::vector<const GumboNode*> m_elements; // of the window's parse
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
    return PageScan(page, WindowSize).Run();
}

HtmlPageReferences HtmlReferences(std::string_view page, std::size_t windowSize)
{
    return PageScan(page, windowSize).Run();
}

} // namespace tarnwick
