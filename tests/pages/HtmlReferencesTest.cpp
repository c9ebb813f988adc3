// The references of pages and style sheets for the HTTP/1.1 transport: what counts, what stays as
// written, and that every reference's place in the bytes is exact, also on hostile input.

#include "pages/HtmlReferences.h"

#include "pages/CssReferences.h"
#include "testsupport/CaseName.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;

// Each reference as "kind value [raw]": P for a page, R for a requisite, S for a style sheet.
std::vector<std::string> Describe(std::string_view page)
{
    // The bracketed part is the bytes at Offset and Length as written, while Value is decoded. The
    // style sheet flag is tested first, so a style sheet prints S whatever its Kind.
    std::vector<std::string> lines;
    for (const HtmlReference& found : HtmlReferences(page).References) {
        const char* kind = found.StyleSheet ? "S" : found.Kind == ReferenceKind::Page ? "P" : "R";
        lines.push_back(
            std::string(kind) + " " + found.Value + " [" + std::string(page.substr(found.Offset, found.Length)) + "]");
    }
    return lines;
}

// One page and the Describe lines expected for it, in document order.
struct PageCase
{
    std::string name;
    std::string page;
    std::vector<std::string> expected;
};

// Lets the test framework print a row by its name instead of dumping its fields.
void PrintTo(const PageCase& row, std::ostream* out)
{
    *out << row.name;
}

class HtmlPages : public ::testing::TestWithParam<PageCase>
{
};

TEST_P(HtmlPages, ListTheirReferencesWhereTheyAreWritten)
{
    EXPECT_EQ(Describe(GetParam().page), GetParam().expected);
}

// Rows show the rules the parser keeps. Fragments, javascript, mailto, data and empty addresses
// and name-only anchors give nothing. Stylesheet links are S, icons and preloads R, and "next" P.
// background counts on body, table and td but not div. An input counts only with type image, in
// any case. A src also in srcset is listed twice, and a comma inside a candidate stays in it. A
// style attribute's raw form keeps its "&quot;" entities. base is not listed, and comments,
// scripts and textareas give nothing.
INSTANTIATE_TEST_SUITE_P(Html, HtmlPages,
    ::testing::Values(PageCase{"quoting and letter case",
                          "<!DOCTYPE html><A HREF='a.html'>a</A><a href=b.html>b</a><a\nhref=\"c.html\"\n>c</a>",
                          {"P a.html [a.html]", "P b.html [b.html]", "P c.html [c.html]"}},
        PageCase{"character references are decoded", "<a href=\"q.html?x=1&amp;y=2\">q</a>",
            {"P q.html?x=1&y=2 [q.html?x=1&amp;y=2]"}},
        PageCase{"what stays as written",
            "<a href=\"#top\">t</a><a href=\"javascript:void(0)\">j</a><a href=\"MAILTO:x@y\">m</a>"
            "<img src=\"data:image/png;base64,AA==\"><a href=\"\">e</a><a name=\"x\">n</a>",
            {}},
        PageCase{"link relations",
            "<link rel=\"stylesheet\" href=\"s.css\"><link rel=\"shortcut icon\" href=\"f.ico\">"
            "<link rel=\"preload\" href=\"font.woff2\"><link rel=\"next\" href=\"2.html\">",
            {"S s.css [s.css]", "R f.ico [f.ico]", "R font.woff2 [font.woff2]", "P 2.html [2.html]"}},
        PageCase{"requisites",
            "<body background=\"bg.gif\"><table background=t.gif><tr><td background='td.gif'>x</td></tr></table>"
            "<div background=\"no.gif\"></div><script src=\"s.js\"></script><iframe src=\"f.html\"></iframe>"
            "<video poster=\"p.jpg\" src=\"v.mp4\"><track src=\"t.vtt\"></video><object data=\"o.svg\"></object>"
            "<input type=\"IMAGE\" src=\"i.png\"><input type=\"text\" src=\"no.png\"><embed src=\"e.swf\">",
            {"R bg.gif [bg.gif]", "R t.gif [t.gif]", "R td.gif [td.gif]", "R s.js [s.js]", "R f.html [f.html]",
                "R p.jpg [p.jpg]", "R v.mp4 [v.mp4]", "R t.vtt [t.vtt]", "R o.svg [o.svg]", "R i.png [i.png]",
                "R e.swf [e.swf]"}},
        PageCase{"pictures of an inline drawing",
            "<svg><image href=\"a.png\"/><image xlink:href='b.png'/><a href=\"p.html\"><text>t</text></a></svg>"
            "<image src=\"c.png\">",
            {"R a.png [a.png]", "R b.png [b.png]", "P p.html [p.html]", "R c.png [c.png]"}},
        PageCase{"srcset candidates",
            "<img src=\"a.png\" srcset=\"a.png 1x, b,2.png 2x,c.png 3x\"><picture><source "
            "srcset=\"w.webp 100w\"></picture>",
            {"R a.png [a.png]", "R a.png [a.png]", "R b,2.png [b,2.png]", "R c.png [c.png]", "R w.webp [w.webp]"}},
        PageCase{"srcset with a character reference", "<img srcset=\"x.png?a=1&amp;b=2 1x, y.png 2x\">",
            {"R x.png?a=1&b=2 [x.png?a=1&amp;b=2]", "R y.png [y.png]"}},
        PageCase{"style attributes and blocks",
            "<style>@import \"base.css\"; body { background: url(back.png) } /* url(no.png) */</style>"
            "<p style=\"background-image:url('dot.gif')\">x</p><p style='background:url(&quot;e.gif&quot;)'>y</p>",
            {"S base.css [base.css]", "R back.png [back.png]", "R dot.gif [dot.gif]", "R e.gif [&quot;e.gif&quot;]"}},
        PageCase{"base", "<head><base href=\" http://h.example/d/ \"><base href=\"ignored/\"></head><a href=x>x</a>",
            {"P x [x]"}},
        PageCase{"nothing inside comments, scripts or text areas",
            "<!-- <a href=\"c.html\"> --><script>document.write('<img src=\"w.gif\">')</script>"
            "<textarea><a href=\"t.html\"></textarea><a href=\"real.html\">r</a>",
            {"P real.html [real.html]"}}),
    test::CaseName());

