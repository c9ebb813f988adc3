#pragma once

// The connections that HTTP transfers share, through libcurl's multi interface driven by the event
// loop: a socket curl watches is a pair of socket notifiers, its time-outs one timer. Transfers of
// one session keep their connections alive between files, carry many files over one HTTP/2
// connection, and resume TLS sessions; the certificate store is read at the first secure
// connection and kept for the session. Everything runs on the thread that made the session; no
// thread of its own, so a file costs no hand-off between threads.

#include <QObject>
#include <QTimer>
#include <memory>
#include <unordered_map>
#include <vector>

using CURL = void;
using CURLM = void;
using CURLSH = void;

namespace tarnwick {

class HttpSession
{
public:
    // Who hears that a transfer of the session ended, with curl's code for it. Told from the event
    // loop, never from inside curl, so the listener may start or end transfers.
    class Listener
    {
    public:
        virtual void TransferEnded(int code) = 0;

    protected:
        ~Listener() = default;
    };

    // The most files one HTTP/2 connection carries at once, below what the server allows.
    static constexpr int MostStreams = 100;

    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A new easy handle with what every transfer of the session shares set on it.
    CURL* NewHandle();
    // Starts the transfer of easy, prepared by its owner; listener hears how it ends.
    bool Add(CURL* easy, Listener& listener);
    // Stops easy (its connection goes when nothing else uses it); nothing more is told of it. Not
    // from inside one of curl's own callbacks.
    void Remove(CURL* easy);

private:
    struct Watch;
    static int OnSocket(CURL* easy, int socket, int what, void* session, void* watch);
    static int OnTimer(CURLM* multi, long milliseconds, void* session);
    void Act(int socket, int mask);
    // Hands the transfers that ended to their listeners.
    void Collect();

    CURLM* m_multi = nullptr;
    CURLSH* m_share = nullptr;
    QObject m_context; // of the notifiers and the timer
    QTimer m_timer;
    std::unordered_map<int, std::unique_ptr<Watch>> m_sockets;
    std::unordered_map<CURL*, Listener*> m_listeners;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarnwick
