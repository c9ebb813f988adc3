/*
 * Byte-string helpers with 1-based positions: exact and ASCII case-insensitive searching forward
 * and backward, slicing, trimming, case mapping, reading and writing numbers, wording of counts
 * and sizes, and UTF-8 decoding. Every case-insensitive function compares through EqualAt, which
 * folds ASCII letters only. ReadInt16 builds on ReadNumber and RoundHalfEven.
 */
#include "support/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

namespace tarnwick {

std::string CutText(std::string& text, std::size_t start, std::size_t length)
{
    // A start outside the text cuts nothing, and a length running past the end takes the rest:
    // cutting "abcdef" at 2 for 3 gives "bcd" and leaves "aef".
    if (start < 1 || start > text.size())
        return {};
    std::string piece = text.substr(start - 1, length);
    text.erase(start - 1, length);
    return piece;
}

char ToLowerChar(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

static char ToUpperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

static bool EqualAt(std::string_view text, std::size_t at, std::string_view find)
{
    // The caller keeps at + find.size() within text; this loop does not check it.
    for (std::size_t k = 0; k < find.size(); ++k) {
        if (ToLowerChar(text[at + k]) != ToLowerChar(find[k]))
            return false;
    }
    return true;
}

std::size_t FindLast(int skip, std::string_view text, std::string_view find)
{
    if (find.empty() || find.size() > text.size())
        return 0;
    // First candidate (1-based): len(text) - len(find) - skip + 2.
    const long long first = static_cast<long long>(text.size()) - static_cast<long long>(find.size()) - skip + 2;
    if (first < 1)
        return 0;
    // The limit keeps every comparison inside the text even when skip is below 1.
    const std::size_t limit = std::min<std::size_t>(static_cast<std::size_t>(first), text.size() - find.size() + 1);
    // Counting down, the first match is the rightmost one; after 1 the unsigned counter reaches 0
    // and the loop ends.
    for (std::size_t i = limit; i >= 1; --i) {
        if (EqualAt(text, i - 1, find))
            return i;
    }
    return 0;
}

std::size_t Find(std::string_view text, std::string_view find, std::size_t start)
{
    if (find.empty())
        return 0;
    if (start < 1)
        start = 1;
    if (start > text.size())
        return 0;
    const std::size_t at = text.find(find, start - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t FindIgnoreCase(std::string_view text, std::string_view find, std::size_t start)
{
    if (find.empty())
        return 0;
    if (start < 1)
        start = 1;
    if (start > text.size() || find.size() > text.size())
        return 0;
    // Only positions whose byte equals the first letter in either case go on to the full
    // comparison.
    const char lower = ToLowerChar(find[0]);
    const char upper = ToUpperChar(find[0]);
    // The last index, from 0, at which a whole match can still begin.
    const std::size_t last = text.size() - find.size();
    for (std::size_t i = start - 1; i <= last; ++i) {
        const char c = text[i];
        if ((c == lower || c == upper) && EqualAt(text, i, find))
            return i + 1;
    }
    return 0;
}

std::string_view Mid(std::string_view text, std::size_t start, std::size_t length)
{
    if (start < 1 || start > text.size())
        return {};
    return text.substr(start - 1, length);
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && EqualAt(a, 0, b);
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualAt(text, 0, prefix);
}

std::string ToLower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ToLowerChar(c);
    return out;
}

std::string ToUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ToUpperChar(c);
    return out;
}

std::string_view TrimBlanks(std::string_view text)
{
    // A text made only of blanks trims to empty.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

double ReadNumber(std::string_view text, bool* finite)
{
    // Keep only the characters that can matter, dropping blanks, tabs and line feeds wherever they
    // stand, and stop as soon as the number can no longer go on (so a 10 MB text costs nothing).
    std::string number;
    bool digits = false;
    bool point = false;
    bool exponent = false;
    bool exponentDigits = false;
    std::size_t validLength = 0; // length of the longest prefix that is a complete number
    // For "  -1 2.5e+3x", the blanks are dropped, "-12.5e+3" is gathered, and the x ends it,
    // giving -12500.
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        const std::size_t at = number.size();
        if (c >= '0' && c <= '9') {
            number += c;
            if (exponent)
                exponentDigits = true;
            else
                digits = true;
        } else if ((c == '+' || c == '-')
            && (at == 0 || (exponent && (number.back() == 'e' || number.back() == 'E')))) {
            number += c;
        } else if (c == '.' && !point && !exponent) {
            number += c;
            point = true;
        } else if ((c == 'e' || c == 'E') && digits && !exponent) {
            number += c;
            exponent = true;
        } else {
            break;
        }
        // A prefix counts as complete only with a digit, and with exponent digits once there is an
        // exponent, so "1e" and "1e+" both read as 1.
        if (digits && (!exponent || exponentDigits))
            validLength = number.size();
    }
    if (finite != nullptr)
        *finite = true;
    if (validLength == 0)
        return 0.0;
    // Cutting back to the complete prefix means strtod sees only a whole decimal number.
    number.resize(validLength);
    // Every digit counts: "000…0005" is 5 however many zeros lead.
    const double value = std::strtod(number.c_str(), nullptr);
    // An overflow such as "1e999" comes back from strtod as infinity and reads as 0, with finite
    // set to false.
    if (std::isfinite(value))
        return value;
    if (finite != nullptr)
        *finite = false;
    return 0.0;
}

double RoundHalfEven(double value)
{
    return std::nearbyint(value); // the default rounding mode rounds halves to even
}

bool ReadInt16(std::string_view text, int& value)
{
    bool finite = true;
    const double rounded = RoundHalfEven(ReadNumber(text, &finite));
    // The 16-bit range is -32768 to 32767: "32767.5" rounds to 32768 and fails, while "-32768.5"
    // rounds to -32768 and passes.
    if (!finite || rounded < std::numeric_limits<short>::min() || rounded > std::numeric_limits<short>::max())
        return false;
    value = static_cast<int>(rounded);
    return true;
}

std::string NumberText(double value)
{
    if (!std::isfinite(value) || value == 0.0)
        return "0";
    const double magnitude = std::fabs(value);
    // The digits before the point set how many decimals print, for about 15 significant digits:
    // 2.75 has 1, so 14 decimals; 0.001 has -2, so 17.
    const int integerDigits = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    const int decimals = std::clamp(15 - integerDigits, 0, 340);
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text(buffer);
    // Trailing zeros are dropped only after a point, so 1500 keeps its zeros.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    // A negative value whose printed digits are all zero is written without its sign.
    if (text == "-0")
        text = "0";
    return text;
}

std::string CountText(std::uint64_t count, const char* one, const char* many)
{
    std::string digits = std::to_string(count);
    // Commas go in from the right every three digits, and inserting at at - 3 leaves the positions
    // before it untouched: 1234567 becomes 1234,567, then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits + " " + (count == 1 ? one : many);
}

std::string SizeText(std::uint64_t bytes)
{
    if (bytes < 1024)
        return CountText(bytes, "byte", "bytes");
    constexpr const char* Units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Division by 1024 stops at TB, so a larger size is still given in TB.
    for (; value >= 1024 && unit + 1 < std::size(Units); ++unit)
        value /= 1024;
    char text[32];
    // Below 10 one decimal shows: 1536 bytes gives 1.5 KB, and 12288 gives 12 KB.
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, Units[unit]);
    return text;
}

bool HoldsControlCharacter(std::string_view text)
{
    // Bytes from 0x80 up are compared unsigned, so the bytes of multi-byte UTF-8 characters never
    // count.
    return std::any_of(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length)
{
    // On every failure length stays 1, so a caller that steps by length moves past a bad byte one
    // at a time.
    length = 1;
    if (at >= text.size())
        return std::nullopt;
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return lead;
    std::size_t more = 0;
    char32_t point = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        point = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // The whole sequence must lie inside the text; at + more is the index of its last byte.
    if (at + more >= text.size())
        return std::nullopt;
    for (std::size_t i = 1; i <= more; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: for C3 A9 the lead gives 3, then (3 << 6) | 0x29 =
        // 0xE9.
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    constexpr char32_t Least[] = {0, 0x80, 0x800, 0x10000};
    // An overlong form decodes below the least value its length allows: C0 80 gives 0, where two
    // bytes need at least 0x80.
    if (point < Least[more] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return std::nullopt;
    length = more + 1;
    return point;
}

} // namespace tarnwick
