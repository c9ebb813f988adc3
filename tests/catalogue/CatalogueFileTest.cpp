#include "catalogue/CatalogueFile.h"

#include "catalogue/ScheduleRule.h"
#include "support/DayNumber.h"
#include "support/FileIo.h"
#include "testsupport/Await.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/TempFolder.h"

#include <QTimer>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace std::string_literals;

namespace tarnwick {
namespace {

class RecordingLoadEvents final : public CatalogueLoadEvents
{
public:
    void ResetLinkDetails() override
    {
        ++Resets;
        if (OnReset)
            OnReset();
    }
    void ShowCurrentLink() override { ++Shows; }

    int Resets = 0;
    int Shows = 0;
    std::function<void()> OnReset;
};

// A link as the loader should give it back (NextDownload is checked separately).
struct Expect
{
    std::string URL = "";
    std::string Title = "";
    int Frequency = 0;
    int Hour = 0;
    int Depth = 0;
    int OutsideHosts = 0;
    std::string LocalFile = "";
};

std::vector<std::string> Titles(const Catalogue& links)
{
    std::vector<std::string> titles;
    for (const LinkRecord& r : links.Records())
        titles.push_back(r.Title);
    return titles;
}

std::vector<std::string> FileNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class CatalogueFileTest : public ::testing::Test
{
protected:
    CatalogueFileTest() { Folder.Base = Temp.Path(); }

    // The program's own file is loaded as such, any other as an import, as the program does.
    bool Load(const std::string& path, bool append = false)
    {
        const LoadSource source = path == CatalogueFilePath(Folder) ? LoadSource::OwnCatalogue : LoadSource::Import;
        return LoadCatalogue(path, append, Links, List, Status, Events, Clock, source).Ok();
    }
    bool LoadText(const std::string& text, bool append = false) { return Load(Temp.Write("page.htm", text), append); }

    // Appends a link by hand, as "Create New Link" does.
    void Create(const std::string& url, const std::string& title)
    {
        LinkRecord r;
        r.URL = url;
        r.Title = title;
        Links.Append(r, List);
        Links.LinkCount = Links.Count();
    }

    void ExpectLinks(const std::vector<Expect>& expected)
    {
        ASSERT_EQ(Links.Count(), static_cast<int>(expected.size())) << ::testing::PrintToString(Titles(Links));
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const LinkRecord& r = Links.Records()[k];
            SCOPED_TRACE("link " + std::to_string(k + 1));
            EXPECT_EQ(r.URL, expected[k].URL);
            EXPECT_EQ(r.Title, expected[k].Title);
            EXPECT_EQ(r.Frequency, expected[k].Frequency);
            EXPECT_EQ(r.Hour, expected[k].Hour);
            EXPECT_EQ(r.Depth, expected[k].Depth);
            EXPECT_EQ(r.OutsideHosts, expected[k].OutsideHosts);
            EXPECT_EQ(r.LocalFile, expected[k].LocalFile);
            EXPECT_EQ(r.NextDownload, NextDownloadTime(r, Clock));
        }
        EXPECT_EQ(List.Items(), Titles(Links));
    }

