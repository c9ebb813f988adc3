#pragma once

// Run control: when links are downloaded, and the run of one link from going on line to writing
// the log. At most one run is in progress at any time: the scheduled walk and the manual commands
// refuse to start while one is (a schedule tick that falls then is simply lost).

#include "catalogue/Catalogue.h"
#include "platform/Notifications.h"
#include "platform/Programs.h"
#include "retrieval/Crawl.h"
#include "retrieval/FileTransfer.h"
#include "retrieval/Run.h"
#include "schedule/SearchIndexer.h"
#include "settings/Options.h"
#include "state/ProgramState.h"
#include "support/Clock.h"
#include "support/StatusDisplay.h"

#include <QThreadPool>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// Going on line and off line through the user's dial-up program. Each returns at once; done is
// called once the program was started or brought to the front, its script typed and its waits
// over, from the event loop.
class DialUp
{
public:
    virtual ~DialUp() = default;
    virtual void LogonToInternet(std::function<void()> done) = 0;
    virtual void LogoffInternet(std::function<void()> done) = 0;
};

enum class LogonAnswer
{
    SignedOn, // OK: the user has signed on
    Refused, // Cancel
    Unanswered, // nobody answered in time (a scheduled run while the user is away)
};

// What run control asks of the windows.
class RunUi
{
public:
    virtual ~RunUi() = default;
    // Whether the link details window is shown, and the toggle that hides it.
    virtual bool LinkDetailsShown() const = 0;
    virtual void ToggleLinkDetails() = 0;
    // The "Doradoza Logon" message: OK, Cancel, or no answer within its time.
    virtual LogonAnswer ConfirmLogon() = 0;
    // Switches the schedule timer on or off.
    virtual void SetScheduleTimer(bool on) = 0;
};

// Everything a run works with, owned elsewhere.
struct RunContext
{
    ProgramState& State;
    Options& Settings;
    RunUi& Ui;
    StatusDisplay& Display;
    FileTransfer& Transfers;
    DialUp& Dial;
    Programs& Launcher;
    const Clock& Time;
    const DiskSpace* Disk = nullptr; // nullptr: the real disks
    FetchAhead* Ahead = nullptr; // nullptr, or one connection: every file in turn through Transfers
    SearchIndexer* Indexer = nullptr; // nullptr: the pages of a run are not indexed for the search
    // How the browser of a link whose pages are rendered waits for them, and the most it stores.
    PageRenderer::Limits Rendering{};
};

enum class RunOutcome
{
    Completed, // the start page is in the cache (and the crawl walked it)
    Failed, // the start page could not be fetched; see StartPage
    Cancelled, // the Cancel button: the links after it do not run either
    LogonRefused, // the "Doradoza Logon" message was cancelled: nothing more runs
    NotSignedOn, // the "Doradoza Logon" message went unanswered: nothing more runs
    NoSuchLink,
    Busy, // another run is in progress
    Stopped, // the run stopped by itself (the disk is nearly full); see StopReason
};

struct RunResult
{
    RunOutcome Outcome = RunOutcome::NoSuchLink;
    FetchResult StartPage;
    std::string StopReason; // why a Stopped run stopped
    std::string Note{}; // what the user should know of a completed run ("fetched with HTTP/1.1: ...")
    // What failed after the files were stored (the log page, the rewriting): the files are there,
    // but the run did not end well.
    std::string Trouble{};
    int FilesFetched = 0; // the files the run stored
    // The files of a run that could not be fetched (a 404, a reset, a body too large), besides any
    // that were lost to the disk, which Trouble tells; each is in the run's error report.
    int FilesFailed = 0;

    // Whether the links after this one must not run.
    bool StopsTheWalk() const
    {
        return Outcome == RunOutcome::Cancelled || Outcome == RunOutcome::LogonRefused
            || Outcome == RunOutcome::NotSignedOn || Outcome == RunOutcome::Stopped;
    }
    // "completed" (", 3 files failed" when some did; ", <note>" when there is one), "failed: <why>",
    // "cancelled", "logon refused", "not signed on",
    // "stopped: <why>"; then "; <trouble>" when there is some.
    std::string Text() const;
    // Whether the link's files are stored, all of them, and everything after them went well.
    bool AllWell() const { return Outcome == RunOutcome::Completed && Trouble.empty() && FilesFailed == 0; }

private:
    std::string OutcomeText() const;
};

