#include "platform/Notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace tarnwick {

namespace {

constexpr char Service[] = "org.freedesktop.Notifications";
constexpr char Path[] = "/org/freedesktop/Notifications";
// Shown for a while and then kept by the desktop's notification list, as it decides.
constexpr int ShownFor = -1;
// A desktop that does not answer within this time keeps the run waiting no longer.
constexpr int ReplyTimeoutMs = 2000;

} // namespace

void DesktopNotifier::Notify(const std::string& summary, const std::string& body)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return; // no session: nobody to tell
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(Service), QString::fromLatin1(Path),
        QString::fromLatin1(Service), QStringLiteral("Notify"));
    call << QStringLiteral("Doradoza Tarnwick") << 0u << QStringLiteral("tarnwick") << QString::fromStdString(summary)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << ShownFor;
    // Waited for, briefly: a run from the command line ends right after, and a message still queued
    // would go with the process. Without the service the bus answers at once with an error, which
    // is no concern of the user's.
    (void)bus.call(call, QDBus::Block, ReplyTimeoutMs);
}

} // namespace tarnwick
