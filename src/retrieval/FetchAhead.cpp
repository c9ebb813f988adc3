#include "retrieval/FetchAhead.h"

#include "platform/TcpSocket.h"
#include "retrieval/Transfer.h"
#include "retrieval/Transports.h"
#include "support/Files.h"
#include "support/Text.h"
#include "url/Url.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tarnwick {

namespace {

// Files fetched ahead wait on the disk for the walk; this bounds them, per connection.
constexpr int HeldPerConnection = 8;

// Where the temporary files go, inside the cache folder: the same disk, so that taking a file is a
// rename, and a folder, which the purge of old cache files passes over.
constexpr char AheadFolder[] = ".ahead/";

} // namespace

// One connection of the pool: both transports, each address to the one that fetches it. Its
// transfers' bytes are told only while the walk waits for them.
struct FetchAhead::Slot
{
    Slot(const Options& options, const HttpSettings& http, HttpSession& session, const TransferWatch& shown)
        : OneLine(Socket, http.Limits)
        , Http(http, &session)
        , Choice(OneLine, Http, options)
    {
        const auto watch = [this, &shown](const TransferEvent& event) {
            // The window shows the walk's file, as the pool names it: a connection's own start (with
            // its temporary file) is not shown.
            if (Watched && event.What == TransferEvent::Kind::Received && shown)
                shown(event);
        };
        OneLine.Watch(watch);
        Http.Watch(watch);
    }

    TcpSocket Socket;
    Transfer OneLine;
    HttpTransfer Http;
    Transports Choice;
    std::shared_ptr<Job> Running;
    bool Watched = false;
};

FetchAhead::FetchAhead(int connections, const Options& options, const HttpSettings& http)
    : m_options(options)
    , m_http(http)
    , m_connections(std::max(connections, 1))
{
    for (int i = 0; i < m_connections; ++i)
        m_slots.push_back(std::make_unique<Slot>(m_options, m_http, m_session, m_watch));
    m_refill.setSingleShot(true);
    QObject::connect(&m_refill, &QTimer::timeout, &m_refill, [this] { Refill(); });
}

void RemoveAheadLeftovers(const std::string& cacheFolder)
{
    if (cacheFolder.empty())
        return; // never the current folder's
    std::error_code ignored; // nothing there, or a file that cannot go: the next run's start tries again
    std::filesystem::remove_all(cacheFolder + AheadFolder, ignored);
}

FetchAhead::~FetchAhead()
{
    End();
}

void FetchAhead::Begin(const std::string& cacheFolder, Upcoming upcoming, Arrival arrival)
{
    End();
    m_cancelled = false;
    m_folder = cacheFolder + AheadFolder;
    RemoveAheadLeftovers(cacheFolder);
    std::error_code ignored;
    std::filesystem::create_directories(m_folder, ignored);
    m_upcoming = std::move(upcoming);
    m_arrival = std::move(arrival);
}

void FetchAhead::End()
{
    m_upcoming = nullptr;
    m_arrival = nullptr;
    DiscardAll();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
}

void FetchAhead::Cancel()
{
    m_cancelled = true;
    m_upcoming = nullptr;
    m_arrival = nullptr;
    DiscardAll();
    Hand();
}

void FetchAhead::DiscardAll()
{
    m_waiting.clear();
    // A cancelled transfer deletes its own partial file; a finished one's file is deleted here. A
    // transfer that ended before it began tells so from the event loop, later: it is no longer
    // its connection's, and is ignored then.
    for (const std::unique_ptr<Slot>& slot : m_slots) {
        slot->Choice.Cancel();
        slot->Running = nullptr;
        slot->Watched = false;
    }
    m_refill.stop();
    for (const auto& [key, job] : m_jobs) {
        if (job->Result && job->Result->Ok())
            DeleteFile(job->Request.SavePath);
    }
    m_jobs.clear();
    m_urls.clear();
    m_perHost.clear();
    m_otherRunning = 0;
}

std::string FetchAhead::KeyOf(const TransferRequest& request)
{
    // Everything a transport sends or decides by, but where the file goes.
    std::string key = request.Url;
    for (const std::string* part : {&request.Request, &request.Host, &request.OnlyHost, &request.AcceptTypeKey,
             &request.IfNoneMatch, &request.IfModifiedSince}) {
        key += '\n';
        key += *part;
    }
    key += '\n' + std::to_string(request.Port) + (request.AcceptType ? "+" : "-") + (request.Http11 ? "1" : "0");
    return key;
}

