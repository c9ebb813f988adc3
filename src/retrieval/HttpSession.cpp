#include "retrieval/HttpSession.h"

#include <QSocketNotifier>
#include <curl/curl.h>
#include <mutex>
#include <utility>

namespace tarnwick {

namespace {

void InitialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The notifiers of one socket, as curl asks for them: reading, writing or both.
struct HttpSession::Watch
{
    std::unique_ptr<QSocketNotifier> Read;
    std::unique_ptr<QSocketNotifier> Write;

    // A notifier may be the one whose signal is being handled: it goes once control is back in the
    // event loop.
    static void Drop(std::unique_ptr<QSocketNotifier>& notifier)
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
    }
    ~Watch()
    {
        Drop(Read);
        Drop(Write);
    }
};

HttpSession::HttpSession()
{
    InitialiseCurl();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &HttpSession::OnSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &HttpSession::OnTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(m_multi, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(MostStreams));
    // Names are looked up once a session, and TLS sessions resumed on new connections.
    m_share = curl_share_init();
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);

    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { Act(CURL_SOCKET_TIMEOUT, 0); });
}

HttpSession::~HttpSession()
{
    *m_alive = false;
    for (const auto& [easy, listener] : m_listeners)
        curl_multi_remove_handle(m_multi, easy);
    m_listeners.clear();
    curl_multi_cleanup(m_multi); // closes the connections, which tells OnSocket of each
    m_sockets.clear();
    curl_share_cleanup(m_share);
}

CURL* HttpSession::NewHandle()
{
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_SHARE, m_share);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A transfer waits for a connection that is being made to the same server, so that HTTP/2
    // carries it beside the others instead of a connection of its own.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    // The system's authorities from its one bundle file, without the folder of hashed links beside
    // it: only then does curl keep the store it read for the session's next connections, where
    // reading it again costs tens of milliseconds a connection.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    return easy;
}

bool HttpSession::Add(CURL* easy, Listener& listener)
{
    if (curl_multi_add_handle(m_multi, easy) != CURLM_OK)
        return false;
    m_listeners[easy] = &listener;
    return true;
}

void HttpSession::Remove(CURL* easy)
{
    if (m_listeners.erase(easy) > 0)
        curl_multi_remove_handle(m_multi, easy);
}

int HttpSession::OnSocket(CURL*, int socket, int what, void* session, void*)
{
    auto& self = *static_cast<HttpSession*>(session);
    if (what == CURL_POLL_REMOVE) {
        self.m_sockets.erase(socket);
        return 0;
    }
    std::unique_ptr<Watch>& watch = self.m_sockets[socket];
    if (!watch)
        watch = std::make_unique<Watch>();
    const auto want = [&self, socket](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type type,
                          bool wanted, int mask) {
        if (!wanted) {
            Watch::Drop(notifier);
            return;
        }
        if (notifier) {
            notifier->setEnabled(true);
            return;
        }
        notifier = std::make_unique<QSocketNotifier>(socket, type);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &self.m_context,
            [&self, socket, mask] { self.Act(socket, mask); });
    };
    want(watch->Read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT, CURL_CSELECT_IN);
    want(watch->Write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT, CURL_CSELECT_OUT);
    return 0;
}

int HttpSession::OnTimer(CURLM*, long milliseconds, void* session)
{
    auto& self = *static_cast<HttpSession*>(session);
    if (milliseconds < 0)
        self.m_timer.stop();
    else
        self.m_timer.start(static_cast<int>(milliseconds)); // 0: from the event loop, not from here
    return 0;
}

void HttpSession::Act(int socket, int mask)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, mask, &running);
    Collect();
}

void HttpSession::Collect()
{
    // Taken first, then told: a listener may start, end or remove transfers, or end the session.
    std::vector<std::pair<CURL*, CURLcode>> ended;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            ended.emplace_back(message->easy_handle, message->data.result);
    }
    const std::weak_ptr<bool> alive = m_alive;
    for (const auto& [easy, code] : ended) {
        if (alive.expired())
            return;
        const auto found = m_listeners.find(easy);
        if (found == m_listeners.end())
            continue; // removed by a listener told before it
        Listener& listener = *found->second;
        Remove(easy);
        listener.TransferEnded(static_cast<int>(code));
    }
}

} // namespace tarnwick
