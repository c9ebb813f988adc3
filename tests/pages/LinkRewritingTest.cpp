// Rewriting stored pages for offline reading: which bytes change and which never do.

#include "pages/LinkRewriting.h"

#include "pages/HtmlReferences.h"
#include "pages/ParsedPages.h"
#include "state/ProgramState.h"
#include "support/Files.h"
#include "support/Text.h"
#include "testsupport/CaseName.h"
#include "testsupport/PeakMemory.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TextEdit.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;

constexpr char PageURL[] = "http://site.test/d/page.htm";
constexpr char PageName[] = "pagepage.htm";

class Rewriting : public ::testing::Test
{
protected:
    Rewriting()
    {
        state.Folder.Base = folder.Path();
        state.Folder.Cache = folder.Path() + "cache/";
        std::filesystem::create_directories(state.Folder.Cache);
    }

    // Stores a file in the cache and lists it in the alias map.
    void Store(const std::string& url, const std::string& name, const std::string& bytes)
    {
        folder.Write("cache/" + name, bytes);
        aliasMap += "\"" + url + "\",\"" + name + "\"\r\n";
        folder.Write("alias.dat", aliasMap);
    }

    // The fetched files every row can point at, and the page under test; {A} and {PIC} in
    // `expected` stand for the local addresses of a.htm and pic.gif.
    void StoreSite(const std::string& page)
    {
        Store(PageURL, PageName, page);
        Store("http://site.test/d/a.htm", "aaaaaaaa.htm", "<p>a</p>");
        Store("http://site.test/pic.gif", "picturex.gif", "GIF89a");
    }

    std::string Expand(std::string text) const
    {
        test::ReplaceAll(text, "{A}", LocalAddress(state.Folder.Cache, "aaaaaaaa.htm"));
        test::ReplaceAll(text, "{PIC}", LocalAddress(state.Folder.Cache, "picturex.gif"));
        test::ReplaceAll(text, "{F}", LocalAddress(state.Folder.Cache, "ffffffff.htm"));
        return text;
    }

    std::string Stored(const std::string& name) const { return folder.Read("cache/" + name); }

    static std::string BaseLine(const std::string& url) { return "<base href=\"" + url + "\">\r\n"; }

    // The rewriting at the end of a run, through the run's map.
    RewriteSummary Update()
    {
        AliasMap aliases(AliasMapPath(state.Folder));
        AliasEntry current;
        return UpdateLinks(state.Folder, aliases, current, display);
    }

    test::TempFolder folder;
    ProgramState state;
    test::RecordingStatusDisplay display;
    std::string aliasMap;
};

struct RewriteCase
{
    std::string name;
    std::string page; // the stored page before the rewrite
    std::string expected; // after it, without the base line
};

void PrintTo(const RewriteCase& row, std::ostream* out)
{
    *out << row.name;
}

// A page whose tag <a href="a.htm"> has the byte at offset `boundary` (from 0) inside its reference.
RewriteCase TagAcross(std::size_t boundary, const std::string& what)
{
    const std::string before(boundary - 11, 'x');
    const std::string after = "</a>" + std::string(300, 'y');
    return {"tag across " + what, before + "<a href=\"a.htm\">" + after, before + "<a href=\"{A}\">" + after};
}

