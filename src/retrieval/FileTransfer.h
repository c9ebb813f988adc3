#pragma once

// What the crawl asks of a transport: fetch the file of one address into a cache file, say how it
// ended, and stop at once on Cancel. Two transports answer it: the one-line request over the socket
// (Transfer) and HTTP/1.1 and HTTP/2 with TLS through libcurl (HttpTransfer); Transports picks one
// per address. A transport runs one file at a time; the pool that fetches ahead (FetchAhead) runs
// several transports side by side.

class QObject;

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick {

// What one file may cost. A transfer beyond a limit fails, and what it wrote is deleted.
struct TransferLimits
{
    // No connection within this time: the transfer fails and nothing is sent.
    std::chrono::milliseconds Connect{60'000};
    // No data for this long after the connection or the last chunk: the transfer fails.
    std::chrono::milliseconds Silence{300'000};
    // From the request to the last byte, so that a server that drips a byte now and then cannot
    // hold a run for ever. Zero: no limit.
    std::chrono::milliseconds Whole{3'600'000};
    // The most bytes one file may have, so that an endless answer cannot fill the disk. Zero: no
    // limit.
    std::int64_t LargestFile = 1024LL << 20;
};

enum class TransferOutcome
{
    Completed, // the whole file is stored
    Refused, // the host refused the connection
    HostNotFound,
    ConnectFailed, // no connection for another reason (unreachable, a proxy, ...)
    ConnectTimedOut,
    SilenceTimedOut,
    ConnectionBroken, // the connection broke before the end of the file
    CannotWrite, // the file could not be stored
    RequestRefused, // the address cannot be sent (a control character, not a web address)
    Cancelled,
    Busy, // another transfer is in progress
    // Only with an answer that has a status and headers (HttpTransfer):
    HttpError, // a final status other than 2xx: "404 Not Found"
    CertificateRejected, // the server's certificate is untrusted, expired or for another host
    RedirectRefused, // a loop, too many hops, another host the link may not visit, a bad address
    TypeRefused, // the answer's type is not among the wanted ones; nothing stored
    TooLarge, // the file is larger than TransferLimits::LargestFile
    TookTooLong, // the file took longer than TransferLimits::Whole
};

struct TransferResult
{
    TransferOutcome Outcome = TransferOutcome::Completed;
    std::string Reason; // what a person reads: "connection refused by 127.0.0.1:8080"; "" when completed
    // Of an answer with a status line (HttpTransfer only); empty for the one-line request.
    int Status = 0; // the final status, after the redirects
    std::string FinalUrl; // the address the file came from, after the redirects
    std::string ContentType; // the answer's Content-Type without its parameters, lower case; "" when none
    bool Multiplexed = false; // the answer came over HTTP/2: its connection carries many files at once
    // From the request sent to the answer's first byte, of the last hop: the round trip and the
    // server's own time. Zero when not measured (the one-line request).
    std::chrono::microseconds AnswerWait{0};
    // Of a completed transfer: the SHA-256 of the bytes stored (32 bytes), and the validators of
    // the answer as the server wrote them ("" when it gave none, and for the one-line request).
    std::string Sha256;
    std::string ETag;
    std::string LastModified;
    // The server said the copy of the request's validators is current: completed, with no file (and
    // no digest); ETag and LastModified hold what the answer gave, if anything.
    bool NotModified = false;

    bool Ok() const { return Outcome == TransferOutcome::Completed; }
    static TransferResult Failure(TransferOutcome outcome, std::string reason)
    {
        TransferResult result;
        result.Outcome = outcome;
        result.Reason = std::move(reason);
        return result;
    }
};

// "5 minutes", "1 minute", "60 seconds", "250 milliseconds".
std::string DurationText(std::chrono::milliseconds duration);

// The reasons of the two limits of a file: "the file is larger than 1024 MB, the most a file may
// have" and "the file took longer than 60 minutes, the most a file may take".
std::string TooLargeReason(std::int64_t largestFile);
std::string TookTooLongReason(std::chrono::milliseconds whole);

struct TransferRequest
{
    std::string Url; // absolute, as resolved
    std::string Host; // "name" or "name:port", as resolved
    int Port = 0; // as resolved from the scheme
    std::string Request; // the one-line request without its line end
    std::string SavePath; // the cache file; truncated when it exists
    // When not empty, a redirect to any host but this one ("name" or "name:port") is not followed.
    std::string OnlyHost;
    // Asked once the answer's type is known and before any byte is stored, by a transport that
    // knows types: false refuses the file (TypeRefused). Empty: every type is taken.
    std::function<bool(const std::string& contentType)> AcceptType;
    // What AcceptType decides by: two requests with the same key accept the same types, so a file
    // fetched ahead for one serves the other.
    std::string AcceptTypeKey;
    // Through HTTP/1.1 whatever the options say: the server answered the one-line request as an
    // HTTP server does, with a status line and headers.
    bool Http11 = false;
    // The validators of a copy the cache holds, as its server gave them ("" when none): the file is
    // asked for only when it changed, and "304 Not Modified" ends the transfer NotModified, with no
    // file. The one-line request sends no headers, and leaves them unused.
    std::string IfNoneMatch;
    std::string IfModifiedSince;
};

using TransferDone = std::function<void(TransferResult)>;

// How a transfer goes, as it goes: it reached its server (the file it goes into is known), and its
// bytes so far. Who watches turns it into what a window shows; the transfer shows nothing itself.
struct TransferEvent
{
    enum class Kind
    {
        Connected,
        Received,
        Rendering, // pages of a rendered link in the browser now: Bytes of them
    };
    Kind What = Kind::Connected;
    std::string_view Url{}; // Connected: the address, as the transfer asks for it
    std::string_view SavePath{}; // Connected: the file it goes into
    std::int64_t Bytes = 0; // Received: so far
    std::int64_t Total = -1; // Received: the whole file's, when the answer said; -1 otherwise
};
using TransferWatch = std::function<void(const TransferEvent&)>;

class StatusDisplay;
// A watch that shows each transfer in display: where it goes once connected, then its bytes.
TransferWatch ShownOn(StatusDisplay& display);

class FileTransfer
{
public:
    virtual ~FileTransfer() = default;

    // Begins fetching one file into request.SavePath and returns at once. done is called once with
    // how it ended: from the event loop, or from Cancel; never from inside Start. Busy (through done)
    // while a file is in progress.
    virtual void Start(const TransferRequest& request, TransferDone done) = 0;
    virtual bool IsBusy() const = 0;
    // The Cancel button: ends the transfer in progress as Cancelled and deletes its partial file.
    // Safe at any moment, also when nothing is in progress.
    virtual void Cancel() = 0;
    // Whether the answer for url carries its status and type (so a file need not be judged by its
    // address alone).
    virtual bool KnowsTypes(std::string_view url) const = 0;

    // Who hears how each transfer goes; nobody until this is called.
    void Watch(TransferWatch watch) { m_watch = std::move(watch); }

protected:
    void Tell(const TransferEvent& event) const
    {
        if (m_watch)
            m_watch(event);
    }
    // Ends a transfer that never began: done hears of it from the event loop, as Start promises.
    static void EndLater(QObject& context, TransferDone done, TransferOutcome outcome, std::string reason);

private:
    TransferWatch m_watch;
};

} // namespace tarnwick
