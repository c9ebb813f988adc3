#include "schedule/RunControl.h"

#include "cache/CacheNaming.h"
#include "catalogue/ScheduleRule.h"
#include "pages/ActivityLog.h"
#include "pages/Changes.h"
#include "pages/ErrorReport.h"
#include "pages/LinkRewriting.h"
#include "support/Files.h"
#include "url/Url.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_set>

namespace tarnwick {

namespace {

// "3 pages rendered by Chromium"; when some were not, "2 of 3 pages rendered by Chromium (<address>:
// <why the first was not>)".
std::string RenderedNote(const Run::RenderedPages& pages)
{
    std::string note = pages.Stored == pages.Asked
        ? std::to_string(pages.Asked)
        : std::to_string(pages.Stored) + " of " + std::to_string(pages.Asked);
    note += pages.Asked == 1 ? " page rendered by Chromium" : " pages rendered by Chromium";
    if (!pages.FirstFailure.empty())
        note += " (" + pages.FirstFailure + ")";
    return note;
}

// "2 files were lost: <address> (<why>), <address> (<why>)", naming the first few.
std::string LostFilesText(const std::vector<std::pair<std::string, std::string>>& lost)
{
    constexpr std::size_t Named = 3;
    std::string text = lost.size() == 1 ? "1 file was lost: " : std::to_string(lost.size()) + " files were lost: ";
    for (std::size_t i = 0; i < std::min(lost.size(), Named); ++i)
        text += (i == 0 ? "" : ", ") + lost[i].first + " (" + lost[i].second + ")";
    if (lost.size() > Named)
        text += " and " + std::to_string(lost.size() - Named) + " more";
    return text;
}

// The logon was refused or went unanswered: the link was not run.
bool IsNoLogon(RunOutcome outcome)
{
    return outcome == RunOutcome::LogonRefused || outcome == RunOutcome::NotSignedOn;
}

// Records how the link's run ended, and counts its failures in a row: a cancel by the user
// neither counts nor clears them.
void RecordAttempt(LinkRecord& link, double when, const RunResult& result)
{
    LinkAttempt& attempt = link.LastAttempt;
    attempt.When = when;
    attempt.Outcome = result.Text();
    switch (result.Outcome) {
    case RunOutcome::Completed:
        attempt.FailuresInARow = 0;
        attempt.FailureTold = false;
        break;
    case RunOutcome::Failed:
    case RunOutcome::Stopped:
    case RunOutcome::LogonRefused:
    case RunOutcome::NotSignedOn:
        attempt.FailuresInARow = std::min(attempt.FailuresInARow, 1'000'000 - 1) + 1;
        break;
    case RunOutcome::Cancelled:
    case RunOutcome::NoSuchLink:
    case RunOutcome::Busy:
        break;
    }
}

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
        return std::string("completed") + (FilesFailed == 0 ? "" : ", " + FailedFilesText(FilesFailed))
            + (Note.empty() ? "" : ", " + Note);
    case RunOutcome::Failed:
        return "failed: " + StartPage.Reason();
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::LogonRefused:
        return "logon refused";
    case RunOutcome::NotSignedOn:
        return "not signed on";
    case RunOutcome::NoSuchLink:
        return "no such link";
    case RunOutcome::Busy:
        return "another run is in progress";
    case RunOutcome::Stopped:
        return "stopped: " + StopReason;
    }
    return {};
}

// A walk over the links: which link runs next, and what follows the last.
struct RunControl::Walk
{
    // Whether link i runs, asked as the walk reaches it.
    std::function<bool(int)> Wanted;
    // Whether the links after this result must not run.
    std::function<bool(const RunResult&)> Stops;
    // What follows the last link (logging off, the web viewer); calls its argument at its end.
    std::function<void(const std::vector<LinkRun>&, std::function<void()>)> Finish;
    WalkDone Done;
    int Next = 1;
    int Count = 0; // the catalogue's length when the walk began
    std::vector<LinkRun> Results;
};

