#pragma once

// The crawl of one link: the decisions made for each address, and the job that walks a link's
// pages from the event loop.

#include "pages/LinkRewriting.h"
#include "retrieval/FetchAhead.h"
#include "retrieval/FileTransfer.h"
#include "retrieval/Run.h"
#include "settings/Options.h"
#include "support/DiskSpace.h"
#include "support/StatusDisplay.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

enum class FetchOutcome
{
    Fetched,
    AlreadyFetched, // in this run, under the same name
    NotWanted, // its file type is not in the valid extensions (by its address, or by its answer's type)
    OtherHost, // the link may not leave its host
    Failed, // the transfer failed; see Transfer
};

struct FetchResult
{
    FetchOutcome Outcome = FetchOutcome::Failed;
    std::string LocalFile; // its local name when it is in the cache; "" otherwise
    TransferResult Attempt; // the transfer, when there was one
    std::string URL; // the absolute address asked for
    std::string FinalURL; // where redirects led, when they did (as the resolver writes it); "" otherwise

    bool InCache() const { return Outcome == FetchOutcome::Fetched || Outcome == FetchOutcome::AlreadyFetched; }
    // The address the references inside the file resolve against.
    const std::string& PageURL() const { return FinalURL.empty() ? URL : FinalURL; }
    // Why it is not in the cache; "" when it is.
    std::string Reason() const;
};

// A run stops before a file when the cache's disk has less than this free: what it fetched so far
// is kept, rewritten and logged, and the log page can still be written.
constexpr std::int64_t LeastFreeSpace = 100LL << 20;
// Nothing is fetched ahead with less than this more free.
constexpr std::int64_t AheadMargin = 32LL << 20;

// Why an address is fetched: it decides how the file is named and judged.
enum class Purpose
{
    Page, // a hyperlink: a page, or a plain download the valid extensions must allow
    Requisite, // what a page needs to show: any type, named by its type
    StyleSheet, // a requisite that a page or sheet uses as a style sheet: CSS, whatever its type says
};

// One reference the walk will reach: an address as written in its page, the address of that page,
// the level of the walk that found it and why it is fetched.
struct CrawlEntry
{
    std::string Base; // the address the reference resolves against
    std::string Reference; // as written
    int Level = 0; // of the page it was found in, as the walk counts it
    Purpose Use = Purpose::Page;
    // A reference of the one-line walk, resolved as that walk resolves them; otherwise one that an
    // HTML5 or CSS parser found, resolved as a browser does.
    bool OneLine = true;
};

// A fetch while it is under way: what the crawl decided for the address and what it knows so far.
struct PendingFetch;

// What the crawl of every run shares: the transports, the pool, the options and the disk, and the
// decisions made for each address (which file, whether to fetch it, how to name what came).
class Crawler
{
public:
    // With ahead (when it is enabled), the walk's files come through it, fetched ahead of the walk.
    Crawler(FileTransfer& transfer, const Options& options, const DiskSpace& disk, FetchAhead* ahead = nullptr);

    // Where each run stands is told there, file by file.
    void ShowProgressOn(StatusDisplay& display) { m_progress = &display; }

    // A run begins: files are fetched ahead for it, as upcoming names them, until EndRun; arrival
    // hears of those that arrive before the walk takes them.
    void BeginRun(Run& run, FetchAhead::Upcoming upcoming, FetchAhead::Arrival arrival = {});
    // The run's crawl is over: what was fetched ahead and not taken is deleted.
    void EndRun();
    // The Cancel button: every transfer of the run stops.
    void Cancel();

    // The request of entry, resolved as its walk resolves it; nothing for an address that cannot be
    // fetched.
    static std::optional<TransferRequest> RequestOf(const CrawlEntry& entry);

    // Begins the fetch of request: true when its outcome is known without a transfer (this run
    // stored it already, it is not wanted, it failed before), in fetch.Result; false when
    // fetch.Transfer must be made (see Transfer), and the outcome comes from Finish.
    bool Begin(Run& run, TransferRequest request, std::string_view reference, Purpose purpose, PendingFetch& fetch);
    // The transfer of fetch ended: true when fetch.Result holds the outcome; false when the file
    // must be fetched again (the server answered the one-line request as an HTTP server): Begin
    // anew with fetch.Transfer.
    bool Finish(Run& run, PendingFetch& fetch, TransferResult ended);
    // Makes fetch.Transfer through the pool or the transport; done hears how it ended, from the
    // event loop, or before Transfer returns when the pool has the file already.
    void Transfer(Run& run, Purpose purpose, const TransferRequest& request, TransferDone done);

    // The transfer the walk would make for entry now, changing nothing (but the map's index): the
    // pool's look-ahead asks the same question the walk will.
    std::optional<TransferRequest> WouldTransfer(Run& run, const CrawlEntry& entry) const;

    // Whether there is room to fetch ahead: not on a disk that is nearly full, where the walk's own
    // files still need it, nor for a run that stopped.
    bool MayFetchAhead(const Run& run) const;
    // Whether files are fetched ahead of the walk on connections of their own.
    bool FetchesAhead() const { return m_ahead != nullptr; }

private:
    struct Plan;
    Plan Decide(Run& run, TransferRequest request, std::string_view reference, Purpose purpose) const;
    // Whether the answer for request will carry its type: through HTTP/1.1, by the options or because
    // its host answered the one-line request as an HTTP server.
    bool Typed(const Run& run, const TransferRequest& request) const;
    // The free space of the cache's disk as the run's limit sees it.
    std::int64_t FreeBytes(const std::string& cache) const;
    // Names a file that the transport typed: its extension from the type when it must be.
    // NotWanted when that extension is not among the valid ones (the file is deleted then).
    FetchOutcome NameByType(Run& run, FetchResult& result, bool namedByAddress, Purpose purpose);
    // The fetch of an address found the copy an earlier run stored current: the run takes that
    // file (under its name); its size.
    std::int64_t TakeEarlier(Run& run, PendingFetch& fetch, const StoredFile& earlier);

