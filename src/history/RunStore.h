#pragma once

// The store of runs: each run of a link, and each file it stored with the digest of its bytes as
// they were received and the validators the server gave. It is an index of the cache folder, never
// the only copy of anything: without it the history is lost, not a page. One SQLite database in the
// program folder, written a run at a time in one transaction, so that a process killed at any
// moment leaves it as it was before the run or after it.

#include "history/SearchQuery.h"
#include "support/Folders.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSqlDatabase;
class QSqlError;

namespace tarnwick {

// One file a run stored.
struct StoredFile
{
    std::string Url{}; // as the walk asked for it
    std::string FinalUrl{}; // where it came from after the redirects; Url when none
    std::string LocalName{}; // in the cache folder
    std::string Sha256{}; // of the bytes as received, 32 bytes; empty when unknown
    std::string Type{}; // the answer's media type; "" when none (the one-line request)
    std::int64_t Size = 0; // of the bytes as received
    std::string ETag{}; // the validators of the answer, as the server wrote them; "" when none
    std::string LastModified{};

    bool operator==(const StoredFile&) const = default;
};

// One run of a link.
struct RunRecord
{
    std::int64_t Id = 0; // given by Record
    std::string Link{}; // the link's address at the run, as the catalogue held it
    std::string Title{};
    double Started = 0; // local day numbers, as the catalogue keeps its dates
    double Ended = 0;
    std::string Outcome{}; // as the run reports it: "completed", "failed: ..."
    bool Completed = false; // the start page was stored and walked
    std::string StartFile{}; // the start page's local name; "" when it was not stored
    int Files = 0; // the files the run stored
    std::int64_t Bytes = 0; // their bytes as received
    // Against the link's previous completed run (ComparedWith, which began at Since; 0 when none):
    // the files new, changed, unchanged and gone, and the changes page in the cache ("" when none).
    std::int64_t ComparedWith = 0;
    double Since = 0;
    int Added = 0;
    int Changed = 0;
    int Unchanged = 0;
    int Gone = 0;
    std::string ChangesFile{};
    // The link's identity (LinkRecord::Id): its runs are found by it. 0 for a run of an earlier
    // layout that no link of the catalogue took up.
    std::int64_t LinkId = 0;
    // The run's error report in the cache: the files it could not store and what it passed over;
    // "" when nothing failed or was passed over.
    std::string ErrorsFile{};
    int FilesFailed = 0; // that it could not store, besides those lost to the disk

    bool operator==(const RunRecord&) const = default;
};

// A page of the cache that the search index does not hold yet, and the run that stored it.
struct PageToIndex
{
    std::int64_t Copy = 0;
    std::int64_t Run = 0; // 0 for a page of the cache that no run of the history stored
    StoredFile File{};
};

// The words of a page, as the search index takes them.
struct IndexedPage
{
    std::int64_t Copy = 0;
    std::int64_t Run = 0;
    std::string Title{};
    std::string Headings{};
    std::string Body{};
};

// A page that a search found: the newest copy of its address that holds the words.
struct SearchHit
{
    std::int64_t Copy = 0;
    std::string Url{};
    std::string LocalName{};
    std::string Title{};
    std::string Link{}; // the address of the link whose run stored it; "" for a page of no run
    double When = 0; // when that run began, a local day number; 0 for a page of no run
    int EarlierCopies = 0; // older copies of the address that the index holds
    bool InTitle = false; // its title holds every word

    bool operator==(const SearchHit&) const = default;
};

// What a search found, or why it could not be made (Reason, "" when it was).
struct SearchResult
{
    std::vector<SearchHit> Hits{};
    std::string Reason{};

    bool Ok() const { return Reason.empty(); }
};

// What an operation of the store gave: empty Reason when it went well.
struct StoreResult
{
    std::string Reason{};

    bool Ok() const { return Reason.empty(); }
    static StoreResult Failure(std::string reason) { return {std::move(reason)}; }
};

// Where the program keeps its history: in its folder, beside the catalogue.
std::string HistoryPath(const Folders& folders);

class RunStore
{
public:
    // The layout of the tables this program writes; a database of a later one is left alone.
    static constexpr int SchemaVersion = 6;

    enum class Opened
    {
        Existing,
        New, // there was none (or an empty one)
        Replaced, // it was damaged: moved aside, and a new one started
        Unavailable, // cannot be opened or made: the program runs without its history
    };
    struct Opening
    {
        Opened How = Opened::Unavailable;
        std::string Message{}; // for the user when something was wrong; "" otherwise

