/*
 * A loopback TCP server whose connections each follow a script of steps. OnNewConnection gives
 * each socket a heap Session tied to the socket's lifetime and a slot in m_received. OnReadable
 * gathers bytes until the request line is in (and, for HTTP/1.x, the blank line), picks the script
 * by path and hands over to Run. Run walks the steps in a loop, and for Pause and Again it leaves
 * and resumes later through a timer or the bytesWritten signal. Everything runs on the test's
 * event loop.
 */
#include "testsupport/ScriptedServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>
#include <sys/socket.h>

namespace tarnwick::test {

struct ScriptedServer::Session
{
    QPointer<QTcpSocket> Socket;
    // Stays valid because m_received only ever grows.
    std::size_t Index = 0; // index into m_received
    ServerScript Steps;
    // The step Run takes next; an Again step rewinds it.
    std::size_t Next = 0;
    // Once set, further reads only append bytes to m_received.
    bool Started = false;
    bool WaitingForWrite = false; // an Again step waits for the bytes sent so far to leave
};

std::string HttpAnswer(const std::string& status, const std::vector<std::string>& headers, const std::string& body)
{
    std::string answer = "HTTP/1.1 " + status + "\r\n";
    // The name is lowercased first, so "Transfer-Encoding: chunked" also counts and no
    // Content-Length is added.
    bool sized = false;
    for (const std::string& header : headers) {
        const std::string name = QByteArray::fromStdString(header.substr(0, header.find(':'))).toLower().toStdString();
        sized = sized || name == "content-length" || name == "transfer-encoding";
    }
    if (!sized)
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    answer += "Connection: close\r\n";
    for (const std::string& header : headers)
        answer += header + "\r\n";
    return answer + "\r\n" + body;
}

ServerScript Endless(std::string head, std::string chunk)
{
    // Again(1) loops back to the chunk, so head is sent only once.
    return {ServerStep::Send(std::move(head)), ServerStep::Send(std::move(chunk)), ServerStep::Again(1)};
}

ServerScript Drip(std::string head, int everyMs)
{
    // Again(1) repeats the byte and the pause, not head.
    return {ServerStep::Send(std::move(head)), ServerStep::Send("x"), ServerStep::Pause(everyMs), ServerStep::Again(1)};
}

ServerScript HttpScript(const std::string& status, const std::vector<std::string>& headers, const std::string& body)
{
    return {ServerStep::Send(HttpAnswer(status, headers, body)), ServerStep::Close()};
}

ScriptedServer::ScriptedServer()
{
    // Port 0 lets the system pick a free port, which Port() reports.
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test server cannot listen on 127.0.0.1");
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::OnNewConnection);
}

ScriptedServer::~ScriptedServer() = default;

int ScriptedServer::Port() const
{
    return m_server.serverPort();
}

std::string ScriptedServer::HostWithPort() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

void ScriptedServer::Serve(const std::string& path, std::string bytes)
{
    Script(path, {ServerStep::Send(std::move(bytes)), ServerStep::Close()});
}

void ScriptedServer::Script(const std::string& path, ServerScript script)
{
    m_scripts[path] = std::move(script);
}

void ScriptedServer::ScriptDefault(ServerScript script)
{
    m_default = std::move(script);
}

void ScriptedServer::OnNewConnection()
{
    // A loop, because one newConnection signal can cover several pending connections.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        auto* session = new Session;
        session->Socket = socket;
        // Index is the slot about to be added, so m_received[Index] holds this connection's bytes.
        session->Index = m_received.size();
        m_received.emplace_back();
        // The socket deletes itself after it disconnects, and its destruction frees the session,
        // so each session lives exactly as long as its socket.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [session] { delete session; });
        connect(socket, &QTcpSocket::readyRead, this, [this, session] { OnReadable(session); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, session] {
            // A waiting Again resumes only once every queued byte has left. The QPointer check
            // covers a socket that is already gone.
            if (session->WaitingForWrite && session->Socket != nullptr && session->Socket->bytesToWrite() == 0) {
                session->WaitingForWrite = false;
                Run(session);
            }
        });
        // The request is never parsed in this mode, so m_requests gets no line for the connection,
        // though OnReadable still records its bytes.
        if (m_answerBeforeRequest) {
            session->Steps = m_default;
            session->Started = true;
            Run(session);
        } else if (socket->bytesAvailable() > 0) {
            OnReadable(session); // the request came in before we listened for it
        }
    }
}

void ScriptedServer::OnReadable(Session* session)
{
    QTcpSocket* socket = session->Socket;
    if (socket == nullptr)
        return;
    QByteArray& received = m_received[session->Index];
    received += socket->readAll();
    if (session->Started)
        return;
    // Nothing happens until the first line end arrives; partial lines keep accumulating.
    const qsizetype end = received.indexOf('\n');
    if (end < 0)
        return;
    std::string line = received.left(end).toStdString();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // "GET /a HTTP/1.1" becomes "/a HTTP/1.1" here and "/a" below. A bare "/a" stays "/a", and any
    // other method keeps its whole line as the path.
    std::string path = line.rfind("GET ", 0) == 0 ? line.substr(4) : line;
    // An HTTP/1.x request is answered once its headers are in.
    if (const std::size_t version = path.rfind(" HTTP/1."); version != std::string::npos) {
        // Until the headers end, this returns unstarted, and the next readyRead parses the line
        // again with more bytes.
        if (!received.contains("\r\n\r\n"))
            return;
        path.resize(version);
    }
    m_requests.push_back(line);
    const auto found = m_scripts.find(path);
    // The session gets its own copy of the script, so the rewinds made by Again never touch the
    // stored script.
    session->Steps = found != m_scripts.end() ? found->second : m_default;
    session->Started = true;
    Run(session);
}

void ScriptedServer::Run(Session* session)
{
    // The QPointer turns null once the socket is destroyed, which ends the loop.
    while (session->Socket != nullptr && session->Next < session->Steps.size()) {
        const ServerStep& step = session->Steps[session->Next++];
        QTcpSocket* socket = session->Socket;
        switch (step.What) {
        case ServerStep::Kind::Send:
            socket->write(step.Bytes.data(), static_cast<qint64>(step.Bytes.size()));
            socket->flush();
            break;
        case ServerStep::Kind::Pause:
            // With socket as context, the timer is dropped if the socket dies first, so Run never
            // sees a freed session.
            QTimer::singleShot(step.Milliseconds, socket, [this, session] { Run(session); });
            return;
        case ServerStep::Kind::Close:
            // A normal close sends any queued bytes first; the disconnect then deletes the socket
            // and, with it, the session.
            socket->disconnectFromHost();
            return;
        case ServerStep::Kind::Reset: {
            // SO_LINGER with a zero time makes the close send a reset instead of a normal close.
            const linger hard{1, 0};
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            socket->abort();
            return;
        }
        // Next has already moved on and nothing calls Run again, so the connection stays idle
        // until the peer closes it.
        case ServerStep::Kind::Stall:
            return;
        case ServerStep::Kind::Again:
            session->Next = step.From;
            // The next round starts from the event loop, so the client's events run in between.
            if (socket->bytesToWrite() > 0)
                session->WaitingForWrite = true;
            else
                QTimer::singleShot(0, socket, [this, session] { Run(session); });
            return;
        }
    }
}

} // namespace tarnwick::test
