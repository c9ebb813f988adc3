#include "retrieval/Crawl.h"

#include "cache/CacheNaming.h"
#include "cache/TypedFiles.h"
#include "pages/CssReferences.h"
#include "pages/HtmlReferences.h"
#include "pages/LinkExtraction.h"
#include "support/FileIo.h"
#include "support/Files.h"
#include "url/Url.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>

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

void Crawler::BeginRun(Run& run)
{
    m_readings.clear();
    if (m_ahead != nullptr)
        m_ahead->Begin(run.Folder.Cache, [this, &run] { return Upcoming(run); });
}

void Crawler::EndRun()
{
    m_readings.clear();
    if (m_ahead != nullptr)
        m_ahead->End();
}

void Crawler::Cancel()
{
    m_transfer.Cancel();
    if (m_ahead != nullptr)
        m_ahead->Cancel();
}

FetchResult Crawler::FetchURL(Run& run, const std::string& base, const std::string& reference)
{
    TransferRequest request;
    request.Url = ResolveURL(base, reference, request.Host, request.Port, request.Request);
    return Fetch(run, std::move(request), reference, Purpose::Page);
}

bool Crawler::Typed(const Run& run, const TransferRequest& request) const
{
    return request.Http11 || m_transfer.KnowsTypes(request.Url) || run.Http11Hosts.contains(request.Host);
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
        plan.NewNameFrom = "." + (plan.NamedByAddress ? path : std::string("htm"));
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
    } else {
        run.Found.insert(plan.Request.Url);
    }
    return plan;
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

TransferResult Crawler::Transfer(const TransferRequest& request)
{
    return m_ahead != nullptr ? m_ahead->Take(request) : m_transfer.Fetch(request);
}

