#include "testsupport/Http2Server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace tarnwick::test {

namespace {

constexpr char Preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr qsizetype PrefaceSize = sizeof Preface - 1;
constexpr qsizetype FrameHeaderSize = 9;

enum FrameType : char
{
    Data = 0x0,
    Headers = 0x1,
    RstStream = 0x3,
    Settings = 0x4,
    GoAway = 0x7,
};
constexpr char EndStream = 0x1;
constexpr char Ack = 0x1;
constexpr char EndHeaders = 0x4;
constexpr quint32 RefusedStream = 0x7;

QByteArray Bytes32(quint32 value)
{
    QByteArray bytes;
    for (const int shift : {24, 16, 8, 0})
        bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes;
}

QByteArray Frame(FrameType type, char flags, quint32 stream, const QByteArray& payload)
{
    QByteArray frame;
    const auto length = static_cast<quint32>(payload.size());
    for (const int shift : {16, 8, 0})
        frame += static_cast<char>((length >> shift) & 0xff);
    frame += static_cast<char>(type);
    frame += flags;
    return frame + Bytes32(stream) + payload;
}

quint32 Read32(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (qsizetype i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

struct Http2Server::Session
{
    QSslSocket* Socket = nullptr;
    QByteArray Received;
    bool PrefaceRead = false;
    bool GoneAway = false;
};

Http2Server::Http2Server(const std::string& certificateFile, const std::string& keyFile, std::string body)
    : m_body(std::move(body))
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(QString::fromStdString(certificateFile));
    QFile key(QString::fromStdString(keyFile));
    if (certificates.isEmpty() || !key.open(QIODevice::ReadOnly))
        return;
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2});
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &Http2Server::OnConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

Http2Server::~Http2Server() = default;

void Http2Server::OnConnection()
{
    while (auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection())) {
        auto* session = new Session;
        session->Socket = socket;
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [session] { delete session; });
        connect(socket, &QSslSocket::readyRead, this, [this, session] { OnReadable(*session); });
        socket->write(Frame(Settings, 0, 0, {}));
        OnReadable(*session);
    }
}

void Http2Server::OnReadable(Session& session)
{
    session.Received += session.Socket->readAll();
    if (!session.PrefaceRead) {
        if (session.Received.size() < PrefaceSize)
            return;
        session.Received.remove(0, PrefaceSize);
        session.PrefaceRead = true;
    }
    while (session.Received.size() >= FrameHeaderSize) {
        const qsizetype length = Read32(session.Received, 0) >> 8;
        if (session.Received.size() < FrameHeaderSize + length)
            return;
        const char type = session.Received[3];
        const char flags = session.Received[4];
        const quint32 stream = Read32(session.Received, 5) & 0x7fffffff;
        session.Received.remove(0, FrameHeaderSize + length);
        if (type == Settings && (flags & Ack) == 0) {
            session.Socket->write(Frame(Settings, Ack, 0, {}));
        } else if (type == Headers && !session.GoneAway) {
            // A request of one HEADERS frame, as Qt sends a GET.
            ++m_streams;
            // ":status: 200" is entry 8 of the HPACK static table.
            const QByteArray head = Frame(Headers, EndHeaders, stream, QByteArray(1, '\x88'));
            if (m_refuseEvery > 0 && m_streams % m_refuseEvery == 0) {
                session.Socket->write(Frame(RstStream, 0, stream, Bytes32(RefusedStream)));
            } else if (m_streams == m_goAwayAt) {
                session.GoneAway = true;
                session.Socket->write(Frame(GoAway, 0, 0, Bytes32(stream) + Bytes32(0)) + head
                    + Frame(Data, 0, stream, QByteArray::fromStdString(m_body)));
                m_held = session.Socket;
                m_heldStream = stream;
            } else {
                session.Socket->write(head + Frame(Data, EndStream, stream, QByteArray::fromStdString(m_body)));
            }
        }
    }
}

void Http2Server::FinishHeld()
{
    if (m_held == nullptr)
        return;
    m_held->write(Frame(Data, EndStream, m_heldStream, {}));
    m_held->disconnectFromHost(); // as nginx does once the streams before its GOAWAY are answered
}

} // namespace tarnwick::test