TEST(HtmlReferences, TheFirstBaseCounts)
{
    // The first base wins, trimmed of its surrounding blanks. A page without base gives an empty
    // BaseHref.
    EXPECT_EQ(
        HtmlReferences("<base href=\" http://h.example/d/ \"><base href=\"no/\">").BaseHref, "http://h.example/d/");
    EXPECT_EQ(HtmlReferences("<p>none</p>").BaseHref, "");
}

TEST(HtmlReferences, MisnestedTagsGiveEachReferenceOnce)
{
    // Tree recovery after misnested tags may rebuild open elements, yet the one written href is
    // listed once.
    EXPECT_EQ(Describe("<a href=\"a.html\"><b><div>x</a></b></div><p><b><i>y</p></b></i>"),
        std::vector<std::string>{"P a.html [a.html]"});
}

// Windows of the parser meet at start tags: references on both sides of every boundary, style
// blocks longer than a window and a tag cut by a window are all found once, where they are.
TEST(HtmlReferences, LongPagesAreReadWholeAcrossWindows)
{
    // 2000 style rules make a style block longer than a window. Title lengths cycling through i %
    // 97 shift every later tag so window boundaries fall at many places within tags.
    std::string page = "<!DOCTYPE html><html><head><style>";
    for (int i = 0; i < 2000; ++i)
        page += ".c" + std::to_string(i) + " { background: url(s" + std::to_string(i) + ".png) }\n";
    page += "</style></head><body>";
    for (int i = 0; i < 3000; ++i)
        page += "<p>text <a class=\"x\" title=\"" + std::string(static_cast<std::size_t>(i % 97), 't') + "\" href=\"p"
            + std::to_string(i) + ".html\">l</a><!-- <img src=\"no.gif\"> --><img src=\"i" + std::to_string(i)
            + ".gif\"></p>\n";
    page += "</body></html>";
    const std::vector<HtmlReference> found = HtmlReferences(page).References;
    // 2000 style addresses plus a link and an image for each of 3000 paragraphs. The images inside
    // comments must not count.
    ASSERT_EQ(found.size(), 2000u + 2 * 3000u);
    // ASSERT stops at the first mismatch instead of reporting thousands.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(found[static_cast<std::size_t>(i)].Value, "s" + std::to_string(i) + ".png");
    for (int i = 0; i < 3000; ++i) {
        const HtmlReference& link = found[2000 + 2 * static_cast<std::size_t>(i)];
        const HtmlReference& image = found[2000 + 2 * static_cast<std::size_t>(i) + 1];
        ASSERT_EQ(link.Value, "p" + std::to_string(i) + ".html");
        // The offset check proves each link's place in the bytes is exact, not just its value.
        ASSERT_EQ(page.substr(link.Offset, link.Length), link.Value);
        ASSERT_EQ(image.Value, "i" + std::to_string(i) + ".gif");
    }
}