FetchResult Crawler::Fetch(Run& run, TransferRequest request, std::string_view reference, Purpose purpose)
{
    const std::string& cache = run.Folder.Cache;
    const std::string absolute = request.Url;
    const bool typed = Typed(run, request);

    FetchResult result;
    result.URL = absolute;
    Plan plan = Decide(run, std::move(request), reference, purpose);
    if (plan.Next == Plan::Step::UseStored) {
        if (m_ahead != nullptr)
            m_ahead->Forget(absolute); // fetched ahead before the walk knew better (a redirect led to it)
        result.LocalFile = plan.Name;
        result.Outcome = FetchOutcome::AlreadyFetched;
        if (const auto moved = run.FinalURLs.find(plan.Name); moved != run.FinalURLs.end())
            result.FinalURL = moved->second;
        return result;
    }
    if (plan.Stale)
        DeleteFile(cache + plan.Name); // fetched again under the same name
    const bool isNew = plan.Name.empty();
    result.LocalFile = isNew ? NewCacheName(plan.NewNameFrom, cache) : plan.Name;

    switch (plan.Next) {
    case Plan::Step::NotWanted:
    case Plan::Step::OtherHost:
        result.Outcome = plan.Next == Plan::Step::NotWanted ? FetchOutcome::NotWanted : FetchOutcome::OtherHost;
        result.LocalFile.clear();
        return result;
    case Plan::Step::Failed:
        result.Attempt = *plan.Failure;
        result.Outcome
            = result.Attempt.Outcome == TransferOutcome::TypeRefused ? FetchOutcome::NotWanted : FetchOutcome::Failed;
        result.LocalFile.clear();
        return result;
    case Plan::Step::UseStored:
    case Plan::Step::Transfer:
        break;
    }
    // A nearly full disk stops the run before the file: the rest of the run would fail file by
    // file, and the log page and the catalogue still need room.
    if (const std::int64_t free = FreeBytes(cache); free >= 0 && free < LeastFreeSpace) {
        run.StopReason = "only " + std::to_string(free >> 20) + " MB are free on the disk of " + cache
            + ", less than the " + std::to_string(LeastFreeSpace >> 20) + " MB a run needs";
        result.Attempt = TransferResult::Failure(TransferOutcome::CannotWrite, run.StopReason);
        result.LocalFile.clear();
        return result;
    }
    TransferRequest& transfer = plan.Request;
    transfer.SavePath = cache + result.LocalFile;
    ++run.FilesAsked;
    if (m_progress != nullptr) {
        m_progress->SetRunProgress(
            {run.FilesAsked, std::max(run.FilesAsked, static_cast<int>(run.Found.size())), run.BytesStored,
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - run.Began)});
    }
    result.Attempt = Transfer(transfer);
    if (!typed && result.Attempt.Ok() && HoldsStatusLine(transfer.SavePath)) {
        // Not a page but an HTTP server's answer (a redirect, "400 Bad Request"): this host's files
        // come through HTTP/1.1 for the rest of the run, this one first.
        DeleteFile(transfer.SavePath);
        --run.FilesAsked; // asked again below, as one file
        run.Http11Hosts.insert(transfer.Host);
        run.Note = OneLineRefusedNote;
        transfer.SavePath.clear();
        transfer.Http11 = true;
        return Fetch(run, std::move(transfer), reference, purpose);
    }
    if (result.Attempt.Ok()) {
        std::error_code unknown; // a size that cannot be had counts as nothing
        const std::uintmax_t size = std::filesystem::file_size(transfer.SavePath, unknown);
        run.BytesStored += unknown ? 0 : static_cast<std::int64_t>(size);
    }
    if (result.Attempt.Outcome != TransferOutcome::RequestRefused && result.Attempt.Outcome != TransferOutcome::Busy)
        run.Host = result.Attempt.FinalUrl.empty() ? transfer.Host : HostOfURL(result.Attempt.FinalUrl);
    if (!result.Attempt.Ok()) {
        if (result.Attempt.Outcome != TransferOutcome::Cancelled && result.Attempt.Outcome != TransferOutcome::Busy)
            run.FailedURLs.emplace(absolute, result.Attempt);
        result.Outcome
            = result.Attempt.Outcome == TransferOutcome::TypeRefused ? FetchOutcome::NotWanted : FetchOutcome::Failed;
        result.LocalFile.clear();
        return result;
    }
    if (typed && isNew && NameByType(run, result, plan.NamedByAddress, purpose) == FetchOutcome::NotWanted) {
        result.Outcome = FetchOutcome::NotWanted;
        result.LocalFile.clear();
        return result;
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
        else if (type == "text/css" || purpose == Purpose::StyleSheet)
            run.Types[result.LocalFile] = StoredType::Css;
    }
    if (result.Outcome == FetchOutcome::Fetched) {
        run.StoredFiles.insert(result.LocalFile);
        // Its extension came from its type, and may not be among the valid ones: the purge must
        // know it for a file a page needs. Ignored on failure: the file is stored all the same,
        // and only a later purge could take it for its extension.
        if (typed && isNew && !plan.NamedByAddress)
            (void)RecordTypedFile(run.Folder, result.LocalFile);
    }
    if (isNew) {
        // A URL the map cannot hold (a double quote or line break in it) is not recorded, and a map
        // that cannot be written loses the entry: the file stays fetched either way, and a later
        // reference to it fetches it again.
        (void)run.Aliases.Add(absolute, result.LocalFile);
    }
    return result;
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

class Crawler::PageReading
{
public:
    // On the look-ahead's list while it lives, when there is a pool to feed.
    explicit PageReading(Crawler& crawler)
        : m_crawler(crawler)
    {
        if (crawler.m_ahead != nullptr)
            crawler.m_readings.push_back(this);
    }
    virtual ~PageReading()
    {
        if (m_crawler.m_ahead != nullptr && !m_crawler.m_readings.empty())
            m_crawler.m_readings.pop_back();
    }
    PageReading(const PageReading&) = delete;
    PageReading& operator=(const PageReading&) = delete;

    // The next reference that neither the walk nor the look-ahead has reached; false at the end, or
    // as far as the look-ahead may read.
    virtual bool LookFurther(Candidate& next) = 0;

private:
    Crawler& m_crawler;
};

