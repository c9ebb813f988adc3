/*
 * Tests Transfer, which connects to a host, sends a one-line request and stores whatever the
 * server answers in a file, reporting progress to a status display. The TransferTest fixture runs
 * a real TcpSocket against a ScriptedServer that plays timed steps of sends, pauses, closes,
 * resets and stalls. TransferEventsTest swaps in a FakeSocket whose connected, data, error and
 * closed events are raised by hand from the event loop, to reach orders a real server can't
 * produce. Every transfer goes through test::TransferFileNow, which returns an outcome and a
 * reason. Most tests also check that a failed or cancelled transfer leaves no file and that events
 * arriving after the end change nothing.
 */
#include "retrieval/Transfer.h"

#include "platform/TcpSocket.h"
#include "support/Files.h"
#include "testsupport/Await.h"
#include "testsupport/CaseName.h"
#include "testsupport/FakeSocket.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/ScriptedServer.h"
#include "testsupport/TempFolder.h"

#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::ServerScript;
using test::ServerStep;

// Test-scaled time-outs: the program's are 60 s and 5 min. Every wait a test expects to end early
// must end well within them, also on a loaded machine under the sanitizers.
constexpr TransferLimits Quick{800ms, 800ms};
// Below both 800 ms limits in Quick, so a test that finishes in under 600 ms proves its wait was
// ended by an event and not by either time-out.
constexpr int WellWithinMs = 600;

// Members are built in declaration order, and the order matters: transfer takes socket and so must
// come after it, and shown must come after transfer.
class TransferTest : public ::testing::Test, protected test::WithApplication
{
protected:
    TransferResult Fetch(const std::string& path, const std::string& file = "out.gif")
    {
        // The URL is only what the display records; the connection goes to the server's host with
        // its port, with 80 as the fallback port, and "GET " + path is the request line.
        return test::TransferFileNow(
            transfer, "http://test" + path, server.HostWithPort(), 80, "GET " + path, folder.File(file));
    }

    test::TempFolder folder;
    test::ScriptedServer server;
    TcpSocket socket;
    test::RecordingStatusDisplay display;
    Transfer transfer{socket, Quick};
    // The comma expression makes the call yield true, so it can initialise a const member and
    // attach the display before any test body runs.
    const bool shown = (test::ShowTransfersOn(transfer, display), true);
};

TEST_F(TransferTest, StoresTheAnswerChunkByChunkAndReportsProgress)
{
    // The body of 1234 bytes is sent as 400, 400 and 434 bytes with 30 ms pauses in between, so
    // that each part arrives as its own chunk.
    const std::string body(1234, 'x');
    server.Script("/d/a.gif",
        {ServerStep::Send(body.substr(0, 400)), ServerStep::Pause(30), ServerStep::Send(body.substr(400, 400)),
            ServerStep::Pause(30), ServerStep::Send(body.substr(800)), ServerStep::Pause(30), ServerStep::Close()});
    const TransferResult result = Fetch("/d/a.gif");
    ASSERT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(result.Reason, "");
    ASSERT_EQ(server.Received().size(), 1u);
    // The request goes out with "\r\n" added and nothing else, such as headers.
    EXPECT_EQ(server.Received()[0].toStdString(), "GET /d/a.gif\r\n") << "nothing else is written to the socket";
    EXPECT_EQ(folder.Read("out.gif"), body);

    // Connected once, with its address of any length, then the bytes of each chunk.
    ASSERT_EQ(display.Transfers.size(), 1u);
    EXPECT_EQ(display.Transfers[0].Url, "http://test/d/a.gif");
    EXPECT_EQ(display.Transfers[0].SavePath, folder.File("out.gif"));
    using Bytes = test::RecordingStatusDisplay::BytesShown;
    // The reported counts add up: 400, then 400 + 400 = 800, then 800 + 434 = 1234. The second
    // field is -1 in every report.
    EXPECT_EQ(display.Received, (std::vector<Bytes>{{400, -1}, {800, -1}, {1234, -1}}));
}

// One row of the limit table: the server script, and the outcome and exact reason it must produce.
struct LimitCase
{
    std::string name;
    ServerScript script;
    TransferOutcome outcome;
    std::string reason;
};

