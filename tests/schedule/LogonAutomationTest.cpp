/*
 * Tests LogonAutomation, which logs on by starting the configured access program, waiting, and
 * typing the logon keys in pieces split at {wait n} pauses, then waiting again. It logs off by
 * bringing that program to the front and typing the logoff keys. Recording fakes for the program
 * starter, the window control and the waiter all append to one shared events list, so
 * Joined(events) shows the exact order of starts, waits, fronts and key sends as one string. The
 * tests also check SessionState's LoggedOn flag and AccessTaskId, how SplitAccessProgram splits a
 * command line, and how SplitScript reads pause numbers and splits large scripts in one pass.
 */
#include "schedule/LogonAutomation.h"

#include "testsupport/Await.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RecordingWindowControl.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Records each wait as "wait N" and goes on at the next turn of the event loop.
class RecordingWaiter final : public Waiter
{
public:
    explicit RecordingWaiter(std::vector<std::string>& events)
        : m_events(events)
    { }
    // Calls OnWait before recording, so a test can sample state at the moment of each wait.
    void After(int seconds, std::function<void()> then) override
    {
        if (OnWait)
            OnWait();
        m_events.push_back("wait " + std::to_string(seconds));
        // Recorded before delegating, so the event is in order even if m_zero runs then at once.
        m_zero.After(seconds, std::move(then));
    }

    // Runs at every wait, before it is recorded.
    std::function<void()> OnWait;

private:
    std::vector<std::string>& m_events;
    EventLoopWaiter m_zero{0.0};
};

// Records each start as "start <program> <arguments>".
class RecordingPrograms final : public Programs
{
public:
    explicit RecordingPrograms(std::vector<std::string>& events)
        : m_events(events)
    { }
    // Records the start and returns NextPid as the task id; a test sets NextPid to 0 for a program
    // that did not start.
    long long Start(const std::string& program, const std::vector<std::string>& arguments) override
    {
        std::string event = "start " + program;
        for (const std::string& argument : arguments)
            event += " [" + argument + "]";
        m_events.push_back(event);
        return NextPid;
    }
    long long NextPid = 4242;

private:
    std::vector<std::string>& m_events;
};

// Joins the events with " | "; no events give an empty string.
std::string Joined(const std::vector<std::string>& events)
{
    std::string text;
    for (const std::string& event : events)
        text += (text.empty() ? "" : " | ") + event;
    return text;
}

class LogonAutomationTest : public ::testing::Test, protected test::WithApplication
{
protected:
    std::vector<std::string> events;
    test::MemoryOptions options;
    SessionState session;
    RecordingPrograms programs{events};
    test::RecordingWindowControl windows{events};
    RecordingWaiter waiter{events};
    // Built last, because it takes references to all the fakes above; they share one events list.
    LogonAutomation dial{options, session, programs, windows, waiter};
};

TEST_F(LogonAutomationTest, LogonStartsWaitsTypesInPiecesAndWaits)
{
    options.Set(Option::AccessProgram, "dialer --quiet");
    // Splits into "User{TAB}", a 3-second pause and "Secret~". The letters arrive in lower case,
    // as the expected events show.
    options.Set(Option::LogonKeys, "User{TAB}{wait 3}Secret~");
    std::vector<bool> loggedOnAtWaits;
    std::vector<bool> loggedOnAtSends;
    waiter.OnWait = [&] { loggedOnAtWaits.push_back(session.LoggedOn); };
    windows.OnSend = [&] { loggedOnAtSends.push_back(session.LoggedOn); };

    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });

    // The 5-second wait after the start and the 10-second wait at the end come whether or not any
    // keys are typed.
    EXPECT_EQ(Joined(events),
        "start dialer [--quiet] | wait 5 | keys type \"user\", key Tab | wait 3 | "
        "keys type \"secret\", key Return | wait 10");
    // LoggedOn is false at the first wait and true at both sends and the later waits, so it is set
    // between the first wait and the first keys.
    EXPECT_EQ(loggedOnAtWaits, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(loggedOnAtSends, (std::vector<bool>{true, true}));
    EXPECT_TRUE(session.LoggedOn);
    EXPECT_EQ(session.AccessTaskId, 4242);
}

TEST_F(LogonAutomationTest, EmptyLogonScriptTypesNothingButStillWaits)
{
    options.Set(Option::AccessProgram, "dialer");
    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
    EXPECT_EQ(Joined(events), "start dialer | wait 5 | wait 10");
    EXPECT_TRUE(session.LoggedOn);
}

