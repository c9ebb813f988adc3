/*
 * A minimal HTTP/2 server over TLS. OnConnection gives each accepted socket a Session, sends an
 * empty SETTINGS frame and reads. OnReadable buffers bytes, drops the client preface, then cuts
 * whole frames off the front of the buffer. It acknowledges SETTINGS and answers each HEADERS
 * frame with m_head as a header block and m_body as DATA. The counters m_streams, m_refuseEvery
 * and m_goAwayAt decide per stream whether to refuse, go away or answer in full. A GOAWAY stores
 * its socket and stream for FinishHeld and CutHeld.
 */
#include "testsupport/Http2Server.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace tarnwick::test {

namespace {

// The client connection preface of HTTP/2; sizeof counts the terminating NUL, hence the - 1.
constexpr char Preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr qsizetype PrefaceSize = sizeof Preface - 1;
// A frame header holds a 24-bit length, a type byte, a flags byte and a 32-bit stream id.
constexpr qsizetype FrameHeaderSize = 9;

enum FrameType : char
{
    Data = 0x0,
    Headers = 0x1,
    RstStream = 0x3,
    Settings = 0x4,
    GoAway = 0x7,
    Continuation = 0x9,
};
constexpr char EndStream = 0x1;
constexpr char Ack = 0x1;
constexpr char EndHeaders = 0x4;
// Error code REFUSED_STREAM tells the client that the stream was not processed, so it may send the
// request again.
constexpr quint32 RefusedStream = 0x7;

// Big-endian, as every integer in an HTTP/2 frame.
QByteArray Bytes32(quint32 value)
{
    QByteArray bytes;
    for (const int shift : {24, 16, 8, 0})
        bytes += static_cast<char>((value >> shift) & 0xff);
    return bytes;
}

// Only the low 24 bits of the payload size are written as the length.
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

// Reads four big-endian bytes; the caller must make sure that at..at+3 exist.
quint32 Read32(const QByteArray& bytes, qsizetype at)
{
    quint32 value = 0;
    for (qsizetype i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// An integer of HPACK with a prefix of bits bits, after the flags of first.
QByteArray HpackInteger(char first, int bits, std::size_t value)
{
    // With 7 bits, 20 fits in one byte. 300 gives 0x7f, then 300 - 127 = 173, sent as 0xAD (low
    // seven bits 45 plus the continuation bit) and then 0x01.
    const std::size_t most = (std::size_t{1} << bits) - 1;
    if (value < most)
        return QByteArray(1, static_cast<char>(first | static_cast<char>(value)));
    QByteArray bytes(1, static_cast<char>(first | static_cast<char>(most)));
    for (value -= most; value >= 128; value >>= 7)
        bytes += static_cast<char>((value & 0x7f) | 0x80);
    return bytes + static_cast<char>(value);
}

QByteArray HpackString(const std::string& text)
{
    // The high bit of the length prefix stays 0, so the string is sent raw rather than Huffman
    // coded.
    return HpackInteger(0, 7, text.size()) + QByteArray::fromStdString(text);
}

// The frames of a header block: HEADERS, then CONTINUATION frames of at most 16 KB each.
QByteArray HeaderFrames(quint32 stream, const QByteArray& block)
{
    constexpr qsizetype Most = 16384;
    QByteArray frames;
    // The at == 0 test still makes one HEADERS frame for an empty block. A 40000-byte block
    // becomes HEADERS of 16384, CONTINUATION of 16384, then CONTINUATION of 7232 with END_HEADERS.
    for (qsizetype at = 0; at == 0 || at < block.size(); at += Most) {
        const bool last = at + Most >= block.size();
        frames += Frame(at == 0 ? Headers : Continuation, last ? EndHeaders : 0, stream, block.mid(at, Most));
    }
    return frames;
}

// The frames of a body: DATA frames of at most 16 KB each, the last one ending the stream when end.
QByteArray DataFrames(quint32 stream, const std::string& body, bool end)
{
    constexpr std::size_t Most = 16384;
    QByteArray frames;
    // An empty body still yields one empty DATA frame, which ends the stream when end is set.
    for (std::size_t at = 0; at == 0 || at < body.size(); at += Most) {
        const bool last = at + Most >= body.size();
        frames += Frame(Data, last && end ? EndStream : 0, stream, QByteArray::fromStdString(body.substr(at, Most)));
    }
    return frames;
}

} // namespace

// The state of one connection. Received keeps bytes until a whole frame is there; GoneAway stops
// answers to later HEADERS on that connection.
struct Http2Server::Session
{
    QSslSocket* Socket = nullptr;
    QByteArray Received;
    bool PrefaceRead = false;
    bool GoneAway = false;
};

Http2Server::Http2Server(const std::string& certificateFile, const std::string& keyFile, std::string body)
    : m_body(std::move(body))
    , m_head(1, '\x88') // ":status: 200", entry 8 of HPACK's static table
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(QString::fromStdString(certificateFile));
    QFile key(QString::fromStdString(keyFile));
    // Without a certificate or a readable key the server never listens, so Available() is false.
    if (certificates.isEmpty() || !key.open(QIODevice::ReadOnly))
        return;
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Offering only h2 over ALPN makes clients speak HTTP/2 or fail.
    tls.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2});
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QSslServer::pendingConnectionAvailable, this, &Http2Server::OnConnection);
    // Port 0 lets the system choose; Port() reads the result.
    m_server.listen(QHostAddress::LocalHost, 0);
}

