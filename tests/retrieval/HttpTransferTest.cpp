// The HTTP/1.1 transport against the project's scripted server (status codes, redirects, codings,
// faults) and against nginx over TLS with certificates made for the test.

#include "retrieval/HttpTransfer.h"

#include "retrieval/Transfer.h"
#include "retrieval/Transports.h"
#include "support/Files.h"
#include "testsupport/Await.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/HostileBodies.h"
#include "testsupport/Http2Server.h"
#include "testsupport/NginxServer.h"
#include "testsupport/PeakMemory.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/ScriptedServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::Cookies;
using test::GzippedZeros;
using test::HttpAnswer;
using test::HttpScript;
using test::ServerScript;
using test::ServerStep;

// Test-scaled limits: the program's are 60 s, 5 min, 60 min and 1024 MB.
constexpr TransferLimits Quick{800ms, 800ms, 3s, 4 << 20};
// Head of an answer with neither a length nor chunked coding, so its body runs until the server
// closes; the endless and dripping rows put their bodies after it, and only the size or time limit
// can end them.
const std::string EndlessHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n";

// The bytes hold NULs, so the length 51 is passed to the constructor; without it the string would
// stop at the first NUL. Its first ten bytes followed by "garbage!" make the coding that cannot be
// undone in two tests below.
const std::string Gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x28\xc9\xcd\xb1\xb3\x49\xca\x4f\xa9\xb4"
                          "\x4b\xaf\xca\x2c\x28\x48\x4d\x51\x28\x48\x4c\x4f\xb5\xd1\x07\x0b\xd9\xe8\x83\xe5\x01\xdb"
                          "\x53\xdd\xb6\x26\x00\x00\x00",
    51);

// Fixture for the plain HTTP cases: each test gets a fresh temporary folder, scripted server and
// status display, and one HttpTransfer with the Quick limits. Members are built in the order
// declared, so the transfer exists before shown hooks the display onto it.
class HttpTransferTest : public ::testing::Test, protected test::WithApplication
{
protected:
    // Builds the address from the scripted server unless another host (with port) is given, always
    // saves to out.htm in the folder, and runs the fetch to its end. The request member is reused,
    // so OnlyHost, AcceptType and the like set by a test carry over to every later Fetch in that
    // test.
    TransferResult Fetch(const std::string& path, const std::string& host = {})
    {
        request.Url = "http://" + (host.empty() ? server.HostWithPort() : host) + path;
        request.SavePath = folder.File("out.htm");
        return test::FetchNow(transfer, request);
    }
    // Reads out.htm back, to compare what was stored with what the server sent.
    std::string Stored() const { return folder.Read("out.htm"); }
    // Whether out.htm is on the disk; every failure must leave it absent.
    bool Exists() const { return FileExists(folder.File("out.htm")); }

    test::TempFolder folder;
    test::ScriptedServer server;
    test::RecordingStatusDisplay display;
    HttpTransfer transfer{{.Limits = Quick}};
    // The comma expression calls ShowTransfersOn once while the fixture is built and keeps true
    // only so the call can sit in a member initializer.
    const bool shown = (test::ShowTransfersOn(transfer, display), true);
    TransferRequest request;
};