// Makes gtest print only the row's name in messages and test names, instead of the struct's raw
// bytes.
void PrintTo(const LimitCase& row, std::ostream* out)
{
    *out << row.name;
}

class TransferLimitsTest : public TransferTest, public ::testing::WithParamInterface<LimitCase>
{
};

// An answer that never ends, or drips, cannot fill the disk or hold the run: the file fails at its
// limit, and nothing of it stays.
TEST_P(TransferLimitsTest, FailTheFileAndLeaveNothing)
{
    TcpSocket own;
    // This transfer has its own socket and tighter limits; the third and fourth values match the
    // reasons in the table: 2 seconds in all, and 1 << 20 = 1,048,576 bytes.
    Transfer limited{own, {800ms, 800ms, 2s, 1 << 20}};
    server.Script("/p.htm", GetParam().script);
    const TransferResult result = test::TransferFileNow(
        limited, "http://test/p.htm", server.HostWithPort(), 80, "GET /p.htm", folder.File("out.htm"));
    EXPECT_EQ(result.Outcome, GetParam().outcome) << result.Reason;
    EXPECT_EQ(result.Reason, GetParam().reason);
    // Writing stops at the limit. With 64 KiB chunks, 16 chunks reach exactly 1 << 20, so a 17th
    // chunk written before the check would fail this line.
    EXPECT_LE(limited.BytesWritten(), 1 << 20);
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path())) << "a file was left in the cache";
}

// The endless answer trips the size limit well before 2 s. The drip keeps data coming, so the 800
// ms silence limit doesn't fire and the 2 s total is what ends it.
INSTANTIATE_TEST_SUITE_P(Transfer, TransferLimitsTest,
    ::testing::Values(LimitCase{"endless answer", test::Endless("", std::string(64 * 1024, 'x')),
                          TransferOutcome::TooLarge, "the file is larger than 1 MB, the most a file may have"},
        LimitCase{"drip", test::Drip("", 100), TransferOutcome::TookTooLong,
            "the file took longer than 2 seconds, the most a file may take"}),
    test::CaseName());

// Bytes no line reader expects are stored as they came: NUL bytes, and 100 MB without a line end.
TEST_F(TransferTest, AnyBytesAreStoredAsTheyCame)
{
    // The s suffix keeps the embedded NULs; a plain char literal converted to std::string would
    // stop at the first '\0'.
    const std::string page = "<html>\0<a href=\"x\0.htm\">\0\0</a>"s + '\0';
    server.Serve("/nul.htm", page);
    ASSERT_TRUE(Fetch("/nul.htm", "nul.htm").Ok());
    EXPECT_EQ(folder.Read("nul.htm"), page);

    // That is 100 << 20 = 104,857,600 bytes with no line end. Only the size is compared, so the
    // file is not read back.
    server.Serve("/line.htm", std::string(100 << 20, 'A'));
    ASSERT_TRUE(Fetch("/line.htm", "line.htm").Ok());
    EXPECT_EQ(std::filesystem::file_size(folder.File("line.htm")), 100u << 20);
}

TEST_F(TransferTest, AnExistingFileIsTruncatedNotAppendedTo)
{
    // The old file holds 5000 bytes and the answer is 3. An append would leave 5003 bytes, and an
    // overwrite without truncation would leave 5000.
    folder.Write("out.gif", std::string(5000, 'o'));
    server.Serve("/a.gif", "new");
    ASSERT_TRUE(Fetch("/a.gif").Ok());
    EXPECT_EQ(folder.Read("out.gif"), "new");
}

// An address the system cannot reach at all (the broadcast address: no route, or not allowed) fails
// inside the connect call itself; that failure ends the transfer, not the connect time-out.
TEST_F(TransferTest, AnAddressThatCannotBeReachedFailsAtOnce)
{
    TcpSocket own;
    // The limits are 30 s, so an end within 10 s can only come from the connect call failing, not
    // from a timer.
    Transfer patient{own, {30s, 30s}};
    QElapsedTimer took;
    took.start();
    const TransferResult result = test::TransferFileNow(
        patient, "http://255.255.255.255/a.gif", "255.255.255.255", 80, "GET /a.gif", folder.File("a.gif"));
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectFailed) << result.Reason;
    EXPECT_LT(took.elapsed(), 10'000);
    EXPECT_FALSE(FileExists(folder.File("a.gif")));
}

