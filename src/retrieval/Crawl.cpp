#include "retrieval/Crawl.h"

#include "cache/CacheNaming.h"
#include "cache/TypedFiles.h"
#include "pages/CssReferences.h"
#include "pages/HtmlReferences.h"
#include "pages/LinkExtraction.h"
#include "support/Digest.h"
#include "support/FileIo.h"
#include "support/Files.h"
#include "url/Url.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// Whether the file holds an HTTP answer (a status line first: "HTTP/1.1 301 Moved Permanently"), as a
// server that does not speak the one-line request gives it.
bool HoldsStatusLine(const std::string& path)
{
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Read);
    char start[13] = {};
    if (!file.IsOpen() || file.ReadAt(start, sizeof start, 0) != static_cast<std::int64_t>(sizeof start))
        return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return std::string_view(start, 5) == "HTTP/" && digit(start[5]) && start[6] == '.' && digit(start[7])
        && start[8] == ' ' && digit(start[9]) && digit(start[10]) && digit(start[11]) && start[12] == ' ';
}

constexpr char OneLineRefusedNote[] = "fetched with HTTP/1.1: the server does not answer the one-line request";

// Whether the run rewrites a file of this kind, so that its stored copy is not what was received.
bool IsRewritten(const StoredFile& file)
{
    return ExtensionForType(file.Type) == "htm" || file.Type == "text/css"
        || (file.Type.empty() && IsPageName(file.LocalName));
}

// The copy of url that an earlier run of the link stored, when the cache still holds what this run
// needs of it: the file, and for one that was rewritten its bytes as received. Looked for on the
// disk once a run: the request is planned with it, and its answer taken with it moments later.
const StoredFile* ReusableCopy(Run& run, const std::string& url)
{
    const auto found = run.Earlier.find(url);
    if (found == run.Earlier.end())
        return nullptr;
    Run::EarlierCopy& earlier = found->second;
    if (!earlier.Checked) {
        const StoredFile& file = earlier.File;
        if (file.Sha256.size() != Sha256::Size || !FileExists(run.Folder.Cache + file.LocalName)
            || (IsRewritten(file) && !FileExists(ReceivedCopyPath(run.Folder, file.Sha256)))) {
            run.Earlier.erase(found);
            return nullptr;
        }
        earlier.Checked = true;
    }
    return &earlier.File;
}

// Keeps the bytes of a page or sheet as received, for a later run that finds them unchanged: a hard
// link, which costs no room, or a copy where the file system has no links. Ignored on failure: a
// later run then stores the page anew.
void KeepReceivedCopy(const Folders& folders, const std::string& file, const std::string& sha256)
{
    if (sha256.size() != Sha256::Size)
        return;
    const std::string stored = folders.Cache + file;
    const std::string copy = ReceivedCopyPath(folders, sha256);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::link(stored.c_str(), copy.c_str()) == 0 || errno == EEXIST)
            return;
        if (errno != ENOENT)
            break;
        std::error_code ignored; // and the link fails again below
        std::filesystem::create_directories(ReceivedFolder(folders), ignored);
    }
    std::error_code ignored;
    std::filesystem::copy_file(stored, copy, std::filesystem::copy_options::skip_existing, ignored);
}

// The age purge counts from the last run that used a file. False when there is no such file; one
// that cannot be touched ages as it is.
bool Renew(const std::string& path)
{
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 || errno != ENOENT;
}

// A file whose bytes the cache holds already, under another name (the same picture at two addresses,
// or a copy of an earlier run's file that the server sent whole again), becomes a hard link to that
// file: one copy on the disk. Where the file system has no links, the file stays the copy it is.
void ShareCopy(Run& run, const std::string& file, const std::string& sha256)
{
    if (sha256.size() != Sha256::Size)
        return;
    const auto [mine, first] = run.ByDigest.try_emplace(sha256, file);
    std::string other = first ? std::string() : mine->second;
    if (other.empty() && run.History != nullptr)
        other = run.History->FileWithDigest(sha256);
    // A page or sheet is rewritten: its stored bytes are not those its digest is of.
    if (other.empty() || other == file || IsPageName(other) || ExtensionOf(other) == "css")
        return;
    const std::string cache = run.Folder.Cache;
    std::error_code none;
    if (std::filesystem::file_size(cache + other, none) != std::filesystem::file_size(cache + file, none) || none)
        return; // gone since, or not the same after all
    const std::string work = cache + file + ".link";
    if (::link((cache + other).c_str(), work.c_str()) != 0)
        return;
    if (std::rename(work.c_str(), (cache + file).c_str()) != 0)
        DeleteFile(work);
    else
        (void)Renew(cache + file); // the older file's time is this run's now: both are in use
}

} // namespace

std::string FetchResult::Reason() const
{
    switch (Outcome) {
    case FetchOutcome::Fetched:
    case FetchOutcome::AlreadyFetched:
        return {};
    case FetchOutcome::NotWanted:
        return Attempt.Outcome == TransferOutcome::TypeRefused ? Attempt.Reason
                                                               : "its file type is not among the valid extensions";
    case FetchOutcome::OtherHost:
        return "it is on another host";
    case FetchOutcome::Failed:
        return Attempt.Reason;
    }
    return {};
}

Crawler::Crawler(FileTransfer& transfer, const Options& options, const DiskSpace& disk, FetchAhead* ahead)
    : m_transfer(transfer)
    , m_options(options)
    , m_disk(disk)
    , m_ahead(ahead != nullptr && ahead->Enabled() ? ahead : nullptr)
{ }

void Crawler::BeginRun(Run& run, FetchAhead::Upcoming upcoming, FetchAhead::Arrival arrival)
{
    if (m_ahead != nullptr)
        m_ahead->Begin(run.Folder.Cache, std::move(upcoming), std::move(arrival));
}

