#pragma once

// A run's error report: a page in the cache, beside the changes page, that lists every file the run
// could not store (its address, the page that referred to it, why) and counts what the walk passed
// over by why, as a crawler's error log does.

#include <string>
#include <vector>

namespace tarnwick {

struct FileFailure
{
    std::string Url;
    std::string Referrer; // the page that referred to it; "" for the link's own address
    std::string Reason;
};

struct PassedOver
{
    int ByType = 0; // of a type not among the valid extensions
    int ByHost = 0; // on another host, which the link may not fetch from
    int ByDepth = 0; // pages beyond the link's depth
};

// "3 files failed", "1 file failed".
std::string FailedFilesText(int failed);

// The report of a run of the link (title, url) that began at began. Every text of the web is
// escaped; each address is a link to the web.
std::string ErrorReportText(const std::string& title, const std::string& url, double began,
    const std::vector<FileFailure>& failures, const PassedOver& passed);

} // namespace tarnwick