    test::TempFolder Temp;
    Folders Folder;
    Catalogue Links;
    test::MemoryLinkList List;
    test::RecordingStatusDisplay Status;
    RecordingLoadEvents Events;
    test::FixedClock Clock{DayNumberOf({2026, 12, 9, 10, 30, 0})}; // a Wednesday
};

LinkRecord Record(std::string url, std::string title)
{
    LinkRecord r;
    r.URL = std::move(url);
    r.Title = std::move(title);
    return r;
}

TEST_F(CatalogueFileTest, SavedLinesHaveTheirFixedForm)
{
    LinkRecord fetched = Record("http://news.example/today.htm", "Daily news");
    fetched.LocalFile = "abcdefgh.htm";
    fetched.Frequency = 1;
    fetched.Hour = 7;
    fetched.Depth = 2;
    fetched.LastDownload = 46000.75;
    EXPECT_EQ(CatalogueLine(fetched),
        "<a href=\"http://news.example/today.htm\">Daily news</a><!local=abcdefgh.htm>"
        "<!frequency=1><!time=7><!depth=2><!last=46000.75>\r\n");

    LinkRecord wide = Record("http://w.example/", "");
    wide.OutsideHosts = 1;
    wide.LastDownload = 46001;
    wide.NextDownload = 46002; // never written
    EXPECT_EQ(CatalogueLine(wide), "<a href=\"http://w.example/\"></a><!width=1><!last=46001>\r\n");
    EXPECT_EQ(CatalogueLine(Record("u", "t")), "<a href=\"u\">t</a>\r\n");
    // A typed address with a quote or angle brackets keeps its link through a save and a load.
    EXPECT_EQ(
        CatalogueLine(Record("http://q.example/a\"b<c>", "Q")), "<a href=\"http://q.example/a%22b%3Cc%3E\">Q</a>\r\n");
}

TEST_F(CatalogueFileTest, RoundTripKeepsEveryField)
{
    LinkRecord fetched = Record("http://news.example/today.htm", "Daily news");
    fetched.LocalFile = "abcdefgh.htm";
    fetched.Frequency = 1;
    fetched.Hour = 7;
    fetched.Depth = 2;
    fetched.LastDownload = 46000.75;
    LinkRecord busiest = Record("http://other.example:8080/a/b.html?x", "Straße – ‘quoted’ ✓");
    busiest.LocalFile = "qwertyui.gif";
    busiest.Frequency = 8;
    busiest.Hour = 23;
    busiest.Depth = 5;
    busiest.OutsideHosts = 1;
    busiest.LastDownload = DayNumberOf({2026, 12, 8, 17, 43, 21});
    LinkRecord plain = Record("http://plain.example/index.htm", "Plain");
    LinkRecord whole = Record("HTTP://CAPS.example/p.htm", "Whole day");
    whole.Frequency = 5;
    whole.LastDownload = 46001;

    Catalogue saved;
    test::MemoryLinkList savedList;
    for (const LinkRecord& r : {fetched, busiest, plain, whole})
        saved.Append(r, savedList);
    std::string error;
    ASSERT_TRUE(SaveCatalogue(saved, Folder, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(FileNames(Temp.Path()), std::vector<std::string>{"tarnwick.dat"})
        << "no work file may be left beside the catalogue";

    Create("http://old.example/", "Replaced");
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));

    ASSERT_EQ(Links.Count(), 4);
    for (int i = 1; i <= 4; ++i) {
        LinkRecord expected = saved.At(i);
        const LinkRecord& got = Links.At(i);
        // Day numbers are written to 15 significant digits: well inside a second.
        EXPECT_NEAR(got.LastDownload, expected.LastDownload, 1e-9);
        expected.LastDownload = got.LastDownload;
        expected.NextDownload = NextDownloadTime(expected, Clock);
        expected.Id = got.Id; // kept beside the catalogue, not in it
        EXPECT_EQ(got, expected) << "record " << i;
    }
    EXPECT_EQ(Links.At(1).LastDownload, 46000.75);
    EXPECT_GT(Links.At(1).NextDownload, Clock.NowAsDayNumber());
    EXPECT_EQ(Links.At(3).NextDownload, 0);
    EXPECT_EQ(Links.LinkCount, 4);
    EXPECT_EQ(List.Items(), Titles(Links));
    EXPECT_EQ(List.CurrentPosition(), 0);
    EXPECT_EQ(Events.Resets, 1);
    EXPECT_EQ(Events.Shows, 1);
    ASSERT_FALSE(Status.Calls.empty());
    EXPECT_EQ(Status.Calls.front().Caption, "Loading Links");
    EXPECT_EQ(Status.Calls.front().Status, "Loading Link Data");
    EXPECT_EQ(Status.Calls.back().Status, "Loading \r\nWhole day");
    EXPECT_FALSE(Status.Calls.back().Button);
    EXPECT_EQ(Status.Unloads, 1);
    EXPECT_FALSE(Status.Visible);
}

TEST_F(CatalogueFileTest, EmptyCatalogueSavesAnEmptyFileAndLoadsNothing)
{
    Temp.Write("tarnwick.dat", "<a href=\"http://old.example/\">Old</a>\r\n");
    std::string error;
    ASSERT_TRUE(SaveCatalogue(Catalogue(), Folder, error)) << error;
    EXPECT_EQ(Temp.Read("tarnwick.dat"), "");

    Create("http://here.example/", "Here");
    List.SetCurrentPosition(0);
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    EXPECT_EQ(Links.Count(), 0);
    EXPECT_EQ(Links.LinkCount, 0);
    EXPECT_EQ(List.ItemCount(), 0);
    EXPECT_EQ(List.CurrentPosition(), -1);
    EXPECT_EQ(Events.Resets, 1);
    EXPECT_EQ(Events.Shows, 0) << "with no link there is nothing to show";
    EXPECT_EQ(Status.Unloads, 1);
}

TEST_F(CatalogueFileTest, AppendAddsOnlyNewAddressesAndMovesTheFocusOn)
{
    Create("http://a.example/index.html", "A by hand");
    Create("http://b.example/index.html", "B by hand");
    List.SetCurrentPosition(0);
    ASSERT_TRUE(LoadText("<a href=\"http://b.example/\">B again</a><!depth=5>\r\n"
                         "<a href=\"http://c.example/c.htm\">C</a>\r\n",
        true));
    EXPECT_EQ(Titles(Links), (std::vector<std::string>{"A by hand", "B by hand", "C"}));
    EXPECT_EQ(Links.At(2).Depth, 0) << "an address already held keeps its own fields";
    EXPECT_EQ(Links.LinkCount, 3);
    EXPECT_EQ(List.CurrentPosition(), 1);
    EXPECT_EQ(Events.Resets, 0);
    EXPECT_EQ(Events.Shows, 1);

    // The focus is on the last item and nothing new arrives: there is no item after it to show.
    List.SetCurrentPosition(2);
    ASSERT_TRUE(LoadText("<a href=\"http://c.example/c.htm\">C</a>", true));
    EXPECT_EQ(Links.Count(), 3);
    EXPECT_EQ(List.CurrentPosition(), 2);
    EXPECT_EQ(Events.Shows, 1);

    // No item current: the first one becomes current.
    List.SetCurrentPosition(-1);
    ASSERT_TRUE(LoadText("", true));
    EXPECT_EQ(List.CurrentPosition(), 0);
    EXPECT_EQ(Events.Shows, 2);
}

TEST_F(CatalogueFileTest, AnAddressInEitherSpellingIsOneLink)
{
    // The file writes "<" percent-encoded; a page may write it raw. Both name one address, which the
    // catalogue holds once, in the file's spelling, so a save and a load keep every link.
    ASSERT_TRUE(LoadText("<a href=\"http://x.example/a<b.htm\">Raw</a>\r\n"
                         "<a href=\"http://x.example/a%3Cb.htm\">Encoded</a><!depth=2>\r\n"));
    ASSERT_EQ(Links.Count(), 1);
    EXPECT_EQ(Links.At(1).URL, "http://x.example/a%3Cb.htm");
    EXPECT_EQ(Links.At(1).Title, "Raw");

    // An address typed with a quote is known in the spelling the file gives it.
    Create("http://x.example/say\"hi\".htm", "Typed");
    ASSERT_TRUE(LoadText("<a href=\"http://x.example/say%22hi%22.htm\">Again</a>"
                         "<a href=\"http://x.example/a<b.htm\">Raw again</a>",
        true));
    EXPECT_EQ(Titles(Links), (std::vector<std::string>{"Raw", "Typed"}));

    std::string error;
    ASSERT_TRUE(SaveCatalogue(Links, Folder, error)) << error;
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    EXPECT_EQ(Titles(Links), (std::vector<std::string>{"Raw", "Typed"}));
}

TEST_F(CatalogueFileTest, NegativeNumbersSurviveASave)
{
    // A hand-edited hour of -1 leaves a daily link unscheduled, before a save and after it.
    ASSERT_TRUE(LoadText("<a href=\"http://x.example/a\">A</a><!frequency=1><!time=-1><!depth=-2><!width=-1>"
                         "<!last=-3.5>\r\n"));
    ASSERT_EQ(Links.Count(), 1);
    EXPECT_EQ(Links.At(1).NextDownload, 0);
    EXPECT_EQ(CatalogueLine(Links.At(1)),
        "<a href=\"http://x.example/a\">A</a><!frequency=1><!time=-1><!depth=-2><!width=-1><!last=-3.5>\r\n");

    std::string error;
    ASSERT_TRUE(SaveCatalogue(Links, Folder, error)) << error;
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    ASSERT_EQ(Links.Count(), 1);
    EXPECT_EQ(Links.At(1).Hour, -1);
    EXPECT_EQ(Links.At(1).Depth, -2);
    EXPECT_EQ(Links.At(1).OutsideHosts, -1);
    EXPECT_EQ(Links.At(1).LastDownload, -3.5);
    EXPECT_EQ(Links.At(1).NextDownload, 0);
}

// A last-download time too large for a number is not read as 0 and lost at the next save: the
// field keeps what it held before the tag, and the tag is written back as it came until a run
// sets the time.
TEST_F(CatalogueFileTest, ALastDownloadTooLargeForANumberIsWrittenBackAsItCame)
{
    struct Case
    {
        std::string Tags;
        double Last;
        std::string Written;
    };
    const std::string digits(401, '9');
    const std::vector<Case> cases{
        {"<!last=1e999>", 0, "<!last=1e999>"},
        {"<!last=-1e999>", 0, "<!last=-1e999>"},
        {"<!last=" + digits + ">", 0, "<!last=" + digits + ">"},
        {"<!last=46000.5><!last=1e999>", 46000.5, "<!last=46000.5>"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Tags);
        const std::string line = "<a href=\"http://x.example/a\">A</a><!frequency=1>" + row.Tags + "\r\n";
        ASSERT_TRUE(LoadText(line));
        ASSERT_EQ(Links.Count(), 1);
        EXPECT_EQ(Links.At(1).LastDownload, row.Last);
        const std::string expected = "<a href=\"http://x.example/a\">A</a><!frequency=1>" + row.Written + "\r\n";
        EXPECT_EQ(CatalogueLine(Links.At(1)), expected);
        std::string error;
        ASSERT_TRUE(SaveCatalogue(Links, Folder, error)) << error;
        ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
        EXPECT_EQ(Temp.Read("tarnwick.dat"), expected);

        // A run's time replaces it.
        LinkRecord ran = Links.At(1);
        ran.LastDownload = 46100.25;
        EXPECT_EQ(CatalogueLine(ran), "<a href=\"http://x.example/a\">A</a><!frequency=1><!last=46100.25>\r\n");
    }
}

// A link rendered by the browser keeps its mark on its line; a line without one is as before.
TEST_F(CatalogueFileTest, TheRenderingMarkRoundTripsAndOtherLinesStayAsTheyWere)
{
    const std::string lines = "<a href=\"http://x.example/app\">App</a><!depth=1><!last=46000.5><!render=1>\r\n"
                              "<a href=\"http://x.example/plain\">Plain</a><!depth=1>\r\n";
    ASSERT_TRUE(LoadText(lines));
    ASSERT_EQ(Links.Count(), 2);
    EXPECT_TRUE(Links.At(1).Rendered);
    EXPECT_FALSE(Links.At(2).Rendered);
    std::string error;
    ASSERT_TRUE(SaveCatalogue(Links, Folder, error)) << error;
    EXPECT_EQ(Temp.Read("tarnwick.dat"), lines);
}

TEST_F(CatalogueFileTest, UnreadableFileEndsTheLoadQuietly)
{
    Create("http://a.example/", "A");
    EXPECT_FALSE(Load(Temp.File("absent.dat"), true));
    EXPECT_EQ(Links.Count(), 1);
    EXPECT_EQ(Events.Shows, 0);
    EXPECT_EQ(Status.Unloads, 1);
    EXPECT_FALSE(Status.Visible);

    EXPECT_FALSE(Load(Temp.Path())); // a folder is not a catalogue
    EXPECT_EQ(Links.Count(), 0);
    EXPECT_EQ(Status.Unloads, 2);

    // The failure keeps its reason, for the window and the command line to say.
    const FileResult failed = LoadCatalogue(Temp.File("absent.dat"), true, Links, List, Status, Events, Clock);
    EXPECT_FALSE(failed.Ok());
    EXPECT_NE(failed.Reason.find(Temp.File("absent.dat")), std::string::npos) << failed.Reason;
    EXPECT_NE(failed.Reason.find("No such file"), std::string::npos) << failed.Reason;
}

// A link typed by hand keeps its address through a restart whatever it holds: the user may mend it
// in the details window. Another page's links are only its web addresses.
TEST_F(CatalogueFileTest, TheOwnFileKeepsEveryAddressItWroteAndAnImportOnlyWebOnes)
{
    const std::vector<std::string> addresses = {"www.example.com/a.htm", "https://ok.example/a.htm",
        "ftp://f.example/x", " http://blank.example/a.htm", "javascript:alert(1)", "HTTP://caps.example/index.html"};
    for (const std::string& address : addresses)
        Create(address, "typed");
    std::string error;
    ASSERT_TRUE(SaveCatalogue(Links, Folder, error)) << error;
    const std::string saved = Temp.Read("tarnwick.dat");

    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    std::vector<std::string> loaded;
    for (const LinkRecord& link : Links.Records())
        loaded.push_back(link.URL);
    EXPECT_EQ(loaded, addresses);

    ASSERT_TRUE(LoadText(saved));
    loaded.clear();
    for (const LinkRecord& link : Links.Records())
        loaded.push_back(link.URL);
    EXPECT_EQ(loaded, (std::vector<std::string>{"https://ok.example/a.htm", "HTTP://caps.example/index.html"}));
}

// Found by fuzzing the own file: blanks before a fragment are no address, and an address of control
// characters alone still gives its link a title to show.
TEST_F(CatalogueFileTest, TheOwnFileTakesNoBlankAddressAndGivesEveryLinkATitle)
{
    Temp.Write("tarnwick.dat", "<a href=\"   #top\">Blank</a>\r\n<a href=\"\x81\"></a>\r\n");
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    ExpectLinks({{"\x81", "(untitled)"}});
}

// A bookmarks export as Firefox ESR 153 wrote it (data/make-firefox-export.sh made it): every "&" of
// an address is "&amp;" there, even before "copy=", and the addresses are requested as the user
// bookmarked them.
TEST_F(CatalogueFileTest, AFirefoxBookmarksExportIsImportedAsTheBrowserReadsIt)
{
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    const std::filesystem::path exported = (source != nullptr ? std::filesystem::path(source) / "tests" / "catalogue"
                                                              : std::filesystem::path(__FILE__).parent_path())
        / "data" / "firefox-esr-bookmarks.html";
    std::string text;
    ASSERT_TRUE(ReadWholeFile(exported.string(), text, 1 << 20).Ok()) << exported;
    ASSERT_NE(text.find("tides.html?x=1&amp;y=2"), std::string::npos);
    ASSERT_TRUE(LoadText(text));
    ExpectLinks({
        {.URL = "https://support.mozilla.org/products/firefox", .Title = "Get Help"},
        {.URL = "https://support.mozilla.org/kb/customize-firefox-controls-buttons-and-toolbars?"
                "utm_source=firefox-browser&utm_medium=default-bookmarks&utm_campaign=customize",
            .Title = "Customize Firefox"},
        {.URL = "https://www.mozilla.org/contribute/index.html", .Title = "Get Involved"},
        {.URL = "https://www.mozilla.org/about/index.html", .Title = "About Us"},
        {.URL = "http://127.0.0.1:8080/plain.htm", .Title = "Plain page"},
        {.URL = "http://127.0.0.1:8080/tides.html?x=1&y=2", .Title = "Tides & times"},
        {.URL = "http://127.0.0.1:8080/find?q=cats&page=2&lang=en", .Title = "Search cats, page 2"},
        {.URL = "http://127.0.0.1:8080/k?a=1&copy=2", .Title = "Copyright query"},
    });
}

struct LoaderCase
{
    const char* name;
    std::string text;
    std::vector<Expect> links;
};

class LoaderRules : public CatalogueFileTest, public ::testing::WithParamInterface<LoaderCase>
{
};

TEST_P(LoaderRules, Load)
{
    ASSERT_TRUE(LoadText(GetParam().text));
    ExpectLinks(GetParam().links);
    EXPECT_EQ(Links.LinkCount, Links.Count());
}

INSTANTIATE_TEST_SUITE_P(Titles, LoaderRules,
    ::testing::Values(LoaderCase{"empty title falls back to the address", "<a href=\"http://x.example/a.htm\"></a>",
                          {{.URL = "http://x.example/a.htm", .Title = "http://x.example/a.htm"}}},
        LoaderCase{"title of control characters falls back to the address",
            "<a href=\"http://x.example/a.htm\">\t\r\n\x7f</a>",
            {{.URL = "http://x.example/a.htm", .Title = "http://x.example/a.htm"}}},
        LoaderCase{"no tag after the title", "<a href=\"http://x.example/a.htm\">runs to the end",
            {{.URL = "http://x.example/a.htm", .Title = "http://x.example/a.htm"}}},
        LoaderCase{"title is cut at a tag", "<a href=\"http://x.example/a.htm\">Bold <b>move</b></a>",
            {{.URL = "http://x.example/a.htm", .Title = "Bold "}}},
        LoaderCase{"Windows-1252 title is converted",
            "<a href=\"http://x.example/a.htm\">Caf\xE9 \x93"
            "Cr\xE8"
            "me\x94 \x80"
            "5</a>",
            {{.URL = "http://x.example/a.htm", .Title = "Café “Crème” €5"}}},
        LoaderCase{"UTF-8 title keeps its letters and loses its controls",
            "<a href=\"http://x.example/a.htm\">Stra\xC3\x9F"
            "e\t\xC2\x85 \xE2\x9C\x93\x7F</a>",
            {{.URL = "http://x.example/a.htm", .Title = "Straße ✓"}}},
        LoaderCase{"NUL bytes", "<a href=\"http://x.example/1\">A\0B</a>\0\0<a href=\"http://x.example/2\">C</a>\0"s,
            {{.URL = "http://x.example/1", .Title = "AB"}, {.URL = "http://x.example/2", .Title = "C"}}}),
    test::CaseName());

INSTANTIATE_TEST_SUITE_P(Addresses, LoaderRules,
    ::testing::Values(LoaderCase{"trailing slash gets index.html", "<a href=\"http://x.example/dir/\">D</a>",
                          {{.URL = "http://x.example/dir/index.html", .Title = "D"}}},
        LoaderCase{"fragment is cut", "<a href=\"http://x.example/p.htm#top\">P</a>",
            {{.URL = "http://x.example/p.htm", .Title = "P"}}},
        LoaderCase{"line breaks inside an address are dropped", "<a href=\"http://x.example/long\r\n/p.htm\">W</a>",
            {{.URL = "http://x.example/long/p.htm", .Title = "W"}}},
        LoaderCase{"scheme in capitals is taken as written", "<a href=\"HTTP://X.example/p.htm\">P</a>",
            {{.URL = "HTTP://X.example/p.htm", .Title = "P"}}},
        LoaderCase{"relative, single-quoted, unquoted and other schemes are passed over",
            "<a href=\"p.htm\">R</a><a href='http://x.example/q'>S</a><a href=http://x.example/u>U</a>"
            "<a href=\"ftp://x.example/f\">F</a><a>N</a>",
            {}},
        LoaderCase{"https addresses are links like http ones",
            "<a href=\"https://x.example/s\">T</a><a href=\"HTTPS://x.example/\">U</a>"
            "<a href=\"http://r.example/go?to=https://y.example/p.htm\">R</a>",
            {{.URL = "https://x.example/s", .Title = "T"}, {.URL = "HTTPS://x.example/index.html", .Title = "U"},
                {.URL = "https://y.example/p.htm", .Title = "R"}}},
        LoaderCase{"bookmarks export with capital attribute names",
            "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n<DL><p>\n"
            "    <DT><A HREF=\"http://x.example/\" ADD_DATE=\"1700000000\" LAST_MODIFIED=\"1700000001\">"
            "Bookmark</A>\n"
            "    <DT><A HREF=\"http://y.example/b.htm\" ADD_DATE=\"1\" ICON=\"data:image/png;base64,AA==\">B</A>\n"
            "</DL><p>\n",
            {{.URL = "http://x.example/index.html", .Title = "Bookmark"},
                {.URL = "http://y.example/b.htm", .Title = "B"}}},
        // Exported as Chromium writes its bookmarks (Firefox writes "&" the same way).
        LoaderCase{"a bookmarks export's character references are read as a browser reads them",
            "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- This is an automatically generated file.\n"
            "     It will be read and overwritten.\n     DO NOT EDIT! -->\n"
            "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n"
            "<H1>Bookmarks</H1>\n<DL><p>\n    <DT><H3 ADD_DATE=\"1765000000\" LAST_MODIFIED=\"1765000001\" "
            "PERSONAL_TOOLBAR_FOLDER=\"true\">Bookmarks bar</H3>\n    <DL><p>\n"
            "        <DT><A HREF=\"http://x.example/tides.html?x=1&amp;y=2\" ADD_DATE=\"1765000002\">Tides &amp; "
            "times</A>\n"
            "        <DT><A HREF=\"http://x.example/n?a=1&#38;b=2&#x26;c=3&amp\" ADD_DATE=\"1765000003\">N</A>\n"
            "        <DT><A HREF=\"http://x.example/k?a=1&copy=2&ampx=3&quot;\" ADD_DATE=\"1765000004\">K</A>\n"
            "        <DT><A HREF=\"&#104;ttp://x.example/h.htm\" ADD_DATE=\"1765000005\">H</A>\n"
            "    </DL><p>\n</DL><p>\n",
            {{.URL = "http://x.example/tides.html?x=1&y=2", .Title = "Tides & times"},
                {.URL = "http://x.example/n?a=1&b=2&c=3&", .Title = "N"},
                // Without its semicolon, a reference followed by "=" or a letter is text in an attribute.
                {.URL = "http://x.example/k?a=1&copy=2&ampx=3%22", .Title = "K"},
                {.URL = "http://x.example/h.htm", .Title = "H"}}},
        LoaderCase{"embedded reference", "<p><img SRC=\"http://x.example/i.gif\" alt=\"\"> and text</p>",
            {{.URL = "http://x.example/i.gif", .Title = " and text"}}},
        LoaderCase{"redirect to an absolute address stands for its target",
            "<a href=\"http://r.example/go?to=http://t.example/p.htm\">R</a>\r\n"
            "<a href=\"http://r.example/go?a=1&to=HTTP://T.example/q.htm\">Q</a>",
            {{.URL = "http://t.example/p.htm", .Title = "R"}, {.URL = "HTTP://T.example/q.htm", .Title = "Q"}}},
        LoaderCase{"ordinary query is kept whole",
            "<a href=\"http://s.example/find?q=cats&page=2\">S</a>\r\n"
            "<a href=\"http://s.example/f?next=/local/\">L</a>",
            {{.URL = "http://s.example/find?q=cats&page=2", .Title = "S"},
                {.URL = "http://s.example/f?next=/local/index.html", .Title = "L"}}},
        LoaderCase{"the first of two equal addresses wins",
            "<a href=\"http://x.example/a\">First</a><!depth=1>\r\n"
            "<a href=\"http://x.example/a\">Second</a><!depth=3>\r\n"
            "<a href=\"http://x.example/a/\">Third</a>",
            {{.URL = "http://x.example/a", .Title = "First", .Depth = 1},
                {.URL = "http://x.example/a/index.html", .Title = "Third"}}}),
    test::CaseName());

INSTANTIATE_TEST_SUITE_P(FieldTags, LoaderRules,
    ::testing::Values(
        LoaderCase{"capital end tag ends the field tags",
            "<a href=\"http://x.example/a\">A</A><!depth=3>\r\n<a href=\"http://x.example/b\">B</a><!depth=3>",
            {{.URL = "http://x.example/a", .Title = "A"}, {.URL = "http://x.example/b", .Title = "B", .Depth = 3}}},
        LoaderCase{"numbers are read the program's way",
            "<a href=\"http://x.example/a\">A</a><!frequency= 2.5 ><!time=3.5><!depth=x><!width=1e0>",
            {{.URL = "http://x.example/a", .Title = "A", .Frequency = 2, .Hour = 4, .OutsideHosts = 1}}},
        LoaderCase{"unknown and malformed tags are ignored",
            "<a href=\"http://x.example/a\">A</a> text <!colour=red><!depth><!-- note --><!TIME=5>",
            {{.URL = "http://x.example/a", .Title = "A", .Hour = 5}}},
        LoaderCase{"a value outside 16 bits keeps the default and loses no link",
            "<a href=\"http://x.example/a\">A</a><!depth=99999><!time=7><!frequency=-40000>\r\n"
            "<a href=\"http://x.example/b\">B</a><!depth=1>",
            {{.URL = "http://x.example/a", .Title = "A", .Hour = 7},
                {.URL = "http://x.example/b", .Title = "B", .Depth = 1}}},
        LoaderCase{"a value too large for a number is out of range too",
            "<a href=\"http://x.example/a\">A</a><!time=7><!time=1e999><!depth=2><!depth=-1e999>",
            {{.URL = "http://x.example/a", .Title = "A", .Hour = 7, .Depth = 2}}},
        LoaderCase{"a local file must be a bare name in the cache folder",
            "<a href=\"http://x.example/1\">1</a><!local=../../x>"
            "<a href=\"http://x.example/2\">2</a><!local=a/b.htm>"
            "<a href=\"http://x.example/3\">3</a><!local=..\\x.htm>"
            "<a href=\"http://x.example/4\">4</a><!local=..>"
            "<a href=\"http://x.example/5\">5</a><!local=.>"
            "<a href=\"http://x.example/6\">6</a><!local=>"
            "<a href=\"http://x.example/7\">7</a><!local=/etc/passwd>"
            "<a href=\"http://x.example/8\">8</a><!local=good.htm>",
            {{.URL = "http://x.example/1", .Title = "1"}, {.URL = "http://x.example/2", .Title = "2"},
                {.URL = "http://x.example/3", .Title = "3"}, {.URL = "http://x.example/4", .Title = "4"},
                {.URL = "http://x.example/5", .Title = "5"}, {.URL = "http://x.example/6", .Title = "6"},
                {.URL = "http://x.example/7", .Title = "7"},
                {.URL = "http://x.example/8", .Title = "8", .LocalFile = "good.htm"}}}),
    test::CaseName());

TEST_F(CatalogueFileTest, EntriesAcrossTheOldBlockBoundariesLoad)
{
    // Reading in 20,000-byte pieces once cut such entries in two.
    std::string text(19990, ' ');
    const std::size_t anchorStart = text.size();
    text += "<a href=\"http://split.example/a.htm\">Split anchor</a><!depth=4>\r\n";
    const std::string second = "<a href=\"http://split.example/b.htm\">Split tag</a>";
    text += std::string(39996 - text.size() - second.size(), ' ') + second;
    const std::size_t tagStart = text.size();
    text += "<!time=9>\r\n";
    ASSERT_LT(anchorStart, 20000u);
    ASSERT_GT(anchorStart + 40, 20000u);
    ASSERT_LT(tagStart, 40000u);
    ASSERT_GT(tagStart + 9, 40000u);

    ASSERT_TRUE(LoadText(text));
    ExpectLinks({{.URL = "http://split.example/a.htm", .Title = "Split anchor", .Depth = 4},
        {.URL = "http://split.example/b.htm", .Title = "Split tag", .Hour = 9}});
}

TEST_F(CatalogueFileTest, TenThousandLinksComeBackWithAThrottledStatus)
{
    test::Application();
    Catalogue saved;
    test::MemoryLinkList savedList;
    for (int n = 1; n <= 10000; ++n) {
        LinkRecord r = Record("http://host.example/page" + std::to_string(n) + ".htm", "Page " + std::to_string(n));
        r.Frequency = n % 9;
        r.Hour = n % 24;
        saved.Append(r, savedList);
    }
    std::string error;
    ASSERT_TRUE(SaveCatalogue(saved, Folder, error)) << error;

    // Loaded in steps from the event loop, as the window loads it: events posted during the load run
    // between two steps, before the load ends.
    bool ranDuringLoad = false;
    int showsWhenRan = -1;
    Events.OnReset = [&] {
        QTimer::singleShot(0, [&] {
            ranDuringLoad = true;
            showsWhenRan = Events.Shows;
        });
    };
    CatalogueLoad load(CatalogueFilePath(Folder), false, Links, List, Status, Events, Clock, LoadSource::OwnCatalogue);
    int steps = 0;
    test::StepInEventLoop([&] {
        ++steps;
        return load.Step(std::chrono::milliseconds(0));
    });
    ASSERT_TRUE(load.Result().Ok());
    EXPECT_GT(steps, 1000) << "a step of no time adds a link or a few";

    ASSERT_EQ(Links.Count(), 10000);
    for (int i = 1; i <= 10000; ++i) {
        ASSERT_EQ(Links.At(i).URL, saved.At(i).URL);
        ASSERT_EQ(Links.At(i).Hour, saved.At(i).Hour);
    }
    EXPECT_TRUE(ranDuringLoad);
    EXPECT_EQ(showsWhenRan, 0);
    ASSERT_GE(Status.Calls.size(), 3u);
    EXPECT_LT(Status.Calls.size(), 1000u) << "the status text is repainted a few dozen times a second at most";
    EXPECT_EQ(Status.Calls[1].Status, "Loading \r\nPage 1");
    EXPECT_EQ(Status.Calls.back().Status, "Loading \r\nPage 10000");
}

TEST_F(CatalogueFileTest, FiveMegabyteLineLoads)
{
    const std::string huge(5 * 1024 * 1024, 'x');
    ASSERT_TRUE(LoadText("<a href=\"http://big.example/a\">" + huge
        + "</a><!depth=2><a href=\"http://big.example/b\">B</a>" + "<!time=3><" + huge));
    ExpectLinks({{.URL = "http://big.example/a", .Title = huge, .Depth = 2},
        {.URL = "http://big.example/b", .Title = "B", .Hour = 3}});
}

bool HasControlCharacter(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F
            || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0))
            return true;
    }
    return false;
}

