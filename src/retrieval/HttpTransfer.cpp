#include "retrieval/HttpTransfer.h"

#include "support/Files.h"
#include "support/Text.h"
#include "url/Url.h"

#include <QFile>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <algorithm>
#include <utility>

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace tarnwick {

namespace {

// Qt hands the read buffer to us whenever it holds data; this bounds what waits in memory.
constexpr qint64 ReadBufferSize = 256 * 1024;

// Qt's HTTP/2 client acknowledges data as it arrives, not as it is read, so nothing slows the server
// when the disk (or a busy processor) falls behind, and a large body can pile up in memory: 400 MB of
// a 1 GB file was measured. A body announced larger than this is fetched again over HTTP/1.1, whose
// connection stops reading while the read buffer is full.
constexpr qint64 LargestHttp2Body = 8 * 1024 * 1024;

// How often a request the server refused unanswered is sent again.
constexpr int MostRetries = 3;

// Qt (6.4) loses a request made while an HTTP/2 connection is going away (a GOAWAY came and the
// server still answers the streams before it): the request is never sent and its reply never ends.
// To a server that answered over HTTP/2 before, a request is sent at once, or after a new
// connection's handshake; one still unsent after this long is sent anew. Sending anew what was not
// sent costs nothing.
constexpr std::chrono::milliseconds UnsentLimit{2000};

std::string S(const QString& text)
{
    return text.toStdString();
}

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// The media type of a Content-Type value, without parameters, lower case: "text/html".
std::string MediaType(const QByteArray& value)
{
    const qsizetype semicolon = value.indexOf(';');
    return value.left(semicolon < 0 ? value.size() : semicolon).trimmed().toLower().toStdString();
}

// "404 Not Found"; the number alone when the server sent no phrase.
std::string StatusText(const QNetworkReply& reply)
{
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray phrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().trimmed();
    return std::to_string(status) + (phrase.isEmpty() ? "" : " " + phrase.toStdString());
}

// The proxies of the environment (http_proxy, https_proxy, no_proxy, or the desktop's settings),
// for this transport alone: the socket of the one-line request keeps connecting directly.
class SystemProxies final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override { return systemProxyForQuery(query); }
};

} // namespace

ExtraAuthorities CaCertificatesFromEnvironment()
{
    const QByteArray path = qgetenv(ExtraCaCertificatesVariable);
    if (path.isEmpty())
        return {};
    ExtraAuthorities extra;
    const std::string named = std::string(ExtraCaCertificatesVariable) + " names " + path.toStdString();
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        extra.Problem = named + ", which cannot be read: " + file.errorString().toStdString();
        return extra;
    }
    // Read whole here rather than by fromPath, which takes a path as a pattern ("[", "*").
    extra.Certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (extra.Certificates.isEmpty())
        extra.Problem = named + ", which holds no PEM certificate";
    return extra;
}

namespace {

// The system's certificate store, read once a process and only when a secure request needs it:
// reading it costs about a second.
const QList<QSslCertificate>& SystemCaCertificates()
{
    static const QList<QSslCertificate> store = QSslConfiguration::systemCaCertificates();
    return store;
}

} // namespace

const QSslConfiguration& HttpTransfer::Tls()
{
    if (!m_tls) {
        m_tls = QSslConfiguration::defaultConfiguration();
        // The default configuration finds the system's authorities by itself; only when more are
        // trusted must the whole store be named.
        if (!m_settings.ExtraCaCertificates.isEmpty())
            m_tls->setCaCertificates(SystemCaCertificates() + m_settings.ExtraCaCertificates);
    }
    return *m_tls;
}

std::string UserAgent()
{
    return "DoradozaTarnwick/" TARNWICK_VERSION;
}

HttpTransfer::HttpTransfer(HttpSettings settings, QNetworkAccessManager* shared)
    : m_settings(std::move(settings))
    , m_ownManager(shared != nullptr ? nullptr : std::make_unique<QNetworkAccessManager>())
    , m_manager(shared != nullptr ? *shared : *m_ownManager)
{
    if (m_ownManager)
        PrepareManager(*m_ownManager);

    m_connectTimer.setSingleShot(true);
    m_silenceTimer.setSingleShot(true);
    m_wholeTimer.setSingleShot(true);
    m_unsentTimer.setSingleShot(true);
    QObject::connect(&m_wholeTimer, &QTimer::timeout, &m_wholeTimer,
        [this] { End(TransferOutcome::TookTooLong, TookTooLongReason(m_settings.Limits.Whole)); });
    QObject::connect(&m_connectTimer, &QTimer::timeout, &m_connectTimer, [this] {
        End(TransferOutcome::ConnectTimedOut,
            "no connection to " + Peer() + " within " + DurationText(m_settings.Limits.Connect));
    });
    QObject::connect(&m_unsentTimer, &QTimer::timeout, &m_unsentTimer, [this] {
        if (m_ended || m_connected || m_reply == nullptr)
            return;
        std::exchange(m_reply, nullptr)->deleteLater(); // what it still reports goes to nobody
        Send(); // the connection limit keeps counting from the first
    });
    // The silence timer is not restarted by every chunk (an HTTP/2 body comes in thousands of them):
    // when it fires, it looks at the time of the last chunk and waits out the rest.
    QObject::connect(&m_silenceTimer, &QTimer::timeout, &m_silenceTimer, [this] {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastData);
        if (quiet < m_settings.Limits.Silence)
            m_silenceTimer.start(m_settings.Limits.Silence - quiet);
        else
            End(TransferOutcome::SilenceTimedOut, "no data for " + DurationText(m_settings.Limits.Silence));
    });
}

