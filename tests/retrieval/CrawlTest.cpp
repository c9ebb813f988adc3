// The run of one link against loopback servers, without the main window: the crawl, the alias
// map, the log page and the rewritten pages.

#include "cache/CacheMaintenance.h"
#include "cache/TypedFiles.h"
#include "pages/LinkRewriting.h"
#include "support/Files.h"
#include "support/Text.h"
#include "testsupport/Await.h"
#include "testsupport/RunSetup.h"
#include "testsupport/ScriptedServer.h"

#include <QTimer>
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::ServerStep;

// Each test gets RunSetup's folder, run state, options, disk, status display and run control, plus
// a scripted loopback server that records every request line.
class CrawlTest : public ::testing::Test, protected test::RunSetup
{
protected:
    CrawlTest()
        : RunSetup({1000ms, 1000ms})
    { }

    std::string Site(const std::string& path) const { return "http://" + server.HostWithPort() + path; }

    // alias.dat is read as CRLF-ended lines, each of the form "address","file", as the redirect
    // test checks. Text after the last CRLF is not counted.
    std::vector<std::string> AliasLines() const
    {
        std::vector<std::string> lines;
        std::string all = folder.Read("alias.dat");
        std::size_t from = 0;
        for (std::size_t end = all.find("\r\n"); end != std::string::npos; end = all.find("\r\n", from)) {
            lines.push_back(all.substr(from, end - from));
            from = end + 2;
        }
        return lines;
    }

    std::string Cached(const std::string& name) const { return folder.Read("cache/" + name); }

    // Counts exact one-line requests of the form "GET path". An HTTP/1.1 request line ends in "
    // HTTP/1.1" and does not match, which is why HttpCrawlTest uses Requested instead.
    int RequestsFor(const std::string& path) const
    {
        const auto& requests = server.Requests();
        return static_cast<int>(std::count(requests.begin(), requests.end(), "GET " + path));
    }

    test::ScriptedServer server;
};

TEST_F(CrawlTest, DepthZeroFetchesTheStartPageAlone)
{
    // Depth 0, so the link to a.htm is not followed. The link's record still gets a file, a
    // download time and one alias line.
    server.Serve("/index.htm", "<a href=\"a.htm\">a</a>");
    ASSERT_EQ(RunUrl(Site("/index.htm"), 0).Text(), "completed");
    EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /index.htm"});
    const LinkRecord& link = state.Links.At(1);
    EXPECT_FALSE(link.LocalFile.empty());
    EXPECT_GT(link.LastDownload, 0);
    EXPECT_EQ(AliasLines().size(), 1u);
    // LocalNameOf finds the address in the alias map, so it must give the same name the link
    // record holds.
    EXPECT_EQ(LocalNameOf(Site("/index.htm")), link.LocalFile);
}

TEST_F(CrawlTest, DepthOneFetchesWhatPassesTheFiltersAndWalksNothingFurther)
{
    // Of six references, only a.htm and pic.gif are asked for. run.cgi, the mailto:, the address
    // with a query and the bare fragment are all passed over.
    server.Serve("/d/index.htm",
        "<a href=\"a.htm\">A</a><img src=\"pic.gif\"><a href=\"run.cgi\">c</a>"
        "<a href=\"mailto:x@y\">m</a><a href=\"q.htm?x=1\">q</a><a href=\"#top\">t</a>");
    server.Serve("/d/a.htm", "<img src=\"deep.gif\">");
    server.Serve("/d/pic.gif", "GIF89a");
    ASSERT_EQ(RunUrl(Site("/d/index.htm"), 1).Text(), "completed");
    // Without HTTP/1.1, a.htm at the last level is fetched but its deep.gif is not. In
    // HttpCrawlTest, pictures of a last-level page are fetched.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /d/index.htm", "GET /d/a.htm", "GET /d/pic.gif"}));
    EXPECT_EQ(Cached(LocalNameOf(Site("/d/pic.gif"))), "GIF89a");

    // One level deeper, the page a.htm is walked too.
    ASSERT_EQ(RunUrl(Site("/d/index.htm"), 2).Text(), "completed");
    // Counted over both runs: the second run asks for deep.gif once.
    EXPECT_EQ(RequestsFor("/d/deep.gif"), 1);
}

// The status window follows the run: the file it is at, of those found so far, the bytes stored.
TEST_F(CrawlTest, TheRunsProgressIsShownFileByFile)
{
    server.Serve("/index.htm", "<a href=\"a.htm\">a</a><img src=\"b.gif\"><img src=\"b.gif\">");
    server.Serve("/a.htm", std::string(1000, 'a'));
    server.Serve("/b.gif", std::string(500, 'b'));
    // b.gif is referenced twice but counts as one file, which gives three progress entries: index,
    // a.htm and b.gif.
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Text(), "completed");
    ASSERT_EQ(display.Runs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(display.Runs[i].File, i + 1);
        EXPECT_GE(display.Runs[i].Found, i + 1);
    }
    // The first entry comes before anything is stored. The third adds a.htm's 1000 bytes to what
    // the second showed.
    EXPECT_EQ(display.Runs[0].Bytes, 0);
    EXPECT_GT(display.Runs[1].Bytes, 0) << "the start page is stored";
    EXPECT_GE(display.Runs[2].Bytes, display.Runs[1].Bytes + 1000);
}

TEST_F(CrawlTest, EachFileIsFetchedOncePerRun)
{
    // index references itself and a page; both reference the same image.
    server.Serve("/index.htm", "<a href=\"index.htm\">me</a><a href=\"p.htm\">p</a><img src=\"i.gif\">");
    server.Serve("/p.htm", "<img src=\"/i.gif\"><a href=\"index.htm\">back</a>");
    server.Serve("/i.gif", "img");
    // Depth 3 over a cycle (index to itself, index to p.htm and back). Each address is still asked
    // for once, and the map has one line for each of the three files.
    ASSERT_EQ(RunUrl(Site("/index.htm"), 3).Text(), "completed");
    EXPECT_EQ(RequestsFor("/index.htm"), 1);
    EXPECT_EQ(RequestsFor("/p.htm"), 1);
    EXPECT_EQ(RequestsFor("/i.gif"), 1);
    EXPECT_EQ(AliasLines().size(), 3u);
}