void Crawler::EndRun()
{
    if (m_ahead != nullptr)
        m_ahead->End();
}

void Crawler::Cancel()
{
    m_transfer.Cancel();
    if (m_ahead != nullptr)
        m_ahead->Cancel();
}

bool Crawler::Typed(const Run& run, const TransferRequest& request) const
{
    return request.Http11 || m_transfer.KnowsTypes(request.Url) || run.Http11Hosts.contains(request.Host);
}

std::optional<TransferRequest> Crawler::RequestOf(const CrawlEntry& entry)
{
    TransferRequest request;
    if (entry.OneLine) {
        request.Url = ResolveURL(entry.Base, entry.Reference, request.Host, request.Port, request.Request);
        return request;
    }
    const WebAddress target = ResolveWebURL(entry.Base, entry.Reference);
    if (!target.Fetchable)
        return std::nullopt;
    request.Url = target.Address;
    request.Host = HostOfURL(target.Address);
    return request;
}

Crawler::Plan Crawler::Decide(Run& run, TransferRequest request, std::string_view reference, Purpose purpose) const
{
    const std::string& cache = run.Folder.Cache;
    request.Http11 = request.Http11 || run.Http11Hosts.contains(request.Host);
    const std::string& absolute = request.Url;
    Plan plan;
    if (const std::optional<AliasEntry> known = run.Aliases.Lookup(absolute); known && !known->FileName.empty()) {
        const std::string& name = known->FileName;
        // The run knows what it stored; a file of the map that it did not store is an older run's
        // (the map could not be emptied), whatever its time says.
        if (run.StoredFiles.contains(name)) {
            plan.Next = Plan::Step::UseStored;
            plan.Name = name;
            return plan;
        }
        if (FileExists(cache + name)) {
            plan.Name = name;
            plan.Stale = true;
        }
    }
    // Read only here: most references of a crawl name a file it stored already.
    const std::string validExtensions = m_options.Get(Option::ValidExtensions);
    std::string extension;
    if (!plan.Name.empty()) {
        extension = ExtensionOf(plan.Name);
    } else if (Typed(run, request)) {
        // Named by the address's path when that gives a wanted extension, by the answer otherwise.
        // A requisite is always named by its answer and never judged by its extension.
        const std::string path = PathExtensionOf(absolute);
        plan.NamedByAddress = purpose == Purpose::Page && !path.empty() && IsValidExtension(validExtensions, path);
        // A hyperlink whose address says it is no page ("data.json", "report.pdf") and no wanted kind
        // is not asked for at all: its answer could only be thrown away.
        if (purpose == Purpose::Page && !plan.NamedByAddress && ExtensionNamesNoPage(path)) {
            plan.Next = Plan::Step::NotWanted;
            return plan;
        }
        // Until its answer names it, a requisite takes its address's extension, which the answer
        // mostly agrees with: the file then needs no second rename once it is stored.
        const bool guessed = purpose != Purpose::Page && !path.empty();
        plan.NewNameFrom = "." + (plan.NamedByAddress || guessed ? path : std::string("htm"));
        extension = CacheExtension(plan.NewNameFrom);
    } else {
        plan.NewNameFrom = std::string(reference);
        extension = CacheExtension(reference);
    }

    if (plan.NamedByAddress && !IsValidExtension(validExtensions, extension)) {
        plan.Next = Plan::Step::NotWanted;
        return plan;
    }
    if (run.StayOnHost && !run.Host.empty() && !IsSameHost(run.Host, request.Host)) {
        plan.Next = Plan::Step::OtherHost;
        return plan;
    }
    plan.Request = std::move(request);
    if (run.StayOnHost)
        plan.Request.OnlyHost = run.Host.empty() ? plan.Request.Host : run.Host;
    if (!plan.NamedByAddress && purpose == Purpose::Page) {
        plan.Request.AcceptType = [validExtensions](const std::string& type) {
            // An answer without a type is judged by its content once it is stored.
            const std::string typeExtension = ExtensionForType(type);
            return type.empty() || (!typeExtension.empty() && IsValidExtension(validExtensions, typeExtension));
        };
        plan.Request.AcceptTypeKey = validExtensions;
    }
    // Asked for once a run: what failed (a dead server, a refused type) fails again at once.
    if (const auto failed = run.FailedURLs.find(plan.Request.Url); failed != run.FailedURLs.end()) {
        plan.Next = Plan::Step::Failed;
        plan.Failure = &failed->second;
        return plan;
    }
    run.Found.insert(plan.Request.Url);
    // A copy an earlier run stored is asked for only if it changed.
    if (plan.Name.empty() && Typed(run, plan.Request)) {
        if (const StoredFile* earlier = ReusableCopy(run, plan.Request.Url)) {
            plan.Request.IfNoneMatch = earlier->ETag;
            plan.Request.IfModifiedSince = earlier->LastModified;
        }
    }
    return plan;
}

std::optional<TransferRequest> Crawler::WouldTransfer(Run& run, const CrawlEntry& entry) const
{
    std::optional<TransferRequest> request = RequestOf(entry);
    if (!request)
        return std::nullopt;
    const std::string reference = entry.OneLine ? entry.Reference : request->Url;
    Plan plan = Decide(run, std::move(*request), reference, entry.Use);
    if (plan.Next != Plan::Step::Transfer)
        return std::nullopt;
    return std::move(plan.Request);
}

bool Crawler::MayFetchAhead(const Run& run) const
{
    if (run.Stopped())
        return false;
    const std::int64_t free = m_disk.FreeBytes(run.Folder.Cache);
    return free < 0 || free >= LeastFreeSpace + AheadMargin;
}

