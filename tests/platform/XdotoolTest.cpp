/*
 * Drives LogonAutomation against a real X server. PrivateDisplay starts Xvfb on a free display
 * number, and ScopedEnvironment points DISPLAY at it. The access program is a shell script that
 * execs a key recorder, which writes lines to a file the test reads back, among them "ready" and
 * one "key ..." line per key. TestWaiter scales the automation's waits down and holds the first
 * one until that "ready" line appears, and EndsStartedProgram ends the recorder however the test
 * leaves. The remaining tests check that window control fails quietly without a display or without
 * xdotool, ProcessIsRunning on odd ids, and KeyNameOfCharacter.
 */
#include "platform/Keystrokes.h"
#include "platform/Programs.h"
#include "schedule/LogonAutomation.h"
#include "support/Files.h"
#include "support/Wait.h"
#include "testsupport/Await.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/QtApplication.h"
#include "testsupport/TempFolder.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Waits in the event loop until condition holds or the limit passes; whether it holds.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    const QDeadlineTimer deadline(limit);
    // The condition is tried before the deadline, so one that already holds returns true even with
    // a zero limit. Between tries the event loop runs for 20 ms.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        test::WaitFor(20ms);
    }
    return true;
}

// Splits the file at each '\n'. Text after the last one is left out, so a line the recorder is
// still writing is not read half done.
std::vector<std::string> Lines(const std::string& path)
{
    std::string contents;
    ReadWholeFile(path, contents);
    std::vector<std::string> lines;
    std::string line;
    for (char c : contents) {
        if (c != '\n') {
            line += c;
        } else {
            lines.push_back(line);
            line.clear();
        }
    }
    return lines;
}

// The key presses a recorder wrote, presses of modifier keys alone left out.
std::vector<std::string> KeyLines(const std::string& path)
{
    std::vector<std::string> keys;
    for (const std::string& line : Lines(path)) {
        // "key " is four characters. The rest, such as Tab "\x09", is the recorder's name for the
        // key followed by the text it gave.
        if (line.starts_with("key "))
            keys.push_back(line.substr(4));
    }
    return keys;
}

// Looks for a "ready" line anywhere in the file. Where this is used, that line is read as the
// recorder window having the focus.
bool IsReady(const std::string& path)
{
    const std::vector<std::string> lines = Lines(path);
    return std::find(lines.begin(), lines.end(), "ready") != lines.end();
}

// Wraps the text in single quotes and turns each ' into '\'' (close, escaped quote, reopen), so
// it's becomes 'it'\''s'. The script needs this because the paths can hold blanks.
std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Sets or removes an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    // The old state is taken before the change. m_name keeps the pointer, so the name must outlive
    // the object, as the literals passed here do.
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value)
            qputenv(name, QByteArray::fromStdString(*value));
        else
            qunsetenv(name);
    }
    // Tells a variable that was unset apart from one set to an empty value, and puts back
    // whichever it found.
    ~ScopedEnvironment()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Xvfb on a display number of its own, ended with the object.