TEST_F(CrawlTest, OtherHostsOnlyWhenTheLinkAllowsThem)
{
    test::ScriptedServer other;
    other.Serve("/o.htm", "<img src=\"o.gif\">");
    other.Serve("/o.gif", "other image");
    server.Serve("/index.htm", "<a href=\"http://" + other.HostWithPort() + "/o.htm\">o</a>");

    ASSERT_EQ(RunUrl(Site("/index.htm"), 2, 0).Text(), "completed");
    EXPECT_TRUE(other.Requests().empty());

    ASSERT_EQ(RunUrl(Site("/index.htm"), 2, 1).Text(), "completed");
    EXPECT_EQ(other.Requests(), (std::vector<std::string>{"GET /o.htm", "GET /o.gif"}));
    EXPECT_FALSE(LocalNameOf("http://" + other.HostWithPort() + "/o.gif").empty());
}

TEST_F(CrawlTest, AStalledFileLeavesNothingAndTheCrawlGoesOn)
{
    server.Serve("/index.htm", "<img src=\"slow.gif\"><img src=\"ok.gif\">");
    // slow.gif sends four bytes and then nothing. Its transfer gives up and counts as the one
    // failed file, and ok.gif after it is still fetched.
    server.Script("/slow.gif", {ServerStep::Send("part"), ServerStep::Stall()});
    server.Serve("/ok.gif", "fine");
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Text(), "completed, 1 file failed");
    // The stalled file gets no alias entry, so no name leads to a partial copy.
    EXPECT_EQ(LocalNameOf(Site("/slow.gif")), "");
    EXPECT_EQ(Cached(LocalNameOf(Site("/ok.gif"))), "fine");
    int partial = 0;
    // Scans the whole cache instead, for any .gif holding only the partial "part".
    for (const auto& entry : std::filesystem::directory_iterator(state.Folder.Cache))
        partial += entry.path().extension() == ".gif" && Cached(entry.path().filename().string()) == "part";
    EXPECT_EQ(partial, 0);
}

TEST_F(CrawlTest, CancelStopsTheWholeWalk)
{
    server.Serve("/index.htm", "<a href=\"a.htm\">a</a><img src=\"b.gif\">");
    server.Serve("/a.htm", "<img src=\"slow.gif\"><img src=\"c.gif\">");
    // slow.gif sends one byte, pauses 200 ms and closes. The poll below cancels while the run
    // waits on it.
    server.Script("/slow.gif", {ServerStep::Send("x"), ServerStep::Pause(200), ServerStep::Close()});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The three requests are index, a.htm and slow.gif. Cancelling only while the transfer
        // waits makes the cancel land on slow.gif, not between files.
        if (server.Requests().size() == 3 && transfer.IsWaiting())
            control.Cancel();
    });
    poll.start(5);
    EXPECT_EQ(RunUrl(Site("/index.htm"), 2).Outcome, RunOutcome::Cancelled);
    poll.stop();
    EXPECT_EQ(server.Requests().size(), 3u) << "nothing after the cancelled transfer";
    EXPECT_EQ(state.Links.At(1).LastAttempt.Outcome, "cancelled");
    // The run still wrote its log and closed the status window.
    EXPECT_TRUE(FileExists(state.Folder.Cache + "tarnwick.htm"));
    EXPECT_FALSE(display.Visible);
    // Most references of what it stored still point to the web: the link is not downloaded, and the
    // log page says what happened.
    EXPECT_EQ(state.Links.At(1).LastDownload, 0.0);
    // No earlier whole copy exists here, so the link keeps no file.
    // ACancelledRunKeepsTheLastWholeCopy covers the case where one exists.
    EXPECT_EQ(state.Links.At(1).LocalFile, "");
    const std::string log = folder.Read("cache/tarnwick.htm");
    EXPECT_NE(log.find("Was not yet been downloaded"), std::string::npos) << log;
    EXPECT_NE(log.find(", was cancelled.\r\n"), std::string::npos) << log;
}

// A file of the alias map that this run did not store is an older run's and is fetched again, even
// when its time reads later than the run's start: local time runs back an hour in the autumn, and
// clocks are set back.
TEST_F(CrawlTest, AnOlderRunsFileIsFetchedAgainWhateverItsTime)
{
    server.Serve("/a.htm", "new");
    // A stored file under a name an older run could have given it, with its time set an hour after
    // now.
    const std::string old = folder.Write("cache/oldoldol.htm", "old");
    const std::time_t later = std::time(nullptr) + 3600;
    const timespec times[2] = {{later, 0}, {later, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    tarnwick::Run run(state.Folder, 0, true); // a map that could not be emptied at the start
    // The entry ties the address to the old name before the crawl, as a previous run's entry
    // would.
    ASSERT_EQ(run.Aliases.Add(Site("/a.htm"), "oldoldol.htm"), AliasAdd::Added);

    // The crawl is driven through CrawlJob alone, so nothing empties the map the run was given.
    Crawler crawler(transports, options, disk);
    CrawlJob job(crawler, run);
    const FetchResult fetched
        = test::Await<FetchResult>([&](CrawlJob::Done done) { job.Start(Site("/a.htm"), std::move(done)); });
    EXPECT_EQ(fetched.Outcome, FetchOutcome::Fetched) << fetched.Reason();
    // The file is fetched again despite its later time, and written over under the name it already
    // had.
    EXPECT_EQ(fetched.LocalFile, "oldoldol.htm") << "under its old name";
    EXPECT_EQ(Cached("oldoldol.htm"), "new");
    EXPECT_EQ(RequestsFor("/a.htm"), 1);
}

// A log page that cannot be written does not pass for a good run: the files are stored, and the run
// says what went wrong after them.
TEST_F(CrawlTest, ALogPageThatCannotBeWrittenIsTold)
{
    server.Serve("/index.htm", "<p>page</p>");
    // A non-empty directory stands where the log page goes, so writing the log page has to fail.
    std::filesystem::create_directories(state.Folder.Cache + "tarnwick.htm/in-the-way");
    const RunResult result = RunUrl(Site("/index.htm"), 0);
    // The outcome stays Completed, while AllWell is false and the text names the log failure.
    EXPECT_EQ(result.Outcome, RunOutcome::Completed);
    EXPECT_FALSE(result.AllWell());
    EXPECT_TRUE(result.Text().starts_with("completed; the log page was not written: ")) << result.Text();
    EXPECT_EQ(state.Links.At(1).LastAttempt.Outcome, result.Text());
    EXPECT_NE(state.Links.At(1).LocalFile, "") << "the page itself is stored";
}

// A cancelled run after a whole one keeps the whole copy, its time and the link's schedule.
TEST_F(CrawlTest, ACancelledRunKeepsTheLastWholeCopy)
{
    server.Serve("/index.htm", "<img src=\"a.gif\">");
    server.Serve("/a.gif", "GIF89a");
    // A first run stores the whole page and picture. Its record is copied below to compare against
    // after the cancelled run.
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Outcome, RunOutcome::Completed);
    LinkRecord& link = state.Links.At(1);
    link.Frequency = 1; // daily
    const LinkRecord whole = link;
    ASSERT_FALSE(whole.LocalFile.empty());

    // Rescripted for the second run. The four requests are index and a.gif from the first run,
    // then index and a.gif from the second, so the cancel lands on the second a.gif.
    server.Script("/a.gif", {ServerStep::Send("x"), ServerStep::Pause(200), ServerStep::Close()});
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (transfer.IsWaiting() && server.Requests().size() == 4)
            control.Cancel();
    });
    poll.start(5);
    state.Session.RunInProgress = true;
    EXPECT_EQ(test::RunLinkNow(control, 1).Outcome, RunOutcome::Cancelled);
    state.Session.RunInProgress = false;
    poll.stop();
    // File, last download and next download all stay as the whole run left them. Only the attempt
    // says cancelled.
    EXPECT_EQ(link.LocalFile, whole.LocalFile);
    EXPECT_EQ(link.LastDownload, whole.LastDownload);
    EXPECT_EQ(link.NextDownload, whole.NextDownload);
    EXPECT_EQ(link.LastAttempt.Outcome, "cancelled");
    EXPECT_TRUE(FileExists(state.Folder.Cache + whole.LocalFile));
    const std::string log = folder.Read("cache/tarnwick.htm");
    // The log still points at the copy that was kept.
    EXPECT_NE(log.find("and stored in <a href=\"" + whole.LocalFile + "\">"), std::string::npos) << log;
    EXPECT_NE(log.find(", was cancelled.\r\n"), std::string::npos) << log;
}

