/*
 * Checks the URL helpers: ResolveURL joins a page address and a reference, and its longer form
 * also fills in a host, a port and a request; the Cut helpers peel parts off the front of a
 * string; PortOfScheme reads a port from scheme text; StripFragment, HostOfURL and IsSameHost
 * handle fragments and hosts; and ResolveWebURL resolves as a browser does. Table rows pin down
 * exact outputs, including NUL bytes, invalid UTF-8 and texts without a scheme. The last two tests
 * check linear time on very long references, and check that both ResolveURL forms agree on every
 * pair of awkward texts.
 */
#include "url/Url.h"

#include "testsupport/CaseName.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;

// A page URL with a scheme, for the references that do not depend on their base.
constexpr const char* AnyPage = "http://base.example/dir/page.html";
// What host holds before the call, to see whether the resolver set it.
constexpr const char* Untouched = "(untouched)";

// Each row gives the URL that both ResolveURL forms must return, and what the longer form must
// write to host, port and request.
struct ResolveCase
{
    const char* name;
    std::string base;
    std::string reference;
    std::string result;
    // Untouched means the call must leave host as the test seeded it.
    std::string host;
    // The test starts the port at -1, so an expected 0 means the resolver wrote 0.
    int port;
    // In these rows port 80 gives "GET " plus the path, and any other port gives the bare path;
    // the gopher path "/i9abc" also loses its first two bytes.
    std::string request;
};

// Lets GoogleTest show a row by its name alone, instead of dumping its fields.
void PrintTo(const ResolveCase& row, std::ostream* out)
{
    *out << row.name;
}

class ResolveTest : public ::testing::TestWithParam<ResolveCase>
{
};

TEST_P(ResolveTest, GivesUrlHostPortAndRequest)
{
    const ResolveCase& row = GetParam();
    // Seeded so that a row can tell whether the resolver wrote the host at all; the "absolute
    // reference on base without scheme" row expects it unchanged.
    std::string host = Untouched;
    // No row expects -1, so every row proves the resolver set the port.
    std::int32_t port = -1;
    std::string request;
    EXPECT_EQ(ResolveURL(row.base, row.reference, host, port, request), row.result);
    EXPECT_EQ(host, row.host);
    EXPECT_EQ(port, row.port);
    EXPECT_EQ(request, row.request);
    // The short form must give the same URL without the out-values.
    EXPECT_EQ(ResolveURL(row.base, row.reference), row.result);
}

