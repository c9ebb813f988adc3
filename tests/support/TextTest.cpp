/*
 * Tests the text helpers that search, cut and read text, and those that format numbers for people.
 * Positions are 1-based, with 0 meaning not found, and they must work past 16-bit offsets. Number
 * reading takes the longest numeric prefix, skips inner blanks and reports overflow. Formatting
 * groups thousands, scales sizes, rounds halves to even and prints plain decimals. The last test
 * feeds arbitrary bytes to check that nothing changes length or goes out of range.
 */
#include "support/Text.h"

#include "testsupport/CaseName.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(Text, FindLastHonoursSkipAndIgnoresCase)
{
    // The first argument picks the match counting from the end, and case is ignored. In "a/b/c/"
    // the last "/" is at 6 and the one before it at 4.
    EXPECT_EQ(FindLast(1, "a/b/c/", "/"), 6u);
    EXPECT_EQ(FindLast(2, "a/b/c/", "/"), 4u);
    EXPECT_EQ(FindLast(1, "Index.HTM", ".htm"), 6u);
    EXPECT_EQ(FindLast(1, "ab", "abc"), 0u);
    EXPECT_EQ(FindLast(2, "/", "/"), 0u);
    EXPECT_EQ(FindLast(1, "", "/"), 0u);
}

TEST(Text, CutStaysInsideTheText)
{
    // CutText takes a 1-based start, then removes and returns up to count characters. A start of 0
    // or past the end removes nothing. A count running past the end stops there, so start 3 of
    // "aef" with 100 gives "f".
    std::string text = "abcdef";
    EXPECT_EQ(CutText(text, 2, 3), "bcd");
    EXPECT_EQ(text, "aef");
    EXPECT_EQ(CutText(text, 0, 1), "");
    EXPECT_EQ(CutText(text, 9, 1), "");
    EXPECT_EQ(text, "aef");
    EXPECT_EQ(CutText(text, 3, 100), "f");
    EXPECT_EQ(text, "ae");
    EXPECT_EQ(CutText(text, 5, 1), "");
}

TEST(Text, PositionsBeyondSixteenBits)
{
    // The match lands at 1-based 100,001, beyond the 65,535 a 16-bit position could hold.
    std::string big(100000, 'x');
    big += "<a>";
    EXPECT_EQ(Find(big, "<a>"), 100001u);
    EXPECT_EQ(FindIgnoreCase(big, "<A>"), 100001u);
    EXPECT_EQ(FindLast(1, big, "X"), 100000u);
    EXPECT_EQ(Mid(big, 100001, 3), "<a>");
}

struct NumberCase
{
    const char* name;
    std::string text;
    double value;
};

class ReadNumberTest : public ::testing::TestWithParam<NumberCase>
{
};

TEST_P(ReadNumberTest, ReadsTheLongestNumericPrefix)
{
    EXPECT_DOUBLE_EQ(ReadNumber(GetParam().text), GetParam().value);
}

// Spaces, tabs and newlines inside a number are skipped, but a carriage return stops it, and
// overflow gives 0. In the last case, "0." with 500 zeros and then 1 is 10^-501, and times 10^502
// that is 10.
INSTANTIATE_TEST_SUITE_P(Text, ReadNumberTest,
    ::testing::Values(NumberCase{"plain", "7", 7}, NumberCase{"empty", "", 0}, NumberCase{"letters", "abc", 0},
        NumberCase{"prefix", "12abc", 12}, NumberCase{"blanksInside", " 1 2\t3\n", 123},
        NumberCase{"fraction", "2.75", 2.75}, NumberCase{"negative", "-4", -4}, NumberCase{"exponent", "1e3", 1000},
        NumberCase{"dangling exponent", "5e", 5}, NumberCase{"second point", "1.2.3", 1.2},
        NumberCase{"sign alone", "-", 0}, NumberCase{"overflow", "1e999", 0},
        NumberCase{"carriage return stops", "1\r2", 1},
        NumberCase{"every digit counts", std::string(401, '0') + "5", 5},
        NumberCase{"long fraction", "0." + std::string(500, '0') + "1e502", 10}),
    test::CaseName());

