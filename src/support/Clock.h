#pragma once

// The clock reaches the core through this interface, so tests can fix the time.

namespace tarnwick {

class Clock
{
public:
    virtual ~Clock() = default;
    // The current local date and time as a day number, cut to whole seconds.
    virtual double NowAsDayNumber() const = 0;
};

class SystemClock final : public Clock
{
public:
    double NowAsDayNumber() const override;
};

} // namespace tarnwick
