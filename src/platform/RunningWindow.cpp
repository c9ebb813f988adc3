#include "platform/RunningWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tarnwick {

namespace {

constexpr char ShowRequest[] = "show\n";
constexpr char Shown[] = "shown\n";

// A name per program folder, short enough for a socket's path.
QString SocketName(const std::string& baseFolder)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(baseFolder), QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/tarnwick-") + QString::fromLatin1(digest);
}

} // namespace

RunningWindowListener::RunningWindowListener(const std::string& baseFolder, QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QLocalServer>())
{
    const QString name = SocketName(baseFolder);
    // This process holds the folder: a socket of that name was left by a window that was killed.
    QLocalServer::removeServer(name);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return; // a second start then finds no window to ask, and says the folder is held
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine())
                    return;
                if (client->readLine() == ShowRequest) {
                    Q_EMIT showRequested();
                    client->write(Shown);
                }
                client->disconnectFromServer();
            });
        }
    });
}

RunningWindowListener::~RunningWindowListener() = default;

bool RunningWindowListener::Listening() const
{
    return m_server->isListening();
}

bool AskRunningWindowToShow(const std::string& baseFolder, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(SocketName(baseFolder));
    const int ms = static_cast<int>(timeout.count());
    if (!socket.waitForConnected(ms))
        return false;
    socket.write(ShowRequest);
    if (!socket.waitForBytesWritten(ms))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(ms))
            return false;
    }
    return socket.readLine() == Shown;
}

} // namespace tarnwick
