/*
 * Turns HTML character references into the characters they stand for by handing the text to gumbo
 * as the attribute value of a minimal page and reading the value back. It also writes a text's
 * markup characters, and any chosen quotes, as references by plain per-character replacement.
 */
#include "support/HtmlText.h"

#include <gumbo.h>
#include <memory>

namespace tarnwick {

std::string DecodeCharacterReferences(std::string_view text)
{
    // Without an ampersand there is no reference to decode, so the parse is skipped.
    if (text.find('&') == std::string_view::npos)
        return std::string(text);
    // The text as the value of an attribute of a one-tag page; a double quote in it is written as
    // a reference, so the value ends where the text does.
    std::string page = "<a x=\"";
    for (const char c : text) {
        if (c == '"')
            page += "&quot;";
        else
            page += c;
    }
    page += "\">";
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    const std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> parsed(
        gumbo_parse_with_options(&options, page.data(), page.size()),
        [](GumboOutput* output) { gumbo_destroy_output(&kGumboDefaultOptions, output); });
    // html > body > a
    const GumboNode* node = parsed->root;
    // Two steps down the last child each time: the root is html, whose last child is body (head
    // comes first), whose last child is the a element. A missing level gives back the text
    // unchanged.
    for (int level = 0; level < 2 && node != nullptr; ++level) {
        const GumboVector& children = node->v.element.children;
        node = children.length > 0 ? static_cast<const GumboNode*>(children.data[children.length - 1]) : nullptr;
    }
    if (node == nullptr || node->type != GUMBO_NODE_ELEMENT)
        return std::string(text);
    const GumboAttribute* x = gumbo_get_attribute(&node->v.element.attributes, "x");
    return x != nullptr ? std::string(x->value) : std::string(text);
}

std::string EscapeHtml(std::string_view text, std::string_view quotes)
{
    std::string out;
    out.reserve(text.size());
    // Each character is replaced on its own, so an ampersand produced here is never escaped again;
    // with quotes "\"", the text a<"b becomes a&lt;&quot;b.
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"' && quotes.find('"') != std::string_view::npos)
            out += "&quot;";
        else if (c == '\'' && quotes.find('\'') != std::string_view::npos)
            out += "&#39;";
        else
            out += c;
    }
    return out;
}

} // namespace tarnwick
