/*
 * Fakes for run control's edges: its windows, dial-up, desktop notifications and program starts.
 * Each records calls in public counters or vectors and answers from public fields that a test sets
 * beforehand. FakeDialUp flips LoggedOn on the SessionState it points at and calls done at once,
 * before returning.
 */
#pragma once

#include "platform/Notifications.h"
#include "platform/Programs.h"
#include "schedule/RunControl.h"

#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

// The windows as run control sees them, recorded.
class FakeRunUi final : public RunUi
{
public:
    bool LinkDetailsShown() const override { return DetailsShown; }
    void ToggleLinkDetails() override { DetailsShown = !DetailsShown; }
    LogonAnswer ConfirmLogon() override
    {
        ++LogonQuestions;
        // Every question gets the same Answer. LogonQuestions counts how often run control asked.
        return Answer;
    }
    void SetScheduleTimer(bool on) override
    {
        TimerOn = on;
        // TimerChanges keeps every call in order, including repeats of the same value.
        TimerChanges.push_back(on);
    }

    bool DetailsShown = false;
    LogonAnswer Answer = LogonAnswer::SignedOn;
    int LogonQuestions = 0;
    bool TimerOn = false;
    std::vector<bool> TimerChanges;
};

class FakeDialUp final : public DialUp
{
public:
    FakeDialUp() = default;
    explicit FakeDialUp(SessionState& session)
        : m_session(&session)
    { }
    // The session it puts on line and off line, for one made before the program's state.
    void Attach(SessionState& session) { m_session = &session; }
    // Requires a session from the constructor or Attach before the first call.
    void LogonToInternet(std::function<void()> done) override
    {
        ++Logons;
        m_session->LoggedOn = true;
        // done runs inside this call, so the caller's continuation runs before LogonToInternet
        // returns.
        done();
    }
    void LogoffInternet(std::function<void()> done) override
    {
        ++Logoffs;
        m_session->LoggedOn = false;
        done();
    }
    int Logons = 0;
    int Logoffs = 0;

private:
    SessionState* m_session = nullptr;
};

// Keeps what would have been shown on the desktop: (summary, body) pairs.
class RecordingNotifier final : public Notifier
{
public:
    void Notify(const std::string& summary, const std::string& body) override { Shown.emplace_back(summary, body); }
    std::vector<std::pair<std::string, std::string>> Shown;
};

class FakePrograms final : public Programs
{
public:
    struct Started
    {
        std::string Program;
        std::vector<std::string> Arguments;
    };
    long long Start(const std::string& program, const std::vector<std::string>& arguments) override
    {
        Starts.push_back({program, arguments});
        // Every start returns the same NextPid unless a test changes it between calls.
        return NextPid;
    }
    std::vector<Started> Starts;
    long long NextPid = 4242;
};

} // namespace tarnwick::test
