#pragma once

// Texts written as the fields of a tab-separated line: "%", tabs and line breaks become %25, %09,
// %0A and %0D, so that any text (an address, a reason) stays one field of one line.

#include <string>
#include <string_view>

namespace tarnwick {

std::string EscapeTabField(std::string_view text);
// The reverse; a "%" that starts no pair of hexadecimal digits stays as it is.
std::string UnescapeTabField(std::string_view text);

} // namespace tarnwick