class Crawler::OneLineReading final : public PageReading
{
public:
    OneLineReading(Crawler& crawler, const std::string& path, const std::string& pageURL)
        : PageReading(crawler)
        , m_scanner(PageScanner::ForFile(path, 0))
        , m_pageURL(pageURL)
    { }

    // The walk's next reference.
    bool NextLink(std::string& reference)
    {
        if (m_read.empty())
            return m_scanner.NextLink(reference);
        reference = std::move(m_read.front());
        m_read.pop_front();
        return true;
    }

    bool LookFurther(Candidate& next) override
    {
        // What the look-ahead read waits here for the walk, so the page is scanned once; a page of
        // thousands of links holds a few hundred of them.
        constexpr std::size_t MostRead = 256;
        if (m_read.size() >= MostRead || !m_scanner.NextLink(next.Value))
            return false;
        m_read.push_back(next.Value);
        next.Base = m_pageURL;
        next.Use = Purpose::Page;
        next.OneLine = true;
        next.Wanted = true;
        return true;
    }

private:
    PageScanner m_scanner; // keeps the page open, so each tag costs only its own bytes
    std::string m_pageURL;
    std::deque<std::string> m_read; // read ahead of the walk
};

class Crawler::ListReading final : public PageReading
{
public:
    using Entry = std::function<void(std::size_t, Candidate&)>;
    ListReading(Crawler& crawler, std::size_t count, Entry entry)
        : PageReading(crawler)
        , m_count(count)
        , m_entry(std::move(entry))
    { }

    // The walk reached the next reference.
    void Walked() { ++m_walked; }

    bool LookFurther(Candidate& next) override
    {
        m_looked = std::max(m_looked, m_walked);
        if (m_looked >= m_count)
            return false;
        m_entry(m_looked++, next);
        return true;
    }

private:
    std::size_t m_count;
    Entry m_entry;
    std::size_t m_walked = 0;
    std::size_t m_looked = 0;
};

std::optional<TransferRequest> Crawler::Upcoming(Run& run)
{
    // Nothing ahead on a disk that is nearly full: the walk's own files still need the room.
    if (run.Stopped())
        return std::nullopt;
    if (const std::int64_t free = m_disk.FreeBytes(run.Folder.Cache); free >= 0 && free < LeastFreeSpace + AheadMargin)
        return std::nullopt;
    for (auto page = m_readings.rbegin(); page != m_readings.rend(); ++page) {
        Candidate next;
        while ((*page)->LookFurther(next)) {
            if (!next.Wanted)
                continue;
            TransferRequest request;
            std::string reference;
            if (next.OneLine) {
                request.Url = ResolveURL(next.Base, next.Value, request.Host, request.Port, request.Request);
                reference = std::move(next.Value);
            } else {
                WebAddress target = ResolveWebURL(next.Base, next.Value);
                if (!target.Fetchable)
                    continue;
                request.Host = HostOfURL(target.Address);
                request.Url = target.Address;
                reference = std::move(target.Address);
            }
            Plan plan = Decide(run, std::move(request), reference, next.Use);
            if (plan.Next == Plan::Step::Transfer)
                return std::move(plan.Request);
        }
    }
    return std::nullopt;
}

void Crawler::CrawlPage(Run& run, const std::string& pageURL, const std::string& pageFile)
{
    if (const auto typed = run.Types.find(pageFile); typed != run.Types.end()) {
        WalkTyped(run, pageURL, pageFile, typed->second);
        return;
    }
    if (run.CrawlLevel >= run.DepthLimit)
        return;
    const int levelsLeft = run.DepthLimit - run.CrawlLevel;
    if (const auto walked = run.WalkedPages.find(pageFile);
        walked != run.WalkedPages.end() && walked->second >= levelsLeft)
        return;
    ++run.CrawlLevel;

    // The page stays open while its references are fetched, so each tag costs only its own bytes;
    // the recursion below holds one open page per level.
    OneLineReading page(*this, run.Folder.Cache + pageFile, pageURL);
    std::string reference;
    while (!run.Stopped() && page.NextLink(reference)) {
        const FetchResult fetched = FetchURL(run, pageURL, reference);
        if (fetched.InCache() && fetched.LocalFile.find(".htm") != std::string::npos && run.CrawlLevel < run.DepthLimit)
            CrawlPage(run, fetched.PageURL(), fetched.LocalFile);
    }

    --run.CrawlLevel;
    // Only a walk that ran to its end covers the page: one still running further up (a page that
    // links to itself) has fetched part of it so far.
    if (!run.Stopped()) {
        int& best = run.WalkedPages[pageFile];
        best = std::max(best, levelsLeft);
    }
}