TEST_F(TransferTest, AServerThatClosesWithoutSendingCreatesNoFile)
{
    // No script is set for this path, and the expected outcome is Completed: the file is created
    // only once data arrives.
    const TransferResult result = Fetch("/empty.htm");
    EXPECT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_FALSE(FileExists(folder.File("out.gif")));
}

TEST_F(TransferTest, AnAnswerBeforeTheRequestIsKept)
{
    // The server sends before it reads the request, and the early bytes still become the file.
    server.SetAnswerBeforeRequest(true);
    server.ScriptDefault({ServerStep::Send("early"), ServerStep::Close()});
    ASSERT_TRUE(Fetch("/x.htm").Ok());
    EXPECT_EQ(folder.Read("out.gif"), "early");
}

TEST_F(TransferTest, SilenceCountsFromTheLastChunk)
{
    ServerScript slow;
    // Eight sends of one byte with 250 ms pauses take about 2000 ms, more than the 800 ms silence
    // limit. The transfer passes only because silence is measured from the last chunk, not from
    // the start.
    for (int i = 0; i < 8; ++i) {
        slow.push_back(ServerStep::Send("b"));
        slow.push_back(ServerStep::Pause(250)); // under a third of the silence limit
    }
    slow.push_back(ServerStep::Close());
    server.Script("/slow.txt", slow);
    ASSERT_TRUE(Fetch("/slow.txt").Ok());
    EXPECT_EQ(folder.Read("out.gif"), "bbbbbbbb");
}

TEST_F(TransferTest, AStallAfterAPartTimesOutAndDeletesThePartialFile)
{
    // After "part" the server keeps the connection open and sends nothing, so the 800 ms silence
    // limit from Quick ends it; the reason gives that number.
    server.Script("/stall.htm", {ServerStep::Send("part"), ServerStep::Stall()});
    const TransferResult result = Fetch("/stall.htm");
    EXPECT_EQ(result.Outcome, TransferOutcome::SilenceTimedOut);
    EXPECT_EQ(result.Reason, "no data for 800 milliseconds");
    EXPECT_FALSE(FileExists(folder.File("out.gif")));
}

TEST_F(TransferTest, ARefusedConnectionFailsAtOnce)
{
    int closedPort = 0;
    {
        // The server goes out of scope and frees its port, so a connect there finds nothing
        // listening.
        test::ScriptedServer gone;
        closedPort = gone.Port();
    }
    QElapsedTimer elapsed;
    elapsed.start();
    const TransferResult result = test::TransferFileNow(
        transfer, "http://x/", "127.0.0.1:" + std::to_string(closedPort), 80, "GET /", folder.File("out.htm"));
    EXPECT_LT(elapsed.elapsed(), WellWithinMs);
    EXPECT_EQ(result.Outcome, TransferOutcome::Refused);
    EXPECT_EQ(result.Reason, "connection refused by 127.0.0.1:" + std::to_string(closedPort));
    EXPECT_FALSE(FileExists(folder.File("out.htm")));
    // A refused connection never reaches the display: no transfer entry and no byte counts are
    // recorded.
    EXPECT_TRUE(display.Transfers.empty() && display.Received.empty()) << "nothing is shown of it";
}

TEST_F(TransferTest, AHostThatDoesNotResolveFails)
{
    // Names under .invalid are reserved and never resolve. The reason gives the host with the
    // default port 80.
    const TransferResult result = test::TransferFileNow(
        transfer, "http://no-such-host.invalid/", "no-such-host.invalid", 80, "GET /", folder.File("out.htm"));
    EXPECT_EQ(result.Outcome, TransferOutcome::HostNotFound) << result.Reason;
    EXPECT_EQ(result.Reason, "host not found: no-such-host.invalid:80");
    EXPECT_FALSE(FileExists(folder.File("out.htm")));
}