Http2Server::~Http2Server() = default;

void Http2Server::OnConnection()
{
    // Drains every pending connection, not just one per signal.
    while (auto* socket = static_cast<QSslSocket*>(m_server.nextPendingConnection())) {
        auto* session = new Session;
        session->Socket = socket;
        // The socket deletes itself on disconnect and the session is deleted with it, so the
        // pointer captured below lives exactly as long as the socket.
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [session] { delete session; });
        connect(socket, &QSslSocket::readyRead, this, [this, session] { OnReadable(*session); });
        // The server's own preface is a SETTINGS frame, sent before anything else.
        socket->write(Frame(Settings, 0, 0, {}));
        // Bytes may have arrived before readyRead was connected.
        OnReadable(*session);
    }
}

void Http2Server::OnReadable(Session& session)
{
    session.Received += session.Socket->readAll();
    // The first 24 bytes are dropped as the preface without comparing them.
    if (!session.PrefaceRead) {
        if (session.Received.size() < PrefaceSize)
            return;
        session.Received.remove(0, PrefaceSize);
        session.PrefaceRead = true;
    }
    while (session.Received.size() >= FrameHeaderSize) {
        const qsizetype length = Read32(session.Received, 0) >> 8;
        // A partial frame stays buffered until the next read completes it.
        if (session.Received.size() < FrameHeaderSize + length)
            return;
        const char type = session.Received[3];
        const char flags = session.Received[4];
        const quint32 stream = Read32(session.Received, 5) & 0x7fffffff;
        session.Received.remove(0, FrameHeaderSize + length);
        // Frames of other types, and SETTINGS acknowledgements, are consumed and ignored.
        if (type == Settings && (flags & Ack) == 0) {
            session.Socket->write(Frame(Settings, Ack, 0, {}));
        } else if (type == Headers && !session.GoneAway) {
            // A request of one HEADERS frame, as Qt sends a GET.
            ++m_streams;
            const QByteArray head = HeaderFrames(stream, m_head);
            // Refusal is checked first, and refused streams count too. With RefuseEvery(3),
            // streams 3, 6 and 9 are refused, and a GoAwayAt that falls on one of them never
            // fires.
            if (m_refuseEvery > 0 && m_streams % m_refuseEvery == 0) {
                session.Socket->write(Frame(RstStream, 0, stream, Bytes32(RefusedStream)));
            } else if (m_streams == m_goAwayAt) {
                session.GoneAway = true;
                // The GOAWAY names this stream as the last one the server takes, with error code
                // 0. The answer follows without END_STREAM.
                session.Socket->write(
                    Frame(GoAway, 0, 0, Bytes32(stream) + Bytes32(0)) + head + DataFrames(stream, m_body, false));
                // m_held is a QPointer, so it turns null if this socket is destroyed before
                // FinishHeld or CutHeld.
                m_held = session.Socket;
                m_heldStream = stream;
            } else {
                session.Socket->write(head + DataFrames(stream, m_body, true));
            }
        }
    }
}

// Replaces the default header block. For status "404" and no fields the block is 0x08, 0x03, '4',
// '0', '4'.
void Http2Server::AnswerWith(std::string status, std::vector<std::pair<std::string, std::string>> fields)
{
    // Literals without indexing: ":status" by its name's entry, 8, the others by name.
    m_head = HpackInteger(0, 4, 8) + HpackString(status);
    for (const auto& [name, value] : fields)
        m_head += HpackInteger(0, 4, 0) + HpackString(name) + HpackString(value);
}

void Http2Server::FinishHeld()
{
    if (m_held == nullptr)
        return;
    // An empty DATA frame with END_STREAM completes the held answer.
    m_held->write(Frame(Data, EndStream, m_heldStream, {}));
    m_held->disconnectFromHost(); // as nginx does once the streams before its GOAWAY are answered
}

} // namespace tarnwick::test

namespace tarnwick::test {

void Http2Server::CutHeld()
{
    // No END_STREAM is sent first, so the client sees the stream end before its body does.
    if (m_held != nullptr)
        m_held->disconnectFromHost();
}

} // namespace tarnwick::test
