#include "pages/ActivityLog.h"

#include "cache/AliasMap.h"
#include "pages/Changes.h"
#include "pages/ErrorReport.h"
#include "support/DayNumber.h"
#include "support/Files.h"
#include "support/HtmlText.h"
#include "support/Text.h"
#include "url/Url.h"

#include <cstdio>
#include <unordered_map>

namespace tarnwick {

namespace {

// "12-13-2026 at 03:14:15", as the log page writes its own moment.
std::string MomentText(double dayNumber)
{
    const DateTimeParts moment = PartsOfDayNumber(dayNumber);
    char text[64];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d at %02d:%02d:%02d", moment.month, moment.day, moment.year,
        moment.hour, moment.minute, moment.second);
    return text;
}

// What the last run of a link did, when it did not complete or completed with trouble (files it
// lost: "completed; 1 file was lost: ..."): "" otherwise.
std::string AttemptLine(const LinkAttempt& attempt)
{
    if (attempt.When <= 0 || attempt.Outcome.empty()
        || (attempt.Outcome.starts_with("completed") && attempt.Outcome.find("; ") == std::string::npos))
        return {};
    std::string what = attempt.Outcome;
    if (what == "cancelled")
        what = "was cancelled";
    else if (what == "logon refused")
        what = "did not start: the logon was refused";
    return "The last attempt, on " + MomentText(attempt.When) + ", " + EscapeHtml(what, "\"") + "." + CrLf;
}

} // namespace

FileResult CreateLogHTML(const ProgramState& state, StatusDisplay& display, const Clock& clock)
{
    display.SetReceivingText("Creating Log File");
    const FileResult written = WriteLogPage(state.Folder, LogPageText(state, clock));
    display.SetReceivingText("");
    return written;
}

FileResult WriteLogPage(const Folders& folders, const std::string& page)
{
    // Written whole into a new file that then replaces the old one: a reader never sees half a log.
    return ReplaceFileAtomically(LogPagePath(folders), page);
}

std::string LogPageText(const ProgramState& state, const Clock& clock)
{
    const std::string& cache = state.Folder.Cache;

    std::string page = "<html><title>Doradoza Tarnwick Log</title>" + std::string(CrLf);
    // What changed at each link's last completed run, and what it could not store, as the history
    // knows it; by the link's identity.
    std::unordered_map<std::int64_t, RunRecord> latest;
    for (RunRecord& run : state.History.LatestCompletedRuns())
        latest.emplace(run.LinkId, std::move(run));
    for (const LinkRecord& link : state.Links.Records()) {
        const std::string url = EscapeHtml(link.URL, "\"");
        // The title may come from an imported page, or be an address: it is text, never markup.
        page += "<hr><h1>" + EscapeHtml(link.Title, "\"") + "</h1>" + CrLf;
        const std::string copy = cache + link.LocalFile;
        if (!HasWebScheme(link.URL)) {
            // Kept for the user to mend, never fetched; not a link either (a "javascript:" address
            // would run in the log page).
            page += "Cannot be downloaded from " + url + ": " + NoWebSchemeReason + "." + CrLf;
        } else if (!link.LocalFile.empty() && FileExists(copy)) {
            page += "Was last downloaded from <a href=\"" + url + "\">" + url + "</a>" + CrLf;
            page += " on " + std::string(TrimBlanks(FileDateText(copy))) + CrLf;
            page += " at " + std::string(TrimBlanks(FileTimeText(copy))) + CrLf;
            page += " and stored in <a href=\"" + EscapeHtml(link.LocalFile, "\"") + "\">" + EscapeHtml(copy, "\"")
                + "</a>." + CrLf;
        } else {
            page += "Was not yet been downloaded from <a href=\"" + url + "\">" + url + "</a>." + CrLf;
        }
        page += AttemptLine(link.LastAttempt);
        if (link.Rendered)
            page += "Its pages are rendered: their scripts run in a headless Chromium before they are stored."
                + std::string(CrLf);
        const auto run = latest.find(link.Id);
        if (run == latest.end() || link.LocalFile.empty() || run->second.StartFile != link.LocalFile)
            continue;
        const RunRecord& last = run->second;
        if (last.ComparedWith != 0) {
            const std::string summary = ChangesSummaryText(last.Changed, last.Added, last.Gone, last.Since);
            if (!last.ChangesFile.empty() && FileExists(cache + last.ChangesFile))
                page += "<a href=\"" + EscapeHtml(last.ChangesFile, "\"") + "\">" + summary + "</a>." + CrLf;
            else
                page += "<span>" + summary + "</span>." + CrLf;
        }
        if (last.FilesFailed > 0) {
            const std::string failed = FailedFilesText(last.FilesFailed);
            if (!last.ErrorsFile.empty() && FileExists(cache + last.ErrorsFile))
                page += "<a href=\"" + EscapeHtml(last.ErrorsFile, "\"") + "\">" + failed + "</a>." + CrLf;
            else
                page += "<span>" + failed + "</span>." + CrLf;
        }
    }
    page += "<hr>This log was created on " + MomentText(clock.NowAsDayNumber()) + "." + CrLf;
    return page;
}

void OpenStoredPage(const std::string& path, const Options& options, Programs& programs)
{
    if (!FileExists(path))
        return;
    const std::string viewer = options.Get(Option::WebViewer);
    if (TrimBlanks(viewer).empty())
        programs.Start(DesktopOpener, {path});
    else if (FileExists(viewer))
        programs.Start(viewer, {path});
}

void LaunchBrowser(const ProgramState& state, const Options& options, Programs& programs)
{
    const std::string viewer = options.Get(Option::WebViewer);
    const std::string log = LogPagePath(state.Folder);
    // Without a viewer of the user's choice, the desktop's own browser shows the log.
    if (TrimBlanks(viewer).empty()) {
        if (FileExists(log))
            programs.Start(DesktopOpener, {log});
        return;
    }
    if (!FileExists(viewer))
        return;
    // The log path is passed as one argument, so a folder with blanks in its name still works.
    if (FileExists(log))
        programs.Start(viewer, {log});
    else
        programs.Start(viewer, {});
}

} // namespace tarnwick