TEST_F(LogonAutomationTest, ExistingProgramPathIsStartedWholeWithBlanks)
{
    test::TempFolder folder;
    // A file whose name holds blanks exists, so the whole text is started as the program, with no
    // arguments split off.
    const std::string program = folder.Write("my dialer -x", "");
    options.Set(Option::AccessProgram, program);
    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "start " + program);
}

TEST(SplitAccessProgram, SplitsOtherTextLikeACommandLine)
{
    // Quotes keep blanks inside one word; text of blanks only gives an empty program.
    const CommandLine quoted = SplitAccessProgram(R"("/opt/my dial/dialer" -x "a b")");
    EXPECT_EQ(quoted.Program, "/opt/my dial/dialer");
    EXPECT_EQ(quoted.Arguments, (std::vector<std::string>{"-x", "a b"}));
    EXPECT_EQ(SplitAccessProgram("   ").Program, "");
}

TEST_F(LogonAutomationTest, NothingToStartLeavesNoTaskAndTypesNothing)
{
    // No access program is set, so nothing starts; the old task id becomes 0 and the logon keys
    // are never sent.
    session.AccessTaskId = 77; // an earlier logon's task is replaced by "none"
    options.Set(Option::LogonKeys, "x");
    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
    // The keys (a password, often) are not typed into whatever window has the focus.
    EXPECT_EQ(Joined(events), "wait 5 | wait 10");
    EXPECT_EQ(session.AccessTaskId, 0);
    EXPECT_TRUE(session.LoggedOn);
}

TEST_F(LogonAutomationTest, SecondLogonReplacesTheTask)
{
    options.Set(Option::AccessProgram, "dialer");
    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
    // The second start returns 5151, and the session's task id takes it.
    programs.NextPid = 5151;
    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
    EXPECT_EQ(session.AccessTaskId, 5151);
}

struct LogoffCase
{
    const char* name;
    bool logOnFirst; // through the automation; otherwise on line by hand
    // Also sets NextPid for the logon.
    long long pid; // what starting the program gave; 0: it did not start
    const char* script;
    bool frontSucceeds;
    // The events of the logoff alone, joined with " | ".
    const char* events; // what the logoff did
};

void PrintTo(const LogoffCase& row, std::ostream* out)
{
    *out << row.name;
}

class Logoff : public LogonAutomationTest, public ::testing::WithParamInterface<LogoffCase>
{
};

// Whatever happens, the session ends off line; the task id of the program is kept.
TEST_P(Logoff, GoesOffLineAndTypesOnlyIntoTheProgram)
{
    const LogoffCase& row = GetParam();
    options.Set(Option::LogoffKeys, row.script);
    // Either logs on through the automation with the row's task id, or only marks the session as
    // on line.
    if (row.logOnFirst) {
        options.Set(Option::AccessProgram, "dialer");
        programs.NextPid = row.pid;
        test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
        EXPECT_EQ(session.AccessTaskId, row.pid);
        EXPECT_TRUE(session.LoggedOn);
    } else {
        session.LoggedOn = true;
    }
    // Cleared so that only the logoff's events are compared.
    events.clear();
    windows.FrontSucceeds = row.frontSucceeds;
    test::Await([&](std::function<void()> done) { dial.LogoffInternet(std::move(done)); });
    EXPECT_EQ(Joined(events), row.events);
    EXPECT_FALSE(session.LoggedOn);
    // Logoff keeps the task id from the logon, and 0 stays 0.
    EXPECT_EQ(session.AccessTaskId, row.logOnFirst ? row.pid : 0);
}

// The first row fronts task 4242, waits 2, then types the script with its 1-second pause. A task
// id of 0, no logon or an empty script types nothing; a failed front stops before any keys.
INSTANTIATE_TEST_SUITE_P(LogonAutomation, Logoff,
    ::testing::Values(LogoffCase{"brings the program to the front, waits and types", true, 4242, "%{F4}{wait 1}{enter}",
                          true, "front 4242 | wait 2 | keys key alt+F4 | wait 1 | keys key Return"},
        LogoffCase{"a program that did not start is not typed into", true, 0, "bye~", true, ""},
        LogoffCase{"without a logon only goes off line", false, 0, "bye~", true, ""},
        LogoffCase{"an empty script only goes off line", true, 4242, "", true, ""},
        LogoffCase{"a program that ended gets nothing typed", true, 4242, "bye~", false, "front 4242"}),
    test::CaseName());

struct ScriptCase
{
    const char* name;
    const char* script;
    const char* events;
};

class SendKeystrokes : public ::testing::TestWithParam<ScriptCase>, protected test::WithApplication
{
};