// A disk that fills up stops the run before the next file and the walk before the next link: what
// was fetched is kept, rewritten and logged, and the link says why it stopped.
TEST_F(CrawlTest, ANearlyFullDiskStopsTheRunAndTheWalk)
{
    // Two due links at depth 1, which the schedule tick below runs in order.
    server.Serve("/index.htm", "<a href=\"a.htm\">a</a><img src=\"b.gif\"><img src=\"c.gif\">");
    server.Serve("/a.htm", "<p>a</p>");
    server.Serve("/next.htm", "next");
    for (const char* path : {"/index.htm", "/next.htm"}) {
        LinkRecord link;
        link.URL = Site(path);
        link.Depth = 1;
        link.NextDownload = 1; // long due
        state.Links.Append(link, list);
    }
    // The disk counts as full after two stored files. Index and a.htm come in, then the run stops
    // before b.gif and the walk stops before the second link.
    disk.FilesBeforeFull = 2;
    test::ScheduleTickNow(control);

    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /index.htm", "GET /a.htm"}));
    // This text comes from the disk set up here. The check is that it is recorded word for word as
    // the link's outcome.
    const std::string reason
        = "stopped: only 50 MB are free on the disk of " + state.Folder.Cache + ", less than the 100 MB a run needs";
    EXPECT_EQ(state.Links.At(1).LastAttempt.Outcome, reason);
    EXPECT_EQ(state.Links.At(2).LastAttempt.When, 0.0) << "the walk stopped too";
    EXPECT_TRUE(FileExists(state.Folder.Cache + "tarnwick.htm"));
    const std::string page = Cached(LocalNameOf(Site("/index.htm")));
    // The stored index points at a.htm's local address even though the run stopped, because pages
    // are rewritten with whatever was fetched.
    EXPECT_NE(page.find(LocalAddress(state.Folder.Cache, LocalNameOf(Site("/a.htm")))), std::string::npos) << page;
    // Two lines: index and a.htm.
    EXPECT_EQ(AliasLines().size(), 2u);
}

TEST_F(CrawlTest, ADiskFullFromTheStartFetchesNothingAndLeavesTheLinkDue)
{
    server.Serve("/index.htm", "index");
    // The disk is full before the first file: no request at all, the outcome is Stopped, and there
    // is no download time.
    disk.FilesBeforeFull = 0;
    const RunResult result = RunUrl(Site("/index.htm"), 1);
    EXPECT_EQ(result.Outcome, RunOutcome::Stopped);
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(state.Links.At(1).LastDownload, 0.0);
    EXPECT_TRUE(StartsWith(result.Text(), "stopped: only 50 MB are free")) << result.Text();
}

// A dead file referenced from every page costs one wait in a run, not one per page; a page reached
// again with no more levels left is not walked again.
TEST_F(CrawlTest, AFailedFileIsAskedForOnceAndAPageIsWalkedOncePerDepth)
{
    server.Serve("/index.htm", "<a href=\"a.htm\">a</a><a href=\"b.htm\">b</a><img src=\"dead.gif\">");
    server.Serve("/a.htm", "<img src=\"dead.gif\"><a href=\"b.htm\">b</a><a href=\"index.htm\">i</a>");
    server.Serve("/b.htm", "<img src=\"dead.gif\"><a href=\"a.htm\">a</a><img src=\"pic.gif\">");
    server.Serve("/pic.gif", "GIF89a");
    // dead.gif never answers. Its first reference costs the wait, and its later references from
    // a.htm and b.htm are not asked for again.
    server.Script("/dead.gif", {ServerStep::Stall()});
    // Depth 4 over index, a.htm and b.htm, which all refer to each other.
    ASSERT_EQ(RunUrl(Site("/index.htm"), 4).Text(), "completed, 1 file failed");
    EXPECT_EQ(RequestsFor("/dead.gif"), 1);
    // The whole order is checked: five requests, each address once.
    EXPECT_EQ(server.Requests(),
        (std::vector<std::string>{"GET /index.htm", "GET /a.htm", "GET /dead.gif", "GET /b.htm", "GET /pic.gif"}));
}

