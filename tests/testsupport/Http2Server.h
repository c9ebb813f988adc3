#pragma once

// A loopback HTTP/2 server over TLS for transfer tests. It answers every stream with 200 and the
// same body; it can refuse every n-th stream before answering it (RST_STREAM with REFUSED_STREAM),
// as a busy server does, and end a connection at a stream (GOAWAY) while that stream's answer is
// still coming. Its answers may carry header fields of any number and size. It counts the streams
// of the requests and reads nothing of their headers.

#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::test {

class Http2Server final : public QObject
{
public:
    // Serves with the certificate and (elliptic curve) key of these PEM files. Available() tells whether it listens.
    Http2Server(const std::string& certificateFile, const std::string& keyFile, std::string body);
    ~Http2Server() override;

    bool Available() const { return m_server.isListening(); }
    int Port() const { return m_server.serverPort(); }
    std::string HostWithPort() const { return "127.0.0.1:" + std::to_string(Port()); }

    // Every n-th stream, counted over all connections from the first, is refused; 0: none.
    void RefuseEvery(int n) { m_refuseEvery = n; }
    // At the n-th stream: a GOAWAY that takes no stream after it, then the head and a part of the
    // answer; the rest waits for FinishHeld, which then closes the connection.
    void GoAwayAt(int n) { m_goAwayAt = n; }
    void FinishHeld();
    // Ends the connection of the held answer before its end, as a server that failed amid it.
    void CutHeld();
    int Streams() const { return m_streams; }
    // Every answer has this status and these header fields (each a literal of HPACK, in frames of
    // 16 KB), and then the body; by default "200" and no field.
    void AnswerWith(std::string status, std::vector<std::pair<std::string, std::string>> fields);

private:
    struct Session;
    void OnConnection();
    void OnReadable(Session& session);

    QSslServer m_server;
    std::string m_body;
    QByteArray m_head; // the header block of every answer
    int m_refuseEvery = 0;
    int m_goAwayAt = 0;
    int m_streams = 0;
    QPointer<QSslSocket> m_held; // of the stream whose answer waits
    quint32 m_heldStream = 0;
};

} // namespace tarnwick::test
