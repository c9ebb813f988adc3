#pragma once

// What changed between two runs of a link: every address either run stored, compared by the digest
// of its bytes as received; and the changes page, which shows it where the user reads.

#include "history/RunStore.h"
#include "support/FileIo.h"
#include "support/Folders.h"

#include <functional>
#include <string>
#include <vector>

namespace tarnwick {

struct ChangedFile
{
    enum class Kind
    {
        New,
        Changed,
        Gone,
        Failed, // the previous run stored it; this run could not fetch it
    };
    Kind What = Kind::New;
    StoredFile Now; // this run's copy; empty for one that is gone
    StoredFile Before; // the previous run's; empty for a new one
};

struct RunChanges
{
    int New = 0;
    int Changed = 0;
    int Unchanged = 0;
    int Gone = 0;
    int Failed = 0;
    std::vector<ChangedFile> Files; // the new and changed in this run's order, then the gone and failed
};

// The files of current against those of previous, by address. An address of previous that current
// lacks because its fetch failed this time (failedNow) is not gone: it is only not known now, and
// listed as failed.
RunChanges CompareRuns(const std::vector<StoredFile>& previous, const std::vector<StoredFile>& current,
    const std::function<bool(const std::string& url)>& failedNow);

// "12 changed, 3 new, 1 gone since 12-12 10:00", or "nothing changed since 12-12 10:00"; since is
// the previous run's start, a local day number.
std::string ChangesSummaryText(int changed, int added, int gone, double since);

// "12-13-2026 at 03:14": when a run began, as the pages about runs say it.
std::string RunMoment(double dayNumber);

// One run as the history tells it, for the details window and the command line:
// "12-13-2026 10:00  completed  3000 files  12 changed, 3 new since 12-12 10:00  <start page>", the
// start page's path while the cache holds it.
std::string HistoryLine(const RunRecord& run, const Folders& folders);

// "  changes: <path>  errors: <path>": the run's changes page and error report, those the cache
// holds; "" when it holds neither.
std::string RunPagesText(const RunRecord& run, const Folders& folders);

// Whether a stored file is a page, for the lists and the comparison of text.
bool IsStoredPage(const StoredFile& file);

// The changes page of a run of the link (title, url) that began at began, against the run that
// began at since: the changed and new pages by title, each with its copy and, while the cache holds
// it, the previous one, and for a changed page the text added and removed, block by block; then the
// other files, what is gone, and what could not be fetched this time, with its previous copy. Every text of the web is
// escaped. The pages' text is read from their copies as received (ReceivedCopyPath), or from the stored file.
std::string ChangesPageText(const RunChanges& changes, const std::string& title, const std::string& url, double began,
    double since, const Folders& folders);

} // namespace tarnwick