std::int64_t Crawler::FreeBytes(const std::string& cache) const
{
    std::int64_t free = m_disk.FreeBytes(cache);
    // Near the limit, what is fetched ahead counts as free, as it would be had the files come one
    // after the other: the run stops before the same file.
    if (m_ahead != nullptr && free >= 0 && free < LeastFreeSpace + AheadMargin)
        free += m_ahead->BytesOnDisk();
    return free;
}

void Crawler::Transfer(Run& run, Purpose purpose, const TransferRequest& request, TransferDone done)
{
    if (run.Renderer && purpose == Purpose::Page) {
        ++run.Rendered.Asked;
        // The renderer is the run's, and tells nothing once it is gone: run outlives this.
        run.Renderer->RenderInto(request, [&run, url = request.Url, done = std::move(done)](TransferResult result) {
            if (result.Ok())
                ++run.Rendered.Stored;
            else if (run.Rendered.FirstFailure.empty())
                run.Rendered.FirstFailure = url + ": " + result.Reason;
            done(std::move(result));
        });
    } else if (m_ahead != nullptr)
        m_ahead->Take(request, std::move(done));
    else
        m_transfer.Start(request, std::move(done));
}

bool Crawler::Begin(Run& run, TransferRequest request, std::string_view reference, Purpose purpose, PendingFetch& fetch)
{
    const std::string& cache = run.Folder.Cache;
    fetch = PendingFetch{};
    fetch.Reference = std::string(reference);
    fetch.Use = purpose;
    if (run.Renderer)
        request.Http11 = true; // the rendered pages are HTML5, and their files are typed
    fetch.Typed = Typed(run, request);
    FetchResult& result = fetch.Result;
    result.URL = request.Url;
    Plan plan = Decide(run, std::move(request), reference, purpose);
    if (plan.Next == Plan::Step::UseStored) {
        if (m_ahead != nullptr)
            m_ahead->Forget(result.URL); // fetched ahead before the walk knew better (a redirect led to it)
        result.LocalFile = plan.Name;
        result.Outcome = FetchOutcome::AlreadyFetched;
        if (const auto moved = run.FinalURLs.find(plan.Name); moved != run.FinalURLs.end())
            result.FinalURL = moved->second;
        return true;
    }
    switch (plan.Next) {
    case Plan::Step::NotWanted:
    case Plan::Step::OtherHost:
        result.Outcome = plan.Next == Plan::Step::NotWanted ? FetchOutcome::NotWanted : FetchOutcome::OtherHost;
        return true;
    case Plan::Step::Failed:
        result.Attempt = *plan.Failure;
        result.Outcome
            = result.Attempt.Outcome == TransferOutcome::TypeRefused ? FetchOutcome::NotWanted : FetchOutcome::Failed;
        return true;
    case Plan::Step::UseStored:
    case Plan::Step::Transfer:
        break;
    }
    if (plan.Stale)
        DeleteFile(cache + plan.Name); // fetched again under the same name
    fetch.IsNew = plan.Name.empty();
    fetch.NamedByAddress = plan.NamedByAddress;
    // A nearly full disk stops the run before the file: the rest of the run would fail file by
    // file, and the log page and the catalogue still need room.
    if (const std::int64_t free = FreeBytes(cache); free >= 0 && free < LeastFreeSpace) {
        run.StopReason = "only " + std::to_string(free >> 20) + " MB are free on the disk of " + cache
            + ", less than the " + std::to_string(LeastFreeSpace >> 20) + " MB a run needs";
        result.Attempt = TransferResult::Failure(TransferOutcome::CannotWrite, run.StopReason);
        return true;
    }
    result.LocalFile = fetch.IsNew ? NewCacheName(plan.NewNameFrom, cache) : plan.Name;
    fetch.Transfer = std::move(plan.Request);
    fetch.Transfer.SavePath = cache + result.LocalFile;
    ++run.FilesAsked;
    if (m_progress != nullptr) {
        m_progress->SetRunProgress(
            {run.FilesAsked, std::max(run.FilesAsked, static_cast<int>(run.Found.size())), run.BytesStored,
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - run.Began)});
    }
    return false;
}

