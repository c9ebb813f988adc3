#include "schedule/RunControl.h"

#include "catalogue/ScheduleRule.h"
#include "retrieval/Transfer.h"
#include "support/DayNumber.h"
#include "testsupport/Await.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/FakeSocket.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/RunFakes.h"
#include "testsupport/TempFolder.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

// Run control with every window, the dial-up program and the network faked. The socket never
// connects, so every link's start page fails at once: these tests are about what happens around the
// fetch (questions, logons, logoffs, the viewer, the timer), not the fetch itself.
struct Fixture : test::WithApplication
{
    Fixture()
    {
        state.Folder.Base = folder.Path();
        state.Folder.Cache = folder.Path() + "cache/";
        std::filesystem::create_directories(state.Folder.Cache);
        socket.ConnectSucceeds = false;
    }

    void AddLinks(const std::vector<double>& nextDownloads)
    {
        for (const double next : nextDownloads) {
            LinkRecord link;
            link.Title = "Link " + std::to_string(state.Links.Count() + 1);
            link.URL = "http://127.0.0.1:9/" + std::to_string(state.Links.Count() + 1) + ".htm";
            link.Frequency = 1;
            link.NextDownload = next;
            state.Links.Append(link, list);
        }
    }

    std::string ExistingProgram(const std::string& name) { return folder.Write(name, "#!/bin/sh\n"); }

    test::TempFolder folder;
    ProgramState state;
    test::MemoryOptions options;
    test::FakeRunUi ui;
    test::RecordingStatusDisplay display;
    test::FakeSocket socket;
    Transfer transfer{socket};
    test::FakeDialUp dial{state.Session};
    test::FakePrograms programs;
    test::FixedClock clock{DayNumberOfDate(2026, 12, 9) + 10.0 / 24};
    test::MemoryLinkList list;
    RunControl runs{RunContext{state, options, ui, display, transfer, dial, programs, clock}};
};

TEST(RunControl, AWalkIsSummedUpInALine)
{
    const auto run = [](RunOutcome outcome) {
        RunResult result;
        result.Outcome = outcome;
        result.StopReason = "the disk is full";
        return RunControl::LinkRun{1, result};
    };
    using enum RunOutcome;
    const std::vector<std::pair<std::vector<RunControl::LinkRun>, std::string>> rows = {
        {{}, ""},
        {{run(Completed)}, "1 link downloaded"},
        {{run(Completed), run(Failed), run(Completed), run(Completed)}, "3 links downloaded, 1 failed"},
        {{run(Failed)}, "0 links downloaded, 1 failed"},
        {{run(Completed), run(Cancelled)}, "1 link downloaded, cancelled"},
        {{run(Completed), run(Stopped)}, "1 link downloaded, stopped: the disk is full"},
        {{run(LogonRefused)}, "0 links downloaded, logon refused"},
        {{run(NotSignedOn)}, "0 links downloaded, not signed on"},
    };
    for (const auto& [runs, summary] : rows)
        EXPECT_EQ(WalkSummary(runs), summary);
    EXPECT_FALSE(WalkFailed({run(Completed), run(Cancelled), run(LogonRefused)})) << "the user's own doing";
    EXPECT_TRUE(WalkFailed({run(Completed), run(Failed)}));
    EXPECT_TRUE(WalkFailed({run(Stopped)}));
}

TEST(RunControl, TodaysScheduleSelectsTheLinksDueWithinADay)
{
    Fixture f;
    const double now = f.clock.NowAsDayNumber();
    // Not scheduled, overdue, due in an hour, due in just under a day, due in a day, in two days.
    f.AddLinks({0, now - 1, now + 1.0 / 24, now + 0.99, now + 1, now + 2});
    f.list.SetSelected(5, true); // a selection that is not due goes
    f.options.Set(Option::EnableSchedule, "1");
    f.runs.TodaysSchedule(f.list);
    std::vector<bool> selected;
    for (int position = 0; position < f.list.ItemCount(); ++position)
        selected.push_back(f.list.IsSelected(position));
    EXPECT_EQ(selected, (std::vector<bool>{false, true, true, true, false, false}));
    EXPECT_EQ(f.ui.TimerChanges, (std::vector<bool>{false, true})) << "off while it works, then as the option says";
}

