// A run with six connections against the scripted server: what the walk did not take is never
// recorded and leaves no file, a cancel stops every connection at once, and the status window
// follows the walk, not the connections.

#include "support/Files.h"
#include "testsupport/Await.h"
#include "testsupport/NginxServer.h"
#include "testsupport/RunSetup.h"
#include "testsupport/ScriptedServer.h"
#include "testsupport/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::ServerStep;

class FetchAheadTest : public ::testing::Test, protected test::RunSetup
{
protected:
    FetchAheadTest()
        : RunSetup({10s, 10s}, {}, 6)
    { }

    std::string Site(const std::string& path) const { return "http://" + server.HostWithPort() + path; }

    // The one-line request of path on the server, as the walk makes it.
    TransferRequest Request(const std::string& path) const
    {
        TransferRequest request;
        request.Url = Site(path);
        request.Host = server.HostWithPort();
        request.Port = 80;
        request.Request = "GET " + path;
        return request;
    }

    // Begins a run of the pool whose look-ahead knows of request alone.
    void BeginWith(const TransferRequest& request)
    {
        ahead.Begin(state.Folder.Cache, [request, given = false]() mutable -> std::optional<TransferRequest> {
            if (given)
                return std::nullopt;
            given = true;
            return request;
        });
    }

    // The files in the cache folder but the log page, and whether the folder holds anything else.
    std::set<std::string> CacheFiles(bool& other) const
    {
        std::set<std::string> files;
        other = false;
        for (const auto& entry : std::filesystem::directory_iterator(state.Folder.Cache)) {
            if (entry.path().filename() == ".received")
                continue; // pages as received, kept for the next run
            if (!entry.is_regular_file())
                other = true;
            else if (entry.path().filename() != "tarnwick.htm")
                files.insert(entry.path().filename().string());
        }
        return files;
    }

    std::set<std::string> MappedFiles() const
    {
        std::set<std::string> files;
        ForEachAliasEntry(folder.Read("alias.dat"), [&](const AliasEntry& entry) { files.insert(entry.FileName); });
        return files;
    }

    test::ScriptedServer server;
};

TEST_F(FetchAheadTest, ACancelStopsEveryConnectionAndLeavesOnlyWhatTheWalkTook)
{
    // The walk waits for the stalled image; the connections meanwhile fetch the four after it, and
    // stall on a second one.
    server.Serve("/index.htm",
        "<img src=\"a.gif\"><img src=\"slow.gif\"><img src=\"b.gif\"><img src=\"c.gif\"><img src=\"slow2.gif\">"
        "<img src=\"d.gif\"><img src=\"e.gif\">");
    for (const char* name : {"/a.gif", "/b.gif", "/c.gif", "/d.gif", "/e.gif"})
        server.Serve(name, std::string("GIF89a ") + name);
    server.Script("/slow.gif", {ServerStep::Send("GIF89a"), ServerStep::Stall()});
    server.Script("/slow2.gif", {ServerStep::Send("GIF89a"), ServerStep::Stall()});

    QElapsedTimer sinceCancel;
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Every image asked for: the walk waits at slow.gif with the rest fetched ahead or stalled.
        if (!cancelled && server.Requests().size() == 8) {
            cancelled = true;
            QTimer::singleShot(200, [&] {
                sinceCancel.start();
                control.Cancel();
            });
        }
    });
    poll.start(5);
    EXPECT_EQ(RunUrl(Site("/index.htm"), 1).Outcome, RunOutcome::Cancelled);
    poll.stop();
    ASSERT_TRUE(cancelled);
    EXPECT_LT(sinceCancel.elapsed(), 2000) << "both stalled connections stopped at once, not at their 10 s silence";

    // The walk took the start page and a.gif; what it fetched ahead is neither mapped nor kept.
    EXPECT_FALSE(LocalNameOf(Site("/index.htm")).empty());
    EXPECT_FALSE(LocalNameOf(Site("/a.gif")).empty());
    for (const char* path : {"/slow.gif", "/b.gif", "/c.gif", "/slow2.gif", "/d.gif", "/e.gif"})
        EXPECT_EQ(LocalNameOf(Site(path)), "") << path;
    bool other = false;
    EXPECT_EQ(CacheFiles(other), MappedFiles());
    EXPECT_FALSE(other) << "no folder of temporary files is left";
    EXPECT_EQ(ahead.Pending(), 0);
}