// What lives while one link runs: its run, its crawl and then its rewriting.
struct RunControl::LinkInProgress
{
    int Index = 0;
    std::int64_t Id = 0; // the link's identity: its runs are found by it
    double StartTime = 0;
    std::string Url; // the link's, as the run began
    std::string Title;
    LinkDone Done;
    RunResult Result{RunOutcome::Completed, {}, {}};
    std::unique_ptr<Run> Crawl;
    std::unique_ptr<CrawlJob> Job;
    std::unique_ptr<LinkUpdate> Update;
    bool StartRenamed = false; // the rewriting stored the start page anew, under a new name
    bool LogSaysMore = false; // the run was compared with an earlier one: the log page tells how
    RunRecord Record; // what the history keeps of the run
};

RunControl::RunControl(RunContext context)
    : m_context(context)
    , m_crawler(
          context.Transfers, context.Settings, context.Disk != nullptr ? *context.Disk : m_systemDisk, context.Ahead)
    , m_events(std::make_unique<QObject>())
    , m_writer(std::make_unique<QThreadPool>())
{
    m_writer->setMaxThreadCount(1);
    m_crawler.ShowProgressOn(context.Display);
}

RunControl::~RunControl()
{
    m_writer->waitForDone(); // what it posts goes with the events' object
    m_events.reset(); // nothing posted runs any more
    if (m_link) {
        m_link->Job.reset(); // stops its transfers
        m_link.reset();
        m_context.State.Session.RunInProgress = false;
    }
}

void RunControl::Later(std::function<void()> call)
{
    QTimer::singleShot(0, m_events.get(), std::move(call));
}

void RunControl::RestoreScheduleTimer()
{
    m_context.Ui.SetScheduleTimer(m_context.Settings.IsTicked(Option::EnableSchedule));
}

void RunControl::Cancel()
{
    if (!IsRunning())
        return;
    m_walkCancelled = true;
    if (!m_link || !m_link->Crawl)
        return; // between two links, or going on line: the walk stops before the next
    if (m_link->Job && !m_link->Job->Finished())
        m_link->Job->Cancel();
    else
        m_link->Crawl->CancelRequested = true; // the rewriting goes on; the walk stops after it
}

void RunControl::RunLink(int i, LinkDone done)
{
    ProgramState& state = m_context.State;
    if (!state.Links.IsValidIndex(i)) {
        Later([done = std::move(done)] { done({RunOutcome::NoSuchLink, {}, {}}); });
        return;
    }
    const double startTime = m_context.Time.NowAsDayNumber();
    if (m_context.Ui.LinkDetailsShown())
        m_context.Ui.ToggleLinkDetails();

    if (state.Session.LoggedOn) {
        CrawlLink(i, startTime, std::move(done));
        return;
    }
    if (m_context.Settings.IsTicked(Option::AutoLogon) && FileExists(m_context.Settings.Get(Option::AccessProgram))) {
        m_context.Dial.LogonToInternet(
            [this, i, startTime, done = std::move(done)]() mutable { CrawlLink(i, startTime, std::move(done)); });
        return;
    }
    if (const LogonAnswer answer = m_context.Ui.ConfirmLogon(); answer != LogonAnswer::SignedOn) {
        const RunResult refused{
            answer == LogonAnswer::Refused ? RunOutcome::LogonRefused : RunOutcome::NotSignedOn, {}, {}};
        if (state.Links.IsValidIndex(i))
            RecordAttempt(state.Links.At(i), startTime, refused);
        Later([done = std::move(done), refused] { done(refused); });
        return;
    }
    state.Session.LoggedOn = true;
    CrawlLink(i, startTime, std::move(done));
}