TEST_P(SendKeystrokes, PausesAndTypesInOrder)
{
    std::vector<std::string> events;
    test::MemoryOptions options;
    SessionState session;
    RecordingPrograms programs{events};
    test::RecordingWindowControl windows{events};
    RecordingWaiter waiter{events};
    LogonAutomation dial{options, session, programs, windows, waiter};
    test::Await([&](std::function<void()> done) { dial.SendKeystrokes(GetParam().script, std::move(done)); });
    EXPECT_EQ(Joined(events), GetParam().events) << "script: " << GetParam().script;
}

// Pause rules shown here: the character after "wait" is skipped as a blank, so "{wait10}" reads
// "0". Blanks inside the number are dropped. Halves round to even, 2.5 to 2 and 3.5 to 4. Anything
// else is clamped to 0..3600 or read as 0. An unclosed pause closes at a later "}", swallowing
// what lies between; with no "}" at all it is typed in lower case.
const ScriptCase ScriptCases[] = {
    {"nothing", "", ""},
    {"pause in capitals", "{WAIT 5}", "wait 5"},
    {"pause in mixed case", "{WaIt 3}", "wait 3"},
    {"pause of ten", "{wait 10}", "wait 10"},
    {"pause without blank skips a digit", "{wait10}", "wait 0"},
    {"second blank ignored", "{wait  12}", "wait 12"},
    {"blank inside the number ignored", "{wait 1 2}", "wait 12"},
    {"half rounds down to even", "{wait 2.5}", "wait 2"},
    {"half rounds up to even", "{wait 3.5}", "wait 4"},
    {"only a pause", "{wait 1}", "wait 1"},
    {"text then pause", "abc{wait 1}", R"(keys type "abc" | wait 1)"},
    {"pause then text", "{wait 1}abc", R"(wait 1 | keys type "abc")"},
    {"consecutive pauses", "a{wait 1}{wait 2}b", R"(keys type "a" | wait 1 | wait 2 | keys type "b")"},
    {"capitals arrive in lower case", "ABC{Tab}+X", R"(keys type "abc", key Tab, key shift+x)"},
    {"text between pauses in one call", "a{tab}b{wait 1}c~d",
        R"(keys type "a", key Tab, type "b" | wait 1 | keys type "c", key Return, type "d")"},
    {"negative pause", "{wait -3}", "wait 0"},
    {"pause that is no number", "{wait abc}", "wait 0"},
    {"pause without number", "{wait}", "wait 0"},
    {"pause beyond 16 bits", "{wait 99999}", "wait 3600"},
    {"pause with exponent", "{wait 1e9}", "wait 3600"},
    {"pause of an hour", "{wait 3600}", "wait 3600"},
    {"pause closed by a later key", "{wait 2 {tab}x", R"(wait 2 | keys type "x")"},
    {"pause never closed", "ab{wait 3", R"(keys type "ab" | keys type "{wait 3")"},
    {"pause never closed at the start", "{WAIT 3 ~", R"(keys type "{wait 3 ", key Return)"},
};

INSTANTIATE_TEST_SUITE_P(Table, SendKeystrokes, ::testing::ValuesIn(ScriptCases), test::CaseName{});

// Eight megabytes of pauses, and of pause openings that never close, are split in one pass.
TEST(SplitScript, EightMegabytesAreSplitInOnePass)
{
    // "{wait 0}" is 8 characters long, so with "end" added the pieces number (size - 3) / 8 + 1:
    // one per pause and one for "end".
    constexpr std::size_t Size = 8 << 20;
    std::string pauses;
    while (pauses.size() < Size)
        pauses += "{wait 0}";
    pauses += "end";
    // The pieces view the script's characters, so pauses must outlive them.
    const std::vector<ScriptPiece> pieces = SplitScript(pauses); // the pieces view the script
    ASSERT_EQ(pieces.size(), (pauses.size() - 3) / 8 + 1);
    // Every piece but the last is a pause of 0 with no keys.
    EXPECT_TRUE(std::all_of(pieces.begin(), pieces.end() - 1,
        [](const ScriptPiece& piece) { return piece.Keys.empty() && piece.PauseSeconds == 0; }));
    EXPECT_EQ(pieces.back().Keys, "end");

    std::string open;
    while (open.size() < Size)
        open += "{wait 1";
    // After "a{wait 2}", about 8 MB of "{wait 1" with no closing brace follow; they all become a
    // third piece of keys typed as written.
    const std::string script = "a{wait 2}" + open;
    const std::vector<ScriptPiece> typed = SplitScript(script);
    ASSERT_EQ(typed.size(), 3u);
    EXPECT_EQ(typed[0].Keys, "a");
    EXPECT_EQ(typed[1].PauseSeconds, 2);
    EXPECT_EQ(typed[2].Keys, open);
}

} // namespace
} // namespace tarnwick