TEST_F(FetchAheadTest, TheStatusWindowFollowsTheWalkAndEachFileIsAskedForOnce)
{
    server.Serve("/index.htm",
        "<img src=\"a.gif\"><a href=\"p.htm\">p</a><img src=\"b.gif\"><img src=\"a.gif\"><a href=\"gone.htm\">g</a>");
    server.Serve("/p.htm", "<img src=\"b.gif\"><img src=\"c.gif\"><a href=\"index.htm\">back</a>");
    for (const char* name : {"/a.gif", "/b.gif", "/c.gif"})
        server.Serve(name, std::string("GIF89a ") + name);
    // gone.htm is not served: the connection closes without a byte, as sequentially.

    ASSERT_EQ(RunUrl(Site("/index.htm"), 2).Text(), "completed");
    std::vector<std::string> requests = server.Requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests,
        (std::vector<std::string>{
            "GET /a.gif", "GET /b.gif", "GET /c.gif", "GET /gone.htm", "GET /index.htm", "GET /p.htm"}));

    // One status per file, in the walk's order, naming the file where the walk stores it.
    std::vector<std::string> shown;
    for (const auto& told : display.Transfers)
        shown.push_back(told.Url + " -> " + told.SavePath);
    std::vector<std::string> expected;
    for (const char* path : {"/index.htm", "/a.gif", "/p.htm", "/b.gif", "/c.gif"})
        expected.push_back(Site(path) + " -> " + state.Folder.Cache + LocalNameOf(Site(path)));
    ASSERT_EQ(shown.size(), 6u);
    EXPECT_TRUE(shown.back().starts_with(Site("/gone.htm") + " -> " + state.Folder.Cache));
    shown.pop_back();
    EXPECT_EQ(shown, expected);
    // gone.htm came empty: mapped, with no file, as in turn.
    std::set<std::string> mapped = MappedFiles();
    EXPECT_EQ(mapped.erase(LocalNameOf(Site("/gone.htm"))), 1u);
    bool other = false;
    EXPECT_EQ(CacheFiles(other), mapped);
    EXPECT_FALSE(other);
}

// A transfer that ends before it begins (a request it refuses) tells so from the event loop. When the
// run is over by then, that end belongs to nobody: not to the next run's file on the same connection.
TEST_F(FetchAheadTest, TheLateEndOfADiscardedTransferReachesNoOtherFile)
{
    server.Serve("/a.gif", "GIF89a a");
    BeginWith(Request("/x\n.gif"));
    ahead.Refill(); // refused on the first connection, told later
    ahead.End();

    ahead.Begin(state.Folder.Cache, [] { return std::optional<TransferRequest>(); });
    TransferRequest wanted = Request("/a.gif");
    wanted.SavePath = state.Folder.Cache + "a.gif";
    const TransferResult result
        = test::Await<TransferResult>([&](TransferDone done) { ahead.Take(wanted, std::move(done)); });
    EXPECT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(folder.Read("cache/a.gif"), "GIF89a a");
    ahead.End();
}