TEST_F(TransferTest, AnEmptyHostFailsWithoutWaiting)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // An empty host fails as a connect failure, without any wait; the reason quotes the empty
    // host.
    const TransferResult result = test::TransferFileNow(transfer, "x", "", 80, "GET /", folder.File("out.htm"));
    EXPECT_LT(elapsed.elapsed(), WellWithinMs);
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectFailed);
    EXPECT_EQ(result.Reason, "cannot connect to \"\"");
}

// A reset is not the server's close: what arrived is not the whole file.
TEST_F(TransferTest, AResetInTheMiddleIsABrokenConnection)
{
    // 5000 bytes arrive, then a reset after 30 ms.
    server.Script("/reset.htm", {ServerStep::Send(std::string(5000, 'r')), ServerStep::Pause(30), ServerStep::Reset()});
    QElapsedTimer elapsed;
    elapsed.start();
    const TransferResult result = Fetch("/reset.htm");
    EXPECT_LT(elapsed.elapsed(), WellWithinMs) << "a reset must end the wait, not the silence rule";
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectionBroken) << result.Reason;
    // Only the word "reset" is looked for in the reason, not its full wording.
    EXPECT_NE(result.Reason.find("reset"), std::string::npos) << result.Reason;
    EXPECT_FALSE(FileExists(folder.File("out.gif")));
}

TEST_F(TransferTest, CancelDuringDataDeletesThePartialFileAndStopsWriting)
{
    server.Script("/big.htm",
        {ServerStep::Send("first"), ServerStep::Pause(50), ServerStep::Send("second"), ServerStep::Pause(50),
            ServerStep::Close()});
    // Cancel once the first chunk is told, the way the Cancel button runs while the file arrives.
    QTimer poll;
    // Polls every 5 ms and cancels once the display has a byte count; the 50 ms pause keeps the
    // second chunk from arriving first.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!display.Received.empty())
            transfer.Cancel();
    });
    poll.start(5);
    const TransferResult result = Fetch("/big.htm", "big.htm");
    poll.stop();
    EXPECT_EQ(result.Outcome, TransferOutcome::Cancelled);
    EXPECT_EQ(result.Reason, "cancelled");
    EXPECT_FALSE(FileExists(folder.File("big.htm")));
    // Runs any queued events, then checks again that nothing recreated the deleted file.
    test::Application().processEvents();
    EXPECT_FALSE(FileExists(folder.File("big.htm")));
}

TEST_F(TransferTest, AnExplicitPortInTheHostIsReached)
{
    // Same as Fetch, but the URL names a different host; the connection still goes to the
    // host-with-port string.
    server.Serve("/p.htm", "port");
    ASSERT_TRUE(
        test::TransferFileNow(transfer, "http://x/p.htm", server.HostWithPort(), 80, "GET /p.htm", folder.File("p.htm"))
            .Ok());
    EXPECT_EQ(folder.Read("p.htm"), "port");
}

// Orders of events that a real server can't produce on demand.
class TransferEventsTest : public ::testing::Test, protected test::WithApplication
{
protected:
    // Runs TransferFile while the given events are raised from the event loop.
    TransferResult RunWith(std::function<void()> events)
    {
        // A zero-time single shot runs only once TransferFileNow spins the event loop, so the
        // events arrive after the connect has been started. The lambda copies events because it
        // runs after this call has returned.
        QTimer::singleShot(0, [events] { events(); });
        return test::TransferFileNow(transfer, "http://h/a.htm", "h", 80, "GET /a.htm", folder.File("a.htm"));
    }

    test::TempFolder folder;
    // The fake records each sent request, connect and close, and fails the connect when
    // ConnectSucceeds is false.
    test::FakeSocket socket;
    test::RecordingStatusDisplay display;
    Transfer transfer{socket, Quick};
    const bool shown = (test::ShowTransfersOn(transfer, display), true);
};

TEST_F(TransferEventsTest, AConnectionThatOpensAndClosesBeforeTheWaitSeesItEndsTheWait)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const TransferResult result = RunWith([this] {
        // All three events come in one turn, before the wait starts; the transfer must still see
        // the close and end at once rather than time out.
        socket.RaiseConnected();
        socket.RaiseData("all");
        socket.RaiseClosed();
    });
    EXPECT_LT(elapsed.elapsed(), WellWithinMs);
    EXPECT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    EXPECT_EQ(folder.Read("a.htm"), "all");
}