void RunControl::CrawlLink(int i, double startTime, LinkDone done)
{
    ProgramState& state = m_context.State;
    // The catalogue may have changed while the logon waited.
    if (!state.Links.IsValidIndex(i)) {
        Later([done = std::move(done)] { done({RunOutcome::NoSuchLink, {}, {}}); });
        return;
    }
    // A cancel while the logon waited (the window was closed) stops the walk before its link.
    if (m_walkCancelled) {
        const RunResult cancelled{RunOutcome::Cancelled, {}, {}};
        RecordAttempt(state.Links.At(i), startTime, cancelled);
        Later([done = std::move(done), cancelled] { done(cancelled); });
        return;
    }
    const LinkRecord& link = state.Links.At(i);
    m_link = std::make_unique<LinkInProgress>();
    m_link->Index = i;
    m_link->Id = link.Id;
    m_link->StartTime = startTime;
    m_link->Url = link.URL;
    m_link->Title = link.Title;
    m_link->Done = std::move(done);
    m_link->Crawl
        = std::make_unique<Run>(state.Folder, std::clamp(link.Depth, 0, MaxLinkDepth), link.OutsideHosts == 0);
    Run& run = *m_link->Crawl;
    if (link.Rendered) {
        run.Renderer = std::make_unique<PageRenderer>(m_context.Rendering); // its browser starts with its first page
        run.Renderer->Watch(ShownOn(m_context.Display));
    }
    run.KeepsHistory = state.History.IsOpen();
    run.History = run.KeepsHistory ? &state.History : nullptr;
    for (StoredFile& earlier : state.History.NewestFilesOf(link.Id)) {
        std::string url = earlier.Url; // before the copy takes it
        run.Earlier.emplace(std::move(url), Run::EarlierCopy{std::move(earlier)});
    }
    // A map that cannot be deleted is read on: the index skips nothing that this run adds. A map
    // made anew has one writer, this run (the process holds the program folder), so its index
    // answers lookups without a look at the file.
    if (run.Aliases.Clear().Ok())
        run.Aliases.TrustOwnWrites();
    m_link->Job = std::make_unique<CrawlJob>(m_crawler, run);
    // A copy: the record's own fields are written while the crawl reads its address.
    m_link->Job->Start(std::string(link.URL), [this](FetchResult startPage) { Crawled(startPage); });
}

void RunControl::Crawled(const FetchResult& startPage)
{
    ProgramState& state = m_context.State;
    LinkInProgress& link = *m_link;
    Run& run = *link.Crawl;
    RunResult& result = link.Result;
    result.StartPage = startPage;
    if (!result.StartPage.InCache())
        result.Outcome = RunOutcome::Failed;
    if (run.CancelRequested) {
        result.Outcome = RunOutcome::Cancelled;
    } else if (!run.StopReason.empty()) {
        result.Outcome = RunOutcome::Stopped;
        result.StopReason = run.StopReason;
    }
    result.Note = run.Note;
    if (run.Renderer && run.Rendered.Asked > 0) {
        const std::string rendered = RenderedNote(run.Rendered);
        result.Note = result.Note.empty() ? rendered : result.Note + ", " + rendered;
    }
    result.FilesFetched = run.FilesFetched;
    if (!run.LostFiles.empty())
        result.Trouble = LostFilesText(run.LostFiles);
    // A file lost to the disk is told as lost, not counted again as failed.
    std::unordered_set<std::string> lost;
    for (const auto& [url, why] : run.LostFiles)
        lost.insert(url);
    for (const FileFailure& failure : run.Failures)
        result.FilesFailed += failure.Referrer.empty() || lost.contains(failure.Url) ? 0 : 1;
    if (state.Links.IsValidIndex(link.Index)) {
        LinkRecord& done = state.Links.At(link.Index);
        if (result.Outcome == RunOutcome::Completed) {
            done.LocalFile = result.StartPage.LocalFile;
            done.LastDownload = m_context.Time.NowAsDayNumber();
            done.NextDownload = NextDownloadTime(done, m_context.Time);
        } else if (result.Outcome == RunOutcome::Failed) {
            done.LocalFile.clear(); // the start page is not in the cache
        }
        // A run that did not complete (cancelled, or stopped on a full disk) leaves most references
        // of what it stored on the web: the link keeps its last whole copy, its download time and its
        // due state, and the log page tells what happened.
        RecordAttempt(done, link.StartTime, result);
    }

    m_context.Display.StatusWindow("Download Status", "Creating Log", "", true);
    m_context.Display.SetReceivingText("Creating Log File");
    // The page is made here, from the links as they are; its writing waits for the disk (a flush
    // can take a while), so it runs on a thread of its own and the window stays responsive.
    auto written = std::make_shared<FileResult>();
    m_writer->start([written, folders = state.Folder, page = LogPageText(state, m_context.Time), this] {
        *written = WriteLogPage(folders, page);
        QMetaObject::invokeMethod(
            m_events.get(), [this, written] { LogWritten(*written); }, Qt::QueuedConnection);
    });
}

