#include "retrieval/HttpTransfer.h"

#include "support/Files.h"
#include "support/Text.h"
#include "url/Url.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <utility>

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "0"
#endif

namespace tarnwick {

namespace {

// How much curl reads from a connection at once: large files come in fewer, larger writes.
constexpr long ReceiveBufferSize = 128 * 1024;
// An answer that failed after this much of its headers failed for them: curl's own limits.
constexpr std::size_t HeadersTooLong = 100 * 1024;

std::string S(const QString& text)
{
    return text.toStdString();
}

// Without the spaces and tabs around it, as HTTP allows them around a header's value.
std::string_view TrimSpace(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsWebUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

bool IsSecure(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The media type of a Content-Type value, without parameters, lower case: "text/html".
std::string MediaType(std::string_view value)
{
    const std::size_t semicolon = value.find(';');
    return ToLower(TrimSpace(value.substr(0, semicolon)));
}

// The PEM blocks of certificates in text, each whole.
std::vector<std::string> PemCertificates(std::string_view text)
{
    static constexpr std::string_view Begin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view End = "-----END CERTIFICATE-----";
    std::vector<std::string> blocks;
    std::size_t from = 0;
    while ((from = text.find(Begin, from)) != std::string_view::npos) {
        const std::size_t end = text.find(End, from);
        if (end == std::string_view::npos)
            break;
        std::string block(text.substr(from, end + End.size() - from));
        block += '\n';
        // Only what OpenSSL reads as a certificate counts.
        BIO* bio = BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        X509* certificate = bio != nullptr ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
        if (certificate != nullptr)
            blocks.push_back(std::move(block));
        X509_free(certificate);
        BIO_free(bio);
        from = end + End.size();
    }
    return blocks;
}

// Adds the authorities (PEM text) to the store of a new TLS connection, beside the system's. The
// store may be the session's cached one: adding a certificate it holds already changes nothing.
CURLcode AddAuthorities(CURL*, void* context, void* pem)
{
    const auto& text = *static_cast<const std::string*>(pem);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr || store == nullptr) {
        BIO_free(bio);
        return CURLE_OUT_OF_MEMORY;
    }
    while (X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(bio);
    return CURLE_OK;
}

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
    extra.Certificates = PemCertificates(file.readAll().toStdString());
    if (extra.Certificates.empty())
        extra.Problem = named + ", which holds no PEM certificate";
    return extra;
}

std::string UserAgent()
{
    return "DoradozaTarnwick/" TARNWICK_VERSION;
}

HttpTransfer::HttpTransfer(HttpSettings settings, HttpSession* shared)
    : m_settings(std::move(settings))
    , m_ownSession(shared != nullptr ? nullptr : std::make_unique<HttpSession>())
    , m_session(shared != nullptr ? *shared : *m_ownSession)
    , m_error(std::make_unique<char[]>(CURL_ERROR_SIZE))
{
    for (const std::string& block : m_settings.ExtraCaCertificates)
        m_authorities += block;

    m_easy = m_session.NewHandle();
    curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error.get());
    curl_easy_setopt(m_easy, CURLOPT_USERAGENT, UserAgent().c_str());
    curl_easy_setopt(m_easy, CURLOPT_ACCEPT_ENCODING, ""); // every coding curl can undo
    curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L); // each hop is checked here
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    // Only the server's answers reach the header callback, not a proxy's answer to CONNECT.
    curl_easy_setopt(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeaderLine);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_PREREQFUNCTION, &HttpTransfer::OnRequestReady);
    curl_easy_setopt(m_easy, CURLOPT_PREREQDATA, this);
    if (!m_authorities.empty()) {
        curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &AddAuthorities);
        curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, &m_authorities);
    }

    m_connectTimer.setSingleShot(true);
    m_silenceTimer.setSingleShot(true);
    m_wholeTimer.setSingleShot(true);
    QObject::connect(&m_wholeTimer, &QTimer::timeout, &m_wholeTimer,
        [this] { End(TransferOutcome::TookTooLong, TookTooLongReason(m_settings.Limits.Whole)); });
    QObject::connect(&m_connectTimer, &QTimer::timeout, &m_connectTimer, [this] {
        End(TransferOutcome::ConnectTimedOut,
            "no connection to " + Peer() + " within " + DurationText(m_settings.Limits.Connect));
    });
    // The silence timer is not restarted by every chunk (a body comes in thousands of them): when
    // it fires, it looks at the time of the last chunk and waits out the rest.
    QObject::connect(&m_silenceTimer, &QTimer::timeout, &m_silenceTimer, [this] {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastData);
        if (quiet < m_settings.Limits.Silence)
            m_silenceTimer.start(m_settings.Limits.Silence - quiet);
        else
            End(TransferOutcome::SilenceTimedOut, "no data for " + DurationText(m_settings.Limits.Silence));
    });
}

