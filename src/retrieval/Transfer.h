#pragma once

// The transfer of one file by the one-line request: connect through the socket, send "GET " and the
// path, write every byte that arrives into the cache file, and say how it ended. The waits block in
// a local event loop; socket events, timers and the Cancel button run inside them.

#include "platform/Socket.h"
#include "retrieval/FileTransfer.h"
#include "support/FileIo.h"
#include "support/StatusDisplay.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdint>
#include <string>

namespace tarnwick {

class Transfer final : public FileTransfer, public SocketEvents
{
public:
    Transfer(Socket& socket, StatusDisplay& display, TransferLimits limits = {});
    ~Transfer() override;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Fetches one file into savePath; the socket connects to host ("name" or "name:port") at port.
    // A request holding a control character (a line break inside a tag's value would send more than
    // one line to the server) is refused before anything is sent. A second call while one is
    // waiting is refused at once (Busy). The socket keeps host as its remote host.
    TransferResult TransferFile(const std::string& url, const std::string& host, int port, const std::string& request,
        const std::string& savePath);

    // FileTransfer: TransferFile with the request's fields. The answer is stored as it comes, with
    // no status or type, so KnowsTypes is always false.
    TransferResult Fetch(const TransferRequest& request) override;
    bool KnowsTypes(std::string_view) const override { return false; }

    // The Cancel button: closes the connection and the output file, deletes the partial file, and
    // ends the waiting transfer as Cancelled. Safe at any moment, also when nothing waits.
    void Cancel() override;

    bool IsWaiting() const { return m_phase == Phase::Connecting || m_phase == Phase::Receiving; }
    std::int64_t BytesWritten() const { return m_bytes; }

    // SocketEvents
    void OnConnected() override;
    void OnData(std::string_view chunk) override;
    void OnClosed() override;
    void OnError(int code, const std::string& description) override;

private:
    enum class Phase
    {
        Idle,
        Connecting,
        Receiving,
        Ended,
    };

    void End(TransferOutcome outcome, std::string reason = {});
    void Fail(TransferOutcome outcome, std::string reason); // closes the connection first
    void EndAtClose(); // the server closed: complete once the last bytes are on the disk
    FileResult CloseOutput();
    void ShowStatus();
    std::string Peer() const; // "name:port" of the connection

    Socket& m_socket;
    StatusDisplay& m_display;
    TransferLimits m_limits;

    Phase m_phase = Phase::Idle;
    QEventLoop* m_loop = nullptr;
    QTimer m_connectTimer; // the connect time-out
    QTimer m_silenceTimer; // restarted by every chunk
    QTimer m_wholeTimer; // the limit of the whole file
    std::string m_url;
    std::string m_savePath;
    std::string m_request; // with its line end
    TransferResult m_result;
    FileHandle m_output;
    std::int64_t m_bytes = 0;
};

} // namespace tarnwick
