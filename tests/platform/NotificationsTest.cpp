// Desktop notifications through a private session bus: a bus of the test's own, with and without a
// notification service on it.

#include "platform/Notifications.h"

#include "testsupport/QtApplication.h"

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace tarnwick {

// What a desktop's notification service is told, recorded.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One call to Notify as it arrived: the application name, summary and body. The id, icon,
    // actions, hints and timeout it is also given are dropped.
    struct Told
    {
        QString App;
        QString Summary;
        QString Body;
    };
    // Returns a copy taken under the lock, because Notify runs on the service thread while the
    // test reads on its own thread.
    std::vector<Told> Received() const
    {
        const std::scoped_lock lock(m_mutex);
        return m_received;
    }

public Q_SLOTS:
    // The parameters follow the freedesktop Notify method: application, id to replace, icon,
    // summary, body, actions, hints and timeout. The answer is the count of calls so far, so the
    // first notification gets 1.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
        const QStringList&, const QVariantMap&, int)
    {
        const std::scoped_lock lock(m_mutex);
        m_received.push_back({app, summary, body});
        return static_cast<uint>(m_received.size());
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Told> m_received;
};

namespace {

TEST(Notifications, AreToldToTheServiceAndAreNothingWithoutOne)
{
    test::Application();
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        GTEST_SKIP() << "dbus-daemon is not installed";
    QProcess bus;
    // With --print-address=1 the daemon writes its address as the first line on standard output,
    // which the next lines read.
    bus.start(QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted(10'000));
    ASSERT_TRUE(bus.waitForReadyRead(10'000));
    const QByteArray address = bus.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address); // before the program's first look at the session bus

    DesktopNotifier notifier;
    notifier.Notify("nobody listens", "and nothing goes wrong"); // no service on the bus yet

    // The service answers from a thread of its own, as a desktop's would from its own process.
    QThread serviceThread;
    // The service has no parent. deleteLater on the thread's finish frees it on its own thread
    // once quit ends that thread's loop.
    auto* service = new FakeNotificationService;
    service->moveToThread(&serviceThread);
    QObject::connect(&serviceThread, &QThread::finished, service, &QObject::deleteLater);
    serviceThread.start();
    // A second connection under a name of its own, so the notifier's call crosses the bus to
    // another connection.
    QDBusConnection serviceBus = QDBusConnection::connectToBus(QString::fromLatin1(address), QStringLiteral("service"));
    ASSERT_TRUE(serviceBus.isConnected());
    ASSERT_TRUE(serviceBus.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

    notifier.Notify("Doradoza Tarnwick: 0 links downloaded, 1 failed", "News: failed: host not found: news.example");
    // Read as soon as Notify returns, so finding one entry here needs that call to have waited for
    // the reply.
    const std::vector<FakeNotificationService::Told> told = service->Received();
    ASSERT_EQ(told.size(), 1u) << "the call waits for the service's answer";
    EXPECT_EQ(told[0].App, QStringLiteral("Doradoza Tarnwick"));
    EXPECT_EQ(told[0].Summary, QStringLiteral("Doradoza Tarnwick: 0 links downloaded, 1 failed"));
    EXPECT_EQ(told[0].Body, QStringLiteral("News: failed: host not found: news.example"));

    // Teardown runs in reverse order: object and connection first, then the thread (which frees
    // the service), and the daemon last.
    serviceBus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    serviceThread.quit();
    serviceThread.wait();
    bus.kill();
    bus.waitForFinished();
}

} // namespace
} // namespace tarnwick

#include "NotificationsTest.moc"
