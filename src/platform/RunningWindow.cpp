#include "platform/RunningWindow.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace tarnwick {

QString RunningWindowSocketName(const std::string& baseFolder)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray digest
        = QCryptographicHash::hash(QByteArray::fromStdString(baseFolder), QCryptographicHash::Sha256).toHex().left(16);
    return folder + QStringLiteral("/tarnwick-") + QString::fromLatin1(digest);
}

RunningWindowListener::RunningWindowListener(const std::string& baseFolder, QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<QLocalServer>())
{
    const QString name = RunningWindowSocketName(baseFolder);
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
                if (client->readLine() == RunningWindowShowRequest) {
                    Q_EMIT showRequested();
                    client->write(RunningWindowShown);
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

} // namespace tarnwick