std::vector<RewriteCase> RewriteCases()
{
    std::string lines;
    while (lines.size() < 25'000)
        lines += std::string(78, 'l') + "\r\n";
    const std::string longTitle(70'000, 't');

    std::vector<RewriteCase> rows{
        {"anchor to a fetched page", "<a href=\"a.htm\">A</a>", "<a href=\"{A}\">A</a>"},
        {"image one folder up", "<img src=\"../pic.gif\">", "<img src=\"{PIC}\">"},
        {"root-relative image", "<img src=\"/pic.gif\">", "<img src=\"{PIC}\">"},
        {"absolute address of a fetched file", "<img src=\"http://site.test/pic.gif\">", "<img src=\"{PIC}\">"},
        {"keyword in capitals, value unquoted", "<IMG SRC=../pic.gif WIDTH=1>", "<IMG SRC={PIC} WIDTH=1>"},
        {"background attribute", "<body background=\"../pic.gif\">", "<body background=\"{PIC}\">"},
        {"blanks before the value", "<a href=  \"a.htm\">", "<a href=  \"{A}\">"},
        {"fragment stays after the local address", "<a href=\"a.htm#sec\">", "<a href=\"{A}#sec\">"},
        {"same file twice", "<a href=\"a.htm\"><img src=\"../pic.gif\"><a href=\"a.htm\">",
            "<a href=\"{A}\"><img src=\"{PIC}\"><a href=\"{A}\">"},
        {"visible text before the tag names the reference", "<p>see a.htm or A.HTM</p>\r\n<a href=\"a.htm\">",
            "<p>see a.htm or A.HTM</p>\r\n<a href=\"{A}\">"},
        {"another attribute of the tag names the reference", "<a title=\"a.htm\" href=\"a.htm\">",
            "<a title=\"a.htm\" href=\"{A}\">"},
        {"reference not fetched", "<a href=\"b.htm\"><img src=\"http://other.test/pic.gif\"><a href=\"A.HTM\">",
            "<a href=\"b.htm\"><img src=\"http://other.test/pic.gif\"><a href=\"A.HTM\">"},
        {"tags the extraction passes over", "<a href=\"a.htm?x=1\"><a href=\"mailto:a.htm\"><a href=\"#a.htm\">",
            "<a href=\"a.htm?x=1\"><a href=\"mailto:a.htm\"><a href=\"#a.htm\">"},
        {"reference cut by a quote inside it", "<a href=\"a\".htm>", "<a href=\"a\".htm>"},
        {"reference cut by quotes, whole in another attribute", "<a href=a\"\".htm title=a.htm>",
            "<a href=a\"\".htm title=a.htm>"},
        {"value that repeats the end of its keyword", "<a href=f=f=f>", "<a href={F}>"},
        {"every other byte kept", "<HTML>\r\n<P>x\n\t<img src=\"../pic.gif\">\r\r\n\xff\xfe"s + '\0' + "end\n",
            "<HTML>\r\n<P>x\n\t<img src=\"{PIC}\">\r\r\n\xff\xfe"s + '\0' + "end\n"},
        {"a '<' without '>' at the end", "<a href=\"a.htm\">x</a><img src=\"a.htm\"",
            "<a href=\"{A}\">x</a><img src=\"a.htm\""},
        {"empty page", "", ""},
        {"25,000 bytes in lines: no line break added", lines + "<a href=\"a.htm\">" + lines,
            lines + "<a href=\"{A}\">" + lines},
        {"25,000 bytes without a line break", std::string(25'000, 'z') + "<a href=\"a.htm\">",
            std::string(25'000, 'z') + "<a href=\"{A}\">"},
        {"tag longer than 64 KiB", "<a title=\"" + longTitle + "\" href=\"a.htm\">x",
            "<a title=\"" + longTitle + "\" href=\"{A}\">x"},
    };
    // The blocks of 10,000 bytes of the page's first readers, the 64 KiB copy buffer, and the
    // scanner's growing read windows (4 KiB doubling to 64 KiB).
    for (const auto& [boundary, what] :
        std::vector<std::pair<std::size_t, std::string>>{{10'000, "byte 10,000"}, {20'000, "byte 20,000"},
            {65'536, "64 KiB"}, {131'072, "128 KiB"}, {4'096, "read window 1 end"}, {12'288, "read window 2 end"},
            {28'672, "read window 3 end"}, {61'440, "read window 4 end"}, {126'976, "read window 5 end"}})
        rows.push_back(TagAcross(boundary, what));
    return rows;
}

class RewriteTable : public Rewriting, public ::testing::WithParamInterface<RewriteCase>
{
};

TEST_P(RewriteTable, ChangesOnlyTheBaseLineAndTheFetchedReferences)
{
    const RewriteCase& row = GetParam();
    StoreSite(row.page);
    Store("http://site.test/d/f=f=f", "ffffffff.htm", "<p>f</p>");
    Update();
    const std::string stored = Stored(PageName);
    // A failure on a large page names the first difference rather than printing both pages.
    const std::string expected = BaseLine(PageURL) + Expand(row.expected);
    std::size_t at = 0;
    while (at < stored.size() && at < expected.size() && stored[at] == expected[at])
        ++at;
    EXPECT_TRUE(at == stored.size() && at == expected.size())
        << "first difference at byte " << at << " of " << stored.size() << ": \"" << stored.substr(at, 60)
        << "\" instead of \"" << expected.substr(at, 60) << "\"";
}

INSTANTIATE_TEST_SUITE_P(LinkRewriting, RewriteTable, ::testing::ValuesIn(RewriteCases()), test::CaseName());

// Tags built to make a search for the reference inside them slow: a value whose quotes split the
// reference, full of near-matches of it, under and over the longest reference taken. Each costs
// time in proportion to its size; the tag after them is still rewritten.
TEST_F(Rewriting, HostileTagsCostTheirLengthOnly)
{
    std::string split; // 60 KB of A", read as 30,000 A
    while (split.size() < 60'000)
        split += "A\"";
    std::string huge; // 4 MB of A", read as two million A were it not too long
    while (huge.size() < 4'000'000)
        huge += "A\"";
    const std::string page = "<a href=" + split + " title=" + std::string(30'000, 'A') + "><a href=" + huge
        + "A\"AAA\"B title=" + huge + "><a href=a.htm>";
    const std::string near(30'000, 'A');
    Store("http://site.test/d/" + near, "nearnear.htm", "");
    StoreSite(page);
    Update();
    EXPECT_TRUE(Stored(PageName) == BaseLine(PageURL) + Expand(page.substr(0, page.size() - 14) + "<a href={A}>"));
}

// One tag of 100 MB with an unquoted reference: the rewriting holds the tag once, not copies of it.
TEST_F(Rewriting, AHugeTagIsHeldOnce)
{
    constexpr std::size_t TagSize = 100 << 20;
    std::string page = "<a href=";
    page.append(TagSize, 'A');
    page += "><a href=a.htm>";
    StoreSite(page);
    std::string().swap(page);
    const long before = test::PeakResidentKiB(true);
    if (before < 0)
        GTEST_SKIP() << "no VmHWM in /proc/self/status";
    const RewriteSummary summary = Update();
    const long growth = test::PeakResidentKiB() - before;
    EXPECT_EQ(summary.Failed, 0);
    if (test::PeakMemoryIsMeaningful) {
        EXPECT_LT(growth, static_cast<long>(TagSize / 1024) * 3 / 2) << "KiB more at the peak";
    }
    const std::string stored = Stored(PageName);
    EXPECT_EQ(stored.size(), BaseLine(PageURL).size() + 9 + TagSize + Expand("<a href={A}>").size());
    EXPECT_EQ(stored.substr(stored.size() - 40), Expand("<a href={A}>").substr(Expand("<a href={A}>").size() - 40));
}

// The same for a page of the HTML5 walk, one tag of 60 MB, walked and rewritten: a value longer
// than any address, quoted or split by quotes, and a reference beside it that is rewritten.
TEST_F(Rewriting, AHugeTagOfAnHtml5PageIsWalkedAndRewrittenHoldingThePageOnce)
{
    constexpr std::size_t TagSize = 60 << 20;
    struct Case
    {
        const char* Name;
        std::string Before;
        std::string Piece;
        std::string After;
    };
    const Case cases[] = {
        {"quoted title", "<p>before</p><a href=\"a.htm\" title=\"", "A", "\">x</a>"},
        {"unquoted, split by quotes", "<p>before</p><a href=", "A\"", "><a href=\"a.htm\">a</a>"},
    };
    AliasMap aliases(AliasMapPath(state.Folder));
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Name);
        StoreSite("");
        std::string page = row.Before;
        while (page.size() < TagSize)
            page += row.Piece;
        page += row.After;
        const std::size_t size = page.size();
        folder.Write("cache/" + std::string(PageName), page);
        std::string().swap(page);
        const long before = test::PeakResidentKiB(true);
        if (before < 0)
            GTEST_SKIP() << "no VmHWM in /proc/self/status";
        const FileResult rewritten
            = RewriteTypedFile(state.Folder, PageName, PageURL, aliases, StoredType::Html, FolderSync::Now);
        const long growth = test::PeakResidentKiB() - before;
        ASSERT_TRUE(rewritten.Ok()) << rewritten.Reason;
        if (test::PeakMemoryIsMeaningful) {
            EXPECT_LT(growth, static_cast<long>(size / 1024) * 3 / 2) << "KiB more at the peak";
        }
        const std::string stored = Stored(PageName);
        EXPECT_EQ(stored.size(), size - std::string("a.htm").size() + std::string("aaaaaaaa.htm").size());
        EXPECT_NE(stored.find("<a href=\"aaaaaaaa.htm\""), std::string::npos);
        EXPECT_EQ(stored.find("href=\"a.htm\""), std::string::npos);
    }
}

TEST_F(Rewriting, EveryStoredPageOfTheMapIsRewrittenWithItsOwnAddress)
{
    StoreSite("<a href=\"a.htm\">");
    const RewriteSummary summary = Update();
    EXPECT_EQ(summary.Rewritten, 2);
    EXPECT_EQ(summary.Failed, 0);
    EXPECT_EQ(Stored("aaaaaaaa.htm"), BaseLine("http://site.test/d/a.htm") + "<p>a</p>");
    EXPECT_EQ(Stored("picturex.gif"), "GIF89a");
    EXPECT_EQ(folder.Read("temp.dat"), aliasMap) << "the copy of the map stays";
    EXPECT_FALSE(FileExists(state.Folder.Cache + "Tarnwick.TMP"));

    std::vector<std::string> statuses;
    for (const auto& shown : display.Calls) {
        EXPECT_EQ(shown.Caption, "Download Status");
        EXPECT_FALSE(shown.Button);
        statuses.push_back(shown.Status);
    }
    EXPECT_EQ(statuses,
        (std::vector<std::string>{"Updating Links In \r\n" + state.Folder.Cache + PageName + "\r\n",
            "Updating Links In \r\n" + state.Folder.Cache + "aaaaaaaa.htm\r\n"}));
}

// The rewriting takes the references the walk found in a page instead of parsing it again, but
// only while the page's bytes are the ones they were found in: a page that changed since is parsed
// anew, and references of another page's bytes never land in it.
TEST_F(Rewriting, TheWalksReferencesAreTakenOnlyForTheBytesTheyWereFoundIn)
{
    StoreSite("");
    const std::string walked = "<p><a href=\"a.htm\">a</a><img src=\"/pic.gif\"></p>";
    const std::string changed = "<p><img src=\"/pic.gif\"> and <a href=\"a.htm\">a</a></p>";
    folder.Write("cache/" + std::string(PageName), walked);
    ParsedPages parsed;
    const auto found = std::make_shared<const HtmlPageReferences>(HtmlReferences(walked));
    parsed.Add(PageName, walked, found);
    EXPECT_EQ(parsed.Find(PageName, walked), found);
    EXPECT_EQ(parsed.Find(PageName, changed), nullptr);
    EXPECT_EQ(parsed.Find(PageName, walked.substr(1) + " "), nullptr) << "same size, other bytes";

    AliasMap aliases(AliasMapPath(state.Folder));
    const StoredTypes types{{PageName, StoredType::Html}};
    for (const std::string& bytes : {walked, changed}) {
        folder.Write("cache/" + std::string(PageName), bytes);
        ASSERT_TRUE(
            RewriteTypedFile(state.Folder, PageName, PageURL, aliases, StoredType::Html, FolderSync::Now, &parsed)
                .Ok());
        EXPECT_EQ(Stored(PageName), RewriteTypedText(bytes, PageURL, aliases, StoredType::Html)) << bytes;
        EXPECT_NE(Stored(PageName).find("picturex.gif"), std::string::npos) << Stored(PageName);
    }

    // Past its budget the record forgets its oldest pages.
    ParsedPages small(4096);
    for (int i = 0; i < 100; ++i)
        small.Add("p" + std::to_string(i) + ".htm", walked, found);
    EXPECT_EQ(small.Find("p0.htm"), nullptr);
    EXPECT_EQ(small.Find("p99.htm"), found);
}

TEST_F(Rewriting, FilesThatAreNotPagesAreNeverOpened)
{
    StoreSite("<a href=\"a.htm\">");
    // They hold what would be rewritten in a page.
    Store("http://site.test/n.txt", "notesnot.txt", "<a href=\"d/a.htm\">");
    Store("http://site.test/p.gif", "pictured.gif", "<img src=\"pic.gif\">");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const char* name : {"notesnot.txt", "pictured.gif", "picturex.gif"})
        ASSERT_GE(::inotify_add_watch(watch, (state.Folder.Cache + name).c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);

    Update();

    // Opening a watched file queues an event at once; none may be waiting.
    char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "a file that is not a page was opened";
    ::close(watch);
    EXPECT_EQ(Stored("notesnot.txt"), "<a href=\"d/a.htm\">");
    EXPECT_EQ(Stored("pictured.gif"), "<img src=\"pic.gif\">");
    EXPECT_EQ(Stored(PageName), BaseLine(PageURL) + Expand("<a href=\"{A}\">"));
}

TEST_F(Rewriting, ASecondPassAddsASecondBaseLineAndChangesNothingElse)
{
    StoreSite("<a href=\"a.htm\"><a href=\"b.htm\">");
    Update();
    Update();
    // A base element keeps its web address, so the second pass only adds its own line.
    EXPECT_EQ(Stored(PageName), BaseLine(PageURL) + BaseLine(PageURL) + Expand("<a href=\"{A}\"><a href=\"b.htm\">"));
}

TEST_F(Rewriting, WithoutAnAliasMapNothingHappensAndNothingIsShown)
{
    folder.Write("cache/" + std::string(PageName), "<a href=\"a.htm\">");
    Update();
    EXPECT_EQ(Stored(PageName), "<a href=\"a.htm\">");
    EXPECT_TRUE(display.Calls.empty());
    EXPECT_TRUE(display.ReceivingTexts.empty());
    EXPECT_FALSE(FileExists(folder.File("temp.dat")));
}

TEST_F(Rewriting, APageThatCannotBeRewrittenIsReportedAndKeepsItsBytes)
{
    StoreSite("<a href=\"a.htm\">");
    // A folder (not empty) where the work file goes makes that file impossible to create, also
    // for root.
    std::filesystem::create_directories(state.Folder.Cache + "Tarnwick.TMP/in");
    const RewriteSummary summary = Update();
    EXPECT_EQ(summary.Rewritten, 0);
    EXPECT_EQ(summary.Failed, 2); // the start page and a.htm; the picture is no page
    EXPECT_NE(summary.FirstFailure.Reason.find("Tarnwick.TMP"), std::string::npos) << summary.FirstFailure.Reason;
    EXPECT_EQ(Stored(PageName), "<a href=\"a.htm\">");
    EXPECT_EQ(Stored("aaaaaaaa.htm"), "<p>a</p>");
}

TEST_F(Rewriting, APageMissingFromTheCacheIsPassedOver)
{
    StoreSite("<a href=\"a.htm\">");
    Store("http://site.test/gone.htm", "gonegone.htm", "");
    std::filesystem::remove(state.Folder.Cache + "gonegone.htm");
    Update();
    EXPECT_FALSE(std::filesystem::exists(state.Folder.Cache + "gonegone.htm"));
    EXPECT_EQ(Stored(PageName), BaseLine(PageURL) + Expand("<a href=\"{A}\">"));
    EXPECT_EQ(display.Calls.size(), 2u);
}

struct AddressCase
{
    std::string name;
    std::string cacheFolder;
    std::string fileName;
    std::string address;
};

void PrintTo(const AddressCase& row, std::ostream* out)
{
    *out << row.name;
}

class LocalAddressTable : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(LocalAddressTable, EncodesWhatAViewerWouldMisread)
{
    EXPECT_EQ(LocalAddress(GetParam().cacheFolder, GetParam().fileName), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(LinkRewriting, LocalAddressTable,
    ::testing::Values(AddressCase{"plain folder", "/home/u/.tarnwick/cache/", "qmzkbtra.htm",
                          "file:///home/u/.tarnwick/cache/qmzkbtra.htm"},
        AddressCase{"blank", "/home/u/my cache/", "a.gif", "file:///home/u/my%20cache/a.gif"},
        AddressCase{"number sign", "/tmp/c#/", "a.gif", "file:///tmp/c%23/a.gif"},
        AddressCase{"question mark", "/tmp/why?/", "a.gif", "file:///tmp/why%3F/a.gif"},
        AddressCase{"percent sign first", "/tmp/100%20/", "a.gif", "file:///tmp/100%2520/a.gif"},
        AddressCase{"other characters stay", "/tmp/a&b:c~é/", "a-b_c.gif", "file:///tmp/a&b:c~é/a-b_c.gif"}),
    test::CaseName());

} // namespace
} // namespace tarnwick
