// The activity log page, line by line, and the start of the web viewer on it.

#include "pages/ActivityLog.h"

#include "support/DayNumber.h"
#include "support/FileIo.h"
#include "support/Text.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/OfflineCheck.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/RunFakes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TextEdit.h"

#include <QJsonDocument>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace tarnwick {
namespace {

// The moment every stored copy of the table was last written, in local time.
constexpr DateTimeParts CopyTime{2024, 2, 29, 13, 45, 10};

// Sets a file's modification time to parts, read as local time.
bool SetModified(const std::string& path, const DateTimeParts& parts)
{
    // Builds a calendar time from parts; std::mktime reads the struct as local time and turns it
    // into seconds since the epoch.
    std::tm local{};
    local.tm_year = parts.year - 1900;
    local.tm_mon = parts.month - 1;
    local.tm_mday = parts.day;
    local.tm_hour = parts.hour;
    local.tm_min = parts.minute;
    local.tm_sec = parts.second;
    // A value of -1 lets mktime work out for itself whether daylight saving was in force, so the
    // stored time shows the same wall-clock value whatever the season.
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    // Sets both the access and the modification time to the same moment. The log reads the copy's
    // time back, which is why the expected lines can say " on 2024-02-29" and " at 13:45:10".
    const timespec times[2] = {{moment, 0}, {moment, 0}};
    // A flags value of 0 follows symbolic links, and AT_FDCWD resolves a relative path against the
    // working directory; any failure returns false, and the caller asserts on that result.
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// One link as a table row sets it up: the texts are copied into a LinkRecord, and stored decides
// whether a copy file is written into the cache.
struct LogLink
{
    std::string title;
    std::string url;
    std::string localFile;
    bool stored = false; // whether the copy exists in the cache
    // Rows that leave this at its default expect no line about a last attempt.
    LinkAttempt attempt = {}; // its last run
};

struct LogCase
{
    std::string name;
    std::vector<LogLink> links;
    std::vector<std::string> lines; // between the first and the last; {CACHE} is the cache folder
};

// Lets gtest print a row by its name alone in failure messages.
void PrintTo(const LogCase& row, std::ostream* out)
{
    *out << row.name;
}

// Each test gets a fresh temporary folder, a program state whose cache is a subfolder of it, and a
// clock fixed at 2031-01-02 03:04:05.
class LogTable : public ::testing::TestWithParam<LogCase>
{
protected:
    LogTable()
    {
        state.Folder.Base = folder.Path();
        // The trailing slash matters, because expected lines join {CACHE} straight onto a file
        // name, as in "{CACHE}qmzkbtra.htm".
        state.Folder.Cache = folder.Path() + "cache/";
        std::filesystem::create_directories(state.Folder.Cache);
    }

    // Splits the log at each CR LF and drops the terminators, so "a\r\nb\r\n" gives {"a", "b"}.
    // With "a\r\nb", only {"a"} is returned, and the leftover "b" fails the check below.
    std::vector<std::string> LogLines() const
    {
        std::string log = folder.Read("cache/tarnwick.htm");
        std::vector<std::string> lines;
        for (std::size_t end = log.find("\r\n"); end != std::string::npos; end = log.find("\r\n")) {
            lines.push_back(log.substr(0, end));
            log.erase(0, end + 2);
        }
        EXPECT_EQ(log, "") << "every line ends in CR LF";
        return lines;
    }

    test::TempFolder folder;
    ProgramState state;
    test::MemoryLinkList list;
    test::RecordingStatusDisplay display;
    test::FixedClock clock{DayNumberOf({2031, 1, 2, 3, 4, 5})};
};

TEST_P(LogTable, WritesOneLineOnTopThenEachLinkThenTheMoment)
{
    for (const LogLink& link : GetParam().links) {
        LinkRecord record;
        record.Title = link.title;
        record.URL = link.url;
        record.LocalFile = link.localFile;
        record.LastAttempt = link.attempt;
        // Links are appended in row order, so the expected lines follow that order. The row "links
        // in catalogue order" lists B, A, C and expects them unsorted.
        state.Links.Append(record, list);
        if (link.stored) {
            // Only stored links get a file. The row "copy gone from the cache" names a local file
            // that is never written and expects the same line as a link never fetched.
            const std::string copy = folder.Write("cache/" + link.localFile, "<p>copy</p>");
            ASSERT_TRUE(SetModified(copy, CopyTime));
        }
    }
    // The old text contains no CR LF, so if any of it were left after the new log, LogLines would
    // report it as trailing text.
    folder.Write("cache/tarnwick.htm", std::string(100'000, 'o')); // an older log is replaced whole

    const FileResult written = CreateLogHTML(state, display, clock);
    ASSERT_TRUE(written.Ok()) << written.Reason;

    // The expected page is the fixed heading line, then the row's lines with the cache path filled
    // in, then the line with the clock's moment.
    std::vector<std::string> expected{"<html><title>Doradoza Tarnwick Log</title>"};
    for (std::string line : GetParam().lines) {
        test::ReplaceAll(line, "{CACHE}", state.Folder.Cache);
        expected.push_back(line);
    }
    expected.push_back("<hr>This log was created on 01-02-2031 at 03:04:05.");
    EXPECT_EQ(LogLines(), expected);
    // Any other cache entry whose name merely starts with "tarnwick.htm" fails the test, so a side
    // file used while writing must not be left behind.
    for (const auto& entry : std::filesystem::directory_iterator(state.Folder.Cache)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "tarnwick.htm" || !name.starts_with("tarnwick.htm")) << "left behind: " << name;
    }
    // The status display must receive exactly these two texts, in this order: the message first,
    // then the empty text that clears it.
    EXPECT_EQ(display.ReceivingTexts, (std::vector<std::string>{"Creating Log File", ""}));
}

INSTANTIATE_TEST_SUITE_P(ActivityLog, LogTable,
    ::testing::Values(LogCase{"empty catalogue", {}, {}},
        LogCase{"link never fetched", {{"News", "http://news.test/", "", false}},
            {"<hr><h1>News</h1>",
                "Was not yet been downloaded from <a href=\"http://news.test/\">http://news.test/</a>."}},
        LogCase{"copy gone from the cache", {{"News", "http://news.test/", "gonegone.htm", false}},
            {"<hr><h1>News</h1>",
                "Was not yet been downloaded from <a href=\"http://news.test/\">http://news.test/</a>."}},
        LogCase{"fetched link", {{"News", "http://news.test/", "qmzkbtra.htm", true}},
            {"<hr><h1>News</h1>", "Was last downloaded from <a href=\"http://news.test/\">http://news.test/</a>",
                " on 2024-02-29", " at 13:45:10", " and stored in <a href=\"qmzkbtra.htm\">{CACHE}qmzkbtra.htm</a>."}},
        LogCase{"links in catalogue order",
            {{"B", "http://b.test/", "", false}, {"A", "http://a.test/x.htm", "aaaaaaaa.htm", true},
                {"C", "http://c.test/", "", false}},
            {"<hr><h1>B</h1>", "Was not yet been downloaded from <a href=\"http://b.test/\">http://b.test/</a>.",
                "<hr><h1>A</h1>", "Was last downloaded from <a href=\"http://a.test/x.htm\">http://a.test/x.htm</a>",
                " on 2024-02-29", " at 13:45:10", " and stored in <a href=\"aaaaaaaa.htm\">{CACHE}aaaaaaaa.htm</a>.",
                "<hr><h1>C</h1>", "Was not yet been downloaded from <a href=\"http://c.test/\">http://c.test/</a>."}},
        // Every text of a link is escaped, so a link cannot put markup into the log page.
        LogCase{"address with markup is escaped",
            {{"X", "http://x.test/?a=1&b=\"<script>alert(1)</script>", "", false}},
            {"<hr><h1>X</h1>",
                "Was not yet been downloaded from "
                "<a href=\"http://x.test/?a=1&amp;b=&quot;&lt;script&gt;alert(1)&lt;/script&gt;\">"
                "http://x.test/?a=1&amp;b=&quot;&lt;script&gt;alert(1)&lt;/script&gt;</a>."}},
        LogCase{"an address as the title runs no script",
            {{"http://127.0.0.1:8080/<img src=x onerror=document.title='X' ",
                "http://127.0.0.1:8080/<img src=x onerror=document.title='X' ", "", false}},
            {"<hr><h1>http://127.0.0.1:8080/&lt;img src=x onerror=document.title='X' </h1>",
                "Was not yet been downloaded from <a href=\"http://127.0.0.1:8080/&lt;img src=x "
                "onerror=document.title='X' \">http://127.0.0.1:8080/&lt;img src=x onerror=document.title='X' </a>."}},
        LogCase{"a blank in an address starts no attribute", {{"X", "http://x/ onmouseover=alert(1) y", "", false}},
            {"<hr><h1>X</h1>",
                "Was not yet been downloaded from <a href=\"http://x/ onmouseover=alert(1) y\">"
                "http://x/ onmouseover=alert(1) y</a>."}},
        LogCase{"fetched address with markup is escaped", {{"X", "http://x.test/<b>", "xxxxxxxx.htm", true}},
            {"<hr><h1>X</h1>",
                "Was last downloaded from <a href=\"http://x.test/&lt;b&gt;\">http://x.test/&lt;b&gt;</a>",
                " on 2024-02-29", " at 13:45:10", " and stored in <a href=\"xxxxxxxx.htm\">{CACHE}xxxxxxxx.htm</a>."}},
        LogCase{"an address that cannot be fetched is no link", {{"J", "javascript:alert(1)", "", false}},
            {"<hr><h1>J</h1>",
                "Cannot be downloaded from javascript:alert(1): it must start with http:// or https://."}},
        // The last run's outcome, when it did not complete, after the link's own lines.
        LogCase{"a failed attempt tells why",
            {{"News", "http://news.test/", "", false, {DayNumberOf({2031, 1, 1, 23, 5, 9}), "failed: 404 Not Found"}}},
            {"<hr><h1>News</h1>",
                "Was not yet been downloaded from <a href=\"http://news.test/\">http://news.test/</a>.",
                "The last attempt, on 01-01-2031 at 23:05:09, failed: 404 Not Found."}},
        LogCase{"a cancelled run after a whole copy",
            {{"News", "http://news.test/", "qmzkbtra.htm", true, {DayNumberOf({2031, 1, 2, 3, 0, 0}), "cancelled"}}},
            {"<hr><h1>News</h1>", "Was last downloaded from <a href=\"http://news.test/\">http://news.test/</a>",
                " on 2024-02-29", " at 13:45:10", " and stored in <a href=\"qmzkbtra.htm\">{CACHE}qmzkbtra.htm</a>.",
                "The last attempt, on 01-02-2031 at 03:00:00, was cancelled."}},
        LogCase{"a completed attempt adds nothing",
            {{"News", "http://news.test/", "qmzkbtra.htm", true, {DayNumberOf({2031, 1, 2, 3, 0, 0}), "completed"}}},
            {"<hr><h1>News</h1>", "Was last downloaded from <a href=\"http://news.test/\">http://news.test/</a>",
                " on 2024-02-29", " at 13:45:10", " and stored in <a href=\"qmzkbtra.htm\">{CACHE}qmzkbtra.htm</a>."}},
        LogCase{"a reason with markup is escaped",
            {{"X", "http://x.test/", "", false,
                {DayNumberOf({2031, 1, 2, 3, 0, 0}), "failed: the server's certificate <b>is not</b> trusted"}}},
            {"<hr><h1>X</h1>", "Was not yet been downloaded from <a href=\"http://x.test/\">http://x.test/</a>.",
                "The last attempt, on 01-02-2031 at 03:00:00, failed: the server's certificate &lt;b&gt;is "
                "not&lt;/b&gt; trusted."}},
        LogCase{"title with markup is escaped", {{"<b>Bold</b> & <i>more</i>", "http://t.test/", "", false}},
            {"<hr><h1>&lt;b&gt;Bold&lt;/b&gt; &amp; &lt;i&gt;more&lt;/i&gt;</h1>",
                "Was not yet been downloaded from <a href=\"http://t.test/\">http://t.test/</a>."}}),
    test::CaseName());

// One empty catalogue is logged three times into the same folder. Each whole-file compare checks
// that the previous log was replaced and not appended to. A month, day, hour, minute or second
// below ten keeps its leading zero, as in 10-09-2024 at 12:00:00.
TEST(ActivityLog, TheLastLineWritesTheMomentWithLeadingZerosOnTheTwentyFourHourClock)
{
    test::TempFolder folder;
    ProgramState state;
    state.Folder.Cache = folder.Path();
    test::RecordingStatusDisplay display;
    for (const auto& [moment, text] : std::vector<std::pair<DateTimeParts, std::string>>{
             {{2031, 1, 2, 3, 4, 5}, "01-02-2031 at 03:04:05"},
             {{1999, 12, 31, 23, 59, 59}, "12-31-1999 at 23:59:59"},
             {{2024, 10, 9, 12, 0, 0}, "10-09-2024 at 12:00:00"},
         }) {
        ASSERT_TRUE(CreateLogHTML(state, display, test::FixedClock(DayNumberOf(moment))).Ok());
        EXPECT_EQ(folder.Read("tarnwick.htm"),
            "<html><title>Doradoza Tarnwick Log</title>\r\n<hr>This log was created on " + text + ".\r\n");
    }
}

// Titles, addresses and local names come from pages and catalogues that anybody may have written. In
// a browser, a log of such links has exactly the elements and attributes of a log of plain ones, and
// no script of theirs runs.
TEST(ActivityLog, TextsOfLinksAreNeverMarkupInABrowser)
{
    // A non-empty reason means the offline browser check cannot run here, so the test is skipped
    // with that reason, not failed.
    if (const std::string why = test::OfflineCheckUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    // Builds a log from two links with the same title and address. Only the first has a local
    // file, so the page holds one "last downloaded" entry and one "not yet" entry, and the texts
    // pass through both branches of the writer. The page is then loaded into the offline DOM
    // check.
    const auto domOfLog = [](const std::string& title, const std::string& url, const std::string& localFile) {
        test::TempFolder folder;
        ProgramState state;
        state.Folder.Cache = folder.Path();
        test::MemoryLinkList list;
        for (int i = 0; i < 2; ++i) {
            LinkRecord link;
            link.Title = title;
            link.URL = url;
            link.LocalFile = i == 0 ? localFile : "";
            state.Links.Append(link, list);
        }
        // The copy is written under the given local name. In the hostile case that name itself
        // carries markup, which therefore reaches the "stored in" anchor.
        folder.Write(localFile, "page");
        test::RecordingStatusDisplay display;
        EXPECT_TRUE(CreateLogHTML(state, display, test::FixedClock(DayNumberOf(CopyTime))).Ok());
        return test::CheckOffline(folder.File("tarnwick.htm"), test::OfflineMode::Dom);
    };
    // The plain log is the baseline whose title and elements the hostile log must match.
    const test::OfflineReport plain = domOfLog("Plain", "http://127.0.0.1:8080/plain.htm", "abcdefgh.htm");
    ASSERT_EQ(plain.ExitCode, 0) << plain.Errors;
    const std::string handler = " onerror=document.title='X' ";
    // The address ends in a double quote and ">" to try to close the href attribute. The handlers
    // and the script would set the document title to 'X' or 'S' if they ran.
    const test::OfflineReport hostile = domOfLog("<img src=x" + handler + "><script>document.title='S'</script>",
        "http://127.0.0.1:8080/<img src=x" + handler + "\">", "abcdefgh.<img src=x" + handler + ">");
    ASSERT_EQ(hostile.ExitCode, 0) << hostile.Errors;
    // Wraps one key of the report in its own compact JSON object, so each comparison covers
    // exactly that key.
    const auto text = [](const test::OfflineReport& report, const char* key) {
        return QJsonDocument(QJsonObject{{QLatin1String(key), report.Report[QLatin1String(key)]}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    };
    // Equal titles show that no injected handler or script changed document.title.
    EXPECT_EQ(text(plain, "title"), text(hostile, "title"));
    EXPECT_NE(text(plain, "title").find("Doradoza Tarnwick Log"), std::string::npos) << text(plain, "title");
    // Equal element lists show that the hostile texts added no element of their own.
    EXPECT_EQ(text(hostile, "elements"), text(plain, "elements")) << "elements that the program did not write";
}

TEST(ActivityLog, APageThatCannotBeWrittenTellsWhy)
{
    test::TempFolder folder;
    ProgramState state;
    // The cache folder is never created, so writing the log must fail.
    state.Folder.Cache = folder.Path() + "absent/";
    test::RecordingStatusDisplay display;

    const FileResult written = CreateLogHTML(state, display, test::FixedClock(DayNumberOf({2031, 1, 2, 3, 4, 5})));

    EXPECT_FALSE(written.Ok());
    // The reason names the full log path followed by the system's error text.
    EXPECT_EQ(written.Reason, "cannot write " + state.Folder.Cache + "tarnwick.htm: No such file or directory");
    // The display gets both texts even on failure, so the status line is still cleared.
    EXPECT_EQ(display.ReceivingTexts, (std::vector<std::string>{"Creating Log File", ""}));
    // Nothing appears in the temporary folder, so the failed write creates neither the missing
    // folder nor a partial file.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

struct LaunchCase
{
    std::string name;
    bool named = true; // a viewer is named in the options
    // This flag and the three below have no default, so every row sets them.
    bool viewer; // the viewer program exists
    bool log; // the log page exists
    // These are file names relative to the cache folder; the test joins each onto the cache path
    // before comparing.
    std::vector<std::string> arguments;
    // Whether exactly one program start is expected.
    bool started;
};

void PrintTo(const LaunchCase& row, std::ostream* out)
{
    *out << row.name;
}

class LaunchTable : public ::testing::TestWithParam<LaunchCase>
{
};

TEST_P(LaunchTable, StartsTheViewerOnTheLogWhenBothExist)
{
    const LaunchCase& row = GetParam();
    test::TempFolder folder;
    ProgramState state;
    // A blank in the folder: the log path still reaches the viewer as one argument.
    state.Folder.Cache = folder.Path() + "my cache/";
    std::filesystem::create_directories(state.Folder.Cache);
    test::MemoryOptions options;
    // Without a named viewer, the option holds a single blank. The table expects a blank to count
    // as no viewer, so that the desktop's xdg-open is started.
    options.Set(Option::WebViewer, row.named ? folder.Path() + "viewer" : " ");
    if (row.viewer)
        folder.Write("viewer", "#!/bin/sh\n");
    if (row.log)
        folder.Write("my cache/tarnwick.htm", "<html>");
    test::FakePrograms programs;

    LaunchBrowser(state, options, programs);

    if (!row.started) {
        EXPECT_TRUE(programs.Starts.empty());
        return;
    }
    ASSERT_EQ(programs.Starts.size(), 1u);
    EXPECT_EQ(programs.Starts[0].Program, row.named ? folder.Path() + "viewer" : std::string("xdg-open"));
    std::vector<std::string> arguments;
    // For example, "tarnwick.htm" becomes "<temp>/my cache/tarnwick.htm" as a single element. An
    // empty list means the program is expected to start with no argument.
    for (const std::string& argument : row.arguments)
        arguments.push_back(state.Folder.Cache + argument);
    EXPECT_EQ(programs.Starts[0].Arguments, arguments);
}

// A named viewer that exists is started even without a log, but with no argument. With no viewer
// named and no log, nothing starts.
INSTANTIATE_TEST_SUITE_P(ActivityLog, LaunchTable,
    ::testing::Values(LaunchCase{"viewer and log", true, true, true, {"tarnwick.htm"}, true},
        LaunchCase{"viewer without log", true, true, false, {}, true},
        LaunchCase{"no viewer", true, false, true, {}, false}, LaunchCase{"neither", true, false, false, {}, false},
        LaunchCase{"no viewer named: the desktop's browser", false, false, true, {"tarnwick.htm"}, true},
        LaunchCase{"no viewer named and no log", false, false, false, {}, false}),
    test::CaseName());

// An empty viewer box opens the desktop's browser (see the table); a folder is no viewer.
TEST(ActivityLog, AViewerPathThatIsAFolderStartsNothing)
{
    test::TempFolder folder;
    ProgramState state;
    state.Folder.Cache = folder.Path();
    folder.Write("tarnwick.htm", "<html>");
    test::FakePrograms programs;
    test::MemoryOptions options;
    // The option names the temporary folder itself, which exists but is a directory. Even though
    // the log exists, no start may be recorded.
    options.Set(Option::WebViewer, folder.Path());
    LaunchBrowser(state, options, programs);
    EXPECT_TRUE(programs.Starts.empty());
}

} // namespace
} // namespace tarnwick