        bool Usable() const { return How != Opened::Unavailable; }
    };

    RunStore();
    ~RunStore();
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    // Opens the database at path (made when there is none), once the program folder's lock is
    // held: one process writes it.
    Opening Open(const std::string& path);
    // Opens the database at path to read it only, beside the process that writes it: nothing is
    // made, changed or moved aside; Unavailable when there is none, or none of this version.
    Opening OpenForReading(const std::string& path);
    bool IsOpen() const;
    const std::string& Path() const { return m_path; }

    // Records a run and the files it stored, at once; run.Id is the run's.
    StoreResult Record(RunRecord& run, const std::vector<StoredFile>& files);
    // The runs of the link (its identity), newest first, at most most of them.
    std::vector<RunRecord> RunsOf(std::int64_t link, int most = 1000) const;
    // The newest completed run of each link that has one, by link.
    std::vector<RunRecord> LatestCompletedRuns() const;
    // The local names of what the newest completed run of each link holds: every file it stored,
    // its start page, its changes page and its error report; the link's identity and the name a pair.
    std::vector<std::pair<std::int64_t, std::string>> FilesOfNewestRuns() const;
    // The files a run stored, in the order it stored them.
    std::vector<StoredFile> FilesOf(std::int64_t run) const;
    // What the runs of the link stored of each address, the newest copy of each, as far as the cache
    // still holds it (the purge and the clear take their files out).
    std::vector<StoredFile> NewestFilesOf(std::int64_t link) const;
    // The highest link identity the runs name: a new link must take none up to it.
    std::int64_t HighestLinkId() const;
    // The runs of each address that belong to no link yet (of a history of the layout before link
    // identities) become the link's: address and link identity a pair, in the catalogue's order, so
    // that of two links of one address the first takes them.
    StoreResult AdoptRuns(const std::vector<std::pair<std::string, std::int64_t>>& links);
    // The local name of the newest file stored with the digest sha256; "" when none.
    std::string FileWithDigest(const std::string& sha256) const;
    // The cache lost these files (the purge): their rows go, the runs stay.
    StoreResult ForgetFiles(const std::vector<std::string>& localNames);
    // The cache was cleared: every file's row goes, the runs stay.
    StoreResult ForgetAllFiles();

    // The search index of the stored pages. A run's pages are added once it is recorded; a page
    // the purge or the clear took out of the cache is never found again.
    // The pages that runs from fromRun on stored and the index does not hold, in the order stored,
    // at most most of them.
    std::vector<PageToIndex> PagesToIndex(std::int64_t fromRun, int most) const;
    // How many stored pages the index lacks.
    int PagesLeftToIndex() const;
    // The local names of every file the history knows: the copies, the changes pages and the error
    // reports.
    std::vector<std::string> KnownFiles() const;
    // Pages of the cache that no run of the history stored (it was started anew beside a full
    // cache): they become copies of no run, and the index takes them with the first pages to index.
    StoreResult AdoptCachePages(const std::vector<StoredFile>& pages);
    StoreResult AddToIndex(const std::vector<IndexedPage>& pages);
    // The pages that hold every word of query, best first, one (the newest copy) per address; of
    // the link's runs only (its identity), unless link is 0. A page whose title holds every word comes first,
    // then the others by relevance (a word in the title counts most, then in a heading).
    SearchResult Search(const SearchQuery& query, std::int64_t link = 0, int most = 50) const;
    // Of the pages that hold the words, the newest this many are ranked (all of one link's).
    static constexpr int SearchCandidates = 2000;

private:
    struct Database;
    // A damaged database is moved aside and a new one made; reason says what was found.
    Opening Replace(const std::string& reason);
    Opening Prepare();
    // Called with the error of a failed statement: a damaged database is replaced.
    StoreResult Failed(const std::string& doing, const QSqlError& error);
    // Runs work in one transaction, committed when it gives no error and rolled back when it does
    // (what it is doing names the failure).
    StoreResult InTransaction(
        const std::string& doing, const std::function<std::optional<QSqlError>(QSqlDatabase& db)>& work);

    std::string m_path{};
    std::unique_ptr<Database> m_db;
    bool m_replacing = false; // a new database that is damaged too is not replaced again
};

} // namespace tarnwick