TEST_F(TransferEventsTest, AConnectThatFailsAtOnceIsAFailure)
{
    // The connect fails inside the call; the reason quotes the host, and no request is sent.
    socket.ConnectSucceeds = false;
    const TransferResult result = test::TransferFileNow(transfer, "http://h/", "h", 80, "GET /", folder.File("a.htm"));
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectFailed);
    EXPECT_EQ(result.Reason, "cannot connect to \"h\"");
    EXPECT_TRUE(socket.Sent.empty());
}

TEST_F(TransferEventsTest, TheConnectTimeOutSendsNothing)
{
    // No event is ever raised, so the 800 ms connect limit ends the transfer; the reason gives the
    // host, the port and that limit.
    const TransferResult result = RunWith([] {});
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectTimedOut);
    EXPECT_EQ(result.Reason, "no connection to h:80 within 800 milliseconds");
    EXPECT_TRUE(socket.Sent.empty());
    EXPECT_FALSE(FileExists(folder.File("a.htm")));
}

TEST_F(TransferEventsTest, RemoteCloseWithoutACloseEventFinishesAndClosesTheFile)
{
    const TransferResult result = RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseData("abc");
        // The remote-closed error code ends the answer as a normal close does, and the file is
        // kept.
        socket.RaiseError(Socket::RemoteClosedCode);
    });
    EXPECT_EQ(result.Outcome, TransferOutcome::Completed) << result.Reason;
    ASSERT_EQ(socket.Sent.size(), 1u);
    EXPECT_EQ(socket.Sent[0], "GET /a.htm\r\n");
    // A late chunk and a late close belong to no transfer any more.
    socket.RaiseData("late");
    socket.RaiseClosed();
    EXPECT_EQ(folder.Read("a.htm"), "abc");
    EXPECT_EQ(transfer.BytesWritten(), 3);
}

TEST_F(TransferEventsTest, ABrokenConnectionIsAFailureNotAFinishedFile)
{
    const TransferResult result = RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseData("half");
        socket.RaiseError(10007); // a network error, not a close by the server
        socket.RaiseClosed();
    });
    EXPECT_EQ(result.Outcome, TransferOutcome::ConnectionBroken);
    EXPECT_EQ(result.Reason, "connection to h:80 broken: test");
    EXPECT_FALSE(FileExists(folder.File("a.htm"))) << "a failure stores nothing, as after a silence time-out";
}

TEST_F(TransferEventsTest, ARequestWithAControlCharacterIsRefusedWithoutTouchingTheSocket)
{
    const TransferResult result
        = test::TransferFileNow(transfer, "http://h/a.htm", "h", 80, "GET /a.htm\r\nHost: other", folder.File("a.htm"));
    EXPECT_EQ(result.Outcome, TransferOutcome::RequestRefused);
    EXPECT_EQ(result.Reason, "the address holds a control character");
    EXPECT_EQ(socket.Connects, 0);
    EXPECT_EQ(socket.Closes, 0);
    EXPECT_TRUE(socket.Sent.empty());
    EXPECT_EQ(socket.RemoteHost(), "");
    EXPECT_FALSE(FileExists(folder.File("a.htm")));
    EXPECT_TRUE(display.Transfers.empty() && display.Received.empty()) << "nothing is shown of it";

    // A tab is a control character too; the transfer after a refused one runs as usual.
    EXPECT_EQ(test::TransferFileNow(transfer, "http://h/a.htm", "h", 80, "GET /a\t.htm", folder.File("a.htm")).Outcome,
        TransferOutcome::RequestRefused);
    // A transfer after two refused ones runs as usual: it connects, closes and completes.
    EXPECT_EQ(RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseClosed();
    }).Outcome,
        TransferOutcome::Completed);
    // Only the last request reached the socket, with "\r\n" added; neither refused one was sent.
    EXPECT_EQ(socket.Sent, std::vector<std::string>{"GET /a.htm\r\n"});
}