TEST_F(CrawlTest, GarbageAndHugePagesAreWalkedSafely)
{
    std::string garbage;
    // 300,000 bytes that run through every byte value, leaving tags open among them. The appended
    // ">" closes one, and the image after it must still be found.
    for (int i = 0; i < 300000; ++i)
        garbage += static_cast<char>((i * 7919L) % 256);
    garbage += ">\n<img src=\"g.gif\">"; // closes whatever tag the garbage left open
    server.Serve("/garbage.htm", garbage);
    std::string huge(10 * 1024 * 1024, 'x');
    // The 20 bytes replaced are the 17 of the img tag and three blanks, so the page stays 10 MiB
    // with the tag at its middle.
    huge.replace(5 * 1024 * 1024, 20, "<img src=\"h.gif\">   ");
    server.Serve("/huge.htm", huge);
    server.Serve("/index.htm", "<a href=\"garbage.htm\">g</a><a href=\"huge.htm\">h</a><a href=\"index.htm\">me</a>");
    ASSERT_EQ(RunUrl(Site("/index.htm"), 2).Text(), "completed");
    EXPECT_EQ(RequestsFor("/g.gif"), 1);
    EXPECT_EQ(RequestsFor("/h.gif"), 1);
    const std::string stored = Cached(LocalNameOf(Site("/huge.htm")));
    // The stored copy starts with a base element, which together with the rewritten address of
    // h.gif makes it larger than the page served.
    EXPECT_EQ(stored.find("<base href="), 0u);
    EXPECT_NE(stored.find(LocalAddress(state.Folder.Cache, LocalNameOf(Site("/h.gif")))), std::string::npos);
    EXPECT_GT(stored.size(), huge.size());
}

TEST_F(CrawlTest, ACancelOfAnEarlierRunDoesNotStopTheScheduledWalk)
{
    // slow.htm sends one byte and then holds the connection for 2 s, long enough for the cancel
    // below.
    server.Script("/slow.htm", {ServerStep::Send("x"), ServerStep::Pause(2000), ServerStep::Close()});
    server.Serve("/b.htm", "b");
    for (const std::string& path : {std::string("/slow.htm"), std::string("/a.cgi"), std::string("/b.htm")}) {
        LinkRecord link;
        link.URL = Site(path);
        link.NextDownload = path == "/slow.htm" ? 0 : 1; // the others long due
        state.Links.Append(link, list);
    }
    // A manual run of the first link, which the user cancels once the server has its request (the
    // server reads it on its own time: under a sanitizer, later than the transfer starts waiting).
    list.SetSelected(0, true);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (transfer.IsWaiting() && !server.Requests().empty())
            control.Cancel();
    });
    poll.start(5);
    // Runs the selected row, the first link, and returns once that run is cancelled.
    test::DownloadNowNow(control, list);
    poll.stop();
    ASSERT_EQ(state.Links.At(1).LastAttempt.Outcome, "cancelled");

    test::ScheduleTickNow(control); // the second link fetches nothing (its type is not wanted), the third runs
    // The tick does not ask for slow.htm again, never asks for a.cgi, and asks for b.htm.
    EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /slow.htm", "GET /b.htm"}));
    EXPECT_EQ(state.Links.At(2).LastAttempt.Outcome, "failed: its file type is not among the valid extensions");
    EXPECT_GT(state.Links.At(3).LastDownload, 0);
}

TEST_F(CrawlTest, AnUnreachableStartPageLeavesTheLinkDue)
{
    std::string peer;
    {
        // A server made and destroyed at once leaves an address on which nothing listens, so the
        // connection is refused.
        test::ScriptedServer gone;
        peer = gone.HostWithPort();
    }
    LinkRecord link;
    link.URL = "http://" + peer + "/index.htm";
    // A due time set so the checks can see it unchanged after the failure.
    link.NextDownload = 1234;
    state.Links.Append(link, list);
    const RunResult result = test::RunLinkNow(control, 1);
    // Failed, not Stopped. The message notes that such a link does not stop a walk of several
    // links.
    EXPECT_EQ(result.Outcome, RunOutcome::Failed) << "a failed link does not stop the walk";
    EXPECT_EQ(result.StartPage.Attempt.Outcome, TransferOutcome::Refused);
    EXPECT_EQ(result.Text(), "failed: connection refused by " + peer);
    EXPECT_EQ(state.Links.At(1).LastAttempt.Outcome, result.Text());
    EXPECT_EQ(state.Links.At(1).LocalFile, "");
    EXPECT_EQ(state.Links.At(1).NextDownload, 1234);
    EXPECT_EQ(state.Links.At(1).LastDownload, 0);
}

// A server that answers the one-line request as an HTTP server does (a status line, headers) does
// not speak it: its files come through HTTP/1.1, and the run says so. A plain answer is stored as it
// comes.
TEST_F(CrawlTest, AnHttpAnswerToTheOneLineRequestIsFetchedAgainWithHttp11)
{
    // HttpScript answers with a status line and headers, even to the one-line request.
    server.Script("/index.htm",
        test::HttpScript("200 OK", {"Content-Type: text/html"}, "<img src=\"a.gif\"><a href=\"b.htm\">b</a>"));
    server.Script("/a.gif", test::HttpScript("200 OK", {"Content-Type: image/gif"}, "GIF89a"));
    server.Script("/b.htm", test::HttpScript("400 Bad Request", {"Content-Type: text/html"}, "<h1>Bad</h1>"));
    const RunResult result = RunUrl(Site("/index.htm"), 1);
    ASSERT_EQ(result.Outcome, RunOutcome::Completed) << result.Text();
    // The one failed file is b.htm, with its 400 answer. The rest of the text says the run
    // switched to HTTP/1.1.
    EXPECT_EQ(result.Text(),
        "completed, 1 file failed, fetched with HTTP/1.1: the server does not answer the one-line request");
    EXPECT_EQ(state.Links.At(1).LastAttempt.Outcome, result.Text());
    // Only the start page was asked the one-line way, and it was asked again with HTTP/1.1.
    EXPECT_EQ(server.Requests(),
        (std::vector<std::string>{
            "GET /index.htm", "GET /index.htm HTTP/1.1", "GET /a.gif HTTP/1.1", "GET /b.htm HTTP/1.1"}))
        << "asked once the one-line way, then through HTTP/1.1 for the rest of the run";
    // The headers are gone from the stored page. a.gif points at its bare name, while b.htm, which
    // was not stored, keeps its absolute web address.
    EXPECT_EQ(Cached(state.Links.At(1).LocalFile),
        "<img src=\"" + LocalNameOf(Site("/a.gif")) + "\"><a href=\"" + Site("/b.htm") + "\">b</a>")
        << "the page without the answer's headers";
    EXPECT_EQ(Cached(LocalNameOf(Site("/a.gif"))), "GIF89a");
    EXPECT_EQ(LocalNameOf(Site("/b.htm")), "") << "an error answer is no page";
    ASSERT_FALSE(display.Runs.empty());
    // Three files: index, a.gif and b.htm, though index was requested twice.
    EXPECT_EQ(display.Runs.back().File, 3) << "the start page counts once in the run's progress";
    EXPECT_EQ(folder.Read("cache/tarnwick.htm").find("The last attempt"), std::string::npos);

    // This body starts with "HTTP/1.1" but has no status line, so it is a plain answer. It is
    // stored as it came, after whatever the run puts first, which is why only the end is checked.
    server.Serve("/plain.htm", "HTTP/1.1 is what this page is about");
    ASSERT_EQ(RunUrl(Site("/plain.htm"), 0).Text(), "completed");
    EXPECT_TRUE(EndsWith(Cached(state.Links.At(2).LocalFile), "\r\nHTTP/1.1 is what this page is about"));
}

