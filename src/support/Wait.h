#pragma once

// Pauses that keep the user interface responsive: nothing blocks, the event loop calls back once
// the time has passed.

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tarnwick {

// Pauses of a sequence of steps that runs from the event loop: nothing blocks while they last.
class Waiter
{
public:
    virtual ~Waiter() = default;
    // Calls then once the given number of seconds has passed, from the event loop; zero or a
    // negative number calls it at the next turn of the loop. Never from inside After.
    virtual void After(int seconds, std::function<void()> then) = 0;
};

// Waits in real time; scale shortens every wait (tests use a small scale, the program 1). What is
// still waiting when the waiter goes is never called.
class EventLoopWaiter final : public Waiter
{
public:
    explicit EventLoopWaiter(double scale = 1.0);
    ~EventLoopWaiter() override;
    void After(int seconds, std::function<void()> then) override;

private:
    double m_scale;
    std::unique_ptr<QObject> m_context;
};

} // namespace tarnwick