TEST_F(TransferEventsTest, CancelWhenNothingWaitsChangesNothing)
{
    EXPECT_EQ(RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseData("half");
        socket.RaiseError(10007);
    }).Outcome,
        TransferOutcome::ConnectionBroken);
    EXPECT_FALSE(FileExists(folder.File("a.htm"))) << "the failure deleted its part";
    const int closes = socket.Closes;
    // A Cancel with no transfer waiting still closes the socket, and it leaves nothing waiting.
    transfer.Cancel();
    EXPECT_GT(socket.Closes, closes);
    EXPECT_FALSE(transfer.IsWaiting());

    // A complete file stays, and the cancel leaves nothing behind that ends the next transfer.
    EXPECT_TRUE(RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseData("whole");
        socket.RaiseClosed();
    }).Ok());
    // A Cancel after a complete transfer keeps the stored file, and the next transfer is not ended
    // by it.
    transfer.Cancel();
    EXPECT_EQ(folder.Read("a.htm"), "whole");
    EXPECT_TRUE(RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseData("again");
        socket.RaiseClosed();
    }).Ok());
    EXPECT_EQ(folder.Read("a.htm"), "again");
}

TEST_F(TransferEventsTest, LateEventsCannotUndoACancelOrATimeOut)
{
    EXPECT_EQ(RunWith([this] {
        socket.RaiseConnected();
        // Cancels from inside the event turn, right after connecting.
        transfer.Cancel();
    }).Outcome,
        TransferOutcome::Cancelled);
    // Late error, close and data after the cancel must not end a wait, create a file or add to
    // BytesWritten.
    socket.RaiseError(Socket::RemoteClosedCode);
    socket.RaiseClosed();
    socket.RaiseData("late");
    test::Application().processEvents();
    EXPECT_FALSE(transfer.IsWaiting());
    EXPECT_FALSE(FileExists(folder.File("a.htm")));
    EXPECT_EQ(transfer.BytesWritten(), 0);

    // Data then no close: the 800 ms silence limit ends it, and the one byte counts in
    // BytesWritten.
    EXPECT_EQ(RunWith([this] {
        socket.RaiseConnected();
        socket.RaiseData("x");
    }).Outcome,
        TransferOutcome::SilenceTimedOut);
    socket.RaiseData("more");
    socket.RaiseClosed();
    EXPECT_FALSE(transfer.IsWaiting());
    EXPECT_EQ(transfer.BytesWritten(), 1);
    EXPECT_FALSE(FileExists(folder.File("a.htm"))) << "the time-out deleted its part, and late data wrote none";
}

TEST_F(TransferEventsTest, CancelDuringTheConnectWaitStopsTheConnectTimer)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // Cancels before any connect event, while the connect timer runs.
    EXPECT_EQ(RunWith([this] { transfer.Cancel(); }).Outcome, TransferOutcome::Cancelled);
    EXPECT_LT(elapsed.elapsed(), WellWithinMs);
    // Longer than the connect time-out: a still-running timer would close the socket once more.
    const int closes = socket.Closes;
    // Waits 1000 ms, longer than the 800 ms connect limit, so a timer that had not been stopped
    // would fire and close the socket again.
    QEventLoop wait;
    QTimer::singleShot(1000, &wait, &QEventLoop::quit);
    wait.exec();
    EXPECT_EQ(socket.Closes, closes);
    EXPECT_FALSE(transfer.IsWaiting());
}

TEST_F(TransferEventsTest, ASecondTransferFromInsideTheWaitIsRefused)
{
    TransferResult nested;
    const TransferResult outer = RunWith([&] {
        // Started while the outer transfer waits: it returns Busy at once, without connecting, so
        // Connects stays 1.
        nested = test::TransferFileNow(transfer, "http://h/b.htm", "h", 80, "GET /b.htm", folder.File("b.htm"));
        socket.RaiseConnected();
        socket.RaiseClosed();
    });
    EXPECT_EQ(outer.Outcome, TransferOutcome::Completed) << outer.Reason;
    EXPECT_EQ(nested.Outcome, TransferOutcome::Busy);
    EXPECT_EQ(socket.Connects, 1);
}

} // namespace
} // namespace tarnwick
