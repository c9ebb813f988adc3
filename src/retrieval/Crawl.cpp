#include "retrieval/Crawl.h"

#include "cache/CacheNaming.h"
#include "pages/LinkExtraction.h"
#include "support/Files.h"
#include "url/Url.h"

namespace tarnwick {

std::string FetchResult::Reason() const
{
    switch (Outcome) {
    case FetchOutcome::Fetched:
    case FetchOutcome::AlreadyFetched:
        return {};
    case FetchOutcome::NotWanted:
        return "its file type is not among the valid extensions";
    case FetchOutcome::OtherHost:
        return "it is on another host";
    case FetchOutcome::Failed:
        return Attempt.Reason;
    }
    return {};
}

Crawler::Crawler(Transfer& transfer, const Options& options)
    : m_transfer(transfer)
    , m_options(options)
{ }

FetchResult Crawler::FetchURL(Run& run, const std::string& base, const std::string& reference)
{
    const std::string& cache = run.Folder.Cache;
    std::string host;
    std::int32_t port = 0;
    std::string request;
    const std::string absolute = ResolveURL(base, reference, host, port, request);

    FetchResult result;
    run.CurrentAlias = run.Aliases.Lookup(absolute).value_or(AliasEntry{});
    bool isNew = false;
    const std::string known = run.CurrentAlias.FileName;
    if (!known.empty() && FileExists(cache + known)) {
        result.LocalFile = known;
        if (FileModifiedDayNumber(cache + known) >= run.StartTime) {
            result.Outcome = FetchOutcome::AlreadyFetched;
            return result;
        }
        DeleteFile(cache + known); // stale: fetched again under the same name
    } else {
        result.LocalFile = NewCacheName(reference, cache);
        isNew = true;
    }

    if (!IsValidExtension(m_options.Get(Option::ValidExtensions), ExtensionOf(result.LocalFile))) {
        result.Outcome = FetchOutcome::NotWanted;
        result.LocalFile.clear();
        return result;
    }
    if (run.StayOnHost && !run.Host.empty() && run.Host != host && !FileExists(cache + result.LocalFile)) {
        result.Outcome = FetchOutcome::OtherHost;
        result.LocalFile.clear();
        return result;
    }

    result.Attempt = m_transfer.TransferFile(absolute, host, port, request, cache + result.LocalFile);
    if (result.Attempt.Outcome != TransferOutcome::RequestRefused && result.Attempt.Outcome != TransferOutcome::Busy)
        run.Host = host; // the socket went to this host
    if (!result.Attempt.Ok()) {
        result.Outcome = FetchOutcome::Failed;
        result.LocalFile.clear();
        return result;
    }
    result.Outcome = FetchOutcome::Fetched;
    run.CurrentAlias = {absolute, result.LocalFile};
    if (isNew) {
        // A URL the map cannot hold (a double quote or line break in it) is not recorded, and a map
        // that cannot be written loses the entry: the file stays fetched either way, and a later
        // reference to it fetches it again.
        (void)run.Aliases.Add(absolute, result.LocalFile);
    }
    return result;
}

void Crawler::CrawlPage(Run& run, const std::string& pageURL, const std::string& pageFile)
{
    if (run.CrawlLevel >= run.DepthLimit)
        return;
    ++run.CrawlLevel;

    // The scanner keeps the page open while its references are fetched, so each tag costs only its
    // own bytes; the recursion below holds one scanner per level.
    PageScanner scanner = PageScanner::ForFile(run.Folder.Cache + pageFile, 0);
    std::string reference;
    while (!run.CancelRequested && scanner.NextLink(reference)) {
        const FetchResult fetched = FetchURL(run, pageURL, reference);
        if (fetched.InCache() && fetched.LocalFile.find(".htm") != std::string::npos && run.CrawlLevel < run.DepthLimit)
            CrawlPage(run, ResolveURL(pageURL, reference), fetched.LocalFile);
    }

    --run.CrawlLevel;
}

} // namespace tarnwick