void RunControl::LogWritten(const FileResult& log)
{
    if (!m_link)
        return;
    m_context.Display.SetReceivingText("");
    ProgramState& state = m_context.State;
    Run& run = *m_link->Crawl;
    // A log page or a rewriting that fails leaves the older copy in place; the run still counts by
    // its start page, and says what went wrong after it.
    if (!log.Ok())
        m_link->Result.Trouble = "the log page was not written: " + log.Reason;
    m_link->Update = std::make_unique<LinkUpdate>(
        state.Folder, run.Aliases, m_context.Display, run.Types, &run.Parsed, &run.Received);
    Later([this] { RewriteStep(); });
}

void RunControl::RewriteStep()
{
    if (!m_link)
        return;
    m_link->Job.reset(); // its report is over
    // A few pages a turn of the event loop: the window stays responsive through thousands.
    constexpr auto Slice = std::chrono::milliseconds(4);
    const auto sliceEnd = std::chrono::steady_clock::now() + Slice;
    while (m_link->Update->Step()) {
        if (std::chrono::steady_clock::now() >= sliceEnd) {
            Later([this] { RewriteStep(); });
            return;
        }
    }
    LinkEnded();
}

void RunControl::LinkEnded()
{
    LinkInProgress& link = *m_link;
    RunResult& result = link.Result;
    if (!link.Update->Renamed().empty())
        FollowRenames(link);
    if (const RewriteSummary& rewritten = link.Update->Summary(); rewritten.Failed > 0) {
        result.Trouble += std::string(result.Trouble.empty() ? "" : "; ") + std::to_string(rewritten.Failed)
            + (rewritten.Failed == 1 ? " page was" : " pages were")
            + " not rewritten for offline reading: " + rewritten.FirstFailure.Reason;
    }
    CompareWithPreviousRun();
}

void RunControl::WriteErrorReport(LinkInProgress& link)
{
    const Run& run = *link.Crawl;
    std::unordered_set<std::string> stored;
    for (const StoredFile& file : run.Stored)
        stored.insert(file.Url);
    // An address passed over in one place may have been reached in another.
    const auto left = [&stored](const std::unordered_set<std::string>& passed) {
        return static_cast<int>(std::count_if(
            passed.begin(), passed.end(), [&stored](const std::string& url) { return !stored.contains(url); }));
    };
    const PassedOver passed{left(run.SkippedByType), left(run.SkippedByHost), left(run.SkippedByDepth)};
    if (run.Failures.empty() && passed.ByType + passed.ByHost + passed.ByDepth == 0)
        return;
    const std::string& cache = m_context.State.Folder.Cache;
    RunRecord& record = link.Record;
    record.ErrorsFile = NewCacheName(".htm", cache);
    // A report that cannot be written is no report: the run and its files are whole all the same.
    if (!WriteWholeFile(
            cache + record.ErrorsFile, ErrorReportText(record.Title, record.Link, record.Started, run.Failures, passed))
             .Ok())
        record.ErrorsFile.clear();
    // The log page was written before the run was recorded: again, to lead to the report.
    if (record.FilesFailed > 0)
        link.LogSaysMore = true;
}