TEST_F(CrawlTest, StoredPagesPointAtTheirLocalCopies)
{
    server.Serve("/d/index.htm",
        "<html>\r\n<p>see a.htm here</p><a title=\"x\" href=\"a.htm#sec\">A</a>\r\n"
        "<img src=\"../pic.gif\"><a href=\"http://elsewhere.invalid/x.htm\">e</a>");
    server.Serve("/d/a.htm", "<p>a</p>");
    server.Serve("/pic.gif", "GIF");
    ASSERT_EQ(RunUrl(Site("/d/index.htm"), 1).Text(), "completed");
    const std::string page = Cached(state.Links.At(1).LocalFile);
    const std::string a = LocalAddress(state.Folder.Cache, LocalNameOf(Site("/d/a.htm")));
    const std::string pic = LocalAddress(state.Folder.Cache, LocalNameOf(Site("/pic.gif")));
    // In a one-line run the page gains a base element with its own address and a CRLF. a.htm#sec
    // and ../pic.gif point at local addresses, with the fragment kept, while the plain text
    // "a.htm" and the link to another host stay as they were.
    EXPECT_EQ(page,
        "<base href=\"" + Site("/d/index.htm") + "\">\r\n<html>\r\n<p>see a.htm here</p><a title=\"x\" href=\"" + a
            + "#sec\">A</a>\r\n<img src=\"" + pic + "\"><a href=\"http://elsewhere.invalid/x.htm\">e</a>");
}

// With "Fetch with HTTP/1.1": answers carry a status and a type, and redirects are followed.
class HttpCrawlTest : public CrawlTest
{
protected:
    HttpCrawlTest()
    {
        // These wanted extensions name no style sheet, script, font or PNG, and later tests rely
        // on that.
        options.Set(Option::ValidExtensions, "txt gif bmp jpg jpeg htm html ");
        options.Set(Option::Http11, "1");
    }
    void Answer(const std::string& path, const std::string& type, const std::string& body)
    {
        // A 200 answer with the given Content-Type.
        server.Script(path, test::HttpScript("200 OK", {"Content-Type: " + type}, body));
    }
    std::vector<std::string> Requested() const
    {
        std::vector<std::string> paths;
        for (const std::string& line : server.Requests())
            paths.push_back(line.substr(4, line.size() - 4 - 9)); // "GET " path " HTTP/1.1"
        return paths;
    }
};

