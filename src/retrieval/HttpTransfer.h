#pragma once

// The transfer of one file over HTTP/1.1 (keep-alive, chunked bodies, gzip and deflate decoded),
// HTTP/2 where a TLS server offers it, and TLS against the system's certificate store, through Qt
// Network. Redirects are followed here, hop by hop, so that every hop is checked; only a 2xx answer
// is stored, written to the disk as it arrives. Proxies come from the environment (http_proxy,
// https_proxy, no_proxy). Transfers that share one network manager share its connections: they are
// kept alive, and HTTP/2 carries several files over one.
//
// A server ends an HTTP/2 connection when it will take no more requests on it (nginx after 1,000):
// a request it refused before answering it (past its GOAWAY, a refused stream, the connection
// closed first) is sent again on a new connection, a few times at most. Qt resends an HTTP/1.1
// request itself when its kept-alive connection closes before the status line.

#include "retrieval/FileTransfer.h"
#include "support/FileIo.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <set>

class QNetworkReply;

namespace tarnwick {

// Names the environment variable that may hold the path of a PEM file of CA certificates to trust
// beside the system's store (for a private CA, and for the tests' own).
constexpr char ExtraCaCertificatesVariable[] = "TARNWICK_CA_CERTIFICATES";

struct ExtraAuthorities
{
    QList<QSslCertificate> Certificates;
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
    // Trusted beside the system's store; never instead of checking.
    QList<QSslCertificate> ExtraCaCertificates{};
    // Why the certificates the user named could not be had: told with every certificate that is
    // not trusted, as it may be the cause.
    std::string ExtraCaProblem{};
    int MaxRedirects = 10;
};

class HttpTransfer final : public FileTransfer
{
public:
    // With a manager of its own, or with shared (owned elsewhere, outliving this transfer, and
    // prepared by PrepareManager).
    explicit HttpTransfer(HttpSettings settings = {}, QNetworkAccessManager* shared = nullptr);
    // Sets what every transfer expects of its manager: the environment's proxies, and redirects left
    // to the transfer.
    static void PrepareManager(QNetworkAccessManager& manager);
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
    // Sends the request of the hop in progress, and watches its reply.
    void Send();
    // Whether the server refused the request of the hop before a byte of its answer, so that it may
    // be sent again.
    bool RefusedUnanswered(const QNetworkReply& reply) const;
    bool MayUseHttp2() const;
    void OnMetaData();
    void OnReadyRead();
    void OnProgress(qint64 received, qint64 total);
    void OnFinished();
    void FollowRedirect();
    void Connected();
    // Ends the transfer: aborts the reply when it still runs, and deletes the file on a failure.
    void End(TransferOutcome outcome, std::string reason = {});
    void TellProgress();
    std::string Peer() const; // "name:port" of the hop in progress

    HttpSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_ownManager;
    QNetworkAccessManager& m_manager;
    // The TLS settings of a secure request, made when the first one needs them.
    const QSslConfiguration& Tls();
    std::optional<QSslConfiguration> m_tls;
    QTimer m_connectTimer;
    QTimer m_silenceTimer;
    QTimer m_wholeTimer; // the limit of the whole file, over all its hops
    QTimer m_unsentTimer; // a request to an HTTP/2 server that is still not sent is sent anew

    TransferDone m_done;
    QNetworkReply* m_reply = nullptr; // the hop in progress; deleted (later) by End and FollowRedirect
    TransferRequest m_request;
    TransferResult m_result;
    bool m_ended = true; // no file in progress: what the replies of an ended one still report is ignored
    QUrl m_url; // the hop in progress
    std::set<QString> m_visited; // the hops so far, to see a loop
    int m_hops = 0;
    int m_retries = 0; // of the hop in progress, after a refusal
    std::set<std::string> m_http2Peers; // "name:port" of the servers that answered over HTTP/2
    bool m_http2 = true; // HTTP/2 may be used (a large body turns it off for the transfer)
    bool m_connected = false;
    bool m_headersSeen = false;
    bool m_storing = false; // a 2xx answer whose body goes to the file
    bool m_created = false; // this transfer made the file: a failure deletes it
    std::string m_sslErrors; // why the server's certificate was not trusted
    FileHandle m_output;
    std::int64_t m_bytes = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point m_lastData; // of the last chunk: the silence rule counts from here
    Clock::time_point m_lastShown; // of the last redraw of the status window
    qint64 m_received = 0;
    qint64 m_total = -1;
};

} // namespace tarnwick
