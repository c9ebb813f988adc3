#pragma once

// The transfer of one file by the one-line request: connect through the socket, send "GET " and the
// path, write every byte that arrives into the cache file, and say how it ended. Socket events and
// timers drive it from the event loop.

#include "platform/Socket.h"
#include "retrieval/FileTransfer.h"
#include "support/Digest.h"
#include "support/FileIo.h"

#include <QTimer>
#include <cstdint>
#include <string>

namespace tarnwick {

class Transfer final : public FileTransfer, public SocketEvents
{
public:
    explicit Transfer(Socket& socket, TransferLimits limits = {});
    ~Transfer() override;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // FileTransfer, with the request's Url, Host, Port, Request and SavePath: the socket connects to
    // Host ("name" or "name:port") at Port. A request holding a control character (a line break
    // inside a tag's value would send more than one line to the server) is refused before anything
    // is sent. The socket keeps Host as its remote host. The answer is stored as it comes, with no
    // status or type, so KnowsTypes is always false.
    void Start(const TransferRequest& request, TransferDone done) override;
    bool IsBusy() const override { return IsWaiting(); }
    bool KnowsTypes(std::string_view) const override { return false; }

    // The Cancel button: closes the connection and the output file, deletes the partial file, and
    // ends the waiting transfer as Cancelled. Safe at any moment, also when nothing waits.
    void Cancel() override;

    bool IsWaiting() const { return m_phase != Phase::Idle; }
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
    };

    // Ends the transfer: stops the timers, closes the connection and the file, deletes the file on a
    // failure, and tells done.
    void End(TransferOutcome outcome, std::string reason = {});
    void EndAtClose(); // the server closed: complete once the last bytes are on the disk
    FileResult CloseOutput();
    void ShowStatus();
    std::string Peer() const; // "name:port" of the connection

    Socket& m_socket;
    TransferLimits m_limits;

    Phase m_phase = Phase::Idle;
    TransferDone m_done;
    bool m_starting = false; // inside Start: an end is told from the event loop
    QTimer m_connectTimer; // the connect time-out
    QTimer m_silenceTimer; // restarted by every chunk
    QTimer m_wholeTimer; // the limit of the whole file
    std::string m_url;
    std::string m_savePath;
    std::string m_request; // with its line end
    FileHandle m_output;
    std::int64_t m_bytes = 0;
    Sha256 m_digest; // of the bytes stored
};

} // namespace tarnwick