// A file that fails does not pass as a run that went well: the run says how many failed, its error
// report lists each with the page that referred to it and why, and counts what the walk passed over;
// the log page leads to the report, and the changes page lists a file the run before had stored.
TEST_F(HttpCrawlTest, FilesThatFailAreToldAndReported)
{
    // The history is open, so each run gets an error report and a changes page that can be read
    // back.
    ASSERT_TRUE(state.History.Open(HistoryPath(state.Folder)).Usable());
    Answer("/index.htm", "text/html",
        "<a href=\"sub.htm\">s</a><img src=\"reset.gif\"><img src=\"short.gif\"><a href=\"a.zip\">z</a>"
        "<a href=\"http://elsewhere.invalid/x.htm\">x</a>");
    Answer("/sub.htm", "text/html", "<a href=\"deeper.htm\">d</a><a href=\"#top\">t</a><img src=\"reset.gif\">");
    Answer("/reset.gif", "image/gif", "GIF89a");
    Answer("/short.gif", "image/gif", "GIF89a");
    Answer("/a.zip", "application/zip", "PK");
    // A good run still has an error report: no file failed, and deeper.htm is counted as beyond
    // the depth.
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Text(), "completed");
    // RunsOf(id, 1) gives the run just done, read here for the name of its report.
    const std::string passedOver = Cached(state.History.RunsOf(state.Links.At(1).Id, 1).at(0).ErrorsFile);
    EXPECT_NE(passedOver.find(": no file failed.</p>"), std::string::npos) << passedOver;
    EXPECT_NE(passedOver.find("<li>1 address beyond the link's depth</li>"), std::string::npos) << passedOver;

    // For the second run, sub.htm now answers 404. reset.gif promises 100 bytes, sends 3 and
    // resets; short.gif promises 100, sends 6 and closes. That makes three failures.
    server.Script("/sub.htm", test::HttpScript("404 Not Found", {"Content-Type: text/html"}, "<h1>Not Found</h1>"));
    server.Script(
        "/reset.gif", {ServerStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nGIF"), ServerStep::Reset()});
    server.Script("/short.gif",
        {ServerStep::Send("HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 100\r\n\r\nGIF89a"),
            ServerStep::Close()});
    const RunResult result = RunUrl(Site("/index.htm"), 1);
    EXPECT_EQ(result.Text(), "completed, 3 files failed");
    EXPECT_FALSE(result.AllWell());
    EXPECT_EQ(state.Links.At(1).LastAttempt.Outcome, "completed, 3 files failed");

    const RunRecord run = state.History.RunsOf(state.Links.At(1).Id, 1).at(0);
    EXPECT_EQ(run.FilesFailed, 3);
    const std::string report = Cached(run.ErrorsFile);
    const std::string start = Site("/index.htm");
    // Each failed address gets a row with its referring page, the start page, and for the 404 also
    // the status.
    for (const std::string& row :
        {Site("/sub.htm") + "</a></td><td><a href=\"" + start + "\">" + start + "</a></td><td>404 Not Found</td>",
            Site("/reset.gif") + "</a></td><td><a href=\"" + start + "\">",
            Site("/short.gif") + "</a></td><td><a href=\"" + start + "\">"})
        EXPECT_NE(report.find(row), std::string::npos) << row << "\n" << report;
    // a.zip has no wanted extension, and the link to another host may not be fetched. Each is
    // counted once.
    EXPECT_NE(report.find("<li>1 address of a type not among the valid extensions</li>"), std::string::npos) << report;
    EXPECT_NE(report.find("<li>1 address on other hosts, which the link may not fetch from</li>"), std::string::npos);
    EXPECT_NE(report.find("<p>The run of "), std::string::npos);

    const std::string log = Cached("tarnwick.htm");
    EXPECT_NE(log.find("<a href=\"" + run.ErrorsFile + "\">3 files failed</a>."), std::string::npos) << log;
    ASSERT_FALSE(run.ChangesFile.empty());
    const std::string changes = Cached(run.ChangesFile);
    // sub.htm was stored by the first run and failed this time, so it is listed as not fetched,
    // not as gone.
    EXPECT_NE(changes.find("<h2>Not fetched this time</h2>\r\n<ul>\r\n<li>" + Site("/sub.htm")), std::string::npos)
        << changes;
    EXPECT_EQ(changes.find("no longer there"), std::string::npos) << "a file that failed is not gone";
}

TEST_F(HttpCrawlTest, TypesNameTheFilesAndRedirectedFilesAreStoredOnceUnderBothAddresses)
{
    Answer("/index.htm", "text/html",
        "<a href=\"old.htm\">o</a><img src=\"logo\"><a href=\"gone.htm\">g</a><a href=\"get.php\">z</a>"
        "<a href=\"notes.txt\">n</a><a href=\"new/page.php\">again</a>");
    // old.htm redirects to /new/page.php, which index also links to directly. sub.gif on that page
    // resolves against /new/.
    server.Script("/old.htm", test::HttpScript("301 Moved Permanently", {"Location: /new/page.php"}, "moved"));
    Answer("/new/page.php", "text/html", "<img src=\"sub.gif\">");
    Answer("/new/sub.gif", "image/gif", "GIF89a-sub");
    Answer("/logo", "image/gif", "GIF89a-logo");
    server.Script("/gone.htm", test::HttpScript("404 Not Found", {"Content-Type: text/html"}, "<h1>Not Found</h1>"));
    Answer("/get.php", "application/zip", "PK");
    Answer("/notes.txt", "text/html", "<img src=\"logo\">");

    // Depth 2. Only gone.htm's 404 counts as failed; get.php's zip is refused without counting as
    // a failure.
    ASSERT_EQ(RunUrl(Site("/index.htm"), 2).Text(), "completed, 1 file failed");
    EXPECT_EQ(Requested(),
        (std::vector<std::string>{
            "/index.htm", "/old.htm", "/new/page.php", "/new/sub.gif", "/logo", "/gone.htm", "/get.php", "/notes.txt"}))
        << "each file once, the redirected page's reference resolved where it really is";

    const std::string page = LocalNameOf(Site("/new/page.php"));
    EXPECT_TRUE(EndsWith(page, ".htm")) << page;
    EXPECT_EQ(LocalNameOf(Site("/old.htm")), page);
    const std::vector<std::string> lines = AliasLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], "\"" + Site("/new/page.php") + "\",\"" + page + "\"") << "the final address first";
    EXPECT_EQ(lines[2], "\"" + Site("/old.htm") + "\",\"" + page + "\"");
    // logo has no extension in its address, so its image/gif type names it .gif.
    EXPECT_TRUE(EndsWith(LocalNameOf(Site("/logo")), ".gif"));
    EXPECT_EQ(Cached(LocalNameOf(Site("/logo"))), "GIF89a-logo");
    EXPECT_EQ(LocalNameOf(Site("/gone.htm")), "") << "an error page is not stored";
    EXPECT_EQ(LocalNameOf(Site("/get.php")), "") << "a type that is not wanted is not stored";
    EXPECT_TRUE(EndsWith(LocalNameOf(Site("/notes.txt")), ".htm")) << "an HTML answer is a page";

    // The redirected page is rewritten once, and points at the bare names of the stored files.
    EXPECT_EQ(Cached(page), "<img src=\"" + LocalNameOf(Site("/new/sub.gif")) + "\">");
    // Counts the cache entries, leaving out names that start with '.'.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state.Folder.Cache))
        files += entry.path().filename().string().front() != '.';
    EXPECT_EQ(files, 6u) << "five files and the log page: nothing of the failures";
}

// What is not wanted is decided before the file is asked for: by the address where it tells (a
// .json, a .pdf), else by the answer's type at its headers; never once the body has come.
TEST_F(HttpCrawlTest, WhatIsNotWantedIsNotAskedFor)
{
    // Three references are refused by their address alone. page.php?id=1 and v1.2 say nothing by
    // address and are fetched. list is asked for and refused at its JSON headers. data.json
    // appears twice.
    Answer("/index.htm", "text/html",
        "<a href=\"data.json\">d</a><a href=\"report.pdf\">r</a><a href=\"feed.xml\">f</a>"
        "<a href=\"page.php?id=1\">p</a><a href=\"v1.2\">v</a><a href=\"list\">l</a><a href=\"data.json\">again</a>");
    Answer("/data.json", "application/json", "{}");
    Answer("/report.pdf", "application/pdf", "%PDF");
    Answer("/feed.xml", "application/rss+xml", "<rss/>");
    Answer("/page.php?id=1", "text/html", "<p>php</p>");
    Answer("/v1.2", "text/html", "<p>version</p>");
    // A 100,000-byte body behind headers that already refuse it.
    Answer("/list", "application/json", std::string(100'000, ' ') + "[]");
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Text(), "completed");
    EXPECT_EQ(Requested(), (std::vector<std::string>{"/index.htm", "/page.php?id=1", "/v1.2", "/list"}))
        << "the address of a .json, a .pdf or a .xml says enough";
    EXPECT_NE(LocalNameOf(Site("/page.php?id=1")), "");
    EXPECT_NE(LocalNameOf(Site("/v1.2")), "");
    EXPECT_EQ(LocalNameOf(Site("/list")), "") << "refused at its headers";
    const std::string page = Cached(state.Links.At(1).LocalFile);
    // The refused data.json keeps its absolute address in the stored page.
    EXPECT_NE(page.find("href=\"" + Site("/data.json") + "\""), std::string::npos) << "left on the web: " << page;
}

TEST_F(HttpCrawlTest, AnAnswerWithoutATypeIsNamedByItsAddressOrElseItsContent)
{
    Answer("/index.htm", "text/html",
        "<img src=\"raw\"><a href=\"bare\">b</a><img src=\"pic.gif\"><a href=\"blob\">x</a>");
    // None of these answers has a Content-Type. raw begins with the GIF signature, bare with HTML,
    // pic.gif has a .gif address but text content, and blob is six binary bytes.
    server.Script("/raw", test::HttpScript("200 OK", {}, "GIF89a\x01\x00\x01\x00\x80\x00\x00"));
    server.Script("/bare", test::HttpScript("200 OK", {}, "<html><body>no type</body></html>"));
    server.Script("/pic.gif", test::HttpScript("200 OK", {}, "not really a picture"));
    server.Script("/blob", test::HttpScript("200 OK", {}, std::string("\x00\x01\x02\x03\xfe\xff", 6)));
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Text(), "completed");
    EXPECT_TRUE(EndsWith(LocalNameOf(Site("/raw")), ".gif")) << LocalNameOf(Site("/raw"));
    EXPECT_TRUE(EndsWith(LocalNameOf(Site("/bare")), ".htm")) << LocalNameOf(Site("/bare"));
    EXPECT_TRUE(EndsWith(LocalNameOf(Site("/pic.gif")), ".gif")) << "its address names it";
    EXPECT_EQ(LocalNameOf(Site("/blob")), "") << "binary of no wanted kind";
}

