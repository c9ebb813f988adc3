#include "platform/ShutdownSignals.h"

#include "testsupport/CaseName.h"
#include "testsupport/QtApplication.h"

#include <QEventLoop>
#include <QTimer>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;
using test::CaseName;

constexpr std::array QuitSignals = {SIGTERM, SIGINT, SIGHUP};

struct sigaction Disposition(int number)
{
    struct sigaction current
    {
    };
    ::sigaction(number, nullptr, &current);
    return current;
}

// Raising a signal whose action is still the default would end the test binary instead of failing
// one test, so every raise checks first that a handler is in place.
bool HasHandler(int number)
{
    const struct sigaction current = Disposition(number);
    return (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
}

struct SignalCase
{
    std::string name;
    int number;
};

void PrintTo(const SignalCase& row, std::ostream* out)
{
    *out << row.name;
}

// Keeps the actions the binary started with and puts them back after each test, whatever
// ShutdownSignals left behind; counts the callback's calls and waits for them in the event loop.
class EachSignal : public ::testing::TestWithParam<SignalCase>, protected test::WithApplication
{
protected:
    void SetUp() override
    {
        for (std::size_t i = 0; i < QuitSignals.size(); ++i)
            ::sigaction(QuitSignals[i], nullptr, &m_saved[i]);
    }

    void TearDown() override
    {
        for (std::size_t i = 0; i < QuitSignals.size(); ++i)
            ::sigaction(QuitSignals[i], &m_saved[i], nullptr);
    }

    std::function<void()> Counting()
    {
        return [this] {
            ++m_calls;
            if (m_loop != nullptr && m_calls >= m_wanted)
                m_loop->quit();
        };
    }

    // Runs the event loop until the callback has run `wanted` times in all, or the limit passes;
    // whether it got there.
    bool WaitForCalls(int wanted, std::chrono::milliseconds limit = 10s)
    {
        if (m_calls >= wanted)
            return true;
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(limit);
        m_loop = &loop;
        m_wanted = wanted;
        loop.exec();
        m_loop = nullptr;
        return m_calls >= wanted;
    }

    // Gives the event loop a moment more, for a second call that should not come.
    static void Settle()
    {
        QEventLoop loop;
        QTimer::singleShot(50ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    int m_calls = 0;

private:
    std::array<struct sigaction, QuitSignals.size()> m_saved{};
    QEventLoop* m_loop = nullptr;
    int m_wanted = 0;
};

TEST_P(EachSignal, RunsTheCallbackOnTheEventLoopOncePerSignal)
{
    const SignalCase& row = GetParam();
    ShutdownSignals signals(Counting());
    ASSERT_TRUE(signals.IsInstalled());
    ASSERT_TRUE(HasHandler(row.number)) << "raising it now would end the test";

    ASSERT_EQ(::raise(row.number), 0);
    EXPECT_EQ(m_calls, 0) << "the callback belongs to the event loop, not to the signal handler";
    ASSERT_TRUE(WaitForCalls(1)) << "no callback after " << row.name;
    Settle();
    EXPECT_EQ(m_calls, 1);

    ASSERT_TRUE(HasHandler(row.number));
    ASSERT_EQ(::raise(row.number), 0);
    ASSERT_TRUE(WaitForCalls(2)) << "no callback after a second " << row.name;
    Settle();
    EXPECT_EQ(m_calls, 2);
}

TEST_P(EachSignal, GivesTheSignalBackWhenDestroyed)
{
    const SignalCase& row = GetParam();
    struct sigaction installed
    {
    };
    {
        ShutdownSignals signals(Counting());
        ASSERT_TRUE(signals.IsInstalled());
        installed = Disposition(row.number);
    }
    EXPECT_NE(Disposition(row.number).sa_handler, installed.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(ShutdownSignals, EachSignal,
    ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGHUP", SIGHUP}),
    CaseName());

} // namespace
} // namespace tarnwick