// Goes on line when the test says so.
class HeldDialUp final : public DialUp
{
public:
    explicit HeldDialUp(SessionState& session)
        : m_session(session)
    { }
    void LogonToInternet(std::function<void()> done) override { m_logon = std::move(done); }
    void LogoffInternet(std::function<void()> done) override
    {
        m_session.LoggedOn = false;
        done();
    }
    bool Dialling() const { return static_cast<bool>(m_logon); }
    void OnLine()
    {
        m_session.LoggedOn = true;
        std::exchange(m_logon, nullptr)();
    }

private:
    SessionState& m_session;
    std::function<void()> m_logon;
};

// A cancel while the dial-up program goes on line (the window is closed then) stops the walk
// there: once on line, neither that link nor the next runs.
TEST(RunControl, ACancelDuringTheLogonRunsNothing)
{
    Fixture f;
    const double now = f.clock.NowAsDayNumber();
    f.AddLinks({now - 0.1, now - 0.1});
    f.options.Set(Option::AccessProgram, f.ExistingProgram("dialer"));
    f.options.SetTicked(Option::AutoLogon, true);
    HeldDialUp dial(f.state.Session);
    RunControl runs{RunContext{f.state, f.options, f.ui, f.display, f.transfer, dial, f.programs, f.clock}};

    std::optional<std::vector<RunControl::LinkRun>> walked;
    runs.ScheduleTick([&](std::vector<RunControl::LinkRun> ended) { walked = std::move(ended); });
    for (int turns = 0; turns < 5000 && !dial.Dialling(); ++turns)
        test::WaitFor(std::chrono::milliseconds(1));
    ASSERT_TRUE(dial.Dialling());
    runs.Cancel();
    dial.OnLine();
    for (int turns = 0; turns < 5000 && !walked; ++turns)
        test::WaitFor(std::chrono::milliseconds(1));
    ASSERT_TRUE(walked.has_value()) << "the walk never ended";

    ASSERT_EQ(walked->size(), 1u);
    EXPECT_EQ(walked->front().Result.Outcome, RunOutcome::Cancelled);
    EXPECT_EQ(f.socket.Connects, 0);
    EXPECT_EQ(f.state.Links.At(1).LastAttempt.Outcome, "cancelled");
    EXPECT_EQ(f.state.Links.At(2).LastAttempt.When, 0.0);
    EXPECT_FALSE(f.state.Session.LoggedOn) << "off line again";
    EXPECT_FALSE(f.state.Session.RunInProgress);
}

TEST(RunControl, ARefusedLogonRunsNothing)
{
    Fixture f;
    const double now = f.clock.NowAsDayNumber();
    f.AddLinks({now - 0.1, now - 0.1});
    f.ui.Answer = LogonAnswer::Refused;

    // A scheduled walk stops at the refusal, and the links due then wait their pause: the next tick
    // does not ask again for the next link.
    test::ScheduleTickNow(f.runs);
    EXPECT_EQ(f.ui.LogonQuestions, 1);
    EXPECT_EQ(f.socket.Connects, 0);
    EXPECT_EQ(f.state.Links.At(1).LastAttempt.Outcome, "logon refused");
    EXPECT_EQ(f.state.Links.At(2).LastAttempt.Outcome, "logon refused");
    f.clock.AdvanceSeconds(10);
    EXPECT_TRUE(test::ScheduleTickNow(f.runs).empty());
    EXPECT_EQ(f.ui.LogonQuestions, 1);

    // A manual run asks again for every selected link, and starts no viewer.
    f.options.Set(Option::AutoLaunchBrowser, "1");
    f.options.Set(Option::WebViewer, f.ExistingProgram("viewer"));
    f.list.SetSelected(0, true);
    f.list.SetSelected(1, true);
    test::DownloadNowNow(f.runs, f.list);
    EXPECT_EQ(f.ui.LogonQuestions, 3);
    EXPECT_EQ(f.socket.Connects, 0);
    EXPECT_TRUE(f.programs.Starts.empty());
    EXPECT_EQ(f.dial.Logons + f.dial.Logoffs, 0);
    EXPECT_FALSE(f.state.Session.RunInProgress);
}

