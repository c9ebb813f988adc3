#pragma once

// Fetching ahead: while the walk goes on in its order, a few connections fetch the files it will
// reach next into temporary files, and the walk takes each file when it reaches it. What is stored,
// under which name, the alias map and the log are those of a walk that fetches one file after the
// other: the walk still decides every file, in its order; only the waiting for the network is
// shared. A file the walk never reaches is never taken, and its temporary file is deleted.

#include "retrieval/FileTransfer.h"
#include "retrieval/HttpTransfer.h"
#include "settings/Options.h"

#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnwick {

// Deletes the temporary files that a process killed during a run left in the cache folder. Only for
// a process that holds the program folder's lock: another one's run may be using them.
void RemoveAheadLeftovers(const std::string& cacheFolder);

class FetchAhead
{
public:
    // At most this many connections go to one host, whatever the pool's size.
    static constexpr int MostPerHost = 6;
    // A host that answered over HTTP/2 has a window of files in flight on its one connection,
    // whatever the pool's size: a stream costs the server far less than a connection, and keeps the
    // connection busy while the walk's next files are asked for. The window covers the host's round
    // trip at the pace the walk stores files, from Http2Window to Http2WidestWindow (within the
    // streams the session asks a connection for): on a near host more streams only cost more work
    // per answer, behind a slow line they are what keeps the walk from waiting.
    static constexpr int Http2Window = 32;
    static constexpr int Http2WidestWindow = 96;
    // The window of a host whose quickest answer came after wait.
    static int Http2WindowFor(std::chrono::microseconds wait);

    // connections: how many files are fetched at once; 1 fetches nothing ahead (Enabled is false).
    // Each connection has both transports, chosen per address under options as the walk's own.
    FetchAhead(int connections, const Options& options, const HttpSettings& http);
    ~FetchAhead();
    FetchAhead(const FetchAhead&) = delete;
    FetchAhead& operator=(const FetchAhead&) = delete;

    bool Enabled() const { return m_connections > 1; }
    int Connections() const { return m_connections; }

    // The next transfer the walk will make as far as it knows now, in its order; nothing when it
    // knows of no more. Asked whenever a connection is free.
    using Upcoming = std::function<std::optional<TransferRequest>()>;
    // A file fetched ahead arrived whole before the walk took it: asked as the walk will ask for it,
    // its temporary file at file (which stays the pool's).
    using Arrival
        = std::function<void(const TransferRequest& asked, const TransferResult& result, const std::string& file)>;

    // A run begins: temporary files go into a folder of the cache folder (made anew), what to fetch
    // ahead comes from upcoming, and arrival hears of each file that arrives ahead of the walk.
    void Begin(const std::string& cacheFolder, Upcoming upcoming, Arrival arrival = {});
    // The run is over: every connection stops, and what the walk did not take is deleted.
    void End();

    // The walk reached request: done hears how its transfer ended, its file (fetched ahead or now)
    // moved into request.SavePath. When the file is there already, done is called before Take
    // returns; otherwise from the event loop once it arrives, or from Cancel (Cancelled). The status
    // window shows the file meanwhile. One file is taken at a time.
    void Take(const TransferRequest& request, TransferDone done);
    // Gives free connections work; the walk calls it when it learned of more references.
    void Refill();
    // The walk will not ask for url after all (it found the file stored, or refused it): what was
    // fetched of it ahead is dropped.
    void Forget(const std::string& url);
    // What the files fetched ahead and not taken take on the disk now, those still arriving
    // included: the disk of a run that fetches one file after the other would have that much more.
    std::int64_t BytesOnDisk() const;

    // The Cancel button: every connection stops at once and every temporary file is deleted; Take
    // answers Cancelled until the next Begin.
    void Cancel();

    // The files fetched or being fetched ahead that the walk has not taken.
    int Pending() const { return static_cast<int>(m_jobs.size()); }

    // Who hears how the walk's file goes: Connected as the walk takes it (with the walk's own file
    // name, not the temporary one), then its bytes while the walk waits for them.
    void Watch(TransferWatch watch) { m_watch = std::move(watch); }

private:
    struct Job
    {
        std::string Key;
        TransferRequest Request; // SavePath: the temporary file
        std::string Host;
        int Slot = -1; // the connection it runs on; -1 before it starts and once it ended
        bool Other = false; // counted among the transfers to hosts not known to speak HTTP/2
        std::optional<TransferResult> Result; // once it ended
    };
    struct Slot;

    static std::string KeyOf(const TransferRequest& request);
    std::shared_ptr<Job> Add(const TransferRequest& request);
    // Takes the job off the lists; a transfer still running is cancelled, and with drop its file
    // is deleted.
    void Remove(const std::shared_ptr<Job>& job, bool drop = false);
    bool CanStart(const Job& job) const;
    bool IsHttp2(const std::string& host) const { return m_http2Hosts.contains(host); }
    void AnsweredOverHttp2(const std::string& host, std::chrono::microseconds wait);
    void StartOn(int slot, const std::shared_ptr<Job>& job);
    void Ended(int slot, const std::shared_ptr<Job>& job, TransferResult result);
    // An idle slot, made when all are busy and the window allows one more; -1 when none may run.
    int FreeSlot();
    void DiscardAll();
    // The walk's file arrived (or the pool was cancelled): it is handed to the walk.
    void Hand();

    TransferWatch m_watch;
    HttpSession m_session; // shared by the connections: kept alive, and HTTP/2
    const Options& m_options;
    HttpSettings m_http;
    int m_connections = 1;
    std::vector<std::unique_ptr<Slot>> m_slots; // made as they are needed
    std::unordered_map<std::string, int> m_http2Hosts; // hosts that answered over HTTP/2: their windows
    std::unordered_map<std::string, std::chrono::microseconds> m_quickest; // of their answers
    int m_widestWindow = 0; // of m_http2Hosts
    int m_otherRunning = 0; // running transfers to hosts not in m_http2Hosts
    std::string m_folder; // of the temporary files, with its "/"
    Upcoming m_upcoming;
    Arrival m_arrival;
    bool m_cancelled = false;
    std::unordered_map<std::string, std::shared_ptr<Job>> m_jobs; // by key
    std::unordered_multiset<std::string> m_urls; // of the jobs, for Forget
    std::deque<std::shared_ptr<Job>> m_waiting; // made but not started, the walk's own first
    std::unordered_map<std::string, int> m_perHost; // running transfers by host
    std::shared_ptr<Job> m_watched; // the one the walk waits for
    TransferRequest m_watchedRequest; // as the walk asked for it
    TransferDone m_taker; // the walk, waiting for m_watched
    QTimer m_refill; // a free connection is given work from the event loop, not from inside an end
    long long m_made = 0; // temporary files named so far
};

} // namespace tarnwick