TEST_F(CatalogueFileTest, BinaryGarbageCostsNoLink)
{
    std::mt19937 random(20261209);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 400);
    auto garbage = [&](bool withTagCharacters) {
        std::string bytes;
        for (int k = length(random); k > 0; --k) {
            const char c = static_cast<char>(byte(random));
            if (withTagCharacters || (c != '<' && c != '>' && c != '"'))
                bytes += c;
        }
        return bytes;
    };

    // Garbage between the lines and inside the titles, none that forms a tag of its own.
    std::string text;
    std::vector<Expect> expected;
    for (int n = 1; n <= 200; ++n) {
        const std::string url = "http://g.example/" + std::to_string(n);
        text += garbage(false) + "<a href=\"" + url + "\">T" + garbage(false) + "</a><!depth=" + std::to_string(n % 6)
            + ">" + garbage(false);
        expected.push_back({.URL = url, .Depth = n % 6});
    }
    ASSERT_TRUE(LoadText(text));
    ASSERT_EQ(Links.Count(), 200);
    for (int i = 1; i <= 200; ++i) {
        EXPECT_EQ(Links.At(i).URL, expected[static_cast<std::size_t>(i - 1)].URL);
        EXPECT_EQ(Links.At(i).Depth, expected[static_cast<std::size_t>(i - 1)].Depth);
        EXPECT_EQ(Links.At(i).Title.substr(0, 1), "T");
        EXPECT_FALSE(HasControlCharacter(Links.At(i).Title)) << i;
    }

    // Nothing but garbage, tag characters included: the load ends and every title is clean.
    std::string noise;
    while (noise.size() < 1024 * 1024)
        noise += garbage(true) + "<a href=\"http://n.example/" + garbage(true) + "\">" + garbage(true);
    ASSERT_TRUE(LoadText(noise));
    EXPECT_GT(Links.Count(), 0);
    for (const LinkRecord& r : Links.Records())
        EXPECT_FALSE(HasControlCharacter(r.Title));
    EXPECT_EQ(Status.Unloads, 2);
}

