#include "retrieval/Transfer.h"

#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>
#include <utility>

namespace tarnwick {

namespace {

std::string Counted(long long count, const char* unit)
{
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

} // namespace

std::string DurationText(std::chrono::milliseconds duration)
{
    const long long ms = duration.count();
    if (ms > 0 && ms % 60'000 == 0)
        return Counted(ms / 60'000, "minute");
    if (ms > 0 && ms % 1'000 == 0)
        return Counted(ms / 1'000, "second");
    return Counted(ms, "millisecond");
}

std::string TooLargeReason(std::int64_t largestFile)
{
    const std::string size
        = largestFile % (1 << 20) == 0 ? std::to_string(largestFile >> 20) + " MB" : Counted(largestFile, "byte");
    return "the file is larger than " + size + ", the most a file may have";
}

std::string TookTooLongReason(std::chrono::milliseconds whole)
{
    return "the file took longer than " + DurationText(whole) + ", the most a file may take";
}

Transfer::Transfer(Socket& socket, TransferLimits limits)
    : m_socket(socket)
    , m_limits(limits)
{
    m_connectTimer.setObjectName(QStringLiteral("Timer1"));
    m_connectTimer.setSingleShot(true);
    m_silenceTimer.setSingleShot(true);
    m_wholeTimer.setSingleShot(true);
    QObject::connect(&m_wholeTimer, &QTimer::timeout, &m_wholeTimer, [this] {
        if (IsWaiting())
            End(TransferOutcome::TookTooLong, TookTooLongReason(m_limits.Whole));
    });
    QObject::connect(&m_connectTimer, &QTimer::timeout, &m_connectTimer, [this] {
        if (m_phase == Phase::Connecting)
            End(TransferOutcome::ConnectTimedOut,
                "no connection to " + Peer() + " within " + DurationText(m_limits.Connect));
    });
    QObject::connect(&m_silenceTimer, &QTimer::timeout, &m_silenceTimer, [this] {
        if (m_phase == Phase::Receiving)
            End(TransferOutcome::SilenceTimedOut, "no data for " + DurationText(m_limits.Silence));
    });
    m_socket.SetEvents(this);
}

Transfer::~Transfer()
{
    if (IsWaiting())
        End(TransferOutcome::Cancelled, "cancelled");
    m_socket.SetEvents(nullptr);
}

std::string Transfer::Peer() const
{
    std::string name;
    int port = 0;
    SplitHostAndPort(m_socket.RemoteHost(), m_socket.RemotePort(), name, port);
    return name + ":" + std::to_string(port);
}

void Transfer::Start(const TransferRequest& request, TransferDone done)
{
    if (IsWaiting()) { // one socket, one transfer
        EndLater(m_connectTimer, std::move(done), TransferOutcome::Busy, "another transfer is in progress");
        return;
    }
    if (HoldsControlCharacter(request.Request)) {
        EndLater(
            m_connectTimer, std::move(done), TransferOutcome::RequestRefused, "the address holds a control character");
        return;
    }

    m_url = request.Url;
    m_savePath = request.SavePath;
    m_request = request.Request + CrLf;
    m_socket.Close(); // a connection that an earlier transfer left open
    CloseOutput();
    m_bytes = 0;
    m_digest.Reset();
    m_socket.SetRemotePort(request.Port);
    m_socket.SetRemoteHost(request.Host);

    // One phase after the other: the connected event sends the request, and the close or an error
    // ends the transfer whenever it comes, even inside Connect (an address that cannot be reached
    // at all fails there and then).
    m_done = std::move(done);
    m_phase = Phase::Connecting;
    m_starting = true;
    if (!m_socket.Connect()) // a failure, never a success
        End(TransferOutcome::ConnectFailed, "cannot connect to \"" + request.Host + "\"");
    m_starting = false;
    if (!IsWaiting())
        return;
    m_connectTimer.start(m_limits.Connect);
    if (m_limits.Whole.count() > 0)
        m_wholeTimer.start(m_limits.Whole);
}

void Transfer::Cancel()
{
    if (IsWaiting()) {
        End(TransferOutcome::Cancelled, "cancelled");
        return;
    }
    m_socket.Close(); // whatever an earlier transfer left open
    CloseOutput();
}

void Transfer::End(TransferOutcome outcome, std::string reason)
{
    // However it ended, nothing of this transfer may write a byte or change the result later.
    m_connectTimer.stop();
    m_silenceTimer.stop();
    m_wholeTimer.stop();
    m_socket.Close();
    CloseOutput();
    m_phase = Phase::Idle;
    // A failed transfer stores nothing: a part of a file is not the file, and would fill the disk
    // with what an endless or broken answer left.
    if (outcome != TransferOutcome::Completed && !m_savePath.empty())
        DeleteFile(m_savePath);
    m_savePath.clear();
    TransferDone done = std::exchange(m_done, {});
    if (!done)
        return;
    if (m_starting) // as Start promises: never from inside it
        EndLater(m_connectTimer, std::move(done), outcome, std::move(reason));
    else if (outcome != TransferOutcome::Completed)
        done(TransferResult::Failure(outcome, std::move(reason)));
    else {
        TransferResult completed;
        completed.Sha256 = m_digest.Finish();
        done(std::move(completed));
    }
}

void Transfer::EndAtClose()
{
    // The last bytes reach the disk at the close: a failure there is a failed transfer.
    const FileResult closed = CloseOutput();
    if (closed.Ok())
        End(TransferOutcome::Completed);
    else
        End(TransferOutcome::CannotWrite, closed.Reason);
}

FileResult Transfer::CloseOutput()
{
    return m_output.Close();
}

void Transfer::ShowStatus()
{
    // Once per file: the chunks tell only their bytes, so a long address costs its length once,
    // not once per chunk.
    Tell({.What = TransferEvent::Kind::Connected, .Url = m_url, .SavePath = m_savePath});
}

void Transfer::OnConnected()
{
    if (m_phase != Phase::Connecting)
        return;
    m_connectTimer.stop();
    m_phase = Phase::Receiving;
    ShowStatus();
    m_silenceTimer.start(m_limits.Silence);
    // An error in sending is not acted on here: the close or the silence rule ends the wait.
    (void)m_socket.Send(m_request);
}

void Transfer::OnData(std::string_view chunk)
{
    if (m_phase != Phase::Receiving || chunk.empty())
        return;
    // The byte past the limit fails the file before it is written.
    if (m_limits.LargestFile > 0 && static_cast<std::int64_t>(chunk.size()) > m_limits.LargestFile - m_bytes) {
        End(TransferOutcome::TooLarge, TooLargeReason(m_limits.LargestFile));
        return;
    }
    FileResult written;
    if (!m_output.IsOpen()) // truncates an older file of that name
        m_output = FileHandle::Open(m_savePath, FileHandle::Mode::Create, &written);
    if (written.Ok())
        written = m_output.WriteAll(chunk);
    if (written.Ok())
        m_digest.Add(chunk);
    if (!written.Ok()) {
        // The file cannot be stored (or the disk is full): a failure, never a complete file.
        End(TransferOutcome::CannotWrite, written.Reason);
        return;
    }
    m_bytes += static_cast<std::int64_t>(chunk.size());
    Tell({.What = TransferEvent::Kind::Received, .Bytes = m_bytes});
    m_silenceTimer.start(m_limits.Silence);
}

void Transfer::OnClosed()
{
    if (IsWaiting())
        EndAtClose();
}

void Transfer::OnError(int code, const std::string& description)
{
    if (!IsWaiting())
        return;
    if (code == Socket::RemoteClosedCode) {
        EndAtClose();
    } else if (m_phase == Phase::Connecting) {
        // Refused or unknown host: fail now rather than sit out the connect time-out.
        if (code == Socket::ConnectRefusedCode)
            End(TransferOutcome::Refused, "connection refused by " + Peer());
        else if (code == Socket::HostNotFoundCode)
            End(TransferOutcome::HostNotFound, "host not found: " + Peer());
        else if (code == Socket::ConnectFailedCode)
            End(TransferOutcome::ConnectFailed, "cannot connect to " + Peer() + ": " + description);
    } else {
        // The connection broke (not a close by the server): what arrived is not the whole file.
        End(TransferOutcome::ConnectionBroken, "connection to " + Peer() + " broken: " + description);
    }
}

} // namespace tarnwick