TEST(Text, ControlCharactersAreC0AndDel)
{
    // UTF-8 bytes above 0x7f are not control characters. The loop checks C0 bytes, including tab,
    // CR and LF, and also DEL.
    EXPECT_FALSE(HoldsControlCharacter("GET /caf\xc3\xa9 ~"));
    for (const char c : {'\0', '\t', '\r', '\n', '\x1f', '\x7f'})
        EXPECT_TRUE(HoldsControlCharacter(std::string("GET /a") + c + "b")) << int(c);
}

TEST(Text, CountsAndSizesAsAPersonReadsThem)
{
    EXPECT_EQ(CountText(1, "file", "files"), "1 file");
    EXPECT_EQ(CountText(4175, "file", "files"), "4,175 files");
    EXPECT_EQ(CountText(1234567, "file", "files"), "1,234,567 files");
    EXPECT_EQ(SizeText(512), "512 bytes");
    // Sizes scale by 1024: 2999 is 2.93 KB and shows as 2.9, 12<<10 is exactly 12, 61,127,000 is
    // 58.3 MB and shows as 58, and 1,288,490,189 is 1.2 GB.
    EXPECT_EQ(SizeText(2999), "2.9 KB");
    EXPECT_EQ(SizeText(12 << 10), "12 KB");
    EXPECT_EQ(SizeText(61'127'000), "58 MB");
    EXPECT_EQ(SizeText(1'288'490'189), "1.2 GB");
}

TEST(Text, RoundingAndSixteenBitRange)
{
    // Halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    int value = 42;
    // 32767 is accepted, while 99999, -32769 and an overflowing text are refused, each leaving
    // value as it was.
    EXPECT_TRUE(ReadInt16("32767", value));
    EXPECT_EQ(value, 32767);
    EXPECT_FALSE(ReadInt16("99999", value));
    EXPECT_EQ(value, 32767);
    EXPECT_FALSE(ReadInt16("-32769", value));
    EXPECT_FALSE(ReadInt16("1e999", value)) << "too large for a double is out of range, not 0";
    EXPECT_EQ(value, 32767);
    // The optional flag reports whether the text fitted in a double. "-1e999" overflows, giving 0
    // with finite false.
    bool finite = true;
    EXPECT_EQ(ReadNumber("-1e999", &finite), 0);
    EXPECT_FALSE(finite);
    EXPECT_EQ(ReadNumber("12", &finite), 12);
    EXPECT_TRUE(finite);
}

TEST(Text, NumberTextHasNoExponentAndNoTrailingZeros)
{
    EXPECT_EQ(NumberText(46000.75), "46000.75");
    EXPECT_EQ(NumberText(46000), "46000");
    EXPECT_EQ(NumberText(0), "0");
    // One third prints with 15 significant digits, and 46000.123456789 survives the round trip
    // through ReadNumber.
    EXPECT_EQ(NumberText(1.0 / 3.0), "0.333333333333333");
    EXPECT_DOUBLE_EQ(ReadNumber(NumberText(46000.123456789)), 46000.123456789);
}

TEST(Text, ArbitraryBytesAreHandled)
{
    std::string junk;
    // Since 37 is odd, any 256 consecutive values of i*37 mod 256 cover every byte value, so the
    // junk holds all 256.
    for (int i = 0; i < 4096; ++i)
        junk += static_cast<char>(i * 37 % 256);
    EXPECT_EQ(ToLower(junk).size(), junk.size());
    EXPECT_GE(ReadNumber(junk), -1e308);
    EXPECT_EQ(TrimBlanks("   "), "");
    // TrimBlanks strips spaces only and keeps the tab.
    EXPECT_EQ(TrimBlanks(" \ta "), "\ta");
}

} // namespace
} // namespace tarnwick