std::shared_ptr<FetchAhead::Job> FetchAhead::Add(const TransferRequest& request)
{
    auto job = std::make_shared<Job>();
    job->Key = KeyOf(request);
    job->Request = request;
    job->Request.SavePath = m_folder + std::to_string(++m_made) + ".tmp";
    job->Host = ToLower(request.Host.empty() ? HostOfURL(request.Url) : request.Host);
    m_jobs.emplace(job->Key, job);
    m_urls.insert(job->Request.Url);
    return job;
}

void FetchAhead::Remove(const std::shared_ptr<Job>& job, bool drop)
{
    if (m_jobs.erase(job->Key) == 0)
        return;
    if (const auto url = m_urls.find(job->Request.Url); url != m_urls.end())
        m_urls.erase(url);
    std::erase(m_waiting, job);
    if (!drop)
        return;
    if (job->Slot >= 0)
        m_slots[static_cast<std::size_t>(job->Slot)]->Choice.Cancel(); // deletes what it wrote
    else if (job->Result && job->Result->Ok())
        DeleteFile(job->Request.SavePath);
}

void FetchAhead::Forget(const std::string& url)
{
    if (!m_urls.contains(url))
        return;
    std::vector<std::shared_ptr<Job>> forgotten;
    for (const auto& [key, job] : m_jobs) {
        if (job->Request.Url == url)
            forgotten.push_back(job);
    }
    for (const std::shared_ptr<Job>& job : forgotten)
        Remove(job, true);
}

std::int64_t FetchAhead::BytesOnDisk() const
{
    std::int64_t bytes = 0;
    for (const auto& [key, job] : m_jobs) {
        std::error_code none; // not begun, or failed: nothing on the disk
        const auto size = std::filesystem::file_size(job->Request.SavePath, none);
        if (!none)
            bytes += static_cast<std::int64_t>(size);
    }
    return bytes;
}

int FetchAhead::Http2WindowFor(std::chrono::microseconds wait)
{
    // About as many files as the walk stores in one round trip, at one every half millisecond.
    constexpr std::chrono::microseconds PerFile(500);
    const auto files = wait / PerFile;
    return static_cast<int>(std::clamp<decltype(files)>(files, Http2Window, Http2WidestWindow));
}

void FetchAhead::AnsweredOverHttp2(const std::string& host, std::chrono::microseconds wait)
{
    // The quickest answer is the round trip with the least of the server's own time in it; an
    // answer not measured tells nothing.
    auto [quickest, first] = m_quickest.try_emplace(host, wait);
    if (!first && wait > std::chrono::microseconds(0)
        && (quickest->second <= std::chrono::microseconds(0) || wait < quickest->second))
        quickest->second = wait;
    const int window = Http2WindowFor(quickest->second);
    m_http2Hosts[host] = window;
    m_widestWindow = std::max(m_widestWindow, window);
}

bool FetchAhead::CanStart(const Job& job) const
{
    const auto found = m_perHost.find(job.Host);
    const int running = found == m_perHost.end() ? 0 : found->second;
    if (const auto http2 = m_http2Hosts.find(job.Host); http2 != m_http2Hosts.end())
        return running < http2->second;
    return running < MostPerHost && m_otherRunning < m_connections;
}

int FetchAhead::FreeSlot()
{
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (!m_slots[i]->Running)
            return static_cast<int>(i);
    }
    // Past the pool's size only for the window of an HTTP/2 host.
    if (m_slots.size() >= static_cast<std::size_t>(m_connections + m_widestWindow))
        return -1;
    m_slots.push_back(std::make_unique<Slot>(m_options, m_http, m_session, m_watch));
    return static_cast<int>(m_slots.size() - 1);
}

void FetchAhead::StartOn(int slot, const std::shared_ptr<Job>& job)
{
    Slot& connection = *m_slots[static_cast<std::size_t>(slot)];
    connection.Running = job;
    connection.Watched = job == m_watched;
    job->Slot = slot;
    ++m_perHost[job->Host];
    job->Other = !IsHttp2(job->Host);
    if (job->Other)
        ++m_otherRunning;
    connection.Choice.Start(job->Request, [this, slot, started = std::weak_ptr<Job>(job)](TransferResult result) {
        Ended(slot, started.lock(), std::move(result));
    });
}