TEST_F(CatalogueFileTest, SaveFailureNamesTheFileAndKeepsTheOldOne)
{
    Catalogue links;
    test::MemoryLinkList list;
    for (int n = 1; n <= 1000; ++n)
        links.Append(Record("http://x.example/" + std::to_string(n), "Link " + std::to_string(n)), list);

    Folders absent{Temp.Path() + "absent/", ""};
    std::string error;
    EXPECT_FALSE(SaveCatalogue(links, absent, error));
    EXPECT_NE(error.find(Temp.Path() + "absent/tarnwick.dat"), std::string::npos) << error;

    // A full disk: the file size limit stops the writing half-way.
    const std::string old = "<a href=\"http://old.example/\">Old</a>\r\n";
    Temp.Write("tarnwick.dat", old);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    error.clear();
    const bool written = SaveCatalogue(links, Folder, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find(CatalogueFilePath(Folder)), std::string::npos) << error;
    EXPECT_EQ(Temp.Read("tarnwick.dat"), old);
    EXPECT_EQ(FileNames(Temp.Path()), std::vector<std::string>{"tarnwick.dat"})
        << "the unfinished new file must be removed";
}

struct FindBetweenCase
{
    const char* name;
    std::string text;
    std::size_t start;
    std::string open;
    std::string close;
    std::string result;
    std::size_t startAfter;
};