class PrivateDisplay
{
public:
    explicit PrivateDisplay(const QString& xvfb)
    {
        // Parallel runs start at different numbers; a number taken meanwhile only costs a retry.
        const int first = 100 + static_cast<int>(::getpid() % 400);
        // For pid 12345, first is 100 + 345 = 445, and numbers 445 to 464 are tried. A number
        // whose lock file or socket exists is passed over, and Name stays empty if none starts.
        for (int n = first; n < first + 20 && m_name.empty(); ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            if (Start(xvfb, n))
                m_name = ":" + std::to_string(n);
        }
    }
    ~PrivateDisplay() { Stop(); }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N", or "" when no display could be started.
    const std::string& Name() const { return m_name; }

private:
    // Succeeds only when Xvfb still runs and has written exactly its display number on a line. It
    // waits for that line, for the process to end or fail, or for 20 s, whichever comes first.
    bool Start(const QString& xvfb, int number)
    {
        // With -displayfd Xvfb writes its number once it accepts connections.
        m_process.setProgram(xvfb);
        // -noreset: a server resets when its last client leaves, and a client connecting then fails.
        m_process.setArguments({QStringLiteral(":%1").arg(number), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("640x480x24"),
            QStringLiteral("-displayfd"), QStringLiteral("1")});
        m_process.setStandardErrorFile(QProcess::nullDevice());
        QByteArray output;
        // done records a finish that already happened inside start(), so exec is not entered when
        // no further signal would come to quit it.
        bool done = false;
        QEventLoop loop;
        const auto finish = [&] {
            done = true;
            loop.quit();
        };
        const auto read = QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
            output += m_process.readAllStandardOutput();
            if (output.contains('\n'))
                finish();
        });
        const auto ended = QObject::connect(&m_process, &QProcess::finished, &loop, finish);
        const auto failed = QObject::connect(&m_process, &QProcess::errorOccurred, &loop, finish);
        // Bounds the wait. If the timer fires first, output does not match the number and the
        // process is stopped.
        QTimer::singleShot(20s, &loop, &QEventLoop::quit);
        m_process.start();
        if (!done)
            loop.exec();
        // The handlers capture this call's locals by reference. They are cut before those locals
        // go, and before a retry on the same QProcess connects new ones.
        QObject::disconnect(read);
        QObject::disconnect(ended);
        QObject::disconnect(failed);
        // For display 445, Xvfb writes "445\n", which once trimmed matches
        // QByteArray::number(445).
        if (m_process.state() == QProcess::Running && output.trimmed() == QByteArray::number(number))
            return true;
        Stop();
        return false;
    }

    // Asks the process to terminate first, and kills it if it has not ended within 5 s.
    void Stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess m_process;
    std::string m_name;
};

// Ends the program started as the access program, if it still runs, however the test ends.
class EndsStartedProgram
{
public:
    // Keeps a reference, not the value. The id is 0 at construction, and LogonAutomation writes
    // the started program's id into it later, which the destructor then sees.
    explicit EndsStartedProgram(const long long& processId)
        : m_processId(processId)
    { }
    ~EndsStartedProgram()
    {
        // ProcessIsRunning is false for 0, so nothing is signalled when no program was started.
        if (ProcessIsRunning(m_processId))
            ::kill(static_cast<pid_t>(m_processId), SIGTERM);
    }
    EndsStartedProgram(const EndsStartedProgram&) = delete;
    EndsStartedProgram& operator=(const EndsStartedProgram&) = delete;

private:
    const long long& m_processId;
};

// The program's waits, shortened a hundredfold. The first (the access program's start-up) also
// waits until the recorder has the focus, which the five seconds stand for with a real program.
class TestWaiter final : public Waiter
{
public:
    explicit TestWaiter(std::function<bool()> started)
        : m_started(std::move(started))
    { }
    // Only the first wait is held until the condition holds. m_started is then cleared, so later
    // waits are only scaled.
    void After(int seconds, std::function<void()> then) override
    {
        if (m_started) {
            EXPECT_TRUE(WaitUntil(m_started)) << "the access program never got the focus";
            m_started = nullptr;
        }
        m_scaled.After(seconds, std::move(then));
    }

private:
    std::function<bool()> m_started;
    // Takes 0.01 of each wait, so a one-second {WAIT 1} becomes 10 ms.
    EventLoopWaiter m_scaled{0.01};
};