void Crawler::WalkTyped(Run& run, const std::string& fileURL, const std::string& file, StoredType type)
{
    if (type == StoredType::Css && !run.WalkedSheets.insert(file).second)
        return; // an import cycle, or a sheet of many pages
    if (type == StoredType::Html) {
        const int levelsLeft = run.DepthLimit - run.CrawlLevel;
        const auto [walked, first] = run.WalkedPages.try_emplace(file, levelsLeft);
        if (!first && walked->second >= levelsLeft)
            return;
        walked->second = levelsLeft;
    }
    std::string text;
    if (!ReadWholeFile(run.Folder.Cache + file, text, LargestParsedFile).Ok())
        return; // gone, or too large to hold whole

    const auto fetch = [&](const std::string& base, const std::string& value, Purpose purpose) {
        const WebAddress target = ResolveWebURL(base, value);
        if (!target.Fetchable || run.Stopped())
            return;
        TransferRequest request;
        request.Url = target.Address;
        request.Host = HostOfURL(target.Address);
        const FetchResult fetched = Fetch(run, std::move(request), target.Address, purpose);
        if (!fetched.InCache())
            return;
        const auto typed = run.Types.find(fetched.LocalFile);
        if (typed == run.Types.end())
            return;
        if (typed->second == StoredType::Css) {
            WalkTyped(run, fetched.PageURL(), fetched.LocalFile, StoredType::Css);
        } else if (purpose == Purpose::Page) {
            ++run.CrawlLevel;
            WalkTyped(run, fetched.PageURL(), fetched.LocalFile, StoredType::Html);
            --run.CrawlLevel;
        }
    };

    if (type == StoredType::Css) {
        const std::vector<CssReference> sheet = CssReferences(text);
        ListReading reading(*this, sheet.size(), [&sheet, &fileURL](std::size_t i, Candidate& next) {
            const CssReference& found = sheet[i];
            next = {fileURL, found.Value, found.Import ? Purpose::StyleSheet : Purpose::Requisite, false, true};
        });
        for (const CssReference& found : sheet) {
            reading.Walked();
            fetch(fileURL, found.Value, found.Import ? Purpose::StyleSheet : Purpose::Requisite);
        }
        return;
    }
    const HtmlPageReferences page = HtmlReferences(text);
    text.clear();
    text.shrink_to_fit(); // the recursion holds one page's references per level, not its bytes
    const std::string base = page.BaseHref.empty() ? fileURL : ResolveWebURL(fileURL, page.BaseHref).Address;
    // Hyperlinks are followed while the level is below the depth limit; it stays so through the page.
    const bool followLinks = run.CrawlLevel < run.DepthLimit;
    const auto purposeOf
        = [](const HtmlReference& found) { return found.StyleSheet ? Purpose::StyleSheet : Purpose::Requisite; };
    ListReading reading(
        *this, page.References.size(), [&page, &base, &purposeOf, followLinks](std::size_t i, Candidate& next) {
            const HtmlReference& found = page.References[i];
            const bool requisite = found.Kind == ReferenceKind::Requisite;
            next = {base, found.Value, requisite ? purposeOf(found) : Purpose::Page, false, requisite || followLinks};
        });
    for (const HtmlReference& found : page.References) {
        reading.Walked();
        if (found.Kind == ReferenceKind::Requisite)
            fetch(base, found.Value, purposeOf(found));
        else if (followLinks)
            fetch(base, found.Value, Purpose::Page);
    }
}

} // namespace tarnwick