// A generated page: Ref() writes a new address and counts it.
struct PageBuilder
{
    // Post-increment gives r0.gif, r1.gif and so on, and count ends at the number of addresses
    // written.
    std::string Ref() { return "r" + std::to_string(count++) + ".gif"; }
    std::string page;
    std::size_t count = 0;
};

struct ShapeCase
{
    std::string name;
    // Fills the builder's page and counts each address through Ref.
    std::function<void(PageBuilder&)> build;
};

void PrintTo(const ShapeCase& row, std::ostream* out)
{
    *out << row.name;
}

// Each reference as "offset kind value".
std::vector<std::string> Listed(const HtmlPageReferences& page)
{
    std::vector<std::string> lines;
    for (const HtmlReference& found : page.References)
        lines.push_back(
            std::to_string(found.Offset) + (found.Kind == ReferenceKind::Page ? " P " : " R ") + found.Value);
    return lines;
}

class GeneratedPages : public ::testing::TestWithParam<ShapeCase>
{
};

// Windows in their usual size and smaller ones, so that boundaries fall everywhere in the page.
TEST_P(GeneratedPages, AreReadInWindowsAsWhole)
{
    PageBuilder built;
    // The second argument of HtmlReferences is the window size. page.size() reads the page as one
    // window, which is the reference the other runs must match.
    GetParam().build(built);
    const std::string& page = built.page;
    // Over 16000 bytes, a page spans many 1000- and 200-byte windows.
    ASSERT_GT(page.size(), 16'000u) << "a page of several windows";
    const std::vector<std::string> whole = Listed(HtmlReferences(page, page.size()));
    // Every Ref call is one reference, so the count also shows nothing was read twice or missed.
    EXPECT_EQ(whole.size(), built.count) << "every address written is a reference";
    EXPECT_EQ(Listed(HtmlReferences(page)), whole);
    for (const std::size_t window : {1000u, 200u})
        EXPECT_EQ(Listed(HtmlReferences(page, window)), whole) << "in windows of " << window << " bytes";
}

// Shapes that stress tree building: rows and cells left open, misnested inline and block tags, and
// content a table may not hold. They also cover style blocks longer than a window, svg and math
// content with HTML inside, selects and templates in cells, and nested framesets. The parameter
// name from CaseName labels each row.
INSTANTIATE_TEST_SUITE_P(Shapes, GeneratedPages,
    ::testing::Values(ShapeCase{"one table of 200 cells each with its own background",
                          [](PageBuilder& b) {
                              b.page = "<html><body><table>\n";
                              for (int i = 0; i < 200; ++i) {
                                  // A new row opens every ten cells, and no row or cell is closed.
                                  b.page += i % 10 == 0 ? "<tr>" : "";
                                  b.page += "<td background=\"" + b.Ref() + "\" align=center>cell " + std::to_string(i)
                                      + " of a long table, each with its own picture</td>\n";
                              }
                              b.page += "</table></body></html>";
                          }},
        ShapeCase{"layout tables nested three deep, cells and rows left open",
            [](PageBuilder& b) {
                b.page = "<table width=\"100%\">";
                for (int row = 0; row < 30; ++row) {
                    // The th background is unquoted, so both quoting forms meet window boundaries.
                    b.page += "<tr><td background=\"" + b.Ref() + "\"><table><caption><a href=\"" + b.Ref()
                        + "\">c</a></caption><colgroup><col><thead><tr><th background=" + b.Ref() + ">h<tbody>";
                    for (int cell = 0; cell < 5; ++cell)
                        b.page += "<tr><td background=" + b.Ref() + "><table><tr><td><img src=\"" + b.Ref()
                            + "\"><td><a href='" + b.Ref() + "'>x</a></table>\n";
                    b.page += "</table>";
                }
                b.page += "</table>";
            }},
        ShapeCase{"lists nested and left open",
            [](PageBuilder& b) {
                for (int i = 0; i < 150; ++i) {
                    b.page += "<ul><li><a href=\"" + b.Ref() + "\">item</a><ol><li><img src=\"" + b.Ref()
                        + "\"> text<li><a href=\"" + b.Ref() + "\">y</a></ol>";
                    // Every third item adds a definition list. Every fifth list stays open, so
                    // open lists pile up.
                    if (i % 3 == 0)
                        b.page += "<dl><dt><a href=\"" + b.Ref() + "\">t<dd><img src=\"" + b.Ref() + "\"></dl>";
                    b.page += i % 5 == 0 ? "\n" : "</ul>\n";
                }
            }},
        ShapeCase{"inline and block tags closed in the wrong order",
            [](PageBuilder& b) {
                for (int i = 0; i < 200; ++i)
                    b.page += "<p><b><i><a href=\"" + b.Ref() + "\">w</b> text</i></a><div><font face=x><a href=\""
                        + b.Ref() + "\">z</div></font><span><img src=\"" + b.Ref() + "\"></p></span>\n";
            }},
        ShapeCase{"what a table may not hold, which the parser moves before it",
            [](PageBuilder& b) {
                b.page = "<table>";
                for (int i = 0; i < 150; ++i)
                    b.page += "<tr><td background=\"" + b.Ref() + "\">c</td><div><img src=\"" + b.Ref()
                        + "\"></div><a href=\"" + b.Ref() + "\">loose</a><form><input type=image src=\"" + b.Ref()
                        + "\"></form></tr>\n";
                b.page += "</table>";
            }},
        ShapeCase{"style blocks longer than a window inside table cells",
            [](PageBuilder& b) {
                b.page = "<table><tr>";
                for (int cell = 0; cell < 3; ++cell) {
                    b.page += "<td><style>\n";
                    // 300 rules of about 35 bytes make each style block longer than 1000 bytes.
                    for (int rule = 0; rule < 300; ++rule)
                        b.page += ".c" + std::to_string(rule) + " { background: url(" + b.Ref() + ") }\n";
                    b.page
                        += "</style><p style=\"background:url(" + b.Ref() + ")\">x</p><td background=" + b.Ref() + ">";
                }
                b.page += "</table>";
            }},
        ShapeCase{"pictures in foreign content inside table cells",
            [](PageBuilder& b) {
                b.page = "<table>";
                // foreignObject and mi return to HTML content, so the img and the nested table
                // there still count.
                for (int i = 0; i < 100; ++i)
                    b.page += "<tr><td background=\"" + b.Ref() + "\"><svg width=\"9\"><g><a href=\"" + b.Ref()
                        + "\"><text>t</text></a></g><image href=\"" + b.Ref() + "\"/><image xlink:href='" + b.Ref()
                        + "'/><foreignObject><div><img src=\"" + b.Ref() + "\"><table><tr><td background=\"" + b.Ref()
                        + "\">in</table></div></foreignObject></svg><math><mi><img src=\"" + b.Ref()
                        + "\"></mi></math></td></tr>\n";
                b.page += "</table>";
            }},
        ShapeCase{"selects and templates inside table cells",
            [](PageBuilder& b) {
                b.page = "<table>";
                for (int i = 0; i < 150; ++i) {
                    // Addresses inside the template count as well as those in the cells around it.
                    b.page += "<tr><td background=\"" + b.Ref() + "\"><select><option>a<option>b</select>";
                    b.page += "<template><tr><td background=\"" + b.Ref() + "\">t</template>";
                    b.page += "<td background=\"" + b.Ref() + "\">\n";
                }
                b.page += "</table>";
            }},
        ShapeCase{"frames",
            [](PageBuilder& b) {
                b.page = "<html><head><title>f</title></head><frameset cols=\"*,*\">";
                // Every twentieth frame sits in a nested frameset.
                for (int i = 0; i < 500; ++i)
                    b.page += i % 20 == 0 ? "<frameset rows=\"*\"><frame src=\"" + b.Ref() + "\"></frameset>\n"
                                          : "<frame src=\"" + b.Ref() + "\" name=\"f" + std::to_string(i) + "\">\n";
                b.page += "</frameset></html>";
            }}),
    test::CaseName());

TEST(HtmlReferences, HostileInputIsReadSafely)
{
    // Unclosed tags in depth: the parser's tree building is quadratic in the nesting, windows keep
    // it bounded (the bench prints the time for larger pages).
    std::string deep;
    // 100000 nested divs with an anchor every 50th step give 100000 / 50 = 2000 references.
    for (int i = 0; i < 100'000; ++i)
        deep += i % 50 == 0 ? "<div><a href=\"d.html\">" : "<div><b>";
    EXPECT_EQ(HtmlReferences(deep).References.size(), 2000u);

    std::string many = "<p>";
    // 100000 images in one paragraph, each a reference.
    for (int i = 0; i < 100'000; ++i)
        many += "<img src=\"m.gif\">";
    EXPECT_EQ(HtmlReferences(many).References.size(), 100'000u);

    std::string srcset = "<img srcset=\"";
    // 1000 srcset candidates, with a trailing comma and blank after the last.
    for (int i = 0; i < 1000; ++i)
        srcset += "c" + std::to_string(i) + ".png " + std::to_string(i + 1) + "x, ";
    srcset += "\">";
    EXPECT_EQ(HtmlReferences(srcset).References.size(), 1000u);

    // Bytes that are not valid UTF-8 still leave both references found.
    const std::string invalid = "<a href=\"\xff\xfe\xc3.html\">x</a><img src=\"\xed\xa0\x80.gif\">";
    EXPECT_EQ(HtmlReferences(invalid).References.size(), 2u);

    // Only that these calls return matters; their results are discarded.
    std::string binary(200'000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) % 256);
    (void)HtmlReferences(binary); // anything, but no crash
    (void)HtmlReferences("<a href=\"unclosed");
    (void)HtmlReferences("<");
    (void)HtmlReferences("");
}

struct SheetCase
{
    std::string name;
    std::string sheet;
    // Text as written comes from Offset and Length into the sheet.
    std::vector<std::string> expected; // "value [as written]", "@" in front for an import
};

void PrintTo(const SheetCase& row, std::ostream* out)
{
    *out << row.name;
}

class StyleSheets : public ::testing::TestWithParam<SheetCase>
{
};

TEST_P(StyleSheets, ListTheirAddressesWhereTheyAreWritten)
{
    std::vector<std::string> lines;
    // Each found address prints as an optional "@" for an import, the decoded value, and the bytes
    // at Offset and Length.
    for (const CssReference& found : CssReferences(GetParam().sheet))
        lines.push_back(std::string(found.Import ? "@" : "") + found.Value + " ["
            + GetParam().sheet.substr(found.Offset, found.Length) + "]");
    EXPECT_EQ(lines, GetParam().expected);
}

// url() matches in any case, and blanks around a quoted address are trimmed. Escapes are decoded
// in the value while the raw form keeps them, so "\75 " gives "u". A url inside a comment, a
// string or a longer function name does not count. An unbalanced quote makes every later url give
// nothing. A parenthesis inside an unquoted url drops that url but not the next one. An unclosed
// comment hides the rest of the sheet.
INSTANTIATE_TEST_SUITE_P(Css, StyleSheets,
    ::testing::Values(
        SheetCase{"url forms",
            "a{background:url(a.png)} b{background:URL( \"b c.png\" )} c{background:url('c.png')no-repeat}",
            {"a.png [a.png]", "b c.png [b c.png]", "c.png [c.png]"}},
        SheetCase{"imports", "@import \"x.css\";@IMPORT url(y.css) screen;@import 'z.css';",
            {"@x.css [x.css]", "@y.css [y.css]", "@z.css [z.css]"}},
        SheetCase{"fonts", "@font-face{src:url(f.woff2) format(\"woff2\"),url(f.woff) format(\"woff\")}",
            {"f.woff2 [f.woff2]", "f.woff [f.woff]"}},
        SheetCase{"escapes", "a{background:url(sp\\ ace.png)} b{background:url(\"q\\\"t.png\")} c{x:url(\\75 .png)}",
            {"sp ace.png [sp\\ ace.png]", "q\"t.png [q\\\"t.png]", "u.png [\\75 .png]"}},
        SheetCase{"not in comments or strings or other names",
            "/* url(no1.png) */ a{content:\"url(no2.png)\"} b{x:myurl(no3.png)} c{background:url(yes.png)}",
            {"yes.png [yes.png]"}},
        SheetCase{"unbalanced quote", "a{background:url(\"open.png)} b{background:url(next.png)}", {}},
        SheetCase{"unbalanced parenthesis", "a{background:url(open.png", {}},
        SheetCase{
            "bad unquoted url", "a{background:url(b(ad).png)} b{background:url(good.png)}", {"good.png [good.png]"}},
        SheetCase{"unclosed comment", "a{background:url(a.png)} /* b{background:url(b.png)}", {"a.png [a.png]"}}),
    test::CaseName());

TEST(CssReferences, ASheetThatImportsItselfIsJustOneImport)
{
    // Importing itself gives one import reference; the sheet is not followed.
    const std::vector<CssReference> found = CssReferences("@import url(self.css);\nbody{color:red}");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].Import);
}

} // namespace
} // namespace tarnwick
