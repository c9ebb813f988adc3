#pragma once

// Run control: when links are downloaded, and the run of one link from going on line to writing
// the log. At most one run is in progress at any time: the scheduled walk and the manual commands
// refuse to start while one is (a schedule tick that falls then is simply lost).

#include "catalogue/Catalogue.h"
#include "platform/Programs.h"
#include "retrieval/Crawl.h"
#include "retrieval/FileTransfer.h"
#include "retrieval/Run.h"
#include "settings/Options.h"
#include "state/ProgramState.h"
#include "support/Clock.h"
#include "support/StatusDisplay.h"

#include <vector>

namespace tarnwick {

// Going on line and off line through the user's dial-up program.
class DialUp
{
public:
    virtual ~DialUp() = default;
    virtual void LogonToInternet() = 0;
    virtual void LogoffInternet() = 0;
};

// What run control asks of the windows.
class RunUi
{
public:
    virtual ~RunUi() = default;
    // Whether the link details window is shown, and the toggle that hides it.
    virtual bool LinkDetailsShown() const = 0;
    virtual void ToggleLinkDetails() = 0;
    // The "Doradoza Logon" message: true for OK, false for Cancel.
    virtual bool ConfirmLogon() = 0;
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
};

enum class RunOutcome
{
    Completed, // the start page is in the cache (and the crawl walked it)
    Failed, // the start page could not be fetched; see StartPage
    Cancelled, // the Cancel button: the links after it do not run either
    LogonRefused, // the "Doradoza Logon" message was cancelled: nothing more runs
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

    // Whether the links after this one must not run.
    bool StopsTheWalk() const
    {
        return Outcome == RunOutcome::Cancelled || Outcome == RunOutcome::LogonRefused
            || Outcome == RunOutcome::Stopped;
    }
    // "completed" (", <note>" when there is one), "failed: <why>", "cancelled", "logon refused",
    // "stopped: <why>"; then "; <trouble>" when there is some.
    std::string Text() const;
    // Whether the link's files are stored and everything after them went well.
    bool AllWell() const { return Outcome == RunOutcome::Completed && Trouble.empty(); }

private:
    std::string OutcomeText() const;
};

class RunControl
{
public:
    explicit RunControl(RunContext context);

    // Runs link i (1..N), as part of a walk over the links, and records its outcome in the link's
    // LastAttempt. The caller holds the run guard.
    RunResult RunLink(int i);

    // The Cancel button: stops the transfer in progress and the rest of the run and walk.
    void Cancel();

    struct LinkRun
    {
        int Index = 0; // 1..N
        RunResult Result;
    };

    // The tick of the schedule timer: runs every due link, then logs off when on line; what each
    // run gave, as RunDueLinks.
    std::vector<LinkRun> ScheduleTick();
    // The walk of the schedule tick, with what each run gave, in catalogue order: every due link,
    // until one stops the walk. Nothing when another run is in progress.
    std::vector<LinkRun> RunDueLinks();
    // Link i alone, as a walk of its own (then off line when on line); Busy when another run is in
    // progress, NoSuchLink for an index outside the catalogue.
    RunResult RunOneLink(int i);
    // "Download Selected Links Now!": runs the selected links, then starts the web viewer or logs
    // off; what each run gave.
    std::vector<LinkRun> DownloadNow(const LinkListView& list);
    // "Select Links To Be Downloaded Today": selects the links due within the next day.
    void TodaysSchedule(LinkListView& list);
    // The launch of the web viewer on the log page (the button, and after a manual run).
    void LaunchBrowserClick();

    bool IsRunning() const { return m_context.State.Session.RunInProgress; }

private:
    void RestoreScheduleTimer();
    RunResult RunStartedLink(int i, double startTime);

    RunContext m_context;
    SystemDiskSpace m_systemDisk;
    Crawler m_crawler;
    Run* m_run = nullptr; // the link running now, if any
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

} // namespace tarnwick