void HttpTransfer::PrepareManager(QNetworkAccessManager& manager)
{
    manager.setProxyFactory(new SystemProxies); // the manager owns it
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpTransfer::~HttpTransfer()
{
    Cancel();
}

void HttpTransfer::Start(const TransferRequest& request, TransferDone done)
{
    if (IsBusy()) {
        EndLater(m_connectTimer, std::move(done), TransferOutcome::Busy, "another transfer is in progress");
        return;
    }
    if (HoldsControlCharacter(request.Url)) {
        EndLater(
            m_connectTimer, std::move(done), TransferOutcome::RequestRefused, "the address holds a control character");
        return;
    }
    const QUrl url(QString::fromStdString(request.Url), QUrl::TolerantMode);
    if (!IsWebUrl(url)) {
        EndLater(m_connectTimer, std::move(done), TransferOutcome::RequestRefused,
            "not an address that can be fetched: " + request.Url);
        return;
    }

    m_request = request;
    m_done = std::move(done);
    m_result = {};
    m_ended = false;
    m_visited.clear();
    m_hops = 0;
    m_retries = 0;
    m_bytes = 0;
    m_created = false;
    m_http2 = true;
    // The limit covers every hop of the file.
    if (m_settings.Limits.Whole.count() > 0)
        m_wholeTimer.start(m_settings.Limits.Whole);
    StartHop(url);
}

void HttpTransfer::Cancel()
{
    if (IsBusy())
        End(TransferOutcome::Cancelled, "cancelled");
}

void HttpTransfer::StartHop(const QUrl& url)
{
    m_url = url;
    m_visited.insert(url.toString(QUrl::FullyEncoded));
    m_connected = false;
    m_headersSeen = false;
    m_storing = false;
    m_sslErrors.clear();
    m_received = 0;
    m_total = -1;
    m_connectTimer.start(m_settings.Limits.Connect);
    Send();
}

void HttpTransfer::Send()
{
    m_unsentTimer.stop();
    const QUrl& url = m_url;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray::fromStdString(UserAgent()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, m_http2);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        request.setSslConfiguration(Tls());

    QNetworkReply* reply = m_manager.get(request);
    m_reply = reply;
    reply->setReadBufferSize(ReadBufferSize);
    // Every handler first checks that its reply is still the one in progress: an abort or a finished
    // hop may still deliver signals of the old reply.
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [this, reply] {
        if (m_reply == reply)
            Connected();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply] {
        if (m_reply == reply)
            OnMetaData();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, reply] {
        if (m_reply == reply)
            OnReadyRead();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64 total) {
        if (m_reply == reply)
            OnProgress(received, total);
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [this, reply](const QList<QSslError>& errors) {
        if (m_reply != reply)
            return;
        // Never ignored: the handshake then fails, and these say why.
        for (const QSslError& error : errors) {
            if (!m_sslErrors.empty())
                m_sslErrors += "; ";
            m_sslErrors += S(error.errorString());
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
        if (m_reply == reply)
            OnFinished();
    });
    if (MayUseHttp2() && m_http2Peers.contains(Peer()))
        m_unsentTimer.start(UnsentLimit);
}

bool HttpTransfer::MayUseHttp2() const
{
    return m_http2 && m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool HttpTransfer::RefusedUnanswered(const QNetworkReply& reply) const
{
    // Over HTTP/1.1 a few bytes that are no status line end the same way as a connection closed
    // before the answer, and Qt has resent the request already.
    if (m_headersSeen || !MayUseHttp2())
        return false;
    switch (reply.error()) {
    case QNetworkReply::ContentReSendError: // a GOAWAY before its stream
    case QNetworkReply::ProtocolUnknownError: // a GOAWAY before its stream began
    case QNetworkReply::ProtocolFailure: // a refused stream, or a broken connection
    case QNetworkReply::RemoteHostClosedError: // the connection closed before its answer
        return true;
    default:
        return false;
    }
}

void HttpTransfer::Connected()
{
    if (m_connected || m_ended)
        return;
    m_connected = true;
    m_connectTimer.stop();
    m_unsentTimer.stop();
    m_lastData = Clock::now();
    m_silenceTimer.start(m_settings.Limits.Silence);
    const std::string url = S(m_url.toString());
    Tell({.What = TransferEvent::Kind::Connected, .Url = url, .SavePath = m_request.SavePath});
}

void HttpTransfer::OnMetaData()
{
    Connected();
    if (m_headersSeen || m_ended)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return; // no status line yet
    m_headersSeen = true;
    m_result.Status = status.toInt();
    if (m_reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool())
        m_http2Peers.insert(Peer());
    if (m_result.Status >= 300 && m_result.Status < 400 && m_reply->hasRawHeader("Location"))
        return; // a redirect: its body is dropped and the next hop starts when it ends
    if (m_result.Status < 200 || m_result.Status >= 300) {
        End(TransferOutcome::HttpError, StatusText(*m_reply));
        return;
    }
    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // A length that says too much fails the file before a byte of it is stored. A coded body is
    // measured as it is stored, after its decoding.
    const std::int64_t largest = m_settings.Limits.LargestFile;
    if (known && largest > 0 && length > largest && !m_reply->hasRawHeader("Content-Encoding")) {
        End(TransferOutcome::TooLarge, TooLargeReason(largest));
        return;
    }
    if (known && length > LargestHttp2Body && m_reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        QNetworkReply* large = m_reply;
        m_reply = nullptr; // what it still reports goes to nobody
        large->deleteLater();
        m_http2 = false;
        m_connectTimer.stop();
        m_silenceTimer.stop();
        StartHop(m_url);
        return;
    }
    m_result.ContentType = MediaType(m_reply->rawHeader("Content-Type"));
    if (m_request.AcceptType && !m_request.AcceptType(m_result.ContentType)) {
        End(TransferOutcome::TypeRefused,
            "its type " + (m_result.ContentType.empty() ? std::string("(none)") : m_result.ContentType)
                + " is not among the valid extensions");
        return;
    }
    // Created now, so that an empty answer is an empty file.
    FileResult opened;
    m_output = FileHandle::Open(m_request.SavePath, FileHandle::Mode::Create, &opened);
    if (!opened.Ok()) {
        End(TransferOutcome::CannotWrite, opened.Reason);
        return;
    }
    m_created = true;
    m_storing = true;
}

void HttpTransfer::OnReadyRead()
{
    OnMetaData();
    if (m_ended)
        return;
    char buffer[64 * 1024];
    qint64 got = 0;
    while ((got = m_reply->read(buffer, sizeof buffer)) > 0) {
        if (!m_storing)
            continue; // the body of a redirect
        if (m_settings.Limits.LargestFile > 0 && got > m_settings.Limits.LargestFile - m_bytes) {
            End(TransferOutcome::TooLarge, TooLargeReason(m_settings.Limits.LargestFile));
            return;
        }
        const FileResult written = m_output.WriteAll(std::string_view(buffer, static_cast<std::size_t>(got)));
        if (!written.Ok()) {
            End(TransferOutcome::CannotWrite, written.Reason);
            return;
        }
        m_bytes += got;
    }
    m_lastData = Clock::now();
    // The window is redrawn a few times a second, not once per chunk.
    if (m_lastData - m_lastShown >= std::chrono::milliseconds(100)) {
        m_lastShown = m_lastData;
        TellProgress();
    }
}

void HttpTransfer::OnProgress(qint64 received, qint64 total)
{
    if (m_ended)
        return;
    m_received = received;
    m_total = total;
}

void HttpTransfer::OnFinished()
{
    QNetworkReply& reply = *m_reply;
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError) {
        OnReadyRead(); // the last bytes, and the headers of an answer without a body
        if (m_ended)
            return;
        if (m_result.Status >= 300 && m_result.Status < 400 && reply.hasRawHeader("Location")) {
            FollowRedirect();
            return;
        }
        if (!m_storing) {
            End(TransferOutcome::ConnectionBroken, "the answer of " + Peer() + " has no status");
            return;
        }
        // A body cut short with the connection kept open is not the whole file. A coded body is
        // measured before its decoding, so it is left to the decoder to notice.
        bool known = false;
        const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && !reply.hasRawHeader("Content-Encoding") && m_bytes < length) {
            End(TransferOutcome::ConnectionBroken,
                "the answer ended after " + std::to_string(m_bytes) + " of " + std::to_string(length) + " bytes");
            return;
        }
        TellProgress(); // the whole file
        const FileResult closed = m_output.Close();
        if (!closed.Ok()) {
            End(TransferOutcome::CannotWrite, closed.Reason);
            return;
        }
        m_result.FinalUrl = S(m_url.toString(QUrl::FullyEncoded));
        End(TransferOutcome::Completed);
        return;
    }

    if (RefusedUnanswered(reply) && m_retries < MostRetries) {
        ++m_retries;
        std::exchange(m_reply, nullptr)->deleteLater();
        m_silenceTimer.stop();
        StartHop(m_url);
        return;
    }
    const std::string why = S(reply.errorString());
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        End(TransferOutcome::Refused, "connection refused by " + Peer());
        break;
    case QNetworkReply::HostNotFoundError:
        End(TransferOutcome::HostNotFound, "host not found: " + Peer());
        break;
    case QNetworkReply::SslHandshakeFailedError:
        End(TransferOutcome::CertificateRejected,
            "the server's certificate is not trusted: " + (m_sslErrors.empty() ? why : m_sslErrors) + " (" + Peer()
                + ")" + (m_settings.ExtraCaProblem.empty() ? "" : "; " + m_settings.ExtraCaProblem));
        break;
    case QNetworkReply::OperationCanceledError:
        End(TransferOutcome::Cancelled, "cancelled");
        break;
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        End(TransferOutcome::ConnectFailed, "the proxy failed: " + why);
        break;
    default:
        if (m_headersSeen && m_result.Status >= 300 && !(m_result.Status < 400 && reply.hasRawHeader("Location")))
            End(TransferOutcome::HttpError, StatusText(reply));
        else if (m_connected)
            End(TransferOutcome::ConnectionBroken, "connection to " + Peer() + " broken: " + why);
        else
            End(TransferOutcome::ConnectFailed, "cannot connect to " + Peer() + ": " + why);
        break;
    }
}