TEST(Xdotool, LogonAndLogoffTypeIntoTheAccessProgram)
{
    test::Application();
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "Xvfb or xdotool is not installed (scripts/setup.sh installs both)";
    PrivateDisplay display(xvfb);
    ASSERT_FALSE(display.Name().empty()) << "Xvfb could not be started";
    // Set in this process before anything starts, so xdotool and every program started from here
    // inherit it.
    const ScopedEnvironment displayVariable("DISPLAY", display.Name());

    // The access program: a script (with a blank in its path) that starts the recorder.
    test::TempFolder folder;
    const std::string keys = folder.File("keys.txt");
    // exec makes the recorder take over the shell's process, so the id the automation records is
    // the recorder's own, and killing that id later ends the window. QT_QPA_PLATFORM=xcb puts the
    // Qt recorder on the X display.
    const std::string access = folder.Write("access program",
        "#!/bin/sh\nexport QT_QPA_PLATFORM=xcb\nexec " + ShellQuoted(TARNWICK_KEY_RECORDER) + " " + ShellQuoted(keys)
            + "\n");
    // The script must be executable to be started as a program.
    ASSERT_EQ(::chmod(access.c_str(), 0755), 0);

    test::MemoryOptions options;
    options.Set(Option::AccessProgram, access);
    // The recorded lines below follow these keys in order: Jo gives J and O, {TAB} gives Tab, +x
    // gives Shift+X, ^a Ctrl+A, %b Alt+B, {f5} F5 and ~ Return. {WAIT 1} presses nothing.
    options.Set(Option::LogonKeys, "Jo{TAB}{WAIT 1}+x^a%b{f5}~");
    // (ab) gives A and B, {Esc} gives Esc, +{tab 2} gives two Shift+Backtab, then 9. {wait 1}
    // presses nothing.
    options.Set(Option::LogoffKeys, "{wait 1}(ab){Esc}+{tab 2}9");
    SessionState session;
    DetachedPrograms programs;
    XdotoolWindowControl windows;
    TestWaiter waiter([&] { return IsReady(keys); });
    LogonAutomation dial(options, session, programs, windows, waiter);
    // Declared after session, so it is destroyed first and its reference to AccessTaskId is still
    // good.
    const EndsStartedProgram ending(session.AccessTaskId);

    test::Await([&](std::function<void()> done) { dial.LogonToInternet(std::move(done)); });
    EXPECT_TRUE(session.LoggedOn);
    ASSERT_GT(session.AccessTaskId, 0);
    std::vector<std::string> expected = {
        R"(J "j")",
        R"(O "o")",
        R"(Tab "\x09")",
        R"(Shift+X "X")",
        R"(Ctrl+A "\x01")",
        R"(Alt+B "b")",
        R"(F5 "")",
        R"(Return "\x0d")",
    };
    // The recorder writes on its own time, so the code waits for enough lines and then compares
    // all of them.
    EXPECT_TRUE(WaitUntil([&] { return KeyLines(keys).size() >= expected.size(); }));
    EXPECT_EQ(KeyLines(keys), expected);

    // Another window takes the focus; logoff brings the access program back to the front.
    const std::string otherKeys = folder.File("other.txt");
    // A second recorder, started directly, takes the focus. Its file staying empty later shows
    // that logoff brought the access program to the front before typing.
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    other.setProcessEnvironment(environment);
    other.start(QStringLiteral(TARNWICK_KEY_RECORDER), {QString::fromStdString(otherKeys)});
    ASSERT_TRUE(WaitUntil([&] { return IsReady(otherKeys); })) << "the other window never got the focus";

    test::Await([&](std::function<void()> done) { dial.LogoffInternet(std::move(done)); });
    EXPECT_FALSE(session.LoggedOn);
    expected.insert(expected.end(),
        {R"(A "a")", R"(B "b")", R"(Esc "\x1b")", R"(Shift+Backtab "")", R"(Shift+Backtab "")", R"(9 "9")"});
    EXPECT_TRUE(WaitUntil([&] { return KeyLines(keys).size() >= expected.size(); }));
    EXPECT_EQ(KeyLines(keys), expected);
    EXPECT_EQ(KeyLines(otherKeys), std::vector<std::string>());

    // Once the access program has ended, logoff types nothing and still goes off line.
    ::kill(static_cast<pid_t>(session.AccessTaskId), SIGTERM);
    ASSERT_TRUE(WaitUntil([&] { return !ProcessIsRunning(session.AccessTaskId); }));
    // Marked logged on again so that logoff runs. The dead program cannot be brought to the front,
    // and no key may reach the other window, which now has the focus.
    session.LoggedOn = true;
    test::Await([&](std::function<void()> done) { dial.LogoffInternet(std::move(done)); });
    EXPECT_FALSE(session.LoggedOn);
    EXPECT_EQ(KeyLines(otherKeys), std::vector<std::string>());

    other.terminate();
    other.waitForFinished(5000);
}

