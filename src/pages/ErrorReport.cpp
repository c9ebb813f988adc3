/*
 * Builds a run's error report as a self-contained HTML page. It opens with a summary line, then a
 * table of the files that failed, giving each address, what referred to it and why. It ends with
 * counts of the addresses passed over by type, host or depth. All text that comes from the web is
 * escaped, and each address becomes a link.
 */
#include "pages/ErrorReport.h"

#include "pages/Changes.h"
#include "support/HtmlText.h"

namespace tarnwick {

namespace {

std::string Escaped(std::string_view text)
{
    return EscapeHtml(text, "\"");
}

std::string WebLink(const std::string& url)
{
    return "<a href=\"" + Escaped(url) + "\">" + Escaped(url) + "</a>";
}

std::string Count(int n, const char* one, const char* many)
{
    // The singular is used only for exactly one, e.g. 1 file failed, but 0 files failed.
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string FailedFilesText(int failed)
{
    return Count(failed, "file failed", "files failed");
}

std::string ErrorReportText(const std::string& title, const std::string& url, double began,
    const std::vector<FileFailure>& failures, const PassedOver& passed)
{
    std::string page = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Errors of " + Escaped(title)
        + "</title>\r\n<style>body{font-family:sans-serif;max-width:70em}table{border-collapse:collapse}"
          "td,th{text-align:left;vertical-align:top;padding:.2em .6em;border-bottom:1px solid #ddd}"
          "td{overflow-wrap:anywhere}</style></head><body>\r\n";
    page += "<h1>Errors of " + Escaped(title) + "</h1>\r\n";
    // With no failures the summary reads "no file failed" and the table is left out.
    page += "<p>The run of " + RunMoment(began) + ", for " + WebLink(url) + ": "
        + (failures.empty() ? std::string("no file failed") : FailedFilesText(static_cast<int>(failures.size())))
        + ".</p>\r\n";
    if (!failures.empty()) {
        page += "<h2>Files that failed</h2>\r\n<table>\r\n<tr><th>Address</th><th>Referred to "
                "by</th><th>Why</th></tr>\r\n";
        for (const FileFailure& failure : failures) {
            // An empty referrer marks the link's own address.
            page += "<tr><td>" + WebLink(failure.Url) + "</td><td>"
                + (failure.Referrer.empty() ? std::string("the link itself") : WebLink(failure.Referrer)) + "</td><td>"
                + Escaped(failure.Reason) + "</td></tr>\r\n";
        }
        page += "</table>\r\n";
    }
    std::string items;
    for (const auto& [count, what] :
        {std::pair{passed.ByType, std::string(" of a type not among the valid extensions")},
            std::pair{passed.ByHost, std::string(" on other hosts, which the link may not fetch from")},
            std::pair{passed.ByDepth, std::string(" beyond the link's depth")}}) {
        // Only nonzero counts are listed, e.g. ByHost 1 gives "1 address on other hosts…". When
        // all three are zero, the Passed over section is omitted.
        if (count > 0)
            items += "<li>" + std::to_string(count) + (count == 1 ? " address" : " addresses") + what + "</li>\r\n";
    }
    if (!items.empty())
        page += "<h2>Passed over</h2>\r\n<ul>\r\n" + items + "</ul>\r\n";
    page += "</body></html>\r\n";
    return page;
}

} // namespace tarnwick