// The rows show several rules. A path that is missing or ends in a slash gains index.html.
// Fragments are dropped, except for a lone trailing '#'. An explicit port stays inside host while
// port holds the scheme's default. Leading "../" segments climb, but no higher than the root,
// while an inner "d/../" is kept as typed.
const ResolveCase ResolveCases[] = {
    {"absolute without path", AnyPage, "http://host", "http://host/index.html", "host", 80, "GET /index.html"},
    {"absolute folder", AnyPage, "http://host/dir/", "http://host/dir/index.html", "host", 80, "GET /dir/index.html"},
    {"file beside the page", "http://host/d/p.html", "pic.gif", "http://host/d/pic.gif", "host", 80, "GET /d/pic.gif"},
    {"root relative", "http://host/d/p.html", "/x.html", "http://host/x.html", "host", 80, "GET /x.html"},
    {"leading dot slash", "http://host/d/p.html", "./a.html", "http://host/d/a.html", "host", 80, "GET /d/a.html"},
    {"two levels up", "http://host/d1/d2/p.html", "../../a.html", "http://host/a.html", "host", 80, "GET /a.html"},
    {"inner dot dot stays", "http://host/x/p.html", "d/../b.html", "http://host/x/d/../b.html", "host", 80,
        "GET /x/d/../b.html"},
    {"scheme relative", AnyPage, "//other/x.html", "http://other/x.html", "other", 80, "GET /x.html"},
    {"fragment dropped", "http://host/d/p.html", "page.html#sec", "http://host/d/page.html", "host", 80,
        "GET /d/page.html"},
    {"fragment only", "http://host/d/p.html", "#top", "http://host/d/index.html", "host", 80, "GET /d/index.html"},
    {"empty reference", "http://host/d/p.html", "", "http://host/d/index.html", "host", 80, "GET /d/index.html"},
    {"upper case scheme unknown", AnyPage, "HTTP://HOST/a.html", "HTTP://HOST/a.html", "HOST", 0, "/a.html"},
    {"ftp", AnyPage, "ftp://host/f.txt", "ftp://host/f.txt", "host", 21, "/f.txt"},
    {"gopher", AnyPage, "gopher://host/1/x", "gopher://host/1/x", "host", 70, "/1/x"},
    {"gopher i9 selector", AnyPage, "gopher://host/i9abc", "gopher://host/i9abc", "host", 70, "9abc"},
    {"port stays in host", AnyPage, "http://host:81/a.html", "http://host:81/a.html", "host:81", 80, "GET /a.html"},
    {"lone hash at the end stays", AnyPage, "http://host/a.html#", "http://host/a.html#", "host", 80, "GET /a.html#"},
    {"up one with fragment", "http://host/d1/d2/p.html", "../img/a.gif#x", "http://host/d1/img/a.gif", "host", 80,
        "GET /d1/img/a.gif"},
    {"query slash is a slash", "http://host/d/p.html", "q?a=b/c", "http://host/d/q?a=b/c", "host", 80,
        "GET /d/q?a=b/c"},
    // A "../" above the root stays at the root, as a browser does.
    {"page without path", "http://host", "pic.gif", "http://host/pic.gif", "host", 80, "GET /pic.gif"},
    {"climb above root", "http://host/a.html", "../../x.html", "http://host/x.html", "host", 80, "GET /x.html"},
    {"climb far above root", "http://host/d/p.html", "../../../../d2/x.html", "http://host/d2/x.html", "host", 80,
        "GET /d2/x.html"},
    {"climb from the root page", "http://host/", "../x.html", "http://host/x.html", "host", 80, "GET /x.html"},
    {"catalogue URL without scheme", "host/p.html", "host/p.html", "host/host/p.html", "host", 0, "/host/p.html"},
    {"absolute reference on base without scheme", "host/p.html", "http://other/a.html", "http:///host/other/a.html",
        Untouched, 80, "GET /host/other/a.html"},
    {"double slash alone", AnyPage, "//", "http:///index.html", "", 80, "GET /index.html"},
    {"scheme separator alone", AnyPage, "://", ":///index.html", "", 0, "/index.html"},
    {"both empty", "", "", "/index.html", "", 0, "/index.html"},
    {"NUL byte kept", "http://host/d/p.html", "a\0b.gif"s, "http://host/d/a\0b.gif"s, "host", 80, "GET /d/a\0b.gif"s},
    {"https without path", AnyPage, "https://host", "https://host/index.html", "host", 443, "/index.html"},
    {"https beside the page", "https://host/d/p.html", "../a.png", "https://host/a.png", "host", 443, "/a.png"},
    {"https explicit port", AnyPage, "https://host:8443/a.html", "https://host:8443/a.html", "host:8443", 443,
        "/a.html"},
    {"scheme relative on https", "https://host/d/p.html", "//cdn/x.css", "https://cdn/x.css", "cdn", 443, "/x.css"},
    {"http page to https", "http://host/d/p.html", "https://other/", "https://other/index.html", "other", 443,
        "/index.html"},
    {"invalid UTF-8 kept", "http://h\xff/d/p.html", "\xc3\x28.gif", "http://h\xff/d/\xc3\x28.gif", "h\xff", 80,
        "GET /d/\xc3\x28.gif"},
};

// Runs GivesUrlHostPortAndRequest once for each row of ResolveCases.
INSTANTIATE_TEST_SUITE_P(Url, ResolveTest, ::testing::ValuesIn(ResolveCases), test::CaseName());

// Only the last '#' and what follows it are removed, and only when something follows: "a.html#"
// and "#" stay whole, while "#x" leaves an empty string.
TEST(Url, StripFragment)
{
    EXPECT_EQ(StripFragment("a.html"), "a.html");
    EXPECT_EQ(StripFragment("a.html#x#y"), "a.html#x");
    EXPECT_EQ(StripFragment("a.html#"), "a.html#");
    EXPECT_EQ(StripFragment("#"), "#");
    EXPECT_EQ(StripFragment("#x"), "");
}

