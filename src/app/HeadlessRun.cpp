#include "app/HeadlessRun.h"

#include "cache/CacheMaintenance.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/LinkIds.h"
#include "catalogue/ScheduleRule.h"
#include "pages/ActivityLog.h"
#include "pages/Changes.h"
#include "pages/SearchResults.h"
#include "platform/Notifications.h"
#include "platform/ProgramLock.h"
#include "platform/Programs.h"
#include "platform/SettingsStore.h"
#include "program/BesideCatalogue.h"
#include "program/Program.h"
#include "schedule/RunControl.h"
#include "settings/Settings.h"
#include "support/Clock.h"

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>

namespace tarnwick {

namespace {

// The catalogue's list without a window: it only counts.
class CountedList final : public LinkListView
{
public:
    void ClearItems() override { m_count = 0; }
    void AddItem(const std::string&) override { ++m_count; }
    void RemoveItem(int) override { --m_count; }
    void SetItemText(int, const std::string&) override { }
    int ItemCount() const override { return m_count; }
    int CurrentPosition() const override { return -1; }
    void SetCurrentPosition(int) override { }
    bool IsSelected(int) const override { return false; }
    void SetSelected(int, bool) override { }

private:
    int m_count = 0;
};

// No window to show or hide, no question to ask: a run from the command line is on line already,
// as the machine that runs it is.
class NoWindows final : public RunUi, public StatusDisplay, public CatalogueLoadEvents, public DialUp
{
public:
    bool LinkDetailsShown() const override { return false; }
    void ToggleLinkDetails() override { }
    LogonAnswer ConfirmLogon() override { return LogonAnswer::SignedOn; }
    void SetScheduleTimer(bool) override { }
    void StatusWindow(const std::string&, const std::string&, const std::string&, bool) override { }
    void UnloadStatusWindow() override { }
    void SetReceivingText(const std::string&) override { }
    void SetProgress(const std::string&) override { }
    void ShowTransfer(const std::string&, const std::string&) override { }
    void ShowReceived(std::int64_t, std::int64_t) override { }
    void ResetLinkDetails() override { }
    void ShowCurrentLink() override { }
    void LogonToInternet(std::function<void()> done) override { done(); }
    void LogoffInternet(std::function<void()> done) override { done(); }
};

std::string Report(int index, const LinkRecord& link, const RunResult& result)
{
    return std::to_string(index) + ". " + link.Title + ": " + result.Text() + " (" + std::to_string(result.FilesFetched)
        + (result.FilesFetched == 1 ? " file)" : " files)");
}

} // namespace

int RunHeadless(const HeadlessRequest& request)
{
    ProgramLock lock(request.BaseFolder);
    if (const LockResult locked = lock.Acquire(); !locked.Held) {
        std::fprintf(stderr, "%s\n", locked.Reason.c_str());
        return 1;
    }
    Folders folders;
    folders.Base = request.BaseFolder;
    folders.Cache = request.BaseFolder + "cache/";
    RemoveSaveLeftovers(folders);
    RemoveAheadLeftovers(folders.Cache);
    std::error_code ignored; // an existing folder is no failure
    std::filesystem::create_directories(folders.Cache, ignored);

    IniSettingsStore settings;
    (void)SettleFirstStart(settings);
    const NetworkSettings network = ReadNetworkSettings(settings);
    if (!network.Http.ExtraCaProblem.empty())
        std::fprintf(stderr, "tarnwick: %s\n", network.Http.ExtraCaProblem.c_str());
    SystemClock clock;
    NoWindows windows;
    DetachedPrograms programs;
    Program program(
        folders, network, {.Ui = windows, .Display = windows, .Launcher = programs, .Time = clock, .Dial = &windows});
    ProgramState& state = program.State;
    OptionsModel& options = program.Options; // as the settings store holds them
    ReadIni(options, settings);

    CountedList list;
    // Before the purge, which makes the history forget what it deletes; the runs go on without one.
    const RunStore::Opening history = state.History.Open(HistoryPath(state.Folder));
    if (!history.Message.empty())
        std::fprintf(stderr, "tarnwick: %s\n", history.Message.c_str());
    const std::string catalogue = CatalogueFilePath(state.Folder);
    if (std::filesystem::exists(catalogue)) {
        if (const FileResult loaded
            = LoadCatalogue(catalogue, false, state.Links, list, windows, windows, clock, LoadSource::OwnCatalogue);
            !loaded.Ok()) {
            std::fprintf(stderr, "%s\n", loaded.Reason.c_str());
            return 1;
        }
    }
    for (const std::string& trouble : SettleLoadedLinks(state))
        std::fprintf(stderr, "%s\n", trouble.c_str()); // the links run all the same
    // After the catalogue: the purge keeps what each link would open offline now.
    (void)ExpireCache(state, options, windows, clock);

    // Started now and then by a timer, the program was not running at the links' moments: a link
    // that missed its last one is due now.
    for (int i = 1; i <= state.Links.Count(); ++i) {
        LinkRecord& link = state.Links.At(i);
        if (MissedItsSchedule(link, clock))
            link.NextDownload = PreviousDownloadTime(link, clock);
    }
    RunControl& runs = program.Runs;
    state.Session.LoggedOn = true;

    if (!request.AllDue && !state.Links.IsValidIndex(request.Index)) {
        std::fprintf(
            stderr, "tarnwick: there is no link %d: the catalogue has %d\n", request.Index, state.Links.Count());
        return 2;
    }
    // The run is a job of the event loop: the application's own loop runs it (main has started no
    // other), and its end ends the loop.
    // The pages of earlier runs that the search index lacks are indexed beside the runs, and the
    // program ends once the index holds the runs' pages too.
    SearchIndexer& indexer = program.Indexer;
    std::string indexTrouble;
    indexer.WhenIdle([&indexTrouble](const std::string& trouble) {
        if (!trouble.empty())
            indexTrouble = trouble;
    });
    // A history started anew beside a full cache takes its pages in first.
    indexer.CatchUp(0, history.How == RunStore::Opened::New || history.How == RunStore::Opened::Replaced);
    std::vector<RunControl::LinkRun> done;
    const auto end = [&done, &indexer, &indexTrouble](std::vector<RunControl::LinkRun> runsDone) {
        done = std::move(runsDone);
        if (indexer.Idle()) {
            QCoreApplication::exit(0);
            return;
        }
        indexer.WhenIdle([&indexTrouble](const std::string& trouble) {
            if (!trouble.empty())
                indexTrouble = trouble;
            QCoreApplication::exit(0);
        });
    };
    if (request.AllDue) {
        runs.RunDueLinks(end);
    } else {
        const int index = request.Index;
        runs.RunOneLink(index, [&end, index](RunResult result) { end({{index, std::move(result)}}); });
    }
    QCoreApplication::exec(); // every command reports from the loop, never before it runs
    if (done.empty())
        std::printf("nothing is due\n");

    bool allCompleted = true;
    for (const RunControl::LinkRun& run : done) {
        allCompleted = allCompleted && run.Result.AllWell();
        if (state.Links.IsValidIndex(run.Index))
            std::printf("%s\n", Report(run.Index, state.Links.At(run.Index), run.Result).c_str());
        else
            std::printf("%d: %s\n", run.Index, run.Result.Text().c_str());
    }
    std::fflush(stdout);
    if (!indexTrouble.empty())
        std::fprintf(stderr, "tarnwick: %s\n", indexTrouble.c_str()); // the runs are whole all the same
    // Started by a timer, nobody reads what it printed: a failure is told on the desktop too.
    // A link that keeps failing is told of once, not at every start of the timer.
    DesktopNotifier desktop;
    TellFailures(done, state.Links, options, desktop);

    std::string error;
    if (state.Links.Count() > 0 && !SaveCatalogue(state.Links, state.Folder, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (state.Links.Count() > 0) {
        if (const FileResult beside = SaveBesideCatalogue(state.Links, state.Folder); !beside.Ok()) {
            std::fprintf(stderr, "%s\n", beside.Reason.c_str());
            return 1;
        }
    }
    return allCompleted ? 0 : 1;
}

int PrintHistory(const std::string& baseFolder, int index)
{
    Folders folders;
    folders.Base = baseFolder;
    folders.Cache = baseFolder + "cache/";
    SystemClock clock;
    NoWindows windows;
    CountedList list;
    Catalogue links;
    const std::string catalogue = CatalogueFilePath(folders);
    if (std::filesystem::exists(catalogue)) {
        if (const FileResult loaded
            = LoadCatalogue(catalogue, false, links, list, windows, windows, clock, LoadSource::OwnCatalogue);
            !loaded.Ok()) {
            std::fprintf(stderr, "%s\n", loaded.Reason.c_str());
            return 1;
        }
    }
    if (!links.IsValidIndex(index)) {
        std::fprintf(stderr, "tarnwick: there is no link %d: the catalogue has %d\n", index, links.Count());
        return 2; // as --run N says it
    }
    RunStore history;
    if (const RunStore::Opening opened = history.OpenForReading(HistoryPath(folders)); !opened.Usable()) {
        std::fprintf(stderr, "tarnwick: %s\n", opened.Message.c_str());
        return 1;
    }
    // Read only: a link the identities do not know has no runs of its own yet.
    (void)LoadLinkIds(links, folders, 0);
    const LinkRecord& link = links.At(index);
    const std::vector<RunRecord> runs = history.RunsOf(link.Id);
    std::printf("%d. %s (%s): %zu %s\n", index, link.Title.c_str(), link.URL.c_str(), runs.size(),
        runs.size() == 1 ? "run" : "runs");
    for (const RunRecord& run : runs)
        std::printf("%s%s\n", HistoryLine(run, folders).c_str(), RunPagesText(run, folders).c_str());
    return 0;
}

int PrintSearch(const std::string& baseFolder, const std::string& words)
{
    const SearchQuery query = ParseSearch(words);
    if (query.Empty()) {
        std::fprintf(stderr, "tarnwick: --search needs words to look for\n");
        return 2;
    }
    Folders folders;
    folders.Base = baseFolder;
    folders.Cache = baseFolder + "cache/";
    RunStore history;
    if (const RunStore::Opening opened = history.OpenForReading(HistoryPath(folders)); !opened.Usable()) {
        std::fprintf(stderr, "tarnwick: %s\n", opened.Message.c_str());
        return 1;
    }
    const SearchResult found = history.Search(query, 0, 1000);
    if (!found.Ok()) {
        std::fprintf(stderr, "tarnwick: %s\n", found.Reason.c_str());
        return 1;
    }
    for (const SearchHit& hit : found.Hits)
        std::printf("%s\n", SearchLine(hit, folders).c_str());
    if (found.Hits.empty())
        std::fprintf(stderr, "tarnwick: nothing found\n");
    return found.Hits.empty() ? 1 : 0;
}

} // namespace tarnwick
