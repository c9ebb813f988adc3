#pragma once

#include <string>
#include <string_view>

namespace tarnwick::test {

// Replaces every occurrence of find (not empty) in text, for filling placeholders of expected pages.
inline void ReplaceAll(std::string& text, std::string_view find, std::string_view replacement)
{
    for (std::size_t at = text.find(find); at != std::string::npos; at = text.find(find, at + replacement.size()))
        text.replace(at, find.size(), replacement);
}

} // namespace tarnwick::test