// The host keeps its case and any explicit port, with or without a path after it.
TEST(Url, HostOfAnAbsoluteAddress)
{
    EXPECT_EQ(HostOfURL("http://h.example/d/p.html"), "h.example");
    EXPECT_EQ(HostOfURL("https://Host.example:8443/"), "Host.example:8443");
    EXPECT_EQ(HostOfURL("https://h.example"), "h.example");
}

// Names match regardless of case, and a missing port, :80 and :443 count as the same. Any other
// port, a longer name, or ":80" against an empty text does not match.
TEST(Url, TheSameHostOnEitherStandardPort)
{
    EXPECT_TRUE(IsSameHost("h.example", "h.example"));
    EXPECT_TRUE(IsSameHost("H.Example", "h.example"));
    EXPECT_TRUE(IsSameHost("h.example", "h.example:443")) << "http://h.example moved to https://h.example:443";
    EXPECT_TRUE(IsSameHost("h.example:80", "h.example:443"));
    EXPECT_FALSE(IsSameHost("h.example", "h.example:8443"));
    EXPECT_FALSE(IsSameHost("h.example", "other.example"));
    EXPECT_FALSE(IsSameHost("h.example", "h.example.evil"));
    EXPECT_FALSE(IsSameHost(":80", ""));
}

// Unlike ResolveURL, this form collapses an inner "x/../" and percent-encodes a blank. It also
// hands back the fragment separately, with its '#', and marks the ftp and javascript rows as not
// fetchable.
TEST(Url, WebAddressesResolveAsABrowserResolvesThem)
{
    struct Row
    {
        const char* base;
        const char* reference;
        const char* address;
        const char* fragment;
        bool fetchable;
    };
    const Row rows[] = {
        {"https://h.example/d/p.html", "a.html#part", "https://h.example/d/a.html", "#part", true},
        {"https://h.example/d/p.html", "?page=2", "https://h.example/d/p.html?page=2", "", true},
        {"https://h.example/d/p.html", "x/../../b.png", "https://h.example/b.png", "", true},
        {"https://h.example/d/", "//cdn.example/s.css", "https://cdn.example/s.css", "", true},
        {"http://h.example/d/p.html", "/", "http://h.example/", "", true},
        {"http://h.example/p.html", "a b.png", "http://h.example/a%20b.png", "", true},
        {"http://h.example/p.html", "ftp://h.example/f", "ftp://h.example/f", "", false},
        {"http://h.example/p.html", "javascript:x()", "javascript:x()", "", false},
    };
    // Each failure prints the row's reference, so the broken one of the eight rows can be found.
    for (const Row& row : rows) {
        const WebAddress resolved = ResolveWebURL(row.base, row.reference);
        EXPECT_EQ(resolved.Address, row.address) << row.reference;
        EXPECT_EQ(resolved.Fragment, row.fragment) << row.reference;
        EXPECT_EQ(resolved.Fetchable, row.fetchable) << row.reference;
    }
}

// Each cutter returns the part it removes from the front of url and shortens url in place. When
// that part is absent, it returns an empty string and leaves url as it was.
TEST(Url, CuttingHelpers)
{
    std::string url = "http://host/d/p.html";
    EXPECT_EQ(CutScheme(url), "http://");
    EXPECT_EQ(CutHost(url), "host");
    // CutHost has taken "host" but left the path's leading slash, which is why the second CutHost
    // finds nothing.
    EXPECT_EQ(url, "/d/p.html");
    EXPECT_EQ(CutHost(url), "");
    EXPECT_EQ(CutDirectory(url), "/d/");
    EXPECT_EQ(url, "p.html");
    EXPECT_EQ(CutDirectory(url), "");
    EXPECT_EQ(CutScheme(url), "");
    EXPECT_EQ(CutHost(url), "");
    EXPECT_EQ(url, "p.html");
}

// A scheme text and the port PortOfScheme must give for it.
struct PortCase
{
    const char* name;
    const char* scheme;
    int port;
};