// A logon question nobody answers (the user is away) ends as "not signed on": nothing is fetched,
// the walk stops, and the user hears of it once.
TEST(RunControl, AnUnansweredLogonIsNotSignedOn)
{
    Fixture f;
    const double now = f.clock.NowAsDayNumber();
    f.AddLinks({now - 0.1, now - 0.1});
    f.ui.Answer = LogonAnswer::Unanswered;
    const std::vector<RunControl::LinkRun> walked = test::ScheduleTickNow(f.runs);
    ASSERT_EQ(walked.size(), 1u);
    EXPECT_EQ(walked[0].Result.Text(), "not signed on");
    EXPECT_EQ(WalkSummary(walked), "0 links downloaded, not signed on");
    EXPECT_EQ(f.socket.Connects, 0);
    EXPECT_EQ(f.state.Links.At(1).LastAttempt.Outcome, "not signed on");
    EXPECT_EQ(UntoldFailures(walked, f.state.Links), "Link 1: not signed on");
    EXPECT_EQ(UntoldFailures(walked, f.state.Links), "") << "told once";

    // A manual walk stops there too: nobody is there to answer for the next selected link.
    f.list.SetSelected(0, true);
    f.list.SetSelected(1, true);
    EXPECT_EQ(test::DownloadNowNow(f.runs, f.list).size(), 1u);
}

// A scheduled link that failed is tried again after 5 minutes, 15 minutes and an hour, then at its
// next scheduled moment; the user is told at its first failure, not at every retry.
TEST(RunControl, AFailedLinkIsTriedAgainAfterGrowingPauses)
{
    Fixture f;
    f.state.Session.LoggedOn = true; // no questions: only the schedule is looked at
    const double start = f.clock.NowAsDayNumber(); // 10 a.m.
    f.AddLinks({start - 1.0 / 24}); // daily at 9 a.m., not run yet today
    f.state.Links.At(1).Hour = 9;
    const auto tickAt = [&f, start](double minutes) {
        f.clock.Set(start + minutes / MinutesPerDay);
        return test::ScheduleTickNow(f.runs).size();
    };
    EXPECT_EQ(tickAt(0), 1u);
    std::string told = UntoldFailures({{1, RunResult{RunOutcome::Failed, {}, {}}}}, f.state.Links);
    EXPECT_EQ(told.rfind("Link 1: failed: ", 0), 0u) << told;
    // (minutes after the first failure, whether the tick runs the link)
    const std::vector<std::pair<double, std::size_t>> ticks
        = {{4.9, 0}, {5, 1}, {5 + 14.9, 0}, {5 + 15, 1}, {20 + 59, 0}, {20 + 60, 1}, {80 + 60, 0}, {80 + 600, 0}};
    for (const auto& [minutes, runs] : ticks)
        EXPECT_EQ(tickAt(minutes), runs) << minutes << " minutes on";
    EXPECT_EQ(f.state.Links.At(1).LastAttempt.FailuresInARow, 4);
    EXPECT_EQ(f.socket.Connects, 4);
    EXPECT_EQ(UntoldFailures({{1, RunResult{RunOutcome::Failed, {}, {}}}}, f.state.Links), "") << "told once";

    // Its next scheduled moment, the next morning at 9, is a fresh try.
    EXPECT_EQ(tickAt(23 * 60 - 1), 0u);
    EXPECT_EQ(tickAt(23 * 60), 1u);
    EXPECT_EQ(f.state.Links.At(1).LastAttempt.FailuresInARow, 5);
}

