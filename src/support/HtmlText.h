#pragma once

// Text written in HTML, read as a browser reads it: character references ("&amp;", "&#233;",
// "&eacute;") decoded by an HTML5 parser (gumbo), with the rules of an attribute value, so an
// ampersand that starts no reference stays as it is.

#include <string>
#include <string_view>

namespace tarnwick {

std::string DecodeCharacterReferences(std::string_view text);

// The reverse: "&", "<" and ">" written as references, so the text reads back exactly and can never
// be taken for markup; and each of the quotes in quotes ('"', '\'') too, for a text that goes inside
// an attribute value in such quotes.
std::string EscapeHtml(std::string_view text, std::string_view quotes = {});

} // namespace tarnwick