TEST(Xdotool, WithoutDisplayOrToolEverythingFailsQuietly)
{
    test::Application();
    const std::vector<KeyAction> keys = {KeyAction::Typing("abc"), KeyAction::Key("Return")};
    {
        const ScopedEnvironment noDisplay("DISPLAY", std::nullopt);
        XdotoolWindowControl windows;
        EXPECT_FALSE(
            test::Await<bool>([&](WindowControl::Answer done) { windows.BringToFront(::getpid(), std::move(done)); }));
        EXPECT_FALSE(test::Await<bool>([&](WindowControl::Answer done) { windows.SendKeys(keys, std::move(done)); }));

        test::MemoryOptions options;
        options.Set(Option::LogoffKeys, "bye~");
        // Logged on, with this test's own process as the access program, so logoff finds a running
        // process and still has to fail quietly.
        SessionState session{true, ::getpid(), false};
        DetachedPrograms programs;
        // A factor of 0, so no wait takes any time.
        EventLoopWaiter waiter(0.0);
        LogonAutomation dial(options, session, programs, windows, waiter);
        test::Await([&](std::function<void()> done) { dial.LogoffInternet(std::move(done)); });
        EXPECT_FALSE(session.LoggedOn);
    }
    {
        const ScopedEnvironment display("DISPLAY", ":0");
        // A display is named but the xdotool path does not exist, so any failure comes from the
        // tool alone.
        XdotoolWindowControl windows({}, "/nonexistent/xdotool");
        EXPECT_FALSE(
            test::Await<bool>([&](WindowControl::Answer done) { windows.BringToFront(::getpid(), std::move(done)); }));
        EXPECT_FALSE(test::Await<bool>([&](WindowControl::Answer done) { windows.SendKeys(keys, std::move(done)); }));
    }
}

TEST(Xdotool, RunningProcesses)
{
    // Neither 0 nor -1 may count as running, and neither may 2^40, which lies beyond the range of
    // a 32-bit pid_t.
    EXPECT_TRUE(ProcessIsRunning(::getpid()));
    EXPECT_FALSE(ProcessIsRunning(0));
    EXPECT_FALSE(ProcessIsRunning(-1));
    EXPECT_FALSE(ProcessIsRunning(1LL << 40));
}

TEST(Xdotool, KeyNamesOfCharacters)
{
    // Letters and digits stay as they are, and punctuation takes its X keysym name. A non-ASCII
    // character becomes U and four hex digits of its code point (é is U+00E9). A control
    // character, or more than one character, gives "".
    EXPECT_EQ(KeyNameOfCharacter("a"), "a");
    EXPECT_EQ(KeyNameOfCharacter("7"), "7");
    EXPECT_EQ(KeyNameOfCharacter(" "), "space");
    EXPECT_EQ(KeyNameOfCharacter("+"), "plus");
    EXPECT_EQ(KeyNameOfCharacter("@"), "at");
    EXPECT_EQ(KeyNameOfCharacter("`"), "grave");
    EXPECT_EQ(KeyNameOfCharacter("~"), "asciitilde");
    EXPECT_EQ(KeyNameOfCharacter("é"), "U00E9");
    EXPECT_EQ(KeyNameOfCharacter("€"), "U20AC");
    EXPECT_EQ(KeyNameOfCharacter("\x01"), "");
    EXPECT_EQ(KeyNameOfCharacter("ab"), "");
}

} // namespace
} // namespace tarnwick