// A page of today: requisites at every level, hyperlinks to the depth, everything rewritten to the
// bare names of the stored files or to absolute web addresses, and not a byte more.
TEST_F(HttpCrawlTest, PagesAreStoredWithEverythingTheyNeedAndPointAtTheirCopies)
{
    // The page holds a single-quoted attribute, a tag split over lines, a srcset with two
    // pictures, an &amp; in a query, fragments and a mailto.
    const std::string index
        = "<!DOCTYPE html>\n<html><head><link rel=stylesheet href='s.css'>"
          "<script src=\"app.js\"></script></head>\n"
          "<body><a href=\"#top\">top</a> <a href=\"next.html#part\">next</a>\n"
          "<img\n  src=\"a.png\" srcset=\"a.png 1x, a2.png 2x\"><a href=\"q.html?x=1&amp;y=2\">q</a>"
          "<a href=\"mailto:x@y.example\">m</a></body></html>\n";
    Answer("/index.html", "text/html", index);
    Answer("/s.css", "text/css", "@import url(base.css);\nbody{background:url(\"bg.png\")}");
    Answer("/base.css", "text/css", "@import 's.css'; @font-face{src:url(f.woff2)}");
    Answer("/app.js", "application/javascript", "var x;");
    Answer("/a.png", "image/png", "PNG-a");
    Answer("/a2.png", "image/png", "PNG-a2");
    Answer("/bg.png", "image/png", "PNG-bg");
    Answer("/f.woff2", "font/woff2", "WOFF");
    Answer("/next.html", "text/html", "<img src=\"n.png\"><a href=\"deep.html\">deep</a>");
    Answer("/n.png", "image/png", "PNG-n");
    // The &amp; is decoded, so the request is for x=1&y=2.
    Answer("/q.html?x=1&y=2", "text/html", "<p>query</p>");

    ASSERT_EQ(RunUrl(Site("/index.html"), 1).Text(), "completed");
    std::vector<std::string> requested = Requested();
    // Sorted, since only the set of requests is checked.
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested,
        (std::vector<std::string>{"/a.png", "/a2.png", "/app.js", "/base.css", "/bg.png", "/f.woff2", "/index.html",
            "/n.png", "/next.html", "/q.html?x=1&y=2", "/s.css"}))
        << "the requisites of the last level's page too, and not the page beyond the depth";

    const auto name = [this](const std::string& path) { return LocalNameOf(Site(path)); };
    // Bare names throughout, srcset rewritten entry by entry, fragments kept, #top and the mailto
    // untouched, and no base element added as in a one-line run.
    EXPECT_EQ(Cached(state.Links.At(1).LocalFile),
        "<!DOCTYPE html>\n<html><head><link rel=stylesheet href='" + name("/s.css") + "'><script src=\""
            + name("/app.js") + "\"></script></head>\n<body><a href=\"#top\">top</a> <a href=\"" + name("/next.html")
            + "#part\">next</a>\n<img\n  src=\"" + name("/a.png") + "\" srcset=\"" + name("/a.png") + " 1x, "
            + name("/a2.png") + " 2x\"><a href=\"" + name("/q.html?x=1&y=2") + "\">q</a>"
            + "<a href=\"mailto:x@y.example\">m</a></body></html>\n");
    // url(...), url("...") and @import '...' are all rewritten. base.css imports s.css back, and
    // s.css is still fetched once.
    EXPECT_EQ(Cached(name("/s.css")),
        "@import url(" + name("/base.css") + ");\nbody{background:url(\"" + name("/bg.png") + "\")}");
    EXPECT_EQ(
        Cached(name("/base.css")), "@import '" + name("/s.css") + "'; @font-face{src:url(" + name("/f.woff2") + ")}");
    // deep.html is beyond the depth, while n.png on the same page is a requisite and is fetched.
    EXPECT_EQ(Cached(name("/next.html")),
        "<img src=\"" + name("/n.png") + "\"><a href=\"" + Site("/deep.html") + "\">deep</a>")
        << "beyond the depth: the absolute web address";
    // No stored name carries a '?', the name of the query address included.
    for (const std::string path : {"/s.css", "/base.css", "/a.png", "/f.woff2", "/app.js", "/q.html?x=1&y=2"})
        EXPECT_EQ(name(path).find('?'), std::string::npos) << path;
}

// The purge at the next starts judges the files by the valid extensions, which name no style sheet,
// script, font or PNG picture: what the stored pages need stays all the same, for as long as its
// age allows, while a file of such a kind that no run stored that way still goes.
TEST_F(HttpCrawlTest, ThePurgeKeepsWhatThePagesNeedWhateverItsExtension)
{
    Answer("/index.html", "text/html",
        "<link rel=stylesheet href=s.css><script src=app.js></script><img src=a.png><a href=next.html>n</a>"
        "<a href=notes.txt>t</a>");
    Answer("/s.css", "text/css", "@font-face{src:url(f.woff2)}");
    Answer("/app.js", "application/javascript", "var x;");
    Answer("/a.png", "image/png", "PNG-a");
    Answer("/f.woff2", "font/woff2", "WOFF");
    Answer("/next.html", "text/html", "<img src=n.svg>");
    Answer("/n.svg", "image/svg+xml", "<svg/>");
    Answer("/notes.txt", "text/plain", "notes");
    ASSERT_EQ(RunUrl(Site("/index.html"), 1).Text(), "completed");
    // A .css file that the alias map does not name, written after the run.
    folder.Write("cache/stray.css", "no run stored this");

    std::vector<std::string> stored;
    ForEachAliasEntry(folder.Read("alias.dat"), [&](const AliasEntry& entry) { stored.push_back(entry.FileName); });
    // Eight entries: index, s.css, app.js, a.png, f.woff2, next.html, n.svg and notes.txt.
    ASSERT_EQ(stored.size(), 8u);
    // Two purges, as two program starts would run them.
    for (int start = 0; start < 2; ++start)
        (void)ExpireCache(state, options, display, clock);
    for (const std::string& name : stored)
        EXPECT_TRUE(FileExists(state.Folder.Cache + name)) << name << " is gone";
    EXPECT_FALSE(FileExists(state.Folder.Cache + "stray.css")) << "its extension is not valid";

    // Age still counts for them once no link opens them: a purge that keeps nothing older than now
    // leaves none, and forgets them.
    state.Links.Remove(1, list);
    options.Set(Option::CacheDays, "-1");
    (void)ExpireCache(state, options, display, clock);
    for (const std::string& name : stored)
        EXPECT_FALSE(FileExists(state.Folder.Cache + name)) << name << " outlived its age";
    // The record at TypedFilesPath names the kept files; with none left, it is removed.
    EXPECT_FALSE(FileExists(TypedFilesPath(state.Folder))) << "the record names no file any more";
}