void RunControl::CompareWithPreviousRun()
{
    LinkInProgress& link = *m_link;
    ProgramState& state = m_context.State;
    link.Record = {.Link = link.Url,
        .Title = link.Title,
        .Started = link.StartTime,
        .Ended = m_context.Time.NowAsDayNumber(),
        .Outcome = link.Result.Text(),
        .Completed = link.Result.Outcome == RunOutcome::Completed,
        .StartFile = link.Result.StartPage.InCache() ? link.Result.StartPage.LocalFile : "",
        .Files = static_cast<int>(link.Crawl->Stored.size()),
        .LinkId = link.Id,
        .FilesFailed = link.Result.FilesFailed};
    for (const StoredFile& file : link.Crawl->Stored)
        link.Record.Bytes += file.Size;
    if (!state.History.IsOpen() || !link.Record.Completed) {
        Recorded();
        return;
    }
    WriteErrorReport(link);
    // A completed run is compared with the link's previous completed run.
    std::optional<RunRecord> previous;
    for (RunRecord& run : state.History.RunsOf(link.Id, 100)) {
        if (run.Completed) {
            previous = std::move(run);
            break;
        }
    }
    if (!previous) {
        Recorded();
        return;
    }
    const Run& run = *link.Crawl;
    auto changes = std::make_shared<RunChanges>(CompareRuns(state.History.FilesOf(previous->Id), run.Stored,
        [&run](const std::string& url) { return run.FailedURLs.contains(url); }));
    RunRecord& record = link.Record;
    record.ComparedWith = previous->Id;
    record.Since = previous->Started;
    record.Added = changes->New;
    record.Changed = changes->Changed;
    record.Unchanged = changes->Unchanged;
    record.Gone = changes->Gone;
    if (changes->Files.empty()) { // the log page says so; there is nothing to show on a page
        link.LogSaysMore = true;
        Recorded();
        return;
    }
    record.ChangesFile = NewCacheName(".htm", state.Folder.Cache);
    // The page reads the text of every changed page and compares it: on the writer's thread, which
    // touches nothing but the files.
    auto written = std::make_shared<FileResult>();
    m_writer->start([written, changes, folders = state.Folder, record, this] {
        *written = WriteWholeFile(folders.Cache + record.ChangesFile,
            ChangesPageText(*changes, record.Title, record.Link, record.Started, record.Since, folders));
        QMetaObject::invokeMethod(
            m_events.get(),
            [this, written] {
                if (!written->Ok())
                    m_link->Record.ChangesFile.clear(); // the counts are kept; there is no page to show them
                m_link->LogSaysMore = true;
                Recorded();
            },
            Qt::QueuedConnection);
    });
}

void RunControl::Recorded()
{
    LinkInProgress& link = *m_link;
    RunResult& result = link.Result;
    ProgramState& state = m_context.State;
    if (state.History.IsOpen()) {
        if (const StoreResult recorded = state.History.Record(link.Record, link.Crawl->Stored); !recorded.Ok()) {
            result.Trouble += std::string(result.Trouble.empty() ? "" : "; ")
                + "the run is not in the history: " + recorded.Reason;
            link.LogSaysMore = false;
        } else if (m_context.Indexer != nullptr) {
            m_context.Indexer->CatchUp(link.Record.Id); // its pages, in the background
        }
    }
    // The log page was written before the rewriting: it is written again when it now says more (the
    // changes) or leads elsewhere (a start page stored anew under a new name).
    if (!link.LogSaysMore && !link.StartRenamed) {
        LinkFinished();
        return;
    }
    auto written = std::make_shared<FileResult>();
    m_writer->start([written, folders = state.Folder, page = LogPageText(state, m_context.Time), this] {
        *written = WriteLogPage(folders, page);
        QMetaObject::invokeMethod(
            m_events.get(),
            [this, written] {
                if (!written->Ok())
                    m_link->Result.Trouble = "the log page was not written: " + written->Reason;
                LinkFinished();
            },
            Qt::QueuedConnection);
    });
}