// An answer of no bytes stores no file and still counts as fetched, fetched ahead as in turn; what
// the walk will not ask for after all is dropped at once, not kept until the end of the run.
TEST_F(FetchAheadTest, AnEmptyAnswerIsFetchedAndAForgottenFileIsDropped)
{
    server.Serve("/index.htm", "<img src=\"empty.gif\"><img src=\"a.gif\">");
    server.Script("/empty.gif", {ServerStep::Close()});
    server.Serve("/a.gif", "GIF89a a");
    ASSERT_EQ(RunUrl(Site("/index.htm"), 1).Text(), "completed");
    EXPECT_FALSE(LocalNameOf(Site("/empty.gif")).empty()) << "mapped, as a run of one connection maps it";
    EXPECT_EQ(folder.Read("cache/" + LocalNameOf(Site("/a.gif"))), "GIF89a a");

    BeginWith(Request("/a.gif"));
    ahead.Refill();
    QElapsedTimer waited;
    waited.start();
    while (ahead.BytesOnDisk() < 8 && waited.elapsed() < 5000) { // the file arrives in the event loop
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_EQ(ahead.BytesOnDisk(), 8);
    ahead.Forget(Site("/a.gif"));
    EXPECT_EQ(ahead.Pending(), 0);
    EXPECT_EQ(ahead.BytesOnDisk(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(state.Folder.Cache + ".ahead"));
    ahead.End();
}

// Near a full disk, a run with six connections stops before the same file as a run with one: what
// it fetched ahead counts as free, and nothing more is fetched ahead.
TEST(FetchAheadDisk, ARunStopsBeforeTheSameFileAtOneAndAtSixConnections)
{
    const test::WithApplication application; // before the server
    test::ScriptedServer server;
    const std::string image(12 << 20, 'g');
    std::string page;
    for (int i = 0; i < 8; ++i) {
        server.Serve("/" + std::to_string(i) + ".gif", image);
        page += "<img src=\"" + std::to_string(i) + ".gif\">";
    }
    server.Serve("/index.htm", page);
    for (const int connections : {1, 6}) {
        test::RunSetup run({10s, 10s}, {}, connections);
        // A disk of 140 MB that holds nothing but the cache: 100 MB must stay free, so four images fit.
        run.disk.Free = [&run] {
            std::int64_t used = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(run.state.Folder.Cache)) {
                if (entry.is_regular_file())
                    used += static_cast<std::int64_t>(entry.file_size());
            }
            return (140LL << 20) - used;
        };
        const RunResult result = run.RunUrl("http://" + server.HostWithPort() + "/index.htm", 1);
        EXPECT_EQ(result.Outcome, RunOutcome::Stopped) << connections << ": " << result.Text();
        int stored = 0;
        for (int i = 0; i < 8; ++i)
            stored += !run.LocalNameOf("http://" + server.HostWithPort() + "/" + std::to_string(i) + ".gif").empty();
        EXPECT_EQ(stored, 4) << connections << " connections";
        EXPECT_FALSE(std::filesystem::exists(run.state.Folder.Cache + ".ahead"));
    }
}

// The window of an HTTP/2 host follows its round trip: a near host keeps the narrowest, a far one
// gets more streams, up to the widest.
TEST(FetchAheadWindow, TheWindowOfAnHttp2HostGrowsWithItsRoundTrip)
{
    const std::pair<std::chrono::microseconds, int> cases[] = {
        {0us, FetchAhead::Http2Window}, // not measured
        {200us, FetchAhead::Http2Window}, // loopback
        {16ms, FetchAhead::Http2Window},
        {30ms, 60},
        {48ms, FetchAhead::Http2WidestWindow},
        {2s, FetchAhead::Http2WidestWindow},
    };
    for (const auto& [wait, window] : cases)
        EXPECT_EQ(FetchAhead::Http2WindowFor(wait), window) << wait.count() << " us";
}

// nginx over TLS, which speaks HTTP/2, with certificates made for the test.
class FetchAheadHttp2 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!certificates.Available())
            GTEST_SKIP() << certificates.Error();
    }
    // index.html with images i0.gif ... each holding "GIF89a " and its name.
    void WritePage(int images)
    {
        std::string page = "<html><body>";
        for (int i = 0; i < images; ++i) {
            const std::string name = "i" + std::to_string(i) + ".gif";
            site.Write(name, "GIF89a " + name);
            page += "<img src=\"" + name + "\">";
        }
        site.Write("index.html", page + "</body></html>");
    }
    test::NginxTls Tls() const { return {certificates.CertificateFile("local"), certificates.KeyFile("local")}; }

    test::TempFolder keys;
    test::TestCertificates certificates{keys.Path()};
    test::TempFolder site;
};

// Over TLS the files share one HTTP/2 connection instead of six connections.
TEST_F(FetchAheadHttp2, TheFilesOfAPageShareOneConnection)
{
    WritePage(20);
    test::NginxServer nginx(site.Path(), Tls());
    ASSERT_TRUE(nginx.Available()) << nginx.Error();

    test::RunSetup run({10s, 10s}, certificates.Authority(), 6);
    ASSERT_EQ(run.RunUrl("https://" + nginx.HostWithPort() + "/index.html", 1).Text(), "completed");
    const std::vector<std::string> requests = nginx.Requests(21);
    ASSERT_EQ(requests.size(), 21u);
    for (const std::string& request : requests)
        EXPECT_TRUE(request.ends_with(" HTTP/2.0")) << request;
    EXPECT_EQ(nginx.Connections(21), 1u);
    EXPECT_EQ(
        run.folder.Read("cache/" + run.LocalNameOf("https://" + nginx.HostWithPort() + "/i19.gif")), "GIF89a i19.gif");
}

// A page that arrives while the walk waits for an earlier file is read at once: its own files, and
// those of the pages it links to, come before the walk reaches it, down to the link's depth and no
// further.
TEST_F(FetchAheadHttp2, PagesThatArriveAheadOfTheWalkBringTheirFilesAhead)
{
    std::filesystem::create_directories(site.Path() + "slow");
    site.Write("slow/first.gif", "GIF89a" + std::string(12 << 10, 'x')); // at 4 KB a second: the walk waits
    site.Write("index.html", "<img src=\"slow/first.gif\"><a href=\"p1.html\">1</a>");
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        site.Write("p" + n + ".gif", "GIF89a p" + n);
        site.Write(
            "p" + n + ".html", "<img src=\"p" + n + ".gif\"><a href=\"p" + std::to_string(i + 1) + ".html\">next</a>");
    }
    test::NginxServer nginx(site.Path(), Tls(), "location /slow/ { limit_rate 4k; }");
    ASSERT_TRUE(nginx.Available()) << nginx.Error();

    test::RunSetup run({10s, 10s}, certificates.Authority(), 6);
    ASSERT_EQ(run.RunUrl("https://" + nginx.HostWithPort() + "/index.html", 2).Text(), "completed");
    // nginx lists a request once it is answered.
    std::vector<std::string> answered;
    for (const std::string& request : nginx.Requests(6))
        answered.push_back(request.substr(0, request.find(" HTTP/")));
    const std::vector<std::string> expected{
        "GET /index.html", "GET /p1.html", "GET /p1.gif", "GET /p2.html", "GET /p2.gif", "GET /slow/first.gif"};
    EXPECT_EQ(std::set<std::string>(answered.begin(), answered.end()),
        std::set<std::string>(expected.begin(), expected.end()))
        << "each file once; p2.html is at the depth limit, so p3 is not wanted";
    ASSERT_EQ(answered.size(), expected.size());
    EXPECT_EQ(answered.back(), "GET /slow/first.gif") << "p1.gif and p2.gif came while the walk waited";
    EXPECT_EQ(run.folder.Read("cache/" + run.LocalNameOf("https://" + nginx.HostWithPort() + "/p2.gif")), "GIF89a p2");
}

