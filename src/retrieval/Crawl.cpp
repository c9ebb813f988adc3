#include "retrieval/Crawl.h"

#include "cache/CacheNaming.h"
#include "pages/CssReferences.h"
#include "pages/HtmlReferences.h"
#include "pages/LinkExtraction.h"
#include "support/Files.h"
#include "url/Url.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

namespace {

bool IsFetchedThisRun(const Run& run, const std::string& name)
{
    if (run.StoredFiles.contains(name))
        return true;
    const std::string path = run.Folder.Cache + name;
    return FileExists(path) && FileModifiedDayNumber(path) >= run.StartTime;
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

Crawler::Crawler(FileTransfer& transfer, const Options& options, const DiskSpace& disk)
    : m_transfer(transfer)
    , m_options(options)
    , m_disk(disk)
{ }

FetchResult Crawler::FetchURL(Run& run, const std::string& base, const std::string& reference)
{
    TransferRequest request;
    request.Url = ResolveURL(base, reference, request.Host, request.Port, request.Request);
    return Fetch(run, std::move(request), reference, Purpose::Page);
}

FetchResult Crawler::Fetch(Run& run, TransferRequest request, std::string_view reference, Purpose purpose)
{
    const std::string& cache = run.Folder.Cache;
    const std::string validExtensions = m_options.Get(Option::ValidExtensions);
    const std::string& absolute = request.Url;
    const bool typed = m_transfer.KnowsTypes(absolute);

    FetchResult result;
    result.URL = absolute;
    run.CurrentAlias = run.Aliases.Lookup(absolute).value_or(AliasEntry{});
    bool isNew = false;
    bool namedByAddress = true; // false: the answer's type names the file
    const std::string known = run.CurrentAlias.FileName;
    if (!known.empty() && run.StoredFiles.contains(known)) {
        // Stored by this run: answered from memory.
        result.LocalFile = known;
        result.Outcome = FetchOutcome::AlreadyFetched;
        if (const auto moved = run.FinalURLs.find(known); moved != run.FinalURLs.end())
            result.FinalURL = moved->second;
        return result;
    }
    if (!known.empty() && FileExists(cache + known)) {
        result.LocalFile = known;
        if (FileModifiedDayNumber(cache + known) >= run.StartTime) {
            result.Outcome = FetchOutcome::AlreadyFetched;
            if (const auto moved = run.FinalURLs.find(known); moved != run.FinalURLs.end())
                result.FinalURL = moved->second;
            return result;
        }
        DeleteFile(cache + known); // stale: fetched again under the same name
    } else if (typed) {
        // Named by the address's path when that gives a wanted extension, by the answer otherwise.
        // A requisite is always named by its answer and never judged by its extension.
        const std::string extension = PathExtensionOf(absolute);
        namedByAddress = purpose == Purpose::Page && !extension.empty() && IsValidExtension(validExtensions, extension);
        result.LocalFile = NewCacheName("." + (namedByAddress ? extension : std::string("htm")), cache);
        isNew = true;
    } else {
        result.LocalFile = NewCacheName(reference, cache);
        isNew = true;
    }

    if (namedByAddress && !IsValidExtension(validExtensions, ExtensionOf(result.LocalFile))) {
        result.Outcome = FetchOutcome::NotWanted;
        result.LocalFile.clear();
        return result;
    }
    if (run.StayOnHost && !run.Host.empty() && run.Host != request.Host && !FileExists(cache + result.LocalFile)) {
        result.Outcome = FetchOutcome::OtherHost;
        result.LocalFile.clear();
        return result;
    }

    request.SavePath = cache + result.LocalFile;
    if (run.StayOnHost)
        request.OnlyHost = run.Host.empty() ? request.Host : run.Host;
    if (!namedByAddress && purpose == Purpose::Page) {
        request.AcceptType = [&validExtensions](const std::string& type) {
            // An answer without a type is judged by its content once it is stored.
            const std::string extension = ExtensionForType(type);
            return type.empty() || (!extension.empty() && IsValidExtension(validExtensions, extension));
        };
    }
    // Asked for once a run: what failed (a dead server, a refused type) fails again at once.
    if (const auto failed = run.FailedURLs.find(absolute); failed != run.FailedURLs.end()) {
        result.Attempt = failed->second;
        result.Outcome
            = result.Attempt.Outcome == TransferOutcome::TypeRefused ? FetchOutcome::NotWanted : FetchOutcome::Failed;
        result.LocalFile.clear();
        return result;
    }
    // A nearly full disk stops the run before the file: the rest of the run would fail file by
    // file, and the log page and the catalogue still need room.
    if (const std::int64_t free = m_disk.FreeBytes(cache); free >= 0 && free < LeastFreeSpace) {
        run.StopReason = "only " + std::to_string(free >> 20) + " MB are free on the disk of " + cache
            + ", less than the " + std::to_string(LeastFreeSpace >> 20) + " MB a run needs";
        result.Attempt = TransferResult::Failure(TransferOutcome::CannotWrite, run.StopReason);
        result.LocalFile.clear();
        return result;
    }
    result.Attempt = m_transfer.Fetch(request);
    if (result.Attempt.Outcome != TransferOutcome::RequestRefused && result.Attempt.Outcome != TransferOutcome::Busy)
        run.Host = result.Attempt.FinalUrl.empty() ? request.Host : HostOfURL(result.Attempt.FinalUrl);
    if (!result.Attempt.Ok()) {
        if (result.Attempt.Outcome != TransferOutcome::Cancelled && result.Attempt.Outcome != TransferOutcome::Busy)
            run.FailedURLs.emplace(absolute, result.Attempt);
        result.Outcome
            = result.Attempt.Outcome == TransferOutcome::TypeRefused ? FetchOutcome::NotWanted : FetchOutcome::Failed;
        result.LocalFile.clear();
        return result;
    }
    if (typed && isNew && NameByType(run, result, namedByAddress, purpose) == FetchOutcome::NotWanted) {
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
        if (stored && IsFetchedThisRun(run, stored->FileName)) {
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
    run.CurrentAlias = {absolute, result.LocalFile};
    if (result.Outcome == FetchOutcome::Fetched)
        run.StoredFiles.insert(result.LocalFile);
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

    // The scanner keeps the page open while its references are fetched, so each tag costs only its
    // own bytes; the recursion below holds one scanner per level.
    PageScanner scanner = PageScanner::ForFile(run.Folder.Cache + pageFile, 0);
    std::string reference;
    while (!run.Stopped() && scanner.NextLink(reference)) {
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
        for (const CssReference& found : CssReferences(text))
            fetch(fileURL, found.Value, found.Import ? Purpose::StyleSheet : Purpose::Requisite);
        return;
    }
    const HtmlPageReferences page = HtmlReferences(text);
    text.clear();
    text.shrink_to_fit(); // the recursion holds one page's references per level, not its bytes
    const std::string base = page.BaseHref.empty() ? fileURL : ResolveWebURL(fileURL, page.BaseHref).Address;
    for (const HtmlReference& found : page.References) {
        if (found.Kind == ReferenceKind::Requisite)
            fetch(base, found.Value, found.StyleSheet ? Purpose::StyleSheet : Purpose::Requisite);
        else if (run.CrawlLevel < run.DepthLimit)
            fetch(base, found.Value, Purpose::Page);
    }
}

} // namespace tarnwick
