#pragma once

// The references of a style sheet (a fetched sheet, a <style> block or a style attribute): the
// address of every url(...) and of every @import, with where it stands, so that it can be
// replaced in place. A small scanner over the CSS syntax that matters here: comments, strings with
// their escapes, url(...) with or without quotes. Broken input (an unclosed string, comment or
// parenthesis) ends the scan of that piece; the scan is linear in the sheet's size.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct CssReference
{
    std::size_t Offset = 0; // of the address as written, quotes excluded, from the sheet's start
    std::size_t Length = 0; // of the address as written
    std::string Value; // the address with its CSS escapes undone and outer blanks removed
    bool Import = false; // from an @import: another style sheet
};

std::vector<CssReference> CssReferences(std::string_view sheet);

// The text with its CSS escapes undone: "\" and up to six hex digits (and one blank after them)
// stand for that character, "\" and any other character for itself, "\" and a line break for
// nothing.
std::string CssUnescape(std::string_view text);

} // namespace tarnwick