// Runs are jobs of the event loop: each command returns at once, and its done callback hears what
// the run gave, from the event loop, once it is over. Meanwhile the window stays responsive, and
// IsRunning says a run is in progress.
class RunControl
{
public:
    struct LinkRun
    {
        int Index = 0; // 1..N
        RunResult Result;
    };
    using LinkDone = std::function<void(RunResult)>;
    using WalkDone = std::function<void(std::vector<LinkRun>)>;

    explicit RunControl(RunContext context);
    ~RunControl();
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // Runs link i (1..N), as part of a walk over the links, and records its outcome in the link's
    // LastAttempt. The caller holds the run guard (SessionState::RunInProgress).
    void RunLink(int i, LinkDone done);

    // The Cancel button: stops the transfer in progress and the rest of the run and walk.
    void Cancel();

    // The tick of the schedule timer: runs every due link, then logs off when on line; what each
    // run gave, as RunDueLinks.
    void ScheduleTick(WalkDone done);
    // The walk of the schedule tick, with what each run gave, in catalogue order: every due link,
    // until one stops the walk. Nothing when another run is in progress.
    void RunDueLinks(WalkDone done);
    // Link i alone, as a walk of its own (then off line when on line); Busy when another run is in
    // progress, NoSuchLink for an index outside the catalogue.
    void RunOneLink(int i, LinkDone done);
    // "Download Selected Links Now!": runs the selected links, then starts the web viewer or logs
    // off; what each run gave. The list is asked which links are selected as the walk reaches them.
    void DownloadNow(const LinkListView& list, WalkDone done);
    // "Select Links To Be Downloaded Today": selects the links due within the next day.
    void TodaysSchedule(LinkListView& list);
    // The launch of the web viewer on the log page (the button, and after a manual run).
    void LaunchBrowserClick();

    bool IsRunning() const { return m_context.State.Session.RunInProgress; }

private:
    struct Walk;
    struct LinkInProgress;

    void RestoreScheduleTimer();
    void Later(std::function<void()> call);
    void StartWalk(std::unique_ptr<Walk> walk);
    void NextOfWalk();
    void EndWalk();
    void CrawlLink(int i, double startTime, LinkDone done);
    void Crawled(const FetchResult& startPage);
    void LogWritten(const FileResult& log);
    void RewriteStep();
    void LinkEnded();
    // The rewriting stored files taken from an earlier run anew, under new names: what the run
    // reports and records follows them.
    void FollowRenames(LinkInProgress& link);
    // A completed run is compared with the link's previous completed run, and its changes page
    // written; then the run is recorded in the history, the log page written again when it says
    // more now, and the link's run is over.
    void CompareWithPreviousRun();
    // The run's error report, for a completed run that could not store some of its files or passed
    // some over: written beside its files, and named in its record.
    void WriteErrorReport(LinkInProgress& link);
    void Recorded();
    void LinkFinished();

    RunContext m_context;
    SystemDiskSpace m_systemDisk;
    Crawler m_crawler;
    std::unique_ptr<QObject> m_events; // of the calls posted to the event loop: they die with run control
    std::unique_ptr<QThreadPool> m_writer; // writes the log page, away from the event loop
    std::unique_ptr<Walk> m_walk;
    std::unique_ptr<LinkInProgress> m_link; // the link running now, if any
    bool m_walkCancelled = false; // a cancel between two links of a walk
};

// How a walk over the links went, in a line: "3 links downloaded, 1 failed", with ", cancelled",
// ", stopped: <why>" or ", logon refused" when the walk ended so; "" when no link ran.
std::string WalkSummary(const std::vector<RunControl::LinkRun>& runs);

// Whether a run of the walk failed, stopped by itself or could not write its log page or rewrite
// its pages (not one the user cancelled): worth telling a user who did not watch it.
bool WalkFailed(const std::vector<RunControl::LinkRun>& runs);

// One line a run that failed or stopped: "<title>: failed: <why>".
std::string WalkFailures(const std::vector<RunControl::LinkRun>& runs, const Catalogue& links);

// The lines of WalkFailures for the links whose trouble the user was not told of yet, and marks
// them told (LinkAttempt::FailureTold): a link that keeps failing is told of once, and again only
// after a run of it went well. "" when there is nothing new to tell.
std::string UntoldFailures(const std::vector<RunControl::LinkRun>& runs, Catalogue& links);

// Tells the desktop of a walk's untold failures, when the user asked to be told: the line of the
// walk (WalkSummary), then one line a link (UntoldFailures).
void TellFailures(
    const std::vector<RunControl::LinkRun>& runs, Catalogue& links, const Options& options, Notifier& notifier);

} // namespace tarnwick