void RunControl::LinkFinished()
{
    std::unique_ptr<LinkInProgress> link = std::move(m_link);
    RunResult& result = link->Result;
    ProgramState& state = m_context.State;
    if (!result.Trouble.empty() && state.Links.IsValidIndex(link->Index))
        state.Links.At(link->Index).LastAttempt.Outcome = result.Text();
    m_context.Display.UnloadStatusWindow();
    LinkDone done = std::move(link->Done);
    RunResult ended = std::move(result);
    link.reset();
    done(std::move(ended));
}

void RunControl::FollowRenames(LinkInProgress& link)
{
    const std::unordered_map<std::string, std::string>& renamed = link.Update->Renamed();
    const auto rename = [&renamed](std::string& name) {
        if (const auto to = renamed.find(name); to != renamed.end()) {
            name = to->second;
            return true;
        }
        return false;
    };
    for (StoredFile& file : link.Crawl->Stored)
        rename(file.LocalName);
    if (!rename(link.Result.StartPage.LocalFile))
        return;
    // The start page itself: the link and its line of the log page lead to its new copy.
    link.StartRenamed = true;
    ProgramState& state = m_context.State;
    if (state.Links.IsValidIndex(link.Index) && link.Result.Outcome == RunOutcome::Completed)
        state.Links.At(link.Index).LocalFile = link.Result.StartPage.LocalFile;
}

void RunControl::StartWalk(std::unique_ptr<Walk> walk)
{
    m_context.State.Session.RunInProgress = true; // until the walk's end, however it ends
    m_walkCancelled = false;
    walk->Count = m_context.State.Links.Count();
    m_walk = std::move(walk);
    Later([this] { NextOfWalk(); });
}

void RunControl::NextOfWalk()
{
    Walk& walk = *m_walk;
    while (!m_walkCancelled && walk.Next <= walk.Count && walk.Next <= m_context.State.Links.Count()) {
        const int i = walk.Next++;
        if (!walk.Wanted(i))
            continue;
        RunLink(i, [this, i](RunResult result) {
            Walk& current = *m_walk;
            current.Results.push_back({i, std::move(result)});
            if (current.Stops(current.Results.back().Result))
                EndWalk();
            else
                NextOfWalk();
        });
        return;
    }
    EndWalk();
}

void RunControl::EndWalk()
{
    m_walk->Finish(m_walk->Results, [this] {
        std::unique_ptr<Walk> walk = std::move(m_walk);
        m_context.State.Session.RunInProgress = false;
        walk->Done(std::move(walk->Results));
    });
}

void RunControl::ScheduleTick(WalkDone done)
{
    RunDueLinks(std::move(done)); // nothing when the tick falls during another run: the tick is lost
}

void RunControl::RunDueLinks(WalkDone done)
{
    if (IsRunning()) {
        Later([done = std::move(done)] { done({}); });
        return;
    }
    auto walk = std::make_unique<Walk>();
    walk->Wanted = [this](int i) { return IsDue(m_context.State.Links.At(i), m_context.Time.NowAsDayNumber()); };
    walk->Stops = [](const RunResult& result) { return result.StopsTheWalk(); };
    walk->Finish = [this](const std::vector<LinkRun>& runs, std::function<void()> then) {
        // Without a logon none of the links due now could run: each waits its pause before the
        // question comes again, rather than the next tick asking for the next link.
        if (!runs.empty() && IsNoLogon(runs.back().Result.Outcome)) {
            const double now = m_context.Time.NowAsDayNumber();
            for (int i = 1; i <= m_context.State.Links.Count(); ++i) {
                LinkRecord& link = m_context.State.Links.At(i);
                if (i != runs.back().Index && IsDue(link, now))
                    RecordAttempt(link, now, runs.back().Result);
            }
        }
        if (m_context.State.Session.LoggedOn)
            m_context.Dial.LogoffInternet(std::move(then));
        else
            then();
    };
    walk->Done = std::move(done);
    StartWalk(std::move(walk));
}