struct WalkCase
{
    const char* name;
    bool manual; // "Download Selected Links Now!" rather than the schedule timer
    bool autoLogon;
    bool accessProgramExists;
    bool autoLaunch;
    bool viewerExists;
    int questions; // the "Doradoza Logon" message
    int logons; // through the dial-up program
    int logoffs;
    bool viewerStarted;
    bool loggedOnAfter;
};

void PrintTo(const WalkCase& row, std::ostream* out)
{
    *out << row.name;
}

class Walk : public ::testing::TestWithParam<WalkCase>
{
};

TEST_P(Walk, GoesOnLineAndOffLineAndStartsTheViewer)
{
    const WalkCase& row = GetParam();
    Fixture f;
    const double now = f.clock.NowAsDayNumber();
    f.AddLinks({now - 0.1, now - 0.1});
    f.options.Set(Option::AutoLogon, row.autoLogon ? "1" : "0");
    f.options.Set(Option::AccessProgram, row.accessProgramExists ? f.ExistingProgram("dialer") : f.folder.File("none"));
    f.options.Set(Option::AutoLaunchBrowser, row.autoLaunch ? "1" : "0");
    f.options.Set(Option::WebViewer, row.viewerExists ? f.ExistingProgram("viewer") : f.folder.File("none"));

    if (row.manual) {
        f.list.SetSelected(0, true);
        f.list.SetSelected(1, true);
        test::DownloadNowNow(f.runs, f.list);
    } else {
        test::ScheduleTickNow(f.runs);
    }

    EXPECT_EQ(f.socket.Connects, 2) << "both links ran";
    EXPECT_EQ(f.ui.LogonQuestions, row.questions);
    EXPECT_EQ(f.dial.Logons, row.logons);
    EXPECT_EQ(f.dial.Logoffs, row.logoffs);
    ASSERT_EQ(f.programs.Starts.size(), row.viewerStarted ? 1u : 0u);
    if (row.viewerStarted) {
        EXPECT_EQ(f.programs.Starts[0].Program, f.options.Get(Option::WebViewer));
        EXPECT_EQ(f.programs.Starts[0].Arguments, std::vector<std::string>{f.state.Folder.Cache + "tarnwick.htm"});
    }
    EXPECT_EQ(f.state.Session.LoggedOn, row.loggedOnAfter);
    EXPECT_FALSE(f.state.Session.RunInProgress);
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(f.state.Links.At(i).LastAttempt.When, now);
        EXPECT_EQ(f.state.Links.At(i).LastAttempt.Outcome.rfind("failed: ", 0), 0u)
            << f.state.Links.At(i).LastAttempt.Outcome;
    }
}

INSTANTIATE_TEST_SUITE_P(RunControl, Walk,
    ::testing::Values(
        // The scheduled walk logs off whenever it went on line, by itself or by the message.
        WalkCase{"scheduled, auto logon", false, true, true, false, false, 0, 1, 1, false, false},
        WalkCase{"scheduled, asks", false, false, true, false, false, 1, 0, 1, false, false},
        WalkCase{
            "scheduled, auto logon without the program asks", false, true, false, false, false, 1, 0, 1, false, false},
        // A manual run starts the viewer when asked to, and otherwise logs off only with auto logon.
        WalkCase{"manual, viewer", true, true, true, true, true, 0, 1, 0, true, true},
        WalkCase{"manual, viewer missing, no logoff either", true, true, true, true, false, 0, 1, 0, false, true},
        WalkCase{"manual, no viewer, auto logon", true, true, true, false, true, 0, 1, 1, false, false},
        WalkCase{"manual, asks, stays on line", true, false, false, false, false, 1, 0, 0, false, true}),
    test::CaseName());

} // namespace
} // namespace tarnwick
