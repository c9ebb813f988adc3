/*
 * Runs a callback after a delay scaled by m_scale, through a Qt single-shot timer tied to a
 * private context object, so destroying the waiter drops whatever is still waiting.
 */
#include "support/Wait.h"

#include <QTimer>
#include <algorithm>

namespace tarnwick {

EventLoopWaiter::EventLoopWaiter(double scale)
    : m_scale(scale)
    , m_context(std::make_unique<QObject>())
{ }

EventLoopWaiter::~EventLoopWaiter() = default;

void EventLoopWaiter::After(int seconds, std::function<void()> then)
{
    const auto scaled = std::max(0LL, static_cast<long long>(seconds * 1000.0 * m_scale));
    QTimer::singleShot(std::chrono::milliseconds(scaled), Qt::PreciseTimer, m_context.get(), std::move(then));
}

} // namespace tarnwick