void HttpTransfer::FollowRedirect()
{
    const QByteArray location = m_reply->rawHeader("Location");
    if (HoldsControlCharacter(location.toStdString())) {
        End(TransferOutcome::RedirectRefused, "the address of a redirect holds a control character");
        return;
    }
    const QUrl next = m_url.resolved(QUrl(QString::fromUtf8(location), QUrl::TolerantMode));
    const std::string nextText = S(next.toString(QUrl::FullyEncoded));
    if (!IsWebUrl(next)) {
        End(TransferOutcome::RedirectRefused,
            "redirected to an address that cannot be fetched: " + location.toStdString());
        return;
    }
    if (m_visited.count(next.toString(QUrl::FullyEncoded)) > 0) {
        End(TransferOutcome::RedirectRefused, "redirect loop at " + nextText);
        return;
    }
    if (++m_hops > m_settings.MaxRedirects) {
        End(TransferOutcome::RedirectRefused, "more than " + std::to_string(m_settings.MaxRedirects) + " redirects");
        return;
    }
    if (!m_request.OnlyHost.empty() && !IsSameHost(HostOfURL(nextText), m_request.OnlyHost)) {
        End(TransferOutcome::RedirectRefused, "redirected to another host: " + nextText);
        return;
    }
    QNetworkReply* done = m_reply;
    m_reply = nullptr;
    done->deleteLater();
    m_connectTimer.stop();
    m_silenceTimer.stop();
    m_retries = 0;
    StartHop(next);
}