class FindBetweenTable : public ::testing::TestWithParam<FindBetweenCase>
{
};

TEST_P(FindBetweenTable, Find)
{
    const FindBetweenCase& row = GetParam();
    std::size_t start = row.start;
    EXPECT_EQ(FindBetween(row.text, start, row.open, row.close), row.result);
    EXPECT_EQ(start, row.startAfter);
}

INSTANTIATE_TEST_SUITE_P(Text, FindBetweenTable,
    ::testing::Values(FindBetweenCase{"tag", "ab<x>cd", 1, "<", ">", "<x>", 3},
        FindBetweenCase{"from a later start", "<a><b>", 2, "<", ">", "<b>", 4},
        FindBetweenCase{"ignores case", "x<A HREF=1>", 1, "<a href", ">", "<A HREF=1>", 2},
        FindBetweenCase{"same open and close", "a=\"http://x\" b", 1, "\"", "\"", "\"http://x\"", 3},
        FindBetweenCase{"blanks trimmed", "a b c", 1, " ", "c", "b c", 2},
        FindBetweenCase{"close searched after open", "<>", 1, "<", "<", "", 1},
        FindBetweenCase{"no close", "ab<cd", 1, "<", ">", "", 1},
        FindBetweenCase{"no open", "abc>", 1, "<", ">", "", 1}, FindBetweenCase{"empty open", "<x>", 1, "", ">", "", 1},
        FindBetweenCase{"start past the end", "<x>", 9, "<", ">", "", 9}),
    test::CaseName());