    FileTransfer& m_transfer;
    const Options& m_options;
    const DiskSpace& m_disk;
    FetchAhead* m_ahead;
    StatusDisplay* m_progress = nullptr;
};

// What Begin decided for an address, changing nothing (but the map's index).
struct Crawler::Plan
{
    enum class Step
    {
        UseStored, // this run stored it already: Name
        NotWanted,
        OtherHost,
        Failed, // it failed before in this run: Failure
        Transfer, // Request (without its SavePath)
    };
    Step Next = Step::Transfer;
    std::string Name; // the name the map gives it; "" for a new name
    bool Stale = false; // Name is an older run's file: deleted, and fetched again under that name
    bool NamedByAddress = true; // false: the answer's type names the file
    std::string NewNameFrom; // what a new name takes its extension from
    const TransferResult* Failure = nullptr;
    TransferRequest Request;
};

struct PendingFetch
{
    FetchResult Result;
    TransferRequest Transfer; // what to fetch, into the cache file
    std::string Reference;
    Purpose Use = Purpose::Page;
    bool Typed = false;
    bool IsNew = false; // a new name, not one the map gave
    bool NamedByAddress = true;
};

// The crawl of one link, as a job of the event loop: it fetches the start page, then walks each
// stored page reference by reference, depth first, fetching what passes the filters and walking
// every fetched page in turn, down to the link's depth. A file already fetched in this run is found
// in the alias map and used again. Each step runs until a transfer must be waited for; the transfer's
// end takes the next step, so the event loop runs between files and nothing waits inside it.
class CrawlJob
{
public:
    using Done = std::function<void(FetchResult startPage)>;

    CrawlJob(Crawler& crawler, Run& run);
    ~CrawlJob();
    CrawlJob(const CrawlJob&) = delete;
    CrawlJob& operator=(const CrawlJob&) = delete;

    // Fetches the start page url and walks it; done hears of the start page once the walk is over,
    // from the event loop. The run's Cancel and its stop end the walk at the next file.
    void Start(const std::string& url, Done done);
    // The Cancel button: the run is cancelled and its transfer stops; done follows.
    void Cancel();

    bool Finished() const { return m_finished; }

private:
    class Frame;
    class OneLineFrame;
    class ListFrame;
    struct Foresight;
    // Where the look-ahead found an entry: its list and its place there.
    struct Sighting
    {
        std::weak_ptr<Foresight> List;
        std::size_t Index = 0;
    };

    void Step();
    void StepLater();
    // Begins the fetch of request for entry (nullptr: the start page); false while a transfer runs.
    bool Fetch(TransferRequest request, std::string_view reference, Purpose purpose, const CrawlEntry* entry);
    void Ended(TransferResult result);
    // The fetch of entry ended with fetched: a page found is walked in its turn.
    void Reached(const CrawlEntry* entry, const FetchResult& fetched);
    // The walk of the stored page or sheet file (whose address is url) at level, pushed on the walk.
    void Walk(const std::string& url, const std::string& file, int level);
    // The run's error report counts the links of a page the walk does not follow (it is at the
    // link's depth), by address.
    void NoteBeyondDepth(const HtmlPageReferences& page, const std::string& url);
    void WalkTyped(const std::string& url, const std::string& file, int level, StoredType type);
    std::optional<TransferRequest> Upcoming();
    // A rendered link's pages that the walk will reach, rendered ahead in the browser's tabs when
    // nothing fetches ahead (one connection): the look-ahead is the renderer's alone then.
    void RenderAhead();
    // The next entry of list that the look-ahead has not offered, from the walk's first entry not
    // reached (from): the references of the pages that arrived ahead come right after their page.
    static bool Look(const std::shared_ptr<Foresight>& list, std::size_t from, CrawlEntry& entry, Sighting& where);
    // A page the look-ahead asked for arrived before the walk reached it: its references are read
    // now, so that the look-ahead reaches a level deeper than the walk has come.
    void Arrived(const TransferRequest& asked, const TransferResult& result, const std::string& file);
    void Complete();

    Crawler& m_crawler;
    Run& m_run;
    std::unique_ptr<QObject> m_context; // of the calls posted to the event loop: they die with the job
    // References read ahead of the walk and not reached yet (the lists count themselves).
    std::size_t m_foreseen = 0;
    std::vector<std::unique_ptr<Frame>> m_frames; // the pages on the walk's path, deepest last
    // What the look-ahead read of the page the walk enters, from the entry it came from.
    std::shared_ptr<Foresight> m_entering;
    // The pages the look-ahead asked for, by address, where it first found them; their references
    // once they arrived, by address, for the walk to take.
    std::unordered_map<std::string, Sighting> m_lent;
    ParsedPages m_foreseenPages{16u << 20};
    Done m_done;
    FetchResult m_startPage;
    // The fetch in progress, and the entry it is for (none for the start page).
    std::optional<PendingFetch> m_fetch;
    std::optional<CrawlEntry> m_fetchEntry;
    bool m_waiting = false; // for the transfer of m_fetch
    bool m_stepping = false;
    bool m_finished = false;
};

} // namespace tarnwick