bool Crawler::Finish(Run& run, PendingFetch& fetch, TransferResult ended)
{
    const std::string& cache = run.Folder.Cache;
    FetchResult& result = fetch.Result;
    const std::string& absolute = result.URL;
    TransferRequest& transfer = fetch.Transfer;
    result.Attempt = std::move(ended);
    if (!fetch.Typed && result.Attempt.Ok() && HoldsStatusLine(transfer.SavePath)) {
        // Not a page but an HTTP server's answer (a redirect, "400 Bad Request"): this host's files
        // come through HTTP/1.1 for the rest of the run, this one first.
        DeleteFile(transfer.SavePath);
        --run.FilesAsked; // asked again, as one file
        run.Http11Hosts.insert(transfer.Host);
        run.Note = OneLineRefusedNote;
        transfer.SavePath.clear();
        transfer.Http11 = true;
        return false;
    }
    std::int64_t size = 0;
    if (result.Attempt.Ok() && !result.Attempt.NotModified) {
        std::error_code unknown; // a size that cannot be had counts as nothing
        const std::uintmax_t stored = std::filesystem::file_size(transfer.SavePath, unknown);
        size = unknown ? 0 : static_cast<std::int64_t>(stored);
        run.BytesStored += size;
    }
    if (result.Attempt.Outcome != TransferOutcome::RequestRefused && result.Attempt.Outcome != TransferOutcome::Busy)
        run.Host = result.Attempt.FinalUrl.empty() ? transfer.Host : HostOfURL(result.Attempt.FinalUrl);
    if (!result.Attempt.Ok()) {
        if (result.Attempt.Outcome != TransferOutcome::Cancelled && result.Attempt.Outcome != TransferOutcome::Busy)
            run.FailedURLs.emplace(absolute, result.Attempt);
        if (result.Attempt.Outcome == TransferOutcome::CannotWrite)
            run.LostFiles.emplace_back(absolute, result.Attempt.Reason);
        result.Outcome
            = result.Attempt.Outcome == TransferOutcome::TypeRefused ? FetchOutcome::NotWanted : FetchOutcome::Failed;
        result.LocalFile.clear();
        return true;
    }
    const bool typed = fetch.Typed;
    const bool isNew = fetch.IsNew;
    // The copy an earlier run stored, when the server says it is current or sends the same bytes:
    // this run takes it under its name and stores nothing new.
    const StoredFile* earlier = isNew ? ReusableCopy(run, absolute) : nullptr;
    if (result.Attempt.NotModified && earlier == nullptr) {
        result.Attempt = TransferResult::Failure(
            TransferOutcome::HttpError, "304 Not Modified, for a copy that the cache no longer holds");
        run.FailedURLs.emplace(absolute, result.Attempt);
        result.Outcome = FetchOutcome::Failed;
        result.LocalFile.clear();
        return true;
    }
    const bool reused = earlier != nullptr && (result.Attempt.NotModified || result.Attempt.Sha256 == earlier->Sha256);
    if (reused)
        size = TakeEarlier(run, fetch, *earlier);
    if (typed && isNew && !reused
        && NameByType(run, result, fetch.NamedByAddress, fetch.Use) == FetchOutcome::NotWanted) {
        result.Outcome = FetchOutcome::NotWanted;
        result.LocalFile.clear();
        return true;
    }

    result.Outcome = FetchOutcome::Fetched;
    ++run.FilesFetched;
    if (!result.Attempt.FinalUrl.empty() && result.Attempt.FinalUrl != absolute)
        result.FinalURL = result.Attempt.FinalUrl;
    if (isNew && !result.FinalURL.empty()) {
        // Stored once under both addresses, the final one first: the rewriting takes a page's first
        // entry as its address. A file that this run already stored under its final address is
        // kept, and this copy goes.
        const std::optional<AliasEntry> stored = run.Aliases.Lookup(result.FinalURL);
        if (stored && run.StoredFiles.contains(stored->FileName)) {
            if (!reused) // an earlier run's file stays whatever this run does
                DeleteFile(cache + result.LocalFile);
            result.LocalFile = stored->FileName;
            result.Outcome = FetchOutcome::AlreadyFetched;
        } else {
            (void)run.Aliases.Add(result.FinalURL, result.LocalFile);
        }
        run.FinalURLs[result.LocalFile] = result.FinalURL;
    }
    if (typed && isNew) {
        const std::string& type = result.Attempt.ContentType;
        if (ExtensionForType(type) == "htm")
            run.Types[result.LocalFile] = StoredType::Html;
        else if (type == "text/css" || fetch.Use == Purpose::StyleSheet)
            run.Types[result.LocalFile] = StoredType::Css;
    }
    if (result.Outcome == FetchOutcome::Fetched) {
        run.StoredFiles.insert(result.LocalFile);
        const TransferResult& answer = result.Attempt;
        run.Stored.push_back({.Url = absolute,
            .FinalUrl = result.FinalURL.empty() ? absolute : result.FinalURL,
            .LocalName = result.LocalFile,
            .Sha256 = answer.Sha256,
            .Type = answer.ContentType,
            .Size = size,
            .ETag = answer.ETag,
            .LastModified = answer.LastModified});
        // Its extension came from its type, and may not be among the valid ones: the purge must
        // know it for a file a page needs. Ignored on failure: the file is stored all the same,
        // and only a later purge could take it for its extension.
        if (typed && isNew && !fetch.NamedByAddress && !reused) // an earlier run recorded its own
            (void)run.TypedFiles.Add(result.LocalFile);
        const auto type = run.Types.find(result.LocalFile);
        const bool rewritten = type != run.Types.end() || (!typed && IsPageName(result.LocalFile));
        if (run.KeepsHistory && !reused && rewritten)
            KeepReceivedCopy(run.Folder, result.LocalFile, answer.Sha256);
        if (run.KeepsHistory && !reused && !rewritten)
            ShareCopy(run, result.LocalFile, answer.Sha256);
    }
    if (isNew) {
        // A URL the map cannot hold (a double quote or line break in it) is not recorded, and a map
        // that cannot be written loses the entry: the file stays fetched either way, and a later
        // reference to it fetches it again.
        (void)run.Aliases.Add(absolute, result.LocalFile);
    }
    return true;
}

std::int64_t Crawler::TakeEarlier(Run& run, PendingFetch& fetch, const StoredFile& earlier)
{
    FetchResult& result = fetch.Result;
    TransferResult& answer = result.Attempt;
    if (!answer.NotModified) {
        // The same bytes again: the earlier file has them. A page's are kept as received first, as
        // a later run may find them unchanged again.
        if (run.KeepsHistory && IsRewritten(earlier))
            KeepReceivedCopy(run.Folder, result.LocalFile, answer.Sha256);
        DeleteFile(fetch.Transfer.SavePath);
    }
    result.LocalFile = earlier.LocalName;
    // What the answer did not say, the earlier one did.
    for (auto [now, before] :
        {std::pair{&answer.ContentType, &earlier.Type}, std::pair{&answer.Sha256, &earlier.Sha256},
            std::pair{&answer.ETag, &earlier.ETag}, std::pair{&answer.LastModified, &earlier.LastModified}}) {
        if (now->empty())
            *now = *before;
    }
    if (std::string received = ReceivedCopyPath(run.Folder, earlier.Sha256); Renew(received))
        run.Received[earlier.LocalName] = std::move(received);
    (void)Renew(run.Folder.Cache + earlier.LocalName);
    return earlier.Size;
}