struct PrintableCase
{
    const char* name;
    std::string text;
    std::string result;
};

class PrintableTable : public ::testing::TestWithParam<PrintableCase>
{
};

TEST_P(PrintableTable, Printable)
{
    EXPECT_EQ(PrintableOnly(GetParam().text), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Text, PrintableTable,
    ::testing::Values(PrintableCase{"ASCII stays", "Hello, World! ~", "Hello, World! ~"},
        PrintableCase{"C0 controls go", "a\tb\r\nc\x01\x1F", "abc"}, PrintableCase{"DEL goes", "a\x7F", "a"},
        PrintableCase{"UTF-8 letters stay", "Straße ✓ 日本 😀", "Straße ✓ 日本 😀"},
        PrintableCase{"C1 controls go",
            "a\xC2\x80\xC2\x85"
            "b\xC2\x9F",
            "ab"},
        PrintableCase{"non-breaking space stays",
            "a\xC2\xA0"
            "b",
            "a\xC2\xA0"
            "b"},
        PrintableCase{"Windows-1252 is converted", "Caf\xE9 \x91q\x92 \x96 \xA9", "Café ‘q’ – ©"},
        PrintableCase{"unassigned Windows-1252 bytes go",
            "a\x81\x8D\x8F\x90\x9D"
            "b\xE9",
            "abé"},
        PrintableCase{"overlong form is not UTF-8", "\xC0\xAF", "À¯"},
        PrintableCase{"surrogate is not UTF-8", "\xED\xA0\x80", "í\xC2\xA0€"},
        PrintableCase{"cut sequence is not UTF-8", "ab\xE2\x9C", "abâœ"}, PrintableCase{"empty", "", ""}),
    test::CaseName());

TEST(CatalogueAddresses, NormalisingTwiceChangesNothing)
{
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"http://site.example/#top", "http://site.example/index.html"},
        {"http://site.example/dir/#", "http://site.example/dir/index.html"},
        {"http://site.example/a.htm#x#y", "http://site.example/a.htm"},
        {"http://r.example/go?to=http://t.example/", "http://t.example/index.html"},
        {"http://r.example/go?to=http://t.example/#frag", "http://t.example/index.html"},
        {"http://r.example/go?a=1&b=2", "http://r.example/go?a=1&b=2"},
        {"http://r.example/go?to=https://t.example/d/#x", "https://t.example/d/index.html"},
        {"http://h.example", "http://h.example"},
    };
    for (const auto& [loaded, kept] : rows) {
        EXPECT_EQ(NormaliseLoadedAddress(loaded), kept) << loaded;
        EXPECT_EQ(NormaliseLoadedAddress(kept), kept) << kept;
    }
}