HttpTransfer::~HttpTransfer()
{
    Cancel();
    if (m_running)
        m_session.Remove(m_easy);
    curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_conditions);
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
    m_bytes = 0;
    m_digest.Reset();
    m_created = false;
    // Validators are sent on every hop: a redirect is answered whatever they say, and the final
    // address answers by them. A value that could break the header is not sent at all.
    curl_slist_free_all(m_conditions);
    m_conditions = nullptr;
    for (const auto& [name, value] : {std::pair{"If-None-Match: ", &request.IfNoneMatch},
             std::pair{"If-Modified-Since: ", &request.IfModifiedSince}}) {
        if (!value->empty() && !HoldsControlCharacter(*value))
            m_conditions = curl_slist_append(m_conditions, (name + *value).c_str());
    }
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_conditions);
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
    m_redirect = false;
    m_notModified = false;
    m_abort.reset();
    m_statusLine.clear();
    m_headers.clear();
    m_headerBytes = 0;
    m_length = -1;
    m_error[0] = '\0';
    m_connectTimer.start(m_settings.Limits.Connect);
    const QByteArray address = url.toEncoded();
    curl_easy_setopt(m_easy, CURLOPT_URL, address.constData());
    m_running = m_session.Add(m_easy, *this);
    if (!m_running)
        End(TransferOutcome::ConnectFailed, "cannot start the transfer of " + S(url.toString()));
}