FetchOutcome Crawler::NameByType(Run& run, FetchResult& result, bool namedByAddress, Purpose purpose)
{
    const std::string& cache = run.Folder.Cache;
    const std::string& type = result.Attempt.ContentType;
    std::string extension;
    if (ExtensionForType(type) == "htm") // a page, whatever its address looks like
        extension = "htm";
    else if (namedByAddress)
        return FetchOutcome::Fetched;
    else if (purpose == Purpose::StyleSheet)
        extension = "css"; // a server that says text/plain does not make it less of a sheet
    else if (!type.empty())
        extension = ExtensionForType(type);
    else if (purpose == Purpose::Requisite && !PathExtensionOf(result.URL).empty())
        extension = PathExtensionOf(result.URL); // no type: the address's word first
    else
        extension = ExtensionForType(MediaTypeOfContent(cache + result.LocalFile));
    if (purpose != Purpose::Page) {
        if (extension.empty())
            extension = PathExtensionOf(result.URL);
        if (extension.empty())
            extension = "bin";
    } else if (extension.empty() || !IsValidExtension(m_options.Get(Option::ValidExtensions), extension)) {
        DeleteFile(cache + result.LocalFile);
        return FetchOutcome::NotWanted;
    }
    if (CacheExtension("." + extension) == ExtensionOf(result.LocalFile))
        return FetchOutcome::Fetched;
    const std::string renamed = NewCacheName("." + extension, cache);
    if (std::rename((cache + result.LocalFile).c_str(), (cache + renamed).c_str()) == 0)
        result.LocalFile = renamed;
    return FetchOutcome::Fetched;
}

// A page or sheet on the walk's path: its references in the walk's order, read by the walk and,
// a little further, by the pool's look-ahead.
class CrawlJob::Frame
{
public:
    explicit Frame(int level)
        : Level(level)
    { }
    virtual ~Frame() = default;
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // The walk's next entry; false at the end.
    virtual bool Next(CrawlEntry& entry) = 0;
    // The next entry that neither the walk nor the look-ahead has reached, and where it is; false at
    // the end, or as far as the look-ahead may read.
    virtual bool LookFurther(CrawlEntry& entry, Sighting& where) = 0;
    // The walk reached the end of the page (not a stop).
    virtual void Ended(Run&) { }

    const int Level; // of the walk in this page: the references it finds are at this level
};

// A page of the one-line walk: scanned once, by the walk and the look-ahead together, and kept open
// so that each tag costs only its own bytes.
class CrawlJob::OneLineFrame final : public Frame
{
public:
    OneLineFrame(int level, const std::string& path, std::string pageURL, std::string file, int levelsLeft)
        : Frame(level)
        , m_scanner(PageScanner::ForFile(path, 0))
        , m_pageURL(std::move(pageURL))
        , m_file(std::move(file))
        , m_levelsLeft(levelsLeft)
    { }

    bool Next(CrawlEntry& entry) override
    {
        if (m_read.empty()) {
            if (!m_scanner.NextLink(entry.Reference))
                return false;
        } else {
            entry.Reference = std::move(m_read.front());
            m_read.pop_front();
        }
        Fill(entry);
        return true;
    }

    bool LookFurther(CrawlEntry& entry, Sighting&) override
    {
        // What the look-ahead read waits here for the walk, so the page is scanned once; a page of
        // thousands of links holds a few hundred of them.
        constexpr std::size_t MostRead = 256;
        if (m_read.size() >= MostRead || !m_scanner.NextLink(entry.Reference))
            return false;
        m_read.push_back(entry.Reference);
        Fill(entry);
        return true;
    }

    // Only a walk that ran to its end covers the page: one still running further up (a page that
    // links to itself) has fetched part of it so far.
    void Ended(Run& run) override
    {
        int& best = run.WalkedPages[m_file];
        best = std::max(best, m_levelsLeft);
    }

private:
    void Fill(CrawlEntry& entry) const
    {
        entry.Base = m_pageURL;
        entry.Level = Level;
        entry.Use = Purpose::Page;
        entry.OneLine = true;
    }

    PageScanner m_scanner;
    std::string m_pageURL;
    std::string m_file;
    int m_levelsLeft;
    std::deque<std::string> m_read; // read ahead of the walk
};

// The references of a page or sheet in the walk's order, as the walk and the look-ahead read them.
// Among them, the pages that arrived ahead of the walk and were read for their own references: the
// look-ahead offers those in the order the walk reaches them, a page's references right after the
// page and before its later siblings.
struct CrawlJob::Foresight
{
    Foresight(std::vector<CrawlEntry> entries, std::size_t& count)
        : Entries(std::move(entries))
        , Count(count)
    {
        Count += Entries.size();
    }
    ~Foresight() { Count -= Entries.size(); }
    Foresight(const Foresight&) = delete;
    Foresight& operator=(const Foresight&) = delete;

    std::vector<CrawlEntry> Entries;
    std::size_t Walked = 0; // the entries the walk reached
    std::size_t Looked = 0; // the entries the look-ahead offered
    // The pages among the entries that arrived ahead, by entry, with their references.
    std::map<std::size_t, std::shared_ptr<Foresight>> Inside;
    std::set<std::size_t> Unfinished; // of Inside, those with references not offered yet
    // The list this one is Inside, and its entry there; none once the walk reached the page.
    Foresight* Parent = nullptr;
    std::size_t ParentIndex = 0;
    // The page they were read from, and how, for the walk to take them when it enters the page.
    std::string Url;
    std::shared_ptr<const HtmlPageReferences> Page;
    std::size_t& Count; // of the references read ahead, the job's
};

