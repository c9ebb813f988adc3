#pragma once

// The transfer of one file over HTTP/1.1 (keep-alive, chunked bodies, gzip, deflate, brotli and zstd
// decoded), HTTP/2 where a TLS server offers it, and TLS against the system's certificate store,
// through libcurl on the event loop (HttpSession). Redirects are followed here, hop by hop, so that
// every hop is checked; only a 2xx answer is stored, written to the disk as it arrives, which also
// paces the server: curl reads no faster than the file is written. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy). Transfers that share one session share its
// connections: they are kept alive, and HTTP/2 carries many files over one.
//
// A server ends an HTTP/2 connection when it will take no more requests on it (nginx after 1,000):
// curl sends a request it refused before answering it (past its GOAWAY, a refused stream, the
// connection closed first) again, a few times at most.

#include "retrieval/FileTransfer.h"
#include "retrieval/HttpSession.h"
#include "support/Digest.h"
#include "support/FileIo.h"

#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct curl_slist;

namespace tarnwick {

// Names the environment variable that may hold the path of a PEM file of CA certificates to trust
// beside the system's store (for a private CA, and for the tests' own).
constexpr char ExtraCaCertificatesVariable[] = "TARNWICK_CA_CERTIFICATES";

struct ExtraAuthorities
{
    std::vector<std::string> Certificates; // each a whole PEM block
    // Why the file that the variable names gave none: "TARNWICK_CA_CERTIFICATES names /x.pem, which
    // cannot be read: No such file or directory"; "" when it is unset or gave some.
    std::string Problem;
};

// The certificates of the file that variable names.
ExtraAuthorities CaCertificatesFromEnvironment();

// "DoradozaTarnwick/1.0": the User-Agent of every request.
std::string UserAgent();

struct HttpSettings
{
    TransferLimits Limits{};
    // PEM blocks of authorities trusted beside the system's store; never instead of checking.
    std::vector<std::string> ExtraCaCertificates{};
    // Why the certificates the user named could not be had: told with every certificate that is
    // not trusted, as it may be the cause.
    std::string ExtraCaProblem{};
    int MaxRedirects = 10;
};

class HttpTransfer final : public FileTransfer, private HttpSession::Listener
{
public:
    // With a session of its own, or with shared (owned elsewhere and outliving this transfer).
    explicit HttpTransfer(HttpSettings settings = {}, HttpSession* shared = nullptr);
    ~HttpTransfer() override;
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // FileTransfer, with request.Url (http:// or https://); Host, Port and Request of the one-line
    // form are not used. Any failure deletes what was stored of the file.
    void Start(const TransferRequest& request, TransferDone done) override;
    bool IsBusy() const override { return !m_ended; }
    void Cancel() override;
    bool KnowsTypes(std::string_view) const override { return true; }

    std::int64_t BytesWritten() const { return m_bytes; }

private:
    void StartHop(const QUrl& url);
    void TransferEnded(int code) override;
    // curl's callbacks. They only record what must happen: the transfer ends from the event loop.
    static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* transfer);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* transfer);
    static int OnRequestReady(void* transfer, char*, char*, int, int);
    // The headers of the final answer of the hop are all there: whether its body is stored.
    bool HeadersDone();
    // Fails the hop from inside a callback: curl is told to stop, and End follows.
    bool Abort(TransferOutcome outcome, std::string reason);
    void Connected();
    void Finished(int code);
    void FollowRedirect();
    // Ends the transfer: stops the hop when it still runs, and deletes the file on a failure.
    void End(TransferOutcome outcome, std::string reason = {});
    void TellProgress();
    std::string Peer() const; // "name:port" of the hop in progress
    std::string CertificateProblem(int code) const;
    // The value of the hop's header of that name (lower case); nullptr when it has none.
    const std::string* Header(std::string_view lowerName) const;

    HttpSettings m_settings;
    std::unique_ptr<HttpSession> m_ownSession;
    HttpSession& m_session;
    CURL* m_easy = nullptr;
    curl_slist* m_conditions = nullptr; // the request's validators, as headers
    std::unique_ptr<char[]> m_error; // curl's words for the last failure
    std::string m_authorities; // the extra authorities' PEM blocks, one text
    QTimer m_connectTimer;
    QTimer m_silenceTimer;
    QTimer m_wholeTimer; // the limit of the whole file, over all its hops

    TransferDone m_done;
    bool m_running = false; // the hop is in the session
    TransferRequest m_request;
    TransferResult m_result;
    bool m_ended = true; // no file in progress
    QUrl m_url; // the hop in progress
    std::set<QString> m_visited; // the hops so far, to see a loop
    int m_hops = 0;
    bool m_connected = false;
    bool m_headersSeen = false; // of the final answer of the hop
    bool m_storing = false; // a 2xx answer whose body goes to the file
    bool m_redirect = false; // a 3xx answer with a Location: its body is dropped
    bool m_notModified = false; // a 304 to a request with validators: the cache's copy is current
    bool m_created = false; // this transfer made the file: a failure deletes it
    // What a callback decided: the hop fails so once curl stopped.
    std::optional<TransferResult> m_abort;
    // The answer of the hop as its header lines came.
    std::string m_statusLine;
    std::vector<std::pair<std::string, std::string>> m_headers; // names in lower case
    std::size_t m_headerBytes = 0; // of the hop's answers so far, to name a failure over too many
    FileHandle m_output;
    std::int64_t m_bytes = 0;
    Sha256 m_digest; // of the bytes stored
    std::int64_t m_length = -1; // announced, of the answer being stored
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_lastData; // of the last chunk: the silence rule counts from here
    Clock::time_point m_lastShown; // of the last redraw of the status window
};

} // namespace tarnwick