void FetchAhead::Ended(int slot, const std::shared_ptr<Job>& job, TransferResult result)
{
    Slot& connection = *m_slots[static_cast<std::size_t>(slot)];
    if (!job || connection.Running != job)
        return; // discarded meanwhile
    connection.Running = nullptr;
    connection.Watched = false;
    job->Slot = -1;
    if (result.Multiplexed)
        AnsweredOverHttp2(job->Host, result.AnswerWait);
    job->Result = std::move(result);
    if (const auto running = m_perHost.find(job->Host); running != m_perHost.end() && --running->second <= 0)
        m_perHost.erase(running);
    if (job->Other)
        --m_otherRunning;
    if (!m_cancelled)
        m_refill.start(0);
    if (job == m_watched)
        Hand();
    else if (m_arrival && job->Result->Ok())
        m_arrival(job->Request, *job->Result, job->Request.SavePath);
}

void FetchAhead::Refill()
{
    if (m_cancelled)
        return;
    // The walk's own file first, then what waited for its host.
    for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
        const int slot = FreeSlot();
        if (slot < 0)
            return;
        if (CanStart(**waiting)) {
            const std::shared_ptr<Job> job = *waiting;
            waiting = m_waiting.erase(waiting);
            StartOn(slot, job);
        } else {
            ++waiting;
        }
    }
    const std::size_t held = static_cast<std::size_t>(m_connections + m_widestWindow) * HeldPerConnection;
    while (m_upcoming && m_waiting.empty() && m_jobs.size() < held) {
        const int slot = FreeSlot();
        if (slot < 0)
            return;
        std::optional<TransferRequest> next = m_upcoming();
        if (!next)
            return;
        if (m_jobs.contains(KeyOf(*next)))
            continue;
        const std::shared_ptr<Job> job = Add(*next);
        if (CanStart(*job))
            StartOn(slot, job);
        else
            m_waiting.push_back(job); // and nothing more from the walk until its host has room
    }
}

void FetchAhead::Take(const TransferRequest& request, TransferDone done)
{
    if (m_cancelled || m_taker) {
        done(TransferResult::Failure(m_cancelled ? TransferOutcome::Cancelled : TransferOutcome::Busy,
            m_cancelled ? "cancelled" : "another transfer is in progress"));
        return;
    }
    std::shared_ptr<Job> job;
    if (const auto found = m_jobs.find(KeyOf(request)); found != m_jobs.end()) {
        job = found->second;
        std::erase(m_waiting, job);
    } else {
        job = Add(request);
    }
    if (!job->Result && job->Slot < 0)
        m_waiting.push_front(job); // the walk waits for it: first of all

    if (m_watch)
        m_watch({.What = TransferEvent::Kind::Connected, .Url = request.Url, .SavePath = request.SavePath});
    m_watched = job;
    m_watchedRequest = request;
    m_taker = std::move(done);
    if (job->Slot >= 0)
        m_slots[static_cast<std::size_t>(job->Slot)]->Watched = true;
    Refill();
    if (job->Result)
        Hand();
}

void FetchAhead::Hand()
{
    if (!m_taker)
        return;
    TransferDone taker = std::move(m_taker);
    m_taker = nullptr;
    const std::shared_ptr<Job> job = std::move(m_watched);
    m_watched = nullptr;
    if (m_cancelled || !job) {
        taker(TransferResult::Failure(TransferOutcome::Cancelled, "cancelled"));
        return;
    }
    // The walk takes the file now; more is fetched at its next file, once it recorded this one (so
    // that the look-ahead does not ask for it again).
    Remove(job);
    TransferResult result = std::move(*job->Result);
    const std::string& savePath = m_watchedRequest.SavePath;
    // A 304 brought no file.
    if (result.Ok() && !result.NotModified && std::rename(job->Request.SavePath.c_str(), savePath.c_str()) != 0) {
        const int error = errno;
        if (error != ENOENT) { // an answer of no bytes stores no file, as it does fetched in turn
            DeleteFile(job->Request.SavePath);
            result = TransferResult::Failure(
                TransferOutcome::CannotWrite, "cannot store " + savePath + ": " + std::strerror(error));
        }
    }
    taker(std::move(result));
}

} // namespace tarnwick