TEST_F(HttpCrawlTest, ABaseElementResolvesTheReferencesAndLosesItsAddressOffline)
{
    // The base element's /assets/ resolves both i.png and p.html. At depth 0, p.html stays on the
    // web at /assets/p.html.
    Answer("/d/index.html", "text/html",
        "<head><base href=\"/assets/\"></head><img src=\"i.png\"><a href=\"#top\">t</a><a href=\"p.html\">p</a>");
    Answer("/assets/i.png", "image/png", "PNG");
    ASSERT_EQ(RunUrl(Site("/d/index.html"), 0).Text(), "completed");
    // The base href is emptied in the copy, and no base element with the page's address is added.
    EXPECT_EQ(Cached(state.Links.At(1).LocalFile),
        "<head><base href=\"\"></head><img src=\"" + LocalNameOf(Site("/assets/i.png"))
            + "\"><a href=\"#top\">t</a><a href=\"" + Site("/assets/p.html") + "\">p</a>");
}

// A page of one long table: every cell's background is fetched and points at its copy, however far
// into the page it is.
TEST_F(HttpCrawlTest, EveryCellOfALongTableIsFetchedAndPointsAtItsCopy)
{
    // 200 cells, each with its own background picture, and a new row every ten cells.
    constexpr int Cells = 200;
    const auto cells = [](const auto& background) {
        std::string page = "<html><body><table>\n";
        for (int i = 0; i < Cells; ++i)
            page += (i % 10 == 0 ? "<tr>" : "") + "<td background=\""s + background(i) + "\" align=center>cell "
                + std::to_string(i) + " of a long table, each with its own picture</td>\n";
        return page + "</table></body></html>";
    };
    const auto picture = [](int i) { return "/bg" + std::to_string(i) + ".gif"; };
    // The page refers to each picture by its relative name bgN.gif.
    Answer("/table.html", "text/html", cells([&](int i) { return picture(i).substr(1); }));
    for (int i = 0; i < Cells; ++i)
        Answer(picture(i), "image/gif", "GIF89a");

    ASSERT_EQ(RunUrl(Site("/table.html"), 0).Text(), "completed");
    // The page once, and each of the 200 pictures once.
    EXPECT_EQ(Requested().size(), 1u + Cells);
    const std::string stored = Cached(state.Links.At(1).LocalFile);
    int pointing = 0;
    for (int i = 0; i < Cells; ++i)
        pointing += stored.find("\"" + LocalNameOf(Site(picture(i))) + "\"") != std::string::npos;
    EXPECT_EQ(pointing, Cells) << "cells that point at their copy";
    // The expected page is built by the same function with the stored names, so any other change
    // fails the check. EXPECT_TRUE prints neither page on failure.
    EXPECT_TRUE(stored == cells([&](int i) { return LocalNameOf(Site(picture(i))); })) << "and nothing else changes";
}

TEST_F(HttpCrawlTest, ABinaryPageThatClaimsToBeHtmlIsStoredAndWalkedSafely)
{
    // 300,000 bytes that run through all byte values, served as text/html. The copy must be stored
    // at the same length as the page served.
    std::string binary(300'000, '\0');
    for (std::size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919 + i / 13) % 256);
    Answer("/blob.html", "text/html", binary);
    ASSERT_EQ(RunUrl(Site("/blob.html"), 2).Text(), "completed");
    EXPECT_EQ(Cached(state.Links.At(1).LocalFile).size(), binary.size());
}

TEST_F(HttpCrawlTest, AnErrorAnswerToTheStartPageLeavesTheLinkDue)
{
    // The start page's 404 fails the run. The link keeps its due time and has no file and no
    // download time, and the log never claims a download.
    server.Script("/index.htm", test::HttpScript("404 Not Found", {"Content-Type: text/html"}, "<h1>No</h1>"));
    LinkRecord link;
    link.URL = Site("/index.htm");
    link.NextDownload = 1234;
    state.Links.Append(link, list);
    const RunResult result = test::RunLinkNow(control, 1);
    EXPECT_EQ(result.Text(), "failed: 404 Not Found");
    EXPECT_EQ(state.Links.At(1).LocalFile, "");
    EXPECT_EQ(state.Links.At(1).NextDownload, 1234);
    EXPECT_EQ(state.Links.At(1).LastDownload, 0);
    EXPECT_EQ(folder.Read("cache/tarnwick.htm").find("Was last downloaded"), std::string::npos);
}

TEST_F(HttpCrawlTest, AStartPageMayRedirectToAnotherHostOnlyWhenTheLinkMayLeaveItsHost)
{
    // The same server under the name localhost, which the run takes for a different host than the
    // one in Site's addresses.
    const std::string other = "http://localhost:" + std::to_string(server.Port());
    server.Script("/index.htm", test::HttpScript("302 Found", {"Location: " + other + "/home.htm"}, ""));
    Answer("/home.htm", "text/html", "<img src=\"a.gif\">");
    Answer("/a.gif", "image/gif", "GIF89a");

    // Without the third argument the other host is refused; with 1 it is allowed.
    RunResult result = RunUrl(Site("/index.htm"), 1);
    EXPECT_EQ(result.Text(), "failed: redirected to another host: " + other + "/home.htm");

    result = RunUrl(Site("/index.htm"), 1, 1);
    ASSERT_EQ(result.Text(), "completed");
    EXPECT_EQ(result.StartPage.FinalURL, other + "/home.htm");
    // a.gif is resolved against the final address, on localhost.
    EXPECT_EQ(Cached(LocalNameOf(other + "/a.gif")), "GIF89a") << "walked from where the page really is";
}

} // namespace
} // namespace tarnwick