// A page or sheet of the HTTP/1.1 transport, whose parser found its references at once.
class CrawlJob::ListFrame final : public Frame
{
public:
    // entering hears what the look-ahead read of each page the walk reaches.
    ListFrame(int level, std::shared_ptr<Foresight> list, std::shared_ptr<Foresight>& entering)
        : Frame(level)
        , m_list(std::move(list))
        , m_entering(entering)
    { }

    bool Next(CrawlEntry& entry) override
    {
        Foresight& list = *m_list;
        if (list.Walked >= list.Entries.size())
            return false;
        const std::size_t index = list.Walked++;
        entry = std::move(list.Entries[index]); // the look-ahead reads only what the walk has not reached
        m_entering.reset();
        if (const auto inside = list.Inside.find(index); inside != list.Inside.end()) {
            m_entering = std::move(inside->second);
            m_entering->Parent = nullptr;
            list.Inside.erase(inside);
            list.Unfinished.erase(index);
        }
        return true;
    }

    bool LookFurther(CrawlEntry& entry, Sighting& where) override { return Look(m_list, m_list->Walked, entry, where); }

private:
    std::shared_ptr<Foresight> m_list;
    std::shared_ptr<Foresight>& m_entering;
};

bool CrawlJob::Look(const std::shared_ptr<Foresight>& list, std::size_t from, CrawlEntry& entry, Sighting& where)
{
    Foresight& seen = *list;
    seen.Looked = std::max(seen.Looked, from);
    for (;;) {
        // A page offered earlier that arrived since: the walk reaches its references before the
        // entries after it.
        if (const auto open = seen.Unfinished.lower_bound(from); open != seen.Unfinished.end() && *open < seen.Looked) {
            if (Look(seen.Inside.at(*open), 0, entry, where))
                return true;
            seen.Unfinished.erase(open);
            continue;
        }
        if (seen.Looked >= seen.Entries.size())
            return false;
        where = {list, seen.Looked};
        entry = seen.Entries[seen.Looked++];
        return true;
    }
}

namespace {

// The references of page (at url) that the walk follows at level: its requisites always, its
// hyperlinks while the level is below the depth limit.
std::vector<CrawlEntry> EntriesOf(const HtmlPageReferences& page, const std::string& url, int level, int depthLimit)
{
    const std::string base = page.BaseHref.empty() ? url : ResolveWebURL(url, page.BaseHref).Address;
    const bool followLinks = level < depthLimit;
    std::vector<CrawlEntry> entries;
    entries.reserve(page.References.size());
    for (const HtmlReference& found : page.References) {
        if (found.Kind == ReferenceKind::Requisite)
            entries.push_back(
                {base, found.Value, level, found.StyleSheet ? Purpose::StyleSheet : Purpose::Requisite, false});
        else if (followLinks)
            entries.push_back({base, found.Value, level, Purpose::Page, false});
    }
    return entries;
}

} // namespace

CrawlJob::CrawlJob(Crawler& crawler, Run& run)
    : m_crawler(crawler)
    , m_run(run)
    , m_context(std::make_unique<QObject>())
{ }

CrawlJob::~CrawlJob()
{
    if (m_finished)
        return;
    m_context.reset(); // what the transfers tell from now on finds no job
    if (m_waiting)
        m_crawler.Cancel();
    m_crawler.EndRun();
}

void CrawlJob::Start(const std::string& url, Done done)
{
    m_done = std::move(done);
    m_crawler.BeginRun(
        m_run, [this] { return Upcoming(); },
        [this](const TransferRequest& asked, const TransferResult& result, const std::string& file) {
            Arrived(asked, result, file);
        });
    m_startPage.URL = url;
    if (!HasWebScheme(url)) {
        // Kept in the catalogue (the user may mend it), but there is nothing to fetch.
        m_startPage.Attempt = TransferResult::Failure(
            TransferOutcome::RequestRefused, std::string("the address cannot be fetched: ") + NoWebSchemeReason);
        StepLater();
        return;
    }
    TransferRequest request;
    request.Url = ResolveURL(url, url, request.Host, request.Port, request.Request);
    m_stepping = true;
    const bool known = Fetch(std::move(request), url, Purpose::Page, nullptr);
    m_stepping = false;
    if (known)
        StepLater(); // done is never heard from inside Start
}

void CrawlJob::Cancel()
{
    m_run.CancelRequested = true;
    m_crawler.Cancel();
    if (m_run.Renderer)
        m_run.Renderer->Cancel(); // a page waiting on its network would hold the run to its longest wait
}

void CrawlJob::StepLater()
{
    QTimer::singleShot(0, m_context.get(), [this] { Step(); });
}

bool CrawlJob::Fetch(TransferRequest request, std::string_view reference, Purpose purpose, const CrawlEntry* entry)
{
    if (entry != nullptr)
        m_fetchEntry = *entry;
    else
        m_fetchEntry.reset();
    m_fetch.emplace();
    if (m_crawler.Begin(m_run, std::move(request), reference, purpose, *m_fetch)) {
        Reached(entry, m_fetch->Result);
        m_fetch.reset();
        return true;
    }
    m_waiting = true;
    m_crawler.Transfer(
        m_run, purpose, m_fetch->Transfer, [this, context = QPointer<QObject>(m_context.get())](TransferResult ended) {
            if (context)
                Ended(std::move(ended));
        });
    return !m_waiting; // the pool had it
}

