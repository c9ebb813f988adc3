#pragma once

// Text written in HTML, read as a browser reads it: character references ("&amp;", "&#233;",
// "&eacute;") decoded by an HTML5 parser (gumbo), with the rules of an attribute value, so an
// ampersand that starts no reference stays as it is.

#include <string>
#include <string_view>

namespace tarnwick {

std::string DecodeCharacterReferences(std::string_view text);

// The reverse for element text: "&", "<" and ">" written as references, so the text reads back
// exactly and can never be taken for markup.
std::string EscapeElementText(std::string_view text);

} // namespace tarnwick
