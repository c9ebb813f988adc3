#pragma once

// Text helpers shared by every subsystem. Text is bytes (UTF-8 on this system); positions count
// from 1 and 0 means "not found", as everywhere in the program. Positions and lengths are size_t,
// so texts of any length work.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

constexpr char CrLf[] = "\r\n";

// Returns the piece of text of the given length at position start and removes it from text.
std::string CutText(std::string& text, std::size_t start, std::size_t length);

// The last position of find in text, ignoring case, looking no further right than
// len(text) - len(find) - skip + 2; 0 when there is none. skip 1 searches the whole text, skip 2
// ignores an occurrence that ends at the last character.
std::size_t FindLast(int skip, std::string_view text, std::string_view find);

// The first position p >= start of find in text; 0 when there is none (or find is empty).
std::size_t Find(std::string_view text, std::string_view find, std::size_t start = 1);
// The same, ignoring the case of ASCII letters.
std::size_t FindIgnoreCase(std::string_view text, std::string_view find, std::size_t start = 1);

// The characters from position start to the end (or length of them), "" when start is past the end.
std::string_view Mid(std::string_view text, std::size_t start, std::size_t length = std::string_view::npos);

bool StartsWith(std::string_view text, std::string_view prefix);

// Whether text holds a control character (C0 or DEL): none belongs in a request or an address.
bool HoldsControlCharacter(std::string_view text);
bool EndsWith(std::string_view text, std::string_view suffix);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// ASCII case mapping only: bytes of multi-byte characters pass unchanged.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
char ToLowerChar(char c);

// Removes blanks (code 32) only, from both ends.
std::string_view TrimBlanks(std::string_view text);

// Reads a number the program's way: blanks, tabs and line feeds are ignored wherever they stand;
// of the rest the longest prefix that forms a decimal number (sign, digits, one decimal point,
// exponent) is taken, every digit of it; a text without such a prefix reads as 0. A number too
// large for a double reads as 0 too, and sets finite (when given) to false.
double ReadNumber(std::string_view text, bool* finite = nullptr);

// Rounds to the nearest integer, halves to even.
double RoundHalfEven(double value);

// ReadNumber rounded half to even, as an integer; false when the value lies outside the 16-bit
// signed range or is too large for a double (the caller then keeps its default).
bool ReadInt16(std::string_view text, int& value);

// A count with its noun and thousands marked: "1 file", "4,175 files".
std::string CountText(std::uint64_t count, const char* one, const char* many);

// A size as a person reads it: "512 bytes", "12 KB", "58.3 MB", "1.2 GB".
std::string SizeText(std::uint64_t bytes);

// Plain decimal text of a number, without exponent, without trailing zeros, at most 15
// significant digits ("3", "2.75", "-0.5").
std::string NumberText(double value);

// The code point of the UTF-8 character that begins at text[at], and in length its bytes; nothing
// (and a length of 1) for a byte that begins no whole character: a stray or cut sequence, an
// overlong form, a surrogate.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t at, std::size_t& length);

} // namespace tarnwick