void HttpTransfer::End(TransferOutcome outcome, std::string reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_result.Outcome = outcome;
    m_result.Reason = std::move(reason);
    m_connectTimer.stop();
    m_silenceTimer.stop();
    m_wholeTimer.stop();
    m_unsentTimer.stop();
    // Cleared first: the abort below reports its end synchronously, to handlers that then ignore it.
    // Deleting the reply closes its connection; it goes once control is back in the event loop,
    // since this may run inside one of its own signals (where an abort makes Qt complain).
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    if (reply != nullptr)
        reply->deleteLater();
    if (outcome != TransferOutcome::Completed) {
        (void)m_output.Close();
        if (m_created)
            DeleteFile(m_request.SavePath);
    }
    if (TransferDone done = std::exchange(m_done, {}))
        done(m_result);
}

void HttpTransfer::TellProgress()
{
    // The status (the address, of any length) was shown once, when the connection was made.
    if (m_total > 0)
        Tell({.What = TransferEvent::Kind::Received, .Bytes = m_received, .Total = m_total});
    else if (m_bytes > 0)
        Tell({.What = TransferEvent::Kind::Received, .Bytes = m_bytes});
}

std::string HttpTransfer::Peer() const
{
    const bool secure = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return S(m_url.host()) + ":" + std::to_string(m_url.port(secure ? 443 : 80));
}

} // namespace tarnwick