void CrawlJob::Ended(TransferResult result)
{
    if (!m_waiting || !m_fetch)
        return;
    m_waiting = false;
    if (m_crawler.Finish(m_run, *m_fetch, std::move(result))) {
        Reached(m_fetchEntry ? &*m_fetchEntry : nullptr, m_fetch->Result);
        m_fetch.reset();
        m_fetchEntry.reset();
    } else {
        // Fetched again, through HTTP/1.1, as one file.
        PendingFetch first = std::move(*m_fetch);
        const std::optional<CrawlEntry> entry = m_fetchEntry;
        const bool stepping = m_stepping;
        m_stepping = true;
        Fetch(std::move(first.Transfer), first.Reference, first.Use, entry ? &*entry : nullptr);
        m_stepping = stepping;
        if (m_waiting)
            return;
    }
    // The next step runs from the event loop: not inside the transport's report, which may come
    // from a socket's signal, nor inside the Cancel button's click.
    if (!m_stepping)
        StepLater();
}

void CrawlJob::Reached(const CrawlEntry* entry, const FetchResult& fetched)
{
    switch (fetched.Outcome) {
    case FetchOutcome::Failed:
        if (fetched.Attempt.Outcome != TransferOutcome::Cancelled && m_run.FailuresTold.insert(fetched.URL).second)
            m_run.Failures.push_back({fetched.URL, entry != nullptr ? entry->Base : std::string(), fetched.Reason()});
        break;
    case FetchOutcome::NotWanted:
        m_run.SkippedByType.insert(fetched.URL);
        break;
    case FetchOutcome::OtherHost:
        m_run.SkippedByHost.insert(fetched.URL);
        break;
    case FetchOutcome::Fetched:
    case FetchOutcome::AlreadyFetched:
        break;
    }
    if (entry == nullptr) {
        m_startPage = fetched;
        // A start page that redirected is walked from where it really is. At depth 0 only a page of
        // the HTTP/1.1 transport is walked: for its requisites.
        if (fetched.InCache())
            Walk(fetched.PageURL(), fetched.LocalFile, 0);
        return;
    }
    if (!fetched.InCache() || m_run.Stopped())
        return;
    const auto typed = m_run.Types.find(fetched.LocalFile);
    if (entry->OneLine) {
        if (IsPageName(fetched.LocalFile) && entry->Level < m_run.DepthLimit)
            Walk(fetched.PageURL(), fetched.LocalFile, entry->Level);
        return;
    }
    // What a parser found: its sheets are walked whatever the level, its pages one level deeper.
    if (typed == m_run.Types.end())
        return;
    if (typed->second == StoredType::Css)
        WalkTyped(fetched.PageURL(), fetched.LocalFile, entry->Level, StoredType::Css);
    else if (entry->Use == Purpose::Page)
        WalkTyped(fetched.PageURL(), fetched.LocalFile, entry->Level + 1, StoredType::Html);
}

void CrawlJob::Walk(const std::string& url, const std::string& file, int level)
{
    if (const auto typed = m_run.Types.find(file); typed != m_run.Types.end()) {
        WalkTyped(url, file, level, typed->second);
        return;
    }
    if (level >= m_run.DepthLimit)
        return;
    const int levelsLeft = m_run.DepthLimit - level;
    if (const auto walked = m_run.WalkedPages.find(file);
        walked != m_run.WalkedPages.end() && walked->second >= levelsLeft)
        return;
    m_frames.push_back(std::make_unique<OneLineFrame>(level + 1, m_run.SourceOf(file), url, file, levelsLeft));
}

void CrawlJob::WalkTyped(const std::string& url, const std::string& file, int level, StoredType type)
{
    if (type == StoredType::Css && !m_run.WalkedSheets.insert(file).second)
        return; // an import cycle, or a sheet of many pages
    if (type == StoredType::Html) {
        const int levelsLeft = m_run.DepthLimit - level;
        const auto [walked, first] = m_run.WalkedPages.try_emplace(file, levelsLeft);
        if (!first && walked->second >= levelsLeft)
            return;
        walked->second = levelsLeft;
    }
    // What the look-ahead read of the page, when it is the page the walk now enters.
    const std::shared_ptr<Foresight> entering = std::move(m_entering);
    std::shared_ptr<const HtmlPageReferences> page = type == StoredType::Html ? m_run.Parsed.Find(file) : nullptr;
    std::string text;
    if (!page && !ReadWholeFile(m_run.SourceOf(file), text, LargestParsedFile).Ok())
        return; // gone, or too large to hold whole

    if (type == StoredType::Css) {
        std::vector<CrawlEntry> entries;
        for (CssReference& found : CssReferences(text))
            entries.push_back(
                {url, std::move(found.Value), level, found.Import ? Purpose::StyleSheet : Purpose::Requisite, false});
        m_frames.push_back(std::make_unique<ListFrame>(
            level, std::make_shared<Foresight>(std::move(entries), m_foreseen), m_entering));
        return;
    }
    if (!page) {
        page = m_foreseenPages.Find(url, text); // read when it arrived ahead of the walk
        if (!page)
            page = std::make_shared<const HtmlPageReferences>(HtmlReferences(text));
        m_run.Parsed.Add(file, text, page);
    }
    if (level >= m_run.DepthLimit)
        NoteBeyondDepth(*page, url); // its links are not followed
    if (entering && entering->Page == page && entering->Url == url) {
        // The same references, at the same level: the walk goes on where the look-ahead stands.
        m_frames.push_back(std::make_unique<ListFrame>(level, entering, m_entering));
        return;
    }
    m_frames.push_back(std::make_unique<ListFrame>(
        level, std::make_shared<Foresight>(EntriesOf(*page, url, level, m_run.DepthLimit), m_foreseen), m_entering));
}