// nginx ends an HTTP/2 connection after so many requests (1,000 unless told), refusing the streams
// that came after: no file is lost, and none waits for the connection limit.
TEST_F(FetchAheadHttp2, NoFileIsLostWhenTheServerEndsItsConnections)
{
    constexpr int Images = 120;
    WritePage(Images);
    test::NginxServer nginx(site.Path(), Tls(), "keepalive_requests 20;");
    ASSERT_TRUE(nginx.Available()) << nginx.Error();

    test::RunSetup run({10s, 10s}, certificates.Authority(), 6);
    ASSERT_EQ(run.RunUrl("https://" + nginx.HostWithPort() + "/index.html", 1).Text(), "completed");
    for (int i = 0; i < Images; ++i) {
        const std::string name = "i" + std::to_string(i) + ".gif";
        const std::string local = run.LocalNameOf("https://" + nginx.HostWithPort() + "/" + name);
        EXPECT_TRUE(!local.empty() && run.folder.Read("cache/" + local) == "GIF89a " + name) << name;
    }
    EXPECT_GE(nginx.Connections(Images + 1), 7u) << "twenty requests a connection";
}

// A cancel while many streams are in flight on one HTTP/2 connection stops them all at once: no
// temporary file is left, and only the files the walk took are stored and mapped.
TEST_F(FetchAheadHttp2, ACancelAmidTheWindowLeavesOnlyWhatTheWalkTook)
{
    std::string page = "<html><body><img src=\"slow/first.bin\">";
    std::filesystem::create_directories(site.Path() + "slow");
    site.Write("slow/first.bin", std::string(256 << 10, 'x')); // at 4 KB a second: the walk waits
    for (int i = 0; i < 60; ++i) {
        const std::string name = (i % 3 == 0 ? "slow/s" : "i") + std::to_string(i) + ".gif";
        site.Write(name, "GIF89a " + name + std::string(i % 3 == 0 ? 64 << 10 : 0, 'x'));
        page += "<img src=\"" + name + "\">";
    }
    site.Write("index.html", page + "</body></html>");
    test::NginxServer nginx(site.Path(), Tls(), "location /slow/ { limit_rate 4k; }");
    ASSERT_TRUE(nginx.Available()) << nginx.Error();

    test::RunSetup run({10s, 10s}, certificates.Authority(), 6);
    QElapsedTimer sinceCancel;
    bool cancelled = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The quick images are in (nginx lists a request once it is answered); the slow ones and
        // the walk's own still stream.
        if (!cancelled && nginx.Requests().size() >= 30) {
            cancelled = true;
            sinceCancel.start();
            run.control.Cancel();
        }
    });
    poll.start(5);
    EXPECT_EQ(run.RunUrl("https://" + nginx.HostWithPort() + "/index.html", 1).Outcome, RunOutcome::Cancelled);
    poll.stop();
    ASSERT_TRUE(cancelled);
    EXPECT_LT(sinceCancel.elapsed(), 2000) << "the streams in flight stopped at once";

    std::set<std::string> stored;
    for (const auto& entry : std::filesystem::directory_iterator(run.state.Folder.Cache)) {
        if (entry.path().filename() == ".received")
            continue; // the start page as received, kept for the next run
        EXPECT_TRUE(entry.is_regular_file()) << entry.path() << ": no folder of temporary files is left";
        if (entry.path().filename() != "tarnwick.htm")
            stored.insert(entry.path().filename().string());
    }
    std::set<std::string> mapped;
    ForEachAliasEntry(run.folder.Read("alias.dat"), [&](const AliasEntry& entry) { mapped.insert(entry.FileName); });
    EXPECT_EQ(stored, mapped);
    EXPECT_EQ(mapped.size(), 1u) << "the start page alone: the walk was still waiting for its first image";
    EXPECT_EQ(run.ahead.Pending(), 0);
}

} // namespace
} // namespace tarnwick
