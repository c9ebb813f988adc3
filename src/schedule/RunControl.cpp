#include "schedule/RunControl.h"

#include "catalogue/ScheduleRule.h"
#include "pages/ActivityLog.h"
#include "pages/LinkRewriting.h"
#include "support/Files.h"
#include "url/Url.h"

#include <algorithm>

namespace tarnwick {

namespace {

// Marks a run in progress for its whole length, however it ends.
class RunGuard
{
public:
    explicit RunGuard(SessionState& session)
        : m_session(session)
    {
        m_session.RunInProgress = true;
    }
    ~RunGuard() { m_session.RunInProgress = false; }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    SessionState& m_session;
};

} // namespace

std::string RunResult::Text() const
{
    const std::string text = OutcomeText();
    return Trouble.empty() ? text : text + "; " + Trouble;
}

std::string RunResult::OutcomeText() const
{
    switch (Outcome) {
    case RunOutcome::Completed:
        return Note.empty() ? "completed" : "completed, " + Note;
    case RunOutcome::Failed:
        return "failed: " + StartPage.Reason();
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::LogonRefused:
        return "logon refused";
    case RunOutcome::NoSuchLink:
        return "no such link";
    case RunOutcome::Busy:
        return "another run is in progress";
    case RunOutcome::Stopped:
        return "stopped: " + StopReason;
    }
    return {};
}

RunControl::RunControl(RunContext context)
    : m_context(context)
    , m_crawler(
          context.Transfers, context.Settings, context.Disk != nullptr ? *context.Disk : m_systemDisk, context.Ahead)
{
    m_crawler.ShowProgressOn(context.Display);
}

void RunControl::RestoreScheduleTimer()
{
    m_context.Ui.SetScheduleTimer(m_context.Settings.IsTicked(Option::EnableSchedule));
}

void RunControl::Cancel()
{
    if (!IsRunning())
        return;
    if (m_run != nullptr)
        m_run->CancelRequested = true;
    m_walkCancelled = true;
    m_crawler.Cancel();
}

RunResult RunControl::RunLink(int i)
{
    ProgramState& state = m_context.State;
    if (!state.Links.IsValidIndex(i))
        return {RunOutcome::NoSuchLink, {}, {}};
    return RunStartedLink(i, m_context.Time.NowAsDayNumber());
}

RunResult RunControl::RunStartedLink(int i, double startTime)
{
    ProgramState& state = m_context.State;
    if (m_context.Ui.LinkDetailsShown())
        m_context.Ui.ToggleLinkDetails();

    if (!state.Session.LoggedOn) {
        if (m_context.Settings.IsTicked(Option::AutoLogon)
            && FileExists(m_context.Settings.Get(Option::AccessProgram))) {
            m_context.Dial.LogonToInternet();
        } else {
            if (!m_context.Ui.ConfirmLogon()) {
                RunResult refused{RunOutcome::LogonRefused, {}, {}};
                if (state.Links.IsValidIndex(i))
                    state.Links.At(i).LastAttempt = {startTime, refused.Text()};
                return refused;
            }
            state.Session.LoggedOn = true;
        }
    }
    // The logon waits handle events; the catalogue cannot change then, but stay safe.
    if (!state.Links.IsValidIndex(i))
        return {RunOutcome::NoSuchLink, {}, {}};

    const LinkRecord& link = state.Links.At(i);
    Run run(state.Folder, std::clamp(link.Depth, 0, MaxLinkDepth), link.OutsideHosts == 0);
    m_run = &run; // until the end of this function, which has no other way out
    // A map that cannot be deleted is read on: the index skips nothing that this run adds. A map
    // made anew has one writer, this run (the process holds the program folder), so its index
    // answers lookups without a look at the file.
    if (run.Aliases.Clear().Ok())
        run.Aliases.TrustOwnWrites();
    m_crawler.BeginRun(run);

    // A copy: the record's own fields are written while the crawl reads its address.
    const std::string url = link.URL;
    RunResult result{RunOutcome::Completed, {}, {}};
    if (HasWebScheme(url)) {
        result.StartPage = m_crawler.FetchURL(run, url, url);
    } else {
        // Kept in the catalogue (the user may mend it), but there is nothing to fetch.
        result.StartPage.URL = url;
        result.StartPage.Attempt = TransferResult::Failure(
            TransferOutcome::RequestRefused, std::string("the address cannot be fetched: ") + NoWebSchemeReason);
    }
    if (result.StartPage.InCache()) {
        // A start page that redirected is walked from where it really is.
        const std::string& pageURL = result.StartPage.FinalURL.empty() ? url : result.StartPage.FinalURL;
        // At depth 0 only a page of the HTTP/1.1 transport is walked: for its requisites.
        m_crawler.CrawlPage(run, pageURL, result.StartPage.LocalFile);
    } else {
        result.Outcome = RunOutcome::Failed;
    }
    m_crawler.EndRun();
    if (run.CancelRequested) {
        result.Outcome = RunOutcome::Cancelled;
    } else if (!run.StopReason.empty()) {
        result.Outcome = RunOutcome::Stopped;
        result.StopReason = run.StopReason;
    }

    LinkRecord& done = state.Links.At(i);
    result.Note = run.Note;
    if (result.Outcome == RunOutcome::Completed) {
        done.LocalFile = result.StartPage.LocalFile;
        done.LastDownload = m_context.Time.NowAsDayNumber();
        done.NextDownload = NextDownloadTime(done, m_context.Time);
    } else if (result.Outcome == RunOutcome::Failed) {
        done.LocalFile.clear(); // the start page is not in the cache
    }
    // A run that did not complete (cancelled, or stopped on a full disk) leaves most references of
    // what it stored on the web: the link keeps its last whole copy, its download time and its due
    // state, and the log page tells what happened.
    done.LastAttempt = {startTime, result.Text()};

    m_context.Display.StatusWindow("Download Status", "Creating Log", "", true);
    // A log page or a rewriting that fails leaves the older copy in place; the run still counts by
    // its start page, and says what went wrong after it.
    if (const FileResult log = CreateLogHTML(state, m_context.Display, m_context.Time); !log.Ok())
        result.Trouble = "the log page was not written: " + log.Reason;
    AliasEntry lastLookedUp;
    if (const RewriteSummary rewritten
        = UpdateLinks(state.Folder, run.Aliases, lastLookedUp, m_context.Display, run.Types);
        rewritten.Failed > 0) {
        result.Trouble += std::string(result.Trouble.empty() ? "" : "; ") + std::to_string(rewritten.Failed)
            + (rewritten.Failed == 1 ? " page was" : " pages were")
            + " not rewritten for offline reading: " + rewritten.FirstFailure.Reason;
    }
    if (!result.Trouble.empty() && state.Links.IsValidIndex(i))
        state.Links.At(i).LastAttempt.Outcome = result.Text();
    m_context.Display.UnloadStatusWindow();
    m_run = nullptr;
    result.FilesFetched = run.FilesFetched;
    return result;
}

std::vector<RunControl::LinkRun> RunControl::ScheduleTick()
{
    return RunDueLinks(); // nothing when the tick falls during another run: the tick is lost
}

std::vector<RunControl::LinkRun> RunControl::RunDueLinks()
{
    ProgramState& state = m_context.State;
    std::vector<LinkRun> runs;
    if (IsRunning())
        return runs;
    RunGuard guard(state.Session);
    m_walkCancelled = false;
    const int count = state.Links.Count();
    for (int i = 1; i <= count && i <= state.Links.Count() && !m_walkCancelled; ++i) {
        const double now = m_context.Time.NowAsDayNumber();
        const double next = state.Links.At(i).NextDownload;
        if (next <= 0 || next > now)
            continue;
        runs.push_back({i, RunLink(i)});
        if (runs.back().Result.StopsTheWalk())
            break;
    }
    if (state.Session.LoggedOn)
        m_context.Dial.LogoffInternet();
    return runs;
}

RunResult RunControl::RunOneLink(int i)
{
    ProgramState& state = m_context.State;
    if (IsRunning())
        return {RunOutcome::Busy, {}, {}};
    RunGuard guard(state.Session);
    m_walkCancelled = false;
    RunResult result = RunLink(i);
    if (state.Session.LoggedOn)
        m_context.Dial.LogoffInternet();
    return result;
}

std::vector<RunControl::LinkRun> RunControl::DownloadNow(const LinkListView& list)
{
    ProgramState& state = m_context.State;
    std::vector<LinkRun> runs;
    if (IsRunning())
        return runs;
    RunGuard guard(state.Session);
    m_walkCancelled = false;
    m_context.Ui.SetScheduleTimer(false);
    bool any = false;
    const int count = state.Links.Count();
    for (int i = 1; i <= count && !m_walkCancelled; ++i) {
        if (!list.IsSelected(i - 1))
            continue;
        // A refused logon stops only this link: the next selected one asks again.
        runs.push_back({i, RunLink(i)});
        const RunResult& result = runs.back().Result;
        if (result.Outcome == RunOutcome::Cancelled || result.Outcome == RunOutcome::Stopped)
            break;
        if (result.Outcome != RunOutcome::LogonRefused)
            any = true;
    }
    if (any && m_context.Settings.IsTicked(Option::AutoLaunchBrowser))
        LaunchBrowserClick();
    else if (state.Session.LoggedOn && m_context.Settings.IsTicked(Option::AutoLogon))
        m_context.Dial.LogoffInternet();
    RestoreScheduleTimer();
    return runs;
}
void RunControl::TodaysSchedule(LinkListView& list)
{
    ProgramState& state = m_context.State;
    if (IsRunning())
        return;
    m_context.Ui.SetScheduleTimer(false);
    for (int i = 1; i <= state.Links.Count(); ++i) {
        const double now = m_context.Time.NowAsDayNumber();
        const double next = state.Links.At(i).NextDownload;
        list.SetSelected(i - 1, next > 0 && next < now + 1);
    }
    RestoreScheduleTimer();
}

void RunControl::LaunchBrowserClick()
{
    m_context.Ui.SetScheduleTimer(false);
    LaunchBrowser(m_context.State, m_context.Settings, m_context.Launcher);
    RestoreScheduleTimer();
}

std::string WalkSummary(const std::vector<RunControl::LinkRun>& runs)
{
    if (runs.empty())
        return {};
    int downloaded = 0;
    int failed = 0;
    std::string ending;
    for (const RunControl::LinkRun& run : runs) {
        switch (run.Result.Outcome) {
        case RunOutcome::Completed:
            ++downloaded;
            break;
        case RunOutcome::Failed:
            ++failed;
            break;
        case RunOutcome::Cancelled:
        case RunOutcome::LogonRefused:
        case RunOutcome::Stopped:
            ending = ", " + run.Result.Text();
            break;
        case RunOutcome::NoSuchLink:
        case RunOutcome::Busy:
            break;
        }
    }
    std::string summary = std::to_string(downloaded) + (downloaded == 1 ? " link" : " links") + " downloaded";
    if (failed > 0)
        summary += ", " + std::to_string(failed) + " failed";
    return summary + ending;
}

namespace {

// A run that did not end well by no doing of the user's.
bool WentWrong(const RunResult& result)
{
    return result.Outcome == RunOutcome::Failed || result.Outcome == RunOutcome::Stopped
        || (result.Outcome == RunOutcome::Completed && !result.Trouble.empty());
}

} // namespace

bool WalkFailed(const std::vector<RunControl::LinkRun>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const RunControl::LinkRun& run) { return WentWrong(run.Result); });
}

std::string WalkFailures(const std::vector<RunControl::LinkRun>& runs, const Catalogue& links)
{
    std::string lines;
    for (const RunControl::LinkRun& run : runs) {
        if (!WentWrong(run.Result))
            continue;
        if (!lines.empty())
            lines += "\n";
        lines += (links.IsValidIndex(run.Index) ? links.At(run.Index).Title : std::to_string(run.Index)) + ": "
            + run.Result.Text();
    }
    return lines;
}

} // namespace tarnwick
