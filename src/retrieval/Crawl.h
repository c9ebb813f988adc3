#pragma once

// The crawl of one link: fetch the start page, then walk each stored page reference by reference,
// fetching what passes the filters and walking every fetched page in turn, down to the link's
// depth. A file already fetched in this run is found in the alias map and used again.

#include "retrieval/Run.h"
#include "retrieval/Transfer.h"
#include "settings/Options.h"

#include <string>

namespace tarnwick {

enum class FetchOutcome
{
    Fetched,
    AlreadyFetched, // in this run, under the same name
    NotWanted, // its file type is not in the valid extensions
    OtherHost, // the link may not leave its host
    Failed, // the transfer failed; see Transfer
};

struct FetchResult
{
    FetchOutcome Outcome = FetchOutcome::Failed;
    std::string LocalFile; // its local name when it is in the cache; "" otherwise
    TransferResult Attempt; // the transfer, when there was one

    bool InCache() const { return Outcome == FetchOutcome::Fetched || Outcome == FetchOutcome::AlreadyFetched; }
    // Why it is not in the cache; "" when it is.
    std::string Reason() const;
};

class Crawler
{
public:
    Crawler(Transfer& transfer, const Options& options);

    // Makes sure the file of reference (resolved against base) is in the cache: used again when this
    // run fetched it already, fetched otherwise.
    FetchResult FetchURL(Run& run, const std::string& base, const std::string& reference);

    // Walks the stored page pageFile (whose address is pageURL) one level deeper, while the level
    // is below the depth limit. Stops at a cancel.
    void CrawlPage(Run& run, const std::string& pageURL, const std::string& pageFile);

private:
    Transfer& m_transfer;
    const Options& m_options;
};

} // namespace tarnwick
