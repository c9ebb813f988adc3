#pragma once

// The crawl of one link: fetch the start page, then walk each stored page reference by reference,
// fetching what passes the filters and walking every fetched page in turn, down to the link's
// depth. A file already fetched in this run is found in the alias map and used again.

#include "pages/LinkRewriting.h"
#include "retrieval/FetchAhead.h"
#include "retrieval/FileTransfer.h"
#include "retrieval/Run.h"
#include "settings/Options.h"
#include "support/DiskSpace.h"
#include "support/StatusDisplay.h"

#include <functional>
#include <optional>
#include <string>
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

class Crawler
{
public:
    // With ahead (when it is enabled), the walk's files come through it, fetched ahead of the walk.
    Crawler(FileTransfer& transfer, const Options& options, const DiskSpace& disk, FetchAhead* ahead = nullptr);

    // Where each run stands is shown there, file by file.
    void ShowProgressOn(StatusDisplay& display) { m_progress = &display; }

    // A run begins: files are fetched ahead for it until EndRun.
    void BeginRun(Run& run);
    // The run's crawl is over: what was fetched ahead and not taken is deleted.
    void EndRun();
    // The Cancel button: every transfer of the run stops.
    void Cancel();

    // Makes sure the file of reference (resolved against base) is in the cache: used again when this
    // run fetched it already, fetched otherwise. With a transport that knows types, an answer of type
    // text/html is named as a page whatever its address, and a file whose address gives no wanted
    // extension is named by its type; a redirected file is recorded under both its addresses.
    FetchResult FetchURL(Run& run, const std::string& base, const std::string& reference);

    // Walks the stored page pageFile (whose address is pageURL) one level deeper, while the level
    // is below the depth limit. Stops at a cancel and when the run stops by itself. A page or style sheet of the
    // HTTP/1.1 transport is walked by its parser instead (see WalkTyped).
    void CrawlPage(Run& run, const std::string& pageURL, const std::string& pageFile);

private:
    enum class Purpose
    {
        Page, // a hyperlink: a page, or a plain download the valid extensions must allow
        Requisite, // what a page needs to show: any type, named by its type
        StyleSheet, // a requisite that a page or sheet uses as a style sheet: CSS, whatever its type says
    };

    // What Fetch does with an address, decided from the run as it is, changing nothing (but the
    // map's index): the pool's look-ahead asks the same question the walk will.
    struct Plan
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
    Plan Decide(Run& run, TransferRequest request, std::string_view reference, Purpose purpose) const;
    FetchResult Fetch(Run& run, TransferRequest request, std::string_view reference, Purpose purpose);
    TransferResult Transfer(const TransferRequest& request);
    // Whether the answer for request will carry its type: through HTTP/1.1, by the options or because
    // its host answered the one-line request as an HTTP server.
    bool Typed(const Run& run, const TransferRequest& request) const;
    // The free space of the cache's disk as the run's limit sees it.
    std::int64_t FreeBytes(const std::string& cache) const;
    // Names a file that the transport typed: its extension from the type when it must be.
    // NotWanted when that extension is not among the valid ones (the file is deleted then).
    FetchOutcome NameByType(Run& run, FetchResult& result, bool namedByAddress, Purpose purpose);
    // Walks a page or style sheet of the HTTP/1.1 transport at the run's level: its requisites are
    // fetched (and the style sheets among them walked) whatever the level, its hyperlinks only while
    // the level is below the depth limit, and the pages among them are walked a level deeper.
    void WalkTyped(Run& run, const std::string& fileURL, const std::string& file, StoredType type);

    // The references of a page being walked, as the pool's look-ahead reads them: the deepest
    // page's first, as the walk reaches them first.
    struct Candidate
    {
        std::string Base;
        std::string Value;
        Purpose Use = Purpose::Page;
        bool OneLine = true; // a reference of the one-line walk, resolved as it resolves them
        bool Wanted = true; // false: the walk passes over it without fetching it
    };
    class PageReading; // a page on the walk's path, while the walk is in it
    class OneLineReading; // a page of the one-line walk, read once by the walk and the look-ahead
    class ListReading; // a page or sheet whose references are held in memory
    std::optional<TransferRequest> Upcoming(Run& run);

    FileTransfer& m_transfer;
    const Options& m_options;
    const DiskSpace& m_disk;
    FetchAhead* m_ahead;
    StatusDisplay* m_progress = nullptr;
    std::vector<PageReading*> m_readings; // the walk's pages, deepest last
};

} // namespace tarnwick