std::size_t HttpTransfer::OnHeaderLine(char* data, std::size_t size, std::size_t count, void* transfer)
{
    auto& self = *static_cast<HttpTransfer*>(transfer);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    self.m_lastData = Clock::now();
    self.m_headerBytes += length;
    if (line.starts_with("HTTP/")) { // the status line of an answer: an interim one's headers are dropped
        self.m_statusLine = std::string(line);
        self.m_headers.clear();
        return length;
    }
    if (line.empty())
        return self.m_statusLine.empty() || self.HeadersDone() ? length : 0;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        self.m_headers.emplace_back(ToLower(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
    return length;
}

const std::string* HttpTransfer::Header(std::string_view lowerName) const
{
    const auto found = std::find_if(
        m_headers.begin(), m_headers.end(), [lowerName](const auto& header) { return header.first == lowerName; });
    return found == m_headers.end() ? nullptr : &found->second;
}

bool HttpTransfer::HeadersDone()
{
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200)
        return true; // an interim answer: the final one follows
    Connected();
    m_headersSeen = true;
    m_result.Status = static_cast<int>(status);
    if (status >= 300 && status < 400 && Header("location") != nullptr) {
        m_redirect = true; // its body is dropped and the next hop starts when it ends
        return true;
    }
    if (status == 304 && m_conditions != nullptr) {
        m_notModified = true; // an answer without a body
        return true;
    }
    if (status >= 300) {
        // "404 Not Found": the status line's words after its version; HTTP/2 has only the number.
        const std::size_t space = m_statusLine.find(' ');
        const std::string text = space == std::string::npos
            ? std::to_string(status)
            : std::string(TrimSpace(std::string_view(m_statusLine).substr(space + 1)));
        return Abort(TransferOutcome::HttpError, text.empty() ? std::to_string(status) : text);
    }
    const std::string* length = Header("content-length");
    const std::string* coding = Header("content-encoding");
    m_length = -1;
    if (length != nullptr && !length->empty()
        && std::all_of(length->begin(), length->end(), [](char c) { return c >= '0' && c <= '9'; })
        && length->size() < 19)
        m_length = std::stoll(*length);
    // A length that says too much fails the file before a byte of it is stored. A coded body is
    // measured as it is stored, after its decoding.
    const std::int64_t largest = m_settings.Limits.LargestFile;
    if (m_length >= 0 && largest > 0 && m_length > largest && coding == nullptr)
        return Abort(TransferOutcome::TooLarge, TooLargeReason(largest));
    const std::string* type = Header("content-type");
    m_result.ContentType = type == nullptr ? "" : MediaType(*type);
    if (m_request.AcceptType && !m_request.AcceptType(m_result.ContentType)) {
        return Abort(TransferOutcome::TypeRefused,
            "its type " + (m_result.ContentType.empty() ? std::string("(none)") : m_result.ContentType)
                + " is not among the valid extensions");
    }
    // Created now, so that an empty answer is an empty file.
    FileResult opened;
    m_output = FileHandle::Open(m_request.SavePath, FileHandle::Mode::Create, &opened);
    if (!opened.Ok())
        return Abort(TransferOutcome::CannotWrite, opened.Reason);
    m_created = true;
    m_storing = true;
    return true;
}

bool HttpTransfer::Abort(TransferOutcome outcome, std::string reason)
{
    if (!m_abort)
        m_abort = TransferResult::Failure(outcome, std::move(reason));
    return false;
}

std::size_t HttpTransfer::OnBody(char* data, std::size_t size, std::size_t count, void* transfer)
{
    auto& self = *static_cast<HttpTransfer*>(transfer);
    const std::size_t length = size * count;
    self.m_lastData = Clock::now();
    if (!self.m_storing)
        return self.m_abort ? 0 : length; // the body of a redirect
    const auto got = static_cast<std::int64_t>(length);
    const std::int64_t largest = self.m_settings.Limits.LargestFile;
    if (largest > 0 && got > largest - self.m_bytes)
        return self.Abort(TransferOutcome::TooLarge, TooLargeReason(largest)) ? length : 0;
    const FileResult written = self.m_output.WriteAll(std::string_view(data, length));
    if (!written.Ok())
        return self.Abort(TransferOutcome::CannotWrite, written.Reason) ? length : 0;
    self.m_digest.Add(std::string_view(data, length));
    self.m_bytes += got;
    // The window is redrawn a few times a second, not once per chunk.
    if (self.m_lastData - self.m_lastShown >= std::chrono::milliseconds(100)) {
        self.m_lastShown = self.m_lastData;
        self.TellProgress();
    }
    return length;
}

int HttpTransfer::OnRequestReady(void* transfer, char*, char*, int, int)
{
    static_cast<HttpTransfer*>(transfer)->Connected();
    return CURL_PREREQFUNC_OK;
}

void HttpTransfer::Connected()
{
    if (m_connected || m_ended)
        return;
    m_connected = true;
    m_connectTimer.stop();
    m_lastData = Clock::now();
    m_silenceTimer.start(m_settings.Limits.Silence);
    const std::string url = S(m_url.toString());
    Tell({.What = TransferEvent::Kind::Connected, .Url = url, .SavePath = m_request.SavePath});
}

void HttpTransfer::TransferEnded(int code)
{
    m_running = false;
    if (!m_ended)
        Finished(code);
}

void HttpTransfer::Finished(int code)
{
    if (m_abort) {
        TransferResult failure = std::move(*m_abort);
        End(failure.Outcome, std::move(failure.Reason));
        return;
    }
    if (code == CURLE_OK) {
        if (m_redirect) {
            FollowRedirect();
            return;
        }
        if (m_notModified) {
            m_result.NotModified = true;
            m_result.FinalUrl = S(m_url.toString(QUrl::FullyEncoded));
            if (const std::string* tag = Header("etag"))
                m_result.ETag = *tag;
            if (const std::string* modified = Header("last-modified"))
                m_result.LastModified = *modified;
            End(TransferOutcome::Completed);
            return;
        }
        if (!m_storing) {
            End(TransferOutcome::ConnectionBroken, "the answer of " + Peer() + " has no status");
            return;
        }
        // A body cut short with the connection kept open is not the whole file. A coded body is
        // measured before its decoding, so it is left to the decoder to notice.
        if (m_length >= 0 && Header("content-encoding") == nullptr && m_bytes < m_length) {
            End(TransferOutcome::ConnectionBroken,
                "the answer ended after " + std::to_string(m_bytes) + " of " + std::to_string(m_length) + " bytes");
            return;
        }
        TellProgress(); // the whole file
        const FileResult closed = m_output.Close();
        if (!closed.Ok()) {
            End(TransferOutcome::CannotWrite, closed.Reason);
            return;
        }
        m_result.FinalUrl = S(m_url.toString(QUrl::FullyEncoded));
        m_result.Sha256 = m_digest.Finish();
        if (const std::string* tag = Header("etag"))
            m_result.ETag = *tag;
        if (const std::string* modified = Header("last-modified"))
            m_result.LastModified = *modified;
        long version = 0;
        curl_easy_getinfo(m_easy, CURLINFO_HTTP_VERSION, &version);
        m_result.Multiplexed = version == CURL_HTTP_VERSION_2_0;
        curl_off_t sent = 0;
        curl_off_t answered = 0;
        curl_easy_getinfo(m_easy, CURLINFO_PRETRANSFER_TIME_T, &sent);
        curl_easy_getinfo(m_easy, CURLINFO_STARTTRANSFER_TIME_T, &answered);
        m_result.AnswerWait = std::chrono::microseconds(std::max<curl_off_t>(answered - sent, 0));
        End(TransferOutcome::Completed);
        return;
    }

    const std::string why = m_error[0] != '\0' ? std::string(m_error.get()) : curl_easy_strerror(CURLcode(code));
    // curl takes 100 KB of one header and 300 KB of them all, and says so in words of its own (over
    // HTTP/2, a callback that failed).
    if (!m_headersSeen && m_headerBytes >= HeadersTooLong) {
        End(TransferOutcome::ConnectionBroken, "the headers of the answer of " + Peer() + " are too long");
        return;
    }
    switch (code) {
    case CURLE_COULDNT_CONNECT: {
        long error = 0;
        curl_easy_getinfo(m_easy, CURLINFO_OS_ERRNO, &error);
        if (error == ECONNREFUSED)
            End(TransferOutcome::Refused, "connection refused by " + Peer());
        else
            End(TransferOutcome::ConnectFailed, "cannot connect to " + Peer() + ": " + why);
        break;
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        End(TransferOutcome::HostNotFound, "host not found: " + Peer());
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        End(TransferOutcome::CertificateRejected,
            "the server's certificate is not trusted: " + CertificateProblem(code) + " (" + Peer() + ")"
                + (m_settings.ExtraCaProblem.empty() ? "" : "; " + m_settings.ExtraCaProblem));
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        End(TransferOutcome::ConnectFailed, "the proxy failed: " + why);
        break;
    case CURLE_BAD_CONTENT_ENCODING: {
        const std::string* coding = Header("content-encoding");
        std::string detail = why;
        if (const std::size_t colon = detail.find(": "); colon != std::string::npos)
            detail.erase(0, colon + 2); // "Error while processing content unencoding: invalid block type"
        End(TransferOutcome::ConnectionBroken,
            "the answer of " + Peer() + " is damaged: cannot undo its " + (coding ? *coding : std::string("content"))
                + " coding: " + (detail.empty() ? "the decoder failed" : detail));
        break;
    }
    case CURLE_OUT_OF_MEMORY:
        if (!m_headersSeen) { // what curl says of headers longer than it takes
            End(TransferOutcome::ConnectionBroken, "the headers of the answer of " + Peer() + " are too long");
            break;
        }
        [[fallthrough]];
    case CURLE_WRITE_ERROR:
        End(TransferOutcome::CannotWrite, "cannot store " + m_request.SavePath + ": " + why);
        break;
    default:
        if (m_connected)
            End(TransferOutcome::ConnectionBroken, "connection to " + Peer() + " broken: " + why);
        else
            End(TransferOutcome::ConnectFailed, "cannot connect to " + Peer() + ": " + why);
        break;
    }
}

std::string HttpTransfer::CertificateProblem(int code) const
{
    long verified = X509_V_OK;
    curl_easy_getinfo(m_easy, CURLINFO_SSL_VERIFYRESULT, &verified);
    // The chain may be good and the certificate made for another host: curl checks the name itself.
    if (code == CURLE_PEER_FAILED_VERIFICATION && std::strstr(m_error.get(), "target host name") != nullptr)
        return "the host name did not match any of the names of the certificate";
    if (verified != X509_V_OK)
        return X509_verify_cert_error_string(verified);
    return m_error[0] != '\0' ? std::string(m_error.get()) : curl_easy_strerror(CURLcode(code));
}

void HttpTransfer::FollowRedirect()
{
    const std::string* header = Header("location");
    const std::string location = header == nullptr ? std::string() : *header;
    if (HoldsControlCharacter(location)) {
        End(TransferOutcome::RedirectRefused, "the address of a redirect holds a control character");
        return;
    }
    const QUrl next = m_url.resolved(QUrl(QString::fromStdString(location), QUrl::TolerantMode));
    const std::string nextText = S(next.toString(QUrl::FullyEncoded));
    if (!IsWebUrl(next)) {
        End(TransferOutcome::RedirectRefused, "redirected to an address that cannot be fetched: " + location);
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
    m_connectTimer.stop();
    m_silenceTimer.stop();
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
    if (m_running) {
        m_running = false;
        m_session.Remove(m_easy);
    }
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
    if (m_length > 0 && Header("content-encoding") == nullptr)
        Tell({.What = TransferEvent::Kind::Received, .Bytes = m_bytes, .Total = m_length});
    else if (m_bytes > 0)
        Tell({.What = TransferEvent::Kind::Received, .Bytes = m_bytes});
}

std::string HttpTransfer::Peer() const
{
    return S(m_url.host()) + ":" + std::to_string(m_url.port(IsSecure(m_url) ? 443 : 80));
}

} // namespace tarnwick