void RunControl::RunOneLink(int i, LinkDone done)
{
    if (IsRunning()) {
        Later([done = std::move(done)] { done({RunOutcome::Busy, {}, {}}); });
        return;
    }
    if (!m_context.State.Links.IsValidIndex(i)) {
        Later([done = std::move(done)] { done({RunOutcome::NoSuchLink, {}, {}}); });
        return;
    }
    auto walk = std::make_unique<Walk>();
    walk->Wanted = [i](int at) { return at == i; };
    walk->Stops = [](const RunResult&) { return true; };
    walk->Finish = [this](const std::vector<LinkRun>&, std::function<void()> then) {
        if (m_context.State.Session.LoggedOn)
            m_context.Dial.LogoffInternet(std::move(then));
        else
            then();
    };
    walk->Done = [done = std::move(done)](std::vector<LinkRun> runs) {
        done(runs.empty() ? RunResult{RunOutcome::NoSuchLink, {}, {}} : std::move(runs.front().Result));
    };
    walk->Next = i;
    StartWalk(std::move(walk));
}

void RunControl::DownloadNow(const LinkListView& list, WalkDone done)
{
    if (IsRunning()) {
        Later([done = std::move(done)] { done({}); });
        return;
    }
    m_context.Ui.SetScheduleTimer(false);
    auto walk = std::make_unique<Walk>();
    walk->Wanted = [&list](int i) { return list.IsSelected(i - 1); };
    // A refused logon stops only its link: the next selected one asks again. An unanswered one
    // stops the walk: nobody is there to answer the next.
    walk->Stops = [](const RunResult& result) {
        return result.Outcome == RunOutcome::Cancelled || result.Outcome == RunOutcome::Stopped
            || result.Outcome == RunOutcome::NotSignedOn;
    };
    walk->Finish = [this](const std::vector<LinkRun>& runs, std::function<void()> then) {
        const bool any
            = std::any_of(runs.begin(), runs.end(), [](const LinkRun& run) { return !IsNoLogon(run.Result.Outcome); });
        const auto restore = [this, then = std::move(then)] {
            RestoreScheduleTimer();
            then();
        };
        if (any && m_context.Settings.IsTicked(Option::AutoLaunchBrowser)) {
            LaunchBrowserClick();
            restore();
        } else if (m_context.State.Session.LoggedOn && m_context.Settings.IsTicked(Option::AutoLogon)) {
            m_context.Dial.LogoffInternet(restore);
        } else {
            restore();
        }
    };
    walk->Done = std::move(done);
    StartWalk(std::move(walk));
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
        case RunOutcome::NotSignedOn:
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
        || result.Outcome == RunOutcome::NotSignedOn
        || (result.Outcome == RunOutcome::Completed && !result.Trouble.empty());
}

} // namespace

bool WalkFailed(const std::vector<RunControl::LinkRun>& runs)
{
    return std::any_of(runs.begin(), runs.end(), [](const RunControl::LinkRun& run) { return WentWrong(run.Result); });
}

std::string UntoldFailures(const std::vector<RunControl::LinkRun>& runs, Catalogue& links)
{
    std::vector<RunControl::LinkRun> untold;
    for (const RunControl::LinkRun& run : runs) {
        if (!WentWrong(run.Result) || !links.IsValidIndex(run.Index))
            continue;
        // A completed run's trouble (its log page not written) is told each time: the files are
        // there, and the next failure of the link is news again.
        if (run.Result.Outcome != RunOutcome::Completed
            && std::exchange(links.At(run.Index).LastAttempt.FailureTold, true))
            continue; // told at its first failure: it is still the same trouble
        untold.push_back(run);
    }
    return WalkFailures(untold, links);
}

void TellFailures(
    const std::vector<RunControl::LinkRun>& runs, Catalogue& links, const Options& options, Notifier& notifier)
{
    if (!options.IsTicked(Option::NotifyFailures))
        return;
    if (const std::string untold = UntoldFailures(runs, links); !untold.empty())
        notifier.Notify("Doradoza Tarnwick: " + WalkSummary(runs), untold);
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