// A file the program saved loads to the same links, however the first file was written.
TEST_F(CatalogueFileTest, WhatWasSavedLoadsToTheSameLinks)
{
    ASSERT_TRUE(LoadText("<a href=\"http://site.example/#top\">Top</a>\r\n"
                         "<a href=\"http://site.example/index.html\">Home</a><!frequency=1>\r\n"
                         "<a href=\"http://r.example/go?to=http://t.example/\">T</a>\r\n"
                         "<a href=\"http://t.example/index.html\">T again</a>\r\n"));
    const std::vector<LinkRecord> first = Links.Records();
    std::string error;
    ASSERT_TRUE(SaveCatalogue(Links, Folder, error)) << error;
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    ASSERT_EQ(Links.Records().size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(Links.Records()[i].URL, first[i].URL);
        EXPECT_EQ(Links.Records()[i].Title, first[i].Title);
        EXPECT_EQ(Links.Records()[i].Frequency, first[i].Frequency);
    }
}

TEST_F(CatalogueFileTest, KilledSavesLeaveNothingAfterTheNextStart)
{
    for (const char* name : {"tarnwick.dat.a1B2c3", "tarnwick.dat.ZZZZZZ", "attempts.dat.x1y2z3"})
        Temp.Write(name, std::string(1000, 'x'));
    for (const char* name : {"tarnwick.dat", "tarnwick.dat.bak", "tarnwick.dat.abcdefg", "other.dat.abcdef",
             "attempts.dat", "attempts.datx123456"})
        Temp.Write(name, "kept");
    EXPECT_EQ(RemoveSaveLeftovers(Folder), 3);
    std::vector<std::string> left = FileNames(Temp.Path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left,
        (std::vector<std::string>{"attempts.dat", "attempts.datx123456", "other.dat.abcdef", "tarnwick.dat",
            "tarnwick.dat.abcdefg", "tarnwick.dat.bak"}));
}