TEST_F(HttpTransferTest, StoresA200AnswerWithItsTypeAndSendsAnHttp11Request)
{
    // 3000 bytes of 'p', with a type in mixed case that carries a charset parameter.
    server.Script("/d/a.htm", HttpScript("200 OK", {"Content-Type: text/HTML; charset=utf-8"}, std::string(3000, 'p')));
    const TransferResult result = Fetch("/d/a.htm");
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(result.Status, 200);
    // The type is reported lowercased and without its parameter: "text/HTML; charset=utf-8"
    // becomes "text/html".
    EXPECT_EQ(result.ContentType, "text/html");
    // With no redirect, the final address is the one asked for.
    EXPECT_EQ(result.FinalUrl, "http://" + server.HostWithPort() + "/d/a.htm");
    EXPECT_EQ(Stored(), std::string(3000, 'p'));

    ASSERT_EQ(server.Requests().size(), 1u);
    // The server records one request line per request; it must name the path and HTTP/1.1 exactly.
    EXPECT_EQ(server.Requests()[0], "GET /d/a.htm HTTP/1.1");
    // The raw bytes the server got. Each header is searched with the CRLF before it, and Host with
    // the one after it too, so a match inside another header's value does not count.
    const std::string sent = server.Received()[0].toStdString();
    EXPECT_NE(sent.find("\r\nUser-Agent: DoradozaTarnwick/"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\r\nHost: " + server.HostWithPort() + "\r\n"), std::string::npos) << sent;
    // gzip is looked for anywhere in the request text, so any header that offers it passes.
    EXPECT_NE(sent.find("gzip"), std::string::npos) << "asks for compressed answers: " << sent;

    ASSERT_EQ(display.Transfers.size(), 1u) << "the address is told once per file";
    EXPECT_EQ(display.Transfers[0].Url, "http://" + server.HostWithPort() + "/d/a.htm");
    ASSERT_FALSE(display.Received.empty());
    // The last progress report counts all 3000 bytes.
    EXPECT_EQ(display.Received.back().Bytes, 3000);
    EXPECT_EQ(display.Received.back().Total, 3000) << "the whole is known from the answer";
}

TEST_F(HttpTransferTest, CodingsAreUndoneBeforeTheFileIsStored)
{
    // What the stored file must hold once the gzip coding of Gzipped is undone.
    const std::string page = "<html><body>gzipped page</body></html>";
    server.Script("/gzip.htm", HttpScript("200 OK", {"Content-Encoding: gzip", "Content-Type: text/html"}, Gzipped));
    ASSERT_TRUE(Fetch("/gzip.htm").Ok());
    EXPECT_EQ(Stored(), page);

    // Two chunks of 5 and 7 bytes with a 20 ms pause between them, then the zero-length chunk that
    // ends the body; the stored file is their 12 bytes joined, without the size lines.
    server.Script("/chunked.htm",
        {ServerStep::Send(HttpAnswer("200 OK", {"Transfer-Encoding: chunked"}, "")), ServerStep::Send("5\r\nhello\r\n"),
            ServerStep::Pause(20), ServerStep::Send("7\r\n, world\r\n0\r\n\r\n"), ServerStep::Close()});
    ASSERT_TRUE(Fetch("/chunked.htm").Ok());
    EXPECT_EQ(Stored(), "hello, world");

    // A 204 carries no body: the transfer still succeeds and writes an empty file.
    server.Script("/empty.htm", HttpScript("204 No Content", {}, ""));
    ASSERT_TRUE(Fetch("/empty.htm").Ok());
    EXPECT_TRUE(Exists()) << "an empty answer is an empty file";
    EXPECT_EQ(Stored(), "");
}

// One row of the failure table: the script served for /p.htm, the outcome expected and a substring
// the reason must contain.
struct FailureCase
{
    std::string name;
    ServerScript script;
    TransferOutcome outcome;
    std::string reason; // a piece of the reason
};

// Lets gtest name a row by its name in test names and failure output instead of dumping the
// struct's bytes.
void PrintTo(const FailureCase& row, std::ostream* out)
{
    *out << row.name;
}

// Parameterised form of the fixture; each row gets its own server, folder and transfer.
class HttpFailures : public HttpTransferTest, public ::testing::WithParamInterface<FailureCase>
{
};

// Whatever the fault, nothing is stored: not the error page, not a part of the file.
TEST_P(HttpFailures, StoreNothingAndSayWhy)
{
    const FailureCase& row = GetParam();
    server.Script("/p.htm", row.script);
    // Helper pages are scripted for every row, and only rows whose /p.htm points at them reach
    // them. The loop goes /p.htm to /loop1.htm to /loop2.htm, whose relative Location "loop1.htm"
    // resolves back to /loop1.htm, an address already visited.
    server.Script("/loop1.htm", HttpScript("302 Found", {"Location: /loop2.htm"}, ""));
    server.Script("/loop2.htm", HttpScript("302 Found", {"Location: loop1.htm"}, ""));
    // /hop0 to /hop10 each point at the next. For "eleven redirects", /p.htm to /hop0 is the first
    // redirect and /hop9 to /hop10 the eleventh, past the limit of 10 before /hop11 could answer.
    for (int hop = 0; hop < 11; ++hop)
        server.Script(
            "/hop" + std::to_string(hop), HttpScript("301 Moved", {"Location: /hop" + std::to_string(hop + 1)}, ""));
    // Reached only if the redirect limit were not kept.
    server.Script("/hop11", HttpScript("200 OK", {}, "far away"));

    const TransferResult result = Fetch("/p.htm");
    EXPECT_EQ(result.Outcome, row.outcome) << result.Reason;
    // The reason is matched by substring, so each row names only a stable piece of it.
    EXPECT_NE(result.Reason.find(row.reason), std::string::npos) << result.Reason;
    EXPECT_FALSE(Exists()) << "stored: " << Stored();
    // Not only out.htm: no temporary or partial file may remain anywhere in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "a file was left in the cache";
}

// The limit rows rely on Quick: 800 ms of silence, 3 seconds per file and 4 MB per file, the
// numbers their reasons quote. The short body ends at 1000 of 5000 promised bytes; the stall sends
// 3 of 10; the length row promises 5,000,000,000 bytes and then stalls, so TooLarge rather than a
// silence timeout shows that the length is judged from the header.
INSTANTIATE_TEST_SUITE_P(Http, HttpFailures,
    ::testing::Values(FailureCase{"not found", HttpScript("404 Not Found", {"Content-Type: text/html"}, "<h1>No</h1>"),
                          TransferOutcome::HttpError, "404 Not Found"},
        FailureCase{"server error", HttpScript("500 Internal Server Error", {}, "oops"), TransferOutcome::HttpError,
            "500 Internal Server Error"},
        FailureCase{"body shorter than its length",
            {ServerStep::Send(HttpAnswer("200 OK", {"Content-Length: 5000"}, std::string(1000, 'x'))),
                ServerStep::Close()},
            TransferOutcome::ConnectionBroken, ""},
        FailureCase{"reset in the middle of the body",
            {ServerStep::Send(HttpAnswer("200 OK", {"Content-Length: 10000"}, std::string(5000, 'x'))),
                ServerStep::Pause(50), ServerStep::Reset()},
            TransferOutcome::ConnectionBroken, ""},
        FailureCase{"stall after the headers",
            {ServerStep::Send(HttpAnswer("200 OK", {"Content-Length: 10"}, "abc")), ServerStep::Stall()},
            TransferOutcome::SilenceTimedOut, "no data for 800 milliseconds"},
        FailureCase{"redirect loop", HttpScript("302 Found", {"Location: /loop1.htm"}, ""),
            TransferOutcome::RedirectRefused, "redirect loop at"},
        FailureCase{"eleven redirects", HttpScript("302 Found", {"Location: /hop0"}, ""),
            TransferOutcome::RedirectRefused, "more than 10 redirects"},
        FailureCase{"control character in the redirect",
            HttpScript("302 Found", {std::string("Location: /a\x01.htm")}, ""), TransferOutcome::RedirectRefused,
            "control character"},
        FailureCase{"redirect to another scheme", HttpScript("302 Found", {"Location: ftp://x.example/f"}, ""),
            TransferOutcome::RedirectRefused, "cannot be fetched"},
        FailureCase{"no status line", {ServerStep::Send("just bytes\r\n"), ServerStep::Close()},
            TransferOutcome::ConnectionBroken, ""},
        FailureCase{"endless body past the size limit", test::Endless(EndlessHead, std::string(64 * 1024, 'x')),
            TransferOutcome::TooLarge, "the file is larger than 4 MB, the most a file may have"},
        FailureCase{"length past the size limit",
            {ServerStep::Send("HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nabc"), ServerStep::Stall()},
            TransferOutcome::TooLarge, "larger than 4 MB"},
        FailureCase{"drip past the time limit", test::Drip(EndlessHead, 100), TransferOutcome::TookTooLong,
            "the file took longer than 3 seconds, the most a file may take"}),
    test::CaseName());

// Answers built to cost the transport its memory or its time end at once, each with its reason,
// never at the silence limit (a minute here): a body that inflates past the size limit, thousands
// of cookies (which a crawl keeps none of), a coding that cannot be undone.
TEST_F(HttpTransferTest, HostileAnswersEndAtOnceWithTheirReason)
{
    // 256 MiB of zeros behind a gzip coding, against a 4 MB size limit: the transfer must stop
    // once the inflated bytes pass 4 MB rather than inflate all of them.
    server.Script("/bomb.htm",
        HttpScript("200 OK", {"Content-Type: text/html", "Content-Encoding: gzip"}, GzippedZeros(256u << 20)));
    // 10,000 cookies: 210 KB of headers, then 410 KB, past what curl takes of them all.
    server.Script("/cookies.htm", HttpScript("200 OK", Cookies(10000, 1), "cookies"));
    server.Script("/more-cookies.htm", HttpScript("200 OK", Cookies(10000, 20), "cookies"));
    // A valid gzip start followed by bytes that are not deflate data, so inflating fails partway.
    server.Script("/broken.htm",
        HttpScript(
            "200 OK", {"Content-Type: text/html", "Content-Encoding: gzip"}, Gzipped.substr(0, 10) + "garbage!"));
    // One hostile answer: its path, the outcome expected and a piece of its reason.
    struct Case
    {
        const char* Path;
        TransferOutcome Outcome;
        const char* Reason;
    };
    for (const Case& row : {Case{"/bomb.htm", TransferOutcome::TooLarge, "larger than 4 MB"},
             Case{"/cookies.htm", TransferOutcome::Completed, ""},
             Case{"/more-cookies.htm", TransferOutcome::ConnectionBroken, "are too long"},
             Case{"/broken.htm", TransferOutcome::ConnectionBroken, "cannot undo its gzip coding: "}}) {
        SCOPED_TRACE(row.Path);
        // A fresh transfer per row, with 60 s limits and the 4 MB size. A row that ended only at a
        // time limit would take a minute and fail the 10-second check below.
        HttpTransfer patient{{.Limits = {60s, 60s, 60s, 4 << 20}}};
        request.Url = "http://" + server.HostWithPort() + row.Path;
        request.SavePath = folder.File("out.htm");
        QElapsedTimer clock;
        clock.start();
        const TransferResult result = test::FetchNow(patient, request);
        // Under 10 s shows that the end came from the answer itself, not from a timeout.
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(result.Outcome, row.Outcome) << result.Reason;
        EXPECT_NE(result.Reason.find(row.Reason), std::string::npos) << result.Reason;
        // Only the 10,000-cookie row with 210 KB of headers completes. Its file is removed so that
        // the folder check below holds for every row.
        if (row.Outcome == TransferOutcome::Completed) {
            EXPECT_EQ(Stored(), "cookies");
            std::filesystem::remove(request.SavePath);
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    }
}

// Answers built to exhaust a line reader: what they hold is stored as it came, or the file fails and
// nothing is left.
TEST_F(HttpTransferTest, HostileAnswersAreStoredExactlyOrLeaveNothing)
{
    // The ""s literal keeps the embedded NULs, which a plain const char* would cut at the first
    // one; one more NUL is then appended at the end.
    const std::string page = "<html>\0<a href=\"x\0.htm\">\0\0</a>"s + '\0';
    server.Script("/nul.htm", HttpScript("200 OK", {"Content-Type: text/html"}, page));
    // One header line of 10 << 20 bytes (10,485,760), far past the 100 KB a header may have.
    server.Script("/header.htm", HttpScript("200 OK", {"X-Long: " + std::string(10 << 20, 'h')}, "after"));
    // 100 MiB with no line end at all, sent where the status line should be.
    server.Script("/line.htm", {ServerStep::Send(std::string(100 << 20, 'A')), ServerStep::Close()});

    TransferResult result = Fetch("/nul.htm");
    ASSERT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(Stored(), page);
    // Removed so that the Exists checks below see only what the next fetches leave.
    std::filesystem::remove(folder.File("out.htm"));

    // A header longer than curl takes (100 KB) fails the file at once, before a byte is stored.
    HttpTransfer patient{{.Limits = {60s, 60s}}};
    request.Url = "http://" + server.HostWithPort() + "/header.htm";
    result = test::FetchNow(patient, request);
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectionBroken) << result.Reason;
    EXPECT_NE(
        result.Reason.find("headers of the answer of " + server.HostWithPort() + " are too long"), std::string::npos)
        << result.Reason;
    EXPECT_FALSE(Exists());

    // A status line that never ends is no answer.
    request.Url = "http://" + server.HostWithPort() + "/line.htm";
    // The server closes after the 100 MiB; with no complete status line the result is a broken
    // connection, and the folder stays empty.
    result = test::FetchNow(patient, request);
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectionBroken) << result.Reason;
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

TEST_F(HttpTransferTest, AnAnswerBeforeTheRequestIsReadAsTheAnswer)
{
    // Every path gets this answer, and it is sent as soon as the connection is made, before the
    // request arrives; the transport must still take it as the answer to its request.
    server.ScriptDefault(HttpScript("200 OK", {"Content-Type: text/html"}, "early"));
    server.SetAnswerBeforeRequest(true);
    const TransferResult result = Fetch("/p.htm");
    ASSERT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(Stored(), "early");
}

TEST_F(HttpTransferTest, RedirectsAreFollowedAndCheckedAgainstTheHostRule)
{
    // The same server under the name localhost rather than the text HostWithPort gives, so the
    // host rule sees another host.
    const std::string local = "localhost:" + std::to_string(server.Port());
    // A relative redirect first, then an absolute one to the other name.
    server.Script("/old.htm", HttpScript("301 Moved Permanently", {"Location: /new/"}, "moved"));
    server.Script("/new/", HttpScript("302 Found", {"Location: http://" + local + "/final.htm"}, ""));
    server.Script("/final.htm", HttpScript("200 OK", {"Content-Type: text/html"}, "final"));

    // With OnlyHost set, the second redirect is refused and nothing is stored; the reason names
    // the address it led to.
    request.OnlyHost = server.HostWithPort();
    TransferResult result = Fetch("/old.htm");
    EXPECT_EQ(result.Outcome, TransferOutcome::RedirectRefused);
    EXPECT_EQ(result.Reason, "redirected to another host: http://" + local + "/final.htm");
    EXPECT_FALSE(Exists());

    // With no host rule, the chain is followed to the end and FinalUrl is the last address.
    request.OnlyHost = "";
    result = Fetch("/old.htm");
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(result.FinalUrl, "http://" + local + "/final.htm");
    EXPECT_EQ(Stored(), "final");

    // A page that moved to the secure scheme on its standard port stays on its host: the redirect is
    // followed (nothing answers there, so the connection fails), not refused.
    server.Script("/secure.htm", HttpScript("301 Moved Permanently", {"Location: https://127.0.0.1:443/s.htm"}, ""));
    // The host is given without a port; the redirect goes to https on port 443, that scheme's
    // standard port, at the same address.
    request.OnlyHost = "127.0.0.1";
    result = Fetch("/secure.htm");
    // Only the refusal is ruled out; the outcome itself depends on what happens at port 443.
    EXPECT_NE(result.Outcome, TransferOutcome::RedirectRefused) << result.Reason;
}

TEST_F(HttpTransferTest, ATypeTheCrawlDoesNotWantStoresNothing)
{
    server.Script("/x", HttpScript("200 OK", {"Content-Type: application/zip"}, std::string(100, 'z')));
    std::vector<std::string> asked;
    // The callback gets the type of the answer and returning false refuses the file; it is asked
    // exactly once, and the file is not kept.
    request.AcceptType = [&asked](const std::string& type) {
        asked.push_back(type);
        return false;
    };
    const TransferResult result = Fetch("/x");
    EXPECT_EQ(result.Outcome, TransferOutcome::TypeRefused);
    EXPECT_EQ(asked, std::vector<std::string>{"application/zip"});
    EXPECT_FALSE(Exists());
}

TEST_F(HttpTransferTest, ConnectionFailuresAreTyped)
{
    // A server created and destroyed within the block leaves a port on which nothing listens any
    // more.
    int closedPort = 0;
    {
        test::ScriptedServer gone;
        closedPort = gone.Port();
    }
    TransferResult result = Fetch("/a.htm", "127.0.0.1:" + std::to_string(closedPort));
    EXPECT_EQ(result.Outcome, TransferOutcome::Refused) << result.Reason;
    // The reason names the host and port as they were asked for.
    EXPECT_EQ(result.Reason, "connection refused by 127.0.0.1:" + std::to_string(closedPort));

    // Names under .invalid are reserved never to resolve, so the lookup fails.
    result = Fetch("/a.htm", "no-such-host.invalid");
    EXPECT_EQ(result.Outcome, TransferOutcome::HostNotFound) << result.Reason;

    // A line feed inside the address and a scheme other than http are both refused as requests.
    request.Url = "http://host/a\nb.htm";
    EXPECT_EQ(test::FetchNow(transfer, request).Outcome, TransferOutcome::RequestRefused);
    request.Url = "mailto:someone@example.com";
    EXPECT_EQ(test::FetchNow(transfer, request).Outcome, TransferOutcome::RequestRefused);
}

TEST_F(HttpTransferTest, CancelStopsAtOnceAndDeletesThePartialFile)
{
    server.Script("/slow.htm",
        {ServerStep::Send(HttpAnswer("200 OK", {"Content-Length: 100000"}, std::string(2000, 's'))),
            ServerStep::Stall()});
    // Cancelled once the first bytes are on the disk: the body is written as it arrives.
    QTimer poll;
    // Polls every 5 ms. Once some of the body is on the disk, the file must already exist, which
    // shows that the body is written as it arrives, and the transfer is cancelled then. The server
    // sent 2000 of 100000 bytes and stalls, so without the cancel only the silence limit would end
    // it.
    QObject::connect(&poll, &QTimer::timeout, [this] {
        if (transfer.BytesWritten() > 0) {
            EXPECT_TRUE(Exists());
            transfer.Cancel();
        }
    });
    poll.start(5);
    const TransferResult result = Fetch("/slow.htm");
    EXPECT_EQ(result.Outcome, TransferOutcome::Cancelled) << result.Reason;
    // The cancel removes the partial file.
    EXPECT_FALSE(Exists());
    transfer.Cancel(); // nothing in progress: nothing happens
}

TEST_F(HttpTransferTest, ProxiesOfTheEnvironmentAreUsed)
{
    // The server is scripted under the absolute address, which is what a proxy receives in the
    // request line.
    server.Script("http://far.example/p.htm", HttpScript("200 OK", {}, "through the proxy"));
    qputenv("http_proxy", QByteArray::fromStdString("http://" + server.HostWithPort()));
    // no_proxy names another host, so far.example still goes through the proxy.
    qputenv("no_proxy", "near.example");
    const TransferResult result = Fetch("/p.htm", "far.example");
    // The variables are cleared before any assertion, so a failing check cannot leave the proxy
    // set for later tests.
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(Stored(), "through the proxy");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The absolute-form request line shows that the request went to the proxy, not to far.example.
    EXPECT_EQ(server.Requests()[0], "GET http://far.example/p.htm HTTP/1.1");
}

TEST_F(HttpTransferTest, AGigabyteBodyGoesToTheDiskWithoutFillingTheMemory)
{
    // Sparse, so served as zeros; in memory where there is a memory file system, as reading the
    // holes of a fresh sparse file on a disk can take a while.
    const test::TempFolder site(
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string());
    // Resizing an empty file to 1 << 30 bytes (1 GiB) makes it sparse: no data is written, and
    // nginx serves zeros.
    std::filesystem::resize_file(site.Write("big.bin", ""), 1LL << 30);
    test::NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    // Peak resident size in KiB before the fetch; a negative value means it cannot be read here,
    // and the test is skipped.
    const long before = test::PeakResidentKiB(true);
    if (before < 0)
        GTEST_SKIP() << "no VmHWM in /proc/self/status";
    HttpTransfer slow{{.Limits = {60s, 60s}}}; // a loaded machine may be slow
    request.Url = "http://" + nginx.HostWithPort() + "/big.bin";
    request.SavePath = folder.File("big.bin");
    const TransferResult result = test::FetchNow(slow, request);
    const long growth = test::PeakResidentKiB() - before;
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    // BytesWritten counts every byte of the 1 GiB body.
    EXPECT_EQ(slow.BytesWritten(), 1LL << 30);
    if (test::PeakMemoryIsMeaningful) {
        // 50 * 1024 KiB is 50 MiB, a twentieth of the body, so the body cannot have been held
        // whole in memory.
        EXPECT_LT(growth, 50 * 1024) << "KiB more at the peak";
    }
    std::filesystem::remove(request.SavePath);
}

TEST(Transports, HttpsAlwaysAndHttpOnlyWithTheOptionGoThroughHttp11)
{
    test::MemoryOptions options;
    // With the option off, only https takes the HTTP/1.1 transport, whatever the letter case of
    // its scheme.
    options.Set(Option::Http11, "0");
    EXPECT_TRUE(UsesHttp11("https://h/a.htm", options));
    EXPECT_TRUE(UsesHttp11("HTTPS://h/a.htm", options));
    EXPECT_FALSE(UsesHttp11("http://h/a.htm", options));
    EXPECT_FALSE(UsesHttp11("ftp://h/a.txt", options));
    // With the option on, http joins it in any letter case; other schemes never do.
    options.Set(Option::Http11, "1");
    EXPECT_TRUE(UsesHttp11("http://h/a.htm", options));
    EXPECT_TRUE(UsesHttp11("Http://h/a.htm", options));
    EXPECT_FALSE(UsesHttp11("gopher://h/1", options));
}

// nginx over TLS with HTTP/2, with certificates made for the test.
class TlsTest : public ::testing::Test, protected test::WithApplication
{
protected:
    // Skips every TLS test where the test certificates could not be made, giving the reason.
    void SetUp() override
    {
        if (!certificates.Available())
            GTEST_SKIP() << certificates.Error();
        site.Write("index.html", "<html><body>secure <a href=\"a.htm\">a</a></body></html>");
    }
    TransferResult Fetch(HttpTransfer& transfer, const test::NginxServer& nginx, const std::string& host = "127.0.0.1")
    {
        TransferRequest request;
        request.Url = "https://" + host + ":" + std::to_string(nginx.Port()) + "/index.html";
        request.SavePath = out.File("index.htm");
        return test::FetchNow(transfer, request);
    }
    // True only if the saved copy exists.
    bool Stored() const { return FileExists(out.File("index.htm")); }

    test::TempFolder keys;
    test::TempFolder site;
    test::TempFolder out;
    // Built from keys.Path(), so keys must be declared, and therefore built, before it.
    test::TestCertificates certificates{keys.Path()};
    test::RecordingStatusDisplay display;
};

TEST_F(TlsTest, ATrustedServerIsFetchedOverHttp2)
{
    // Serves the "local" certificate and key, and the transfer trusts the test authority as an
    // extra CA.
    test::NginxServer nginx(site.Path(), {certificates.CertificateFile("local"), certificates.KeyFile("local")});
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    HttpTransfer transfer({.Limits = Quick, .ExtraCaCertificates = certificates.Authority()});
    const TransferResult result = Fetch(transfer, nginx);
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(result.ContentType, "text/html");
    EXPECT_EQ(out.Read("index.htm"), site.Read("index.html"));
    // The server's record of requests shows the request came over HTTP/2.
    EXPECT_EQ(nginx.Requests(1), std::vector<std::string>{"GET /index.html HTTP/2.0"});
}

// A large body over HTTP/2 is paced by the disk: curl takes no more of the stream than the file
// has taken, so the memory stays flat, over the one request.
TEST_F(TlsTest, ALargeBodyOverHttp2KeepsTheMemoryFlat)
{
    // The same choice of a memory file system as in the 1 GiB test.
    const test::TempFolder shm(
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string());
    // 256 << 20 bytes is 256 MiB, sparse like the other large file.
    std::filesystem::resize_file(shm.Write("big.bin", ""), 256 << 20);
    test::NginxServer nginx(shm.Path(), {certificates.CertificateFile("local"), certificates.KeyFile("local")});
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    const long before = test::PeakResidentKiB(true);
    HttpTransfer transfer({.Limits = {20s, 20s}, .ExtraCaCertificates = certificates.Authority()});
    TransferRequest request;
    request.Url = "https://" + nginx.HostWithPort() + "/big.bin";
    request.SavePath = out.File("big.bin");
    const TransferResult result = test::FetchNow(transfer, request);
    const long growth = test::PeakResidentKiB() - before;
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(std::filesystem::file_size(request.SavePath), 256u << 20);
    EXPECT_EQ(nginx.Requests(1), std::vector<std::string>{"GET /big.bin HTTP/2.0"});
    // Unlike the plain test, this one does not skip when the peak cannot be read; it only drops
    // the memory check.
    if (before >= 0 && test::PeakMemoryIsMeaningful) {
        EXPECT_LT(growth, 50 * 1024) << "KiB more at the peak";
    }
    std::filesystem::remove(request.SavePath);
}

// A server under load may refuse a stream before it answers it (REFUSED_STREAM): nothing of the
// file was sent, and it is asked for again.
TEST_F(TlsTest, AStreamTheServerRefusedIsAskedForAgain)
{
    test::Http2Server server(certificates.CertificateFile("local"), certificates.KeyFile("local"), "GIF89a");
    ASSERT_TRUE(server.Available());
    // Every 50th stream is refused: of 120 files, the 50th and the 100th, each asked for once
    // more.
    server.RefuseEvery(50);
    HttpTransfer transfer({.Limits = {10s, 10s}, .ExtraCaCertificates = certificates.Authority()});
    constexpr int Files = 120;
    for (int i = 0; i < Files; ++i) {
        TransferRequest request;
        request.Url = "https://" + server.HostWithPort() + "/" + std::to_string(i) + ".gif";
        request.SavePath = out.File(std::to_string(i) + ".gif");
        const TransferResult result = test::FetchNow(transfer, request);
        ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << i << ": " << result.Reason;
        EXPECT_EQ(out.Read(std::to_string(i) + ".gif"), "GIF89a") << i;
    }
    EXPECT_EQ(server.Streams(), Files + 2) << "the 50th and the 100th were refused and asked for again";
}

TEST_F(TlsTest, AFileRefusedAgainAndAgainFailsWithItsReason)
{
    test::Http2Server server(certificates.CertificateFile("local"), certificates.KeyFile("local"), "GIF89a");
    ASSERT_TRUE(server.Available());
    // Every stream is refused, so no retry can succeed.
    server.RefuseEvery(1);
    HttpTransfer transfer({.Limits = {10s, 10s}, .ExtraCaCertificates = certificates.Authority()});
    TransferRequest request;
    request.Url = "https://" + server.HostWithPort() + "/a.gif";
    request.SavePath = out.File("a.gif");
    const TransferResult result = test::FetchNow(transfer, request);
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectionBroken) << result.Reason;
    EXPECT_TRUE(result.Reason.starts_with("connection to " + server.HostWithPort() + " broken: ")) << result.Reason;
    // The retries are bounded: at least one more stream, and no more than six in all.
    EXPECT_GE(server.Streams(), 2) << "asked for again";
    EXPECT_LE(server.Streams(), 6) << "a few times, not for ever";
    // Nothing is left, not even an empty file.
    EXPECT_TRUE(std::filesystem::is_empty(out.Path()));
}

// The same over HTTP/2, where the header fields come compressed: thousands of cookies cost linear
// time, a redirect's address of a megabyte and a coding that cannot be undone end the file at once.
TEST_F(TlsTest, HostileAnswersOverHttp2EndAtOnceWithTheirReason)
{
    struct Case
    {
        const char* Name;
        std::string Status;
        std::vector<std::pair<std::string, std::string>> Fields;
        std::string Body;
        TransferOutcome Outcome;
        const char* Reason;
    };
    // curl takes 128 KB of an answer's headers over HTTP/2: 5,000 cookies are 105 KB, 10,000 are 210.
    std::vector<std::pair<std::string, std::string>> cookies[2];
    for (int i = 0; i < 2; ++i) {
        for (const std::string& field : Cookies(i == 0 ? 5000 : 10000, 1))
            cookies[i].emplace_back("set-cookie", field.substr(std::string("Set-Cookie: ").size()));
    }
    const std::vector<Case> cases{
        {"cookies", "200", cookies[0], "GIF89a", TransferOutcome::Completed, ""},
        {"more cookies", "200", cookies[1], "GIF89a", TransferOutcome::ConnectionBroken, "connection to 127.0.0.1:"},
        // nghttp2 takes 64 KB of a header field; curl hears of it as an empty answer.
        {"long redirect", "302", {{"location", "/" + std::string(1 << 20, 'l')}}, "", TransferOutcome::ConnectionBroken,
            "connection to 127.0.0.1:"},
        {"broken coding", "200", {{"content-type", "text/html"}, {"content-encoding", "gzip"}},
            Gzipped.substr(0, 10) + "garbage!", TransferOutcome::ConnectionBroken, "cannot undo its gzip coding: "},
        {"bomb", "200", {{"content-type", "text/html"}, {"content-encoding", "gzip"}}, GzippedZeros(256u << 20),
            TransferOutcome::TooLarge, "larger than 4 MB"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Name);
        // A new server per row, serving that row's body.
        test::Http2Server server(certificates.CertificateFile("local"), certificates.KeyFile("local"), row.Body);
        ASSERT_TRUE(server.Available());
        // Every stream gets this row's status and fields.
        server.AnswerWith(row.Status, row.Fields);
        // With 60 s limits, ending within 10 s proves that the answer itself ended the file.
        HttpTransfer transfer({.Limits = {60s, 60s, 60s, 4 << 20}, .ExtraCaCertificates = certificates.Authority()});
        TransferRequest request;
        request.Url = "https://" + server.HostWithPort() + "/a.gif";
        request.SavePath = out.File("a.gif");
        QElapsedTimer clock;
        clock.start();
        const TransferResult result = test::FetchNow(transfer, request);
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(result.Outcome, row.Outcome) << result.Reason;
        EXPECT_NE(result.Reason.find(row.Reason), std::string::npos) << result.Reason;
        if (row.Outcome == TransferOutcome::Completed) {
            EXPECT_EQ(out.Read("a.gif"), "GIF89a");
        }
        // Removed after each row; for rows that stored nothing, the call returns false and does
        // nothing.
        std::filesystem::remove(request.SavePath);
    }
}

// Qt may lose a request made while an HTTP/2 connection goes away (after the server's GOAWAY, while
// a stream before it is still answered): it is never sent and never ends. It is sent anew, on a new
// connection, instead of failing at the connection limit.
TEST_F(TlsTest, ARequestMadeWhileTheConnectionGoesAwayIsSent)
{
    test::Http2Server server(certificates.CertificateFile("local"), certificates.KeyFile("local"), "GIF89a");
    ASSERT_TRUE(server.Available());
    server.GoAwayAt(2);
    // Both transfers share one session, so their requests go over the same HTTP/2 connection.
    HttpSession session;
    const HttpSettings settings{.Limits = {10s, 10s}, .ExtraCaCertificates = certificates.Authority()};
    HttpTransfer held(settings, &session);
    HttpTransfer late(settings, &session);
    TransferRequest request;
    request.Url = "https://" + server.HostWithPort() + "/0.gif";
    request.SavePath = out.File("0.gif");
    // The first stream: it shows the session is up and speaking HTTP/2 before the held request
    // starts.
    ASSERT_TRUE(test::FetchNow(late, request).Ok()) << "the server speaks HTTP/2";

    std::optional<TransferResult> heldResult;
    request.Url = "https://" + server.HostWithPort() + "/1.gif";
    request.SavePath = out.File("1.gif");
    // Started without waiting; the result is captured when the callback runs.
    held.Start(request, [&heldResult](TransferResult result) { heldResult = std::move(result); });
    QElapsedTimer waited;
    waited.start();
    // Spins the event loop until the held stream has written something, for at most 5 s.
    while (held.BytesWritten() == 0 && waited.elapsed() < 5000) // the GOAWAY came before these bytes
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GT(held.BytesWritten(), 0);

    // The connection ends once the held answer is whole, after the late request was made.
    QTimer::singleShot(0, &server, [&server] { server.FinishHeld(); });
    request.Url = "https://" + server.HostWithPort() + "/2.gif";
    request.SavePath = out.File("2.gif");
    const TransferResult result = test::FetchNow(late, request);
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(out.Read("2.gif"), "GIF89a");
    ASSERT_TRUE(heldResult.has_value());
    EXPECT_EQ(heldResult->Outcome, TransferOutcome::Completed) << heldResult->Reason;
    // Three streams reach the server, one per file, so the late request was sent once, on the new
    // connection.
    EXPECT_EQ(server.Streams(), 3);
}

// An answer whose connection ends before the end of its stream, without a length to say so, is
// not the whole file.
TEST_F(TlsTest, AnAnswerCutBeforeTheEndOfItsStreamIsNotStored)
{
    test::Http2Server server(certificates.CertificateFile("local"), certificates.KeyFile("local"), "GIF89a");
    ASSERT_TRUE(server.Available());
    server.GoAwayAt(1);
    HttpTransfer transfer({.Limits = {10s, 10s}, .ExtraCaCertificates = certificates.Authority()});
    TransferRequest request;
    request.Url = "https://" + server.HostWithPort() + "/cut.gif";
    request.SavePath = out.File("cut.gif");
    std::optional<TransferResult> result;
    // Started without waiting, so the test can cut the connection in the middle of the body.
    transfer.Start(request, [&result](TransferResult ended) { result = std::move(ended); });
    QElapsedTimer waited;
    waited.start();
    while (transfer.BytesWritten() == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GT(transfer.BytesWritten(), 0);
    // Ends the connection before the stream ends; the answer had no length that could show it was
    // short.
    server.CutHeld();
    while (!result && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Outcome, TransferOutcome::ConnectionBroken) << result->Reason;
    // The bytes already written are deleted.
    EXPECT_FALSE(FileExists(request.SavePath));
}

// One rejected-certificate row: the certificate served, whether the test authority is trusted, and
// a piece of the reason.
struct CertificateCase
{
    std::string name;
    std::string certificate; // of TestCertificates
    bool trustAuthority;
    std::string reason; // a piece of the reason
};

// Lets gtest name a row by its name in test names and failure output.
void PrintTo(const CertificateCase& row, std::ostream* out)
{
    *out << row.name;
}

// The TLS fixture with one certificate row per test.
class RejectedCertificates : public TlsTest, public ::testing::WithParamInterface<CertificateCase>
{
};

TEST_P(RejectedCertificates, AreAFailureThatSaysWhy)
{
    const CertificateCase& row = GetParam();
    test::NginxServer nginx(
        site.Path(), {certificates.CertificateFile(row.certificate), certificates.KeyFile(row.certificate)});
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    // Quick limits. The authority is trusted only where the row says so; in the "untrusted
    // authority" row, the local certificate has no CA to be checked against.
    HttpSettings settings{.Limits = Quick};
    if (row.trustAuthority)
        settings.ExtraCaCertificates = certificates.Authority();
    HttpTransfer transfer(settings);
    const TransferResult result = Fetch(transfer, nginx);
    EXPECT_EQ(result.Outcome, TransferOutcome::CertificateRejected) << result.Reason;
    EXPECT_TRUE(result.Reason.starts_with("the server's certificate is not trusted: ")) << "our words first";
    EXPECT_NE(result.Reason.find(row.reason), std::string::npos) << result.Reason;
    EXPECT_FALSE(Stored());
    // Nothing got past the handshake, so nginx logged no request.
    EXPECT_TRUE(nginx.Requests().empty());
}

// The local certificate with no extra authority, then a certificate for another host and an
// expired one, both with the authority trusted.
INSTANTIATE_TEST_SUITE_P(Tls, RejectedCertificates,
    ::testing::Values(CertificateCase{"untrusted authority", "local", false, "issuer certificate"},
        CertificateCase{"another host", "other", true, "host name did not match"},
        CertificateCase{"expired", "expired", true, "expired"}),
    test::CaseName());

// The file TARNWICK_CA_CERTIFICATES names, read or not: what went wrong is said, and said again with
// every certificate that is not trusted, as it may be why.
TEST_F(TlsTest, AnAuthorityFileThatGivesNoCertificateIsToldAndNamedWithTheFailure)
{
    // The variable's value is saved first and put back at the end, so other tests in the process
    // see it unchanged.
    const QByteArray before = qgetenv(ExtraCaCertificatesVariable);
    // Points the variable at a path and reads the authorities it names.
    const auto problemWith = [](const std::string& path) {
        qputenv(ExtraCaCertificatesVariable, QByteArray::fromStdString(path));
        return CaCertificatesFromEnvironment();
    };
    // A file that does not exist gives no certificates, and a problem that starts with the
    // variable's name and the path.
    const ExtraAuthorities missing = problemWith(keys.Path() + "none.pem");
    EXPECT_TRUE(missing.Certificates.empty());
    EXPECT_EQ(
        missing.Problem.find("TARNWICK_CA_CERTIFICATES names " + keys.Path() + "none.pem, which cannot be read: "), 0u)
        << missing.Problem;
    // Write returns the path of the file it wrote, here one holding text but no PEM block.
    const ExtraAuthorities empty = problemWith(keys.Write("empty.pem", "no certificate here"));
    EXPECT_NE(empty.Problem.find("which holds no PEM certificate"), std::string::npos) << empty.Problem;
    // A copy of the test CA under a name with brackets and a star: taken as a plain name, it gives
    // as many certificates as Authority and no problem.
    const ExtraAuthorities good = problemWith(keys.Write("[odd]*.pem", keys.Read("ca.pem")));
    EXPECT_EQ(good.Certificates.size(), certificates.Authority().size()) << good.Problem;
    EXPECT_EQ(good.Problem, "");
    // With the variable unset, there is no problem to tell.
    qunsetenv(ExtraCaCertificatesVariable);
    EXPECT_EQ(CaCertificatesFromEnvironment().Problem, "");
    // An empty saved value is left unset rather than set to empty.
    if (!before.isEmpty())
        qputenv(ExtraCaCertificatesVariable, before);

    test::NginxServer nginx(site.Path(), {certificates.CertificateFile("local"), certificates.KeyFile("local")});
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    // Only the problem is passed, with no extra authority, so the local certificate is rejected
    // and the problem is added at the end of the reason after "; ".
    HttpTransfer transfer({.Limits = Quick, .ExtraCaProblem = missing.Problem});
    const TransferResult result = Fetch(transfer, nginx);
    EXPECT_EQ(result.Outcome, TransferOutcome::CertificateRejected) << result.Reason;
    EXPECT_TRUE(result.Reason.ends_with("; " + missing.Problem)) << result.Reason;
}

TEST_F(TlsTest, CancelDuringTheHandshakeStopsAtOnce)
{
    test::ScriptedServer silent; // accepts the connection and never answers the TLS hello
    // With answering before the request and Stall as the default script, the server stalls as soon
    // as a connection is made and sends nothing.
    silent.SetAnswerBeforeRequest(true);
    silent.ScriptDefault({ServerStep::Stall()});
    HttpTransfer transfer({.Limits = {5s, 5s}});
    // The cancel comes after 200 ms, long before the 5 s limits.
    QTimer::singleShot(200, [&transfer] { transfer.Cancel(); });
    TransferRequest request;
    request.Url = "https://" + silent.HostWithPort() + "/index.html";
    request.SavePath = out.File("index.htm");
    const TransferResult result = test::FetchNow(transfer, request);
    EXPECT_EQ(result.Outcome, TransferOutcome::Cancelled) << result.Reason;
    // One connection only: the cancel led to no further attempt.
    EXPECT_EQ(silent.Connections(), 1);
    EXPECT_FALSE(Stored());
}

} // namespace
} // namespace tarnwick
