#include "support/Wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>

namespace tarnwick {

void ProcessPendingEvents()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void WaitFor(std::chrono::milliseconds duration)
{
    ProcessPendingEvents();
    if (duration.count() <= 0 || QCoreApplication::instance() == nullptr)
        return;
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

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