void PrintTo(const PortCase& row, std::ostream* out)
{
    *out << row.name;
}

class PortTest : public ::testing::TestWithParam<PortCase>
{
};

TEST_P(PortTest, ComesFromTheSchemeText)
{
    EXPECT_EQ(PortOfScheme(GetParam().scheme), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Url, PortTest,
    ::testing::Values(PortCase{"http", "http://", 80}, PortCase{"file", "file://", 80},
        PortCase{"https", "https://", 443}, PortCase{"https in capitals", "HTTPS://", 0},
        PortCase{"gopher", "gopher://", 70}, PortCase{"ftp", "ftp://", 21}, PortCase{"case matters", "Http://", 0},
        PortCase{"empty", "", 0}, PortCase{"two digits", "81://", 81},
        PortCase{"only two characters read", "8080://", 80}, PortCase{"sign", "-5://", -5},
        PortCase{"half rounds to even", ".5://", 0}, PortCase{"digit and point", "3.x", 3}),
    test::CaseName());

// A base 20,000 directories deep and references of 50,000 or more bytes must resolve without
// per-step rescanning making the test slow.
TEST(Url, LongReferencesResolveInLinearTime)
{
    std::string dirs;
    for (int i = 0; i < 20000; ++i)
        dirs += "d/";
    const std::string base = "http://host/" + dirs + "p.html";
    std::string up;
    // 25,000 steps up is more than the 20,000 directories, so the climb stops at the root.
    for (int i = 0; i < 25000; ++i)
        up += "../";
    // Compared with EXPECT_TRUE so that a failure does not print 50,000-character texts.
    EXPECT_TRUE(ResolveURL(base, up + "x.html") == "http://host/x.html");
    // Two steps up drop the last two "d/" levels, the four characters skipped from dirs.
    EXPECT_TRUE(ResolveURL(base, "../../y.html") == "http://host/" + dirs.substr(4) + "y.html");

    const std::string plain(50000, 'a');
    EXPECT_TRUE(ResolveURL("http://host/p.html", plain) == "http://host/" + plain);
    const std::string hashes(50000, '#');
    // A run of hashes ends in '#', which is kept, so none of it is stripped.
    EXPECT_TRUE(ResolveURL("http://host/p.html", hashes) == "http://host/" + hashes);
    const std::string slashes(50000, '/');
    // The slashes read as a scheme-relative reference with an empty host, which the "double slash
    // alone" row shows for two slashes.
    EXPECT_TRUE(ResolveURL("http://host/p.html", slashes) == "http:" + slashes + "index.html");
}

// Each of the 441 ordered pairs of the 21 texts is resolved both ways, and the two forms must
// agree.
TEST(Url, AnyPairOfAwkwardTextsGivesAConsistentAnswer)
{
    // The s suffix makes "\0"s a one-byte string holding NUL; without it the text would be empty.
    const std::vector<std::string> texts = {"", "/", "//", "://", ":", "#", "./", "../", ".", "..", "/../", "\0"s,
        "\xff\xfe", "a#b#", "x://", "//#/", "http://", "ftp:/", "a/b/c", "/I9/x", "http://h"};
    for (const std::string& base : texts) {
        for (const std::string& reference : texts) {
            std::string host;
            std::int32_t port = 0;
            std::string request;
            const std::string url = ResolveURL(base, reference, host, port, request);
            SCOPED_TRACE("base \"" + base + "\", reference \"" + reference + "\"");
            // The request always carries the tail of the URL: the path, less "/I9"'s first two bytes.
            if (port == 80) {
                // ASSERT ends the test here so that substr(4) never runs on a request shorter than
                // four bytes, where it would throw std::out_of_range.
                ASSERT_TRUE(request.starts_with("GET /"));
                // Dropping "GET " leaves the path, which must be the end of the URL.
                EXPECT_TRUE(url.ends_with(request.substr(4)));
            } else {
                EXPECT_TRUE(url.ends_with(request));
            }
            EXPECT_EQ(ResolveURL(base, reference), url);
        }
    }
}

} // namespace
} // namespace tarnwick