// A title reads back exactly, whatever it holds: a title with markup in it must not become a link.
TEST_F(CatalogueFileTest, TitlesReadBackExactlyWhateverTheyHold)
{
    const std::vector<std::string> titles = {"Typed <title> with <a href=\"http://evil.example/x.htm\">",
        "Tom &amp; Jerry", "AT&T", "a < b > c", "&lt;already&gt;", "<!frequency=1>"};
    Catalogue saved;
    test::MemoryLinkList savedList;
    int n = 0;
    for (const std::string& title : titles) {
        LinkRecord record = Record("http://t.example/" + std::to_string(++n) + ".htm", title);
        record.Depth = 2;
        saved.Append(record, savedList);
    }
    EXPECT_EQ(CatalogueLine(saved.At(1)),
        "<a href=\"http://t.example/1.htm\">Typed &lt;title&gt; with &lt;a href=\"http://evil.example/x.htm\"&gt;</a>"
        "<!depth=2>\r\n");
    std::string error;
    ASSERT_TRUE(SaveCatalogue(saved, Folder, error)) << error;
    ASSERT_TRUE(Load(CatalogueFilePath(Folder)));
    ASSERT_EQ(Links.Count(), static_cast<int>(titles.size()));
    for (int i = 1; i <= Links.Count(); ++i) {
        EXPECT_EQ(Links.At(i).Title, titles[static_cast<std::size_t>(i - 1)]);
        EXPECT_EQ(Links.At(i).Depth, 2);
        EXPECT_EQ(Links.At(i).Frequency, 0);
    }
}

} // namespace
} // namespace tarnwick