void CrawlJob::NoteBeyondDepth(const HtmlPageReferences& page, const std::string& url)
{
    const std::string base = page.BaseHref.empty() ? url : ResolveWebURL(url, page.BaseHref).Address;
    for (const HtmlReference& found : page.References) {
        if (found.Kind == ReferenceKind::Requisite)
            continue;
        if (const WebAddress target = ResolveWebURL(base, found.Value); target.Fetchable && target.Address != url)
            m_run.SkippedByDepth.insert(target.Address);
    }
}

void CrawlJob::Step()
{
    if (m_finished || m_waiting || m_stepping)
        return;
    // A step gives the event loop back now and then, also when every file is answered from memory.
    constexpr auto Slice = std::chrono::milliseconds(4);
    const auto sliceEnd = std::chrono::steady_clock::now() + Slice;
    m_stepping = true;
    while (!m_waiting) {
        if (m_run.Stopped())
            m_frames.clear();
        if (m_frames.empty()) {
            m_stepping = false;
            Complete();
            return;
        }
        RenderAhead();
        Frame& page = *m_frames.back();
        CrawlEntry entry;
        if (!page.Next(entry)) {
            page.Ended(m_run);
            m_frames.pop_back();
            continue;
        }
        if (std::optional<TransferRequest> request = Crawler::RequestOf(entry)) {
            const std::string reference = entry.OneLine ? entry.Reference : request->Url;
            Fetch(std::move(*request), reference, entry.Use, &entry);
        }
        m_entering.reset(); // the walk entered the page, or not
        if (!m_waiting && std::chrono::steady_clock::now() >= sliceEnd) {
            StepLater();
            break;
        }
    }
    m_stepping = false;
}

std::optional<TransferRequest> CrawlJob::Upcoming()
{
    if (!m_crawler.MayFetchAhead(m_run))
        return std::nullopt;
    for (auto page = m_frames.rbegin(); page != m_frames.rend(); ++page) {
        CrawlEntry next;
        Sighting where;
        while ((*page)->LookFurther(next, where)) {
            std::optional<TransferRequest> request = m_crawler.WouldTransfer(m_run, next);
            if (!request)
                continue;
            if (next.Use == Purpose::Page && m_run.Renderer) {
                m_run.Renderer->Anticipate(request->Url, request->OnlyHost); // rendered in a tab, not fetched
                continue;
            }
            if (next.Use == Purpose::Page && !next.OneLine)
                m_lent.try_emplace(request->Url, std::move(where)); // where the walk will enter it
            return request;
        }
    }
    return std::nullopt;
}

void CrawlJob::RenderAhead()
{
    if (!m_run.Renderer || m_crawler.FetchesAhead() || !m_crawler.MayFetchAhead(m_run))
        return;
    for (auto page = m_frames.rbegin(); page != m_frames.rend(); ++page) {
        CrawlEntry next;
        Sighting where;
        while ((*page)->LookFurther(next, where)) {
            if (next.Use != Purpose::Page)
                continue;
            if (const std::optional<TransferRequest> request = m_crawler.WouldTransfer(m_run, next))
                m_run.Renderer->Anticipate(request->Url, request->OnlyHost);
        }
    }
}

void CrawlJob::Arrived(const TransferRequest& asked, const TransferResult& result, const std::string& file)
{
    const auto lent = m_lent.find(asked.Url);
    if (lent == m_lent.end())
        return;
    const Sighting where = std::move(lent->second);
    m_lent.erase(lent);
    const std::shared_ptr<Foresight> list = where.List.lock();
    if (!list || where.Index < list->Walked || list->Inside.contains(where.Index))
        return; // the walk left that page, or reached the entry
    // Bounds on what is read ahead of the walk: the references waiting, and the size of a page.
    constexpr std::size_t MostForeseen = 1u << 18;
    constexpr std::int64_t LargestForeseen = 4LL << 20;
    // A page the server said is current is read from its copy as received.
    const StoredFile* earlier = result.NotModified ? ReusableCopy(m_run, asked.Url) : nullptr;
    const std::string& type = earlier != nullptr ? earlier->Type : result.ContentType;
    if (m_run.Stopped() || m_foreseen >= MostForeseen || ExtensionForType(type) != "htm")
        return;
    std::string text;
    if (!ReadWholeFile(
            earlier != nullptr ? ReceivedCopyPath(m_run.Folder, earlier->Sha256) : file, text, LargestForeseen)
             .Ok())
        return;
    // As the walk will read it (WalkTyped): from where it really is, one level deeper.
    const std::string url = result.FinalUrl.empty() ? asked.Url : result.FinalUrl;
    const auto page = std::make_shared<const HtmlPageReferences>(HtmlReferences(text));
    m_foreseenPages.Add(url, text, page);
    const int level = list->Entries[where.Index].Level + 1;
    auto inside = std::make_shared<Foresight>(EntriesOf(*page, url, level, m_run.DepthLimit), m_foreseen);
    inside->Url = url;
    inside->Page = page;
    inside->Parent = list.get();
    inside->ParentIndex = where.Index;
    list->Inside.emplace(where.Index, std::move(inside));
    // The look-ahead may have read every list on the way to this one: each has more again.
    list->Unfinished.insert(where.Index);
    for (const Foresight* unfinished = list.get(); unfinished->Parent != nullptr; unfinished = unfinished->Parent)
        unfinished->Parent->Unfinished.insert(unfinished->ParentIndex);
}

void CrawlJob::Complete()
{
    if (m_finished)
        return;
    m_finished = true;
    m_crawler.EndRun();
    m_lent.clear();
    if (m_done) {
        // Heard from the event loop, never from inside a step.
        QTimer::singleShot(0, m_context.get(), [this] {
            Done done = std::move(m_done);
            done(m_startPage);
        });
    }
}

} // namespace tarnwick
