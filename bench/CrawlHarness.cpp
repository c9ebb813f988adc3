// A headless run of the program's own download code, for the benchmark scripts.
//
//   crawl_harness crawl <start URL> <work folder> [depth] [--http11]
//       Runs one link (depth 3 unless given, other hosts off, already on line) with the real
//       transports, its program folder being <work folder> (the cache is <work folder>/cache/).
//       Prints the time of the whole run (crawl, log page, rewriting) and the number of files the
//       cache holds besides the log page.
//
//       --probe also prints the largest gap between two turns of the event loop during the run.
//       --history keeps the history of runs in the work folder, as the program does: a run of the
//       same address into the same folder asks only for what changed. The run's pages go into the
//       search index, and the time counts until the index holds them, unless --no-index.
//
//       --render renders the link's pages with headless Chromium before they are stored;
//       --tabs N renders up to N of them at once (4 unless given).
//
//   crawl_harness fetch <URL> <save path> [--http11]
//       Runs one transfer of URL into save path and prints the peak resident memory before and
//       after it, and the bytes written.
//
// https:// addresses always go through the HTTP/1.1 transport; --http11 ticks "Fetch with HTTP/1.1"
// for http:// ones. The certificate authorities named by TARNWICK_CA_CERTIFICATES are trusted
// beside the system's, as in the program.
//
// Exit status 0 when the run or transfer succeeded, 1 when it failed, 2 on bad arguments.

#include "program/Program.h"
#include "testsupport/Await.h"
#include "testsupport/CoreFakes.h"
#include "url/Url.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;

// Nothing to show, nobody to ask: the harness is already on line and has no windows.
class HeadlessUi final : public RunUi
{
public:
    bool LinkDetailsShown() const override { return false; }
    void ToggleLinkDetails() override { }
    LogonAnswer ConfirmLogon() override { return LogonAnswer::SignedOn; }
    void SetScheduleTimer(bool) override { }
};

class NoDialUp final : public DialUp
{
public:
    void LogonToInternet(std::function<void()> done) override { done(); }
    void LogoffInternet(std::function<void()> done) override { done(); }
};

class NoPrograms final : public Programs
{
public:
    long long Start(const std::string&, const std::vector<std::string>&) override { return 0; }
};

// Counts the transfers and the time spent in them, to tell the network's share of a crawl from
// the rest.
class TimedTransfer final : public FileTransfer
{
public:
    explicit TimedTransfer(FileTransfer& inner)
        : m_inner(inner)
    { }
    void Start(const TransferRequest& request, TransferDone done) override
    {
        const auto start = std::chrono::steady_clock::now();
        m_inner.Start(request, [this, start, done = std::move(done)](TransferResult result) {
            Spent += std::chrono::steady_clock::now() - start;
            ++Count;
            done(std::move(result));
        });
    }
    bool IsBusy() const override { return m_inner.IsBusy(); }
    void Cancel() override { m_inner.Cancel(); }
    bool KnowsTypes(std::string_view url) const override { return m_inner.KnowsTypes(url); }

    int Count = 0;
    std::chrono::duration<double> Spent{};

private:
    FileTransfer& m_inner;
};

// The program as the main window builds it, with no windows, already on line.
struct Headless
{
    Headless(const Folders& folders, int connections, bool http11, bool index = true, int tabs = 4)
        : program(folders, NetworkOf(connections, tabs),
            {.Ui = ui,
                .Display = display,
                .Launcher = programs,
                .Time = clock,
                .Dial = &dial,
                .WrapTransport = [this](FileTransfer& choice) -> FileTransfer& { return timed.emplace(choice); },
                .IndexPages = index})
    {
        program.Options.SetTicked(Option::Http11, http11);
        program.State.Session.LoggedOn = true;
    }
    static NetworkSettings NetworkOf(int connections, int tabs)
    {
        NetworkSettings network;
        network.Fetch.Connections = connections;
        network.Rendering.Tabs = tabs;
        network.Http.ExtraCaCertificates = CaCertificatesFromEnvironment().Certificates;
        return network;
    }

    test::NullStatusDisplay display;
    HeadlessUi ui;
    NoDialUp dial;
    NoPrograms programs;
    SystemClock clock;
    std::optional<TimedTransfer> timed; // every transfer of the runs, timed
    Program program;
};

// The peak resident set size so far, in KiB, from /proc/self/status (VmHWM); -1 when unknown.
long PeakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The largest gap between two turns of the event loop while it lives: how long a window would
// have stayed frozen. A timer that fires as often as it can notes the time of each turn.
class LoopProbe
{
public:
    LoopProbe()
    {
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Turn(); });
        m_last = Clock::now();
        m_timer.start();
    }
    double LargestGapMs()
    {
        Turn();
        return std::chrono::duration<double, std::milli>(m_largest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    void Turn()
    {
        const auto now = Clock::now();
        m_largest = std::max(m_largest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_largest{};
};

int Crawl(const std::string& url, const std::string& folder, int depth, bool http11, int connections, bool probe,
    bool history, bool indexPages, bool render, int tabs)
{
    Folders folders;
    folders.Base = folder + (folder.ends_with('/') ? "" : "/");
    folders.Cache = folders.Base + "cache/";
    std::filesystem::create_directories(folders.Cache);
    Headless headless(folders, connections, http11, indexPages, tabs);
    ProgramState& state = headless.program.State;
    if (history) {
        if (const RunStore::Opening opened = state.History.Open(HistoryPath(folders)); !opened.Message.empty())
            std::fprintf(stderr, "%s\n", opened.Message.c_str());
    }

    test::MemoryLinkList list;
    LinkRecord link;
    link.Title = "Benchmark";
    link.URL = url;
    link.Depth = depth;
    link.OutsideHosts = 0;
    link.Rendered = render;
    const int index = state.Links.Append(link, list);
    RunControl& control = headless.program.Runs;
    FetchAhead& ahead = headless.program.Ahead;
    TimedTransfer& timed = *headless.timed;

    std::optional<LoopProbe> loop;
    if (probe)
        loop.emplace();
    const auto start = std::chrono::steady_clock::now();
    state.Session.RunInProgress = true; // the guard a walk over the links holds
    const RunResult result = test::RunLinkNow(control, index);
    state.Session.RunInProgress = false;
    // As the program without windows does: it ends once the search index holds the run's pages.
    if (!headless.program.Indexer.Idle()) {
        test::Await<std::string>([&](std::function<void(std::string)> idle) {
            headless.program.Indexer.WhenIdle([idle](const std::string& trouble) { idle(trouble); });
        });
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(state.Folder.Cache))
        files += entry.is_regular_file() && entry.path().filename() != "tarnwick.htm";
    if (ahead.Enabled())
        std::printf("tarnwick: %.3f s, %d files, %d connections, peak RSS %ld KiB\n", took.count(), files, connections,
            PeakResidentKiB());
    else
        std::printf("tarnwick: %.3f s, %d files, %d transfers taking %.3f s, peak RSS %ld KiB\n", took.count(), files,
            timed.Count, timed.Spent.count(), PeakResidentKiB());
    if (loop)
        std::printf("largest event-loop gap: %.1f ms\n", loop->LargestGapMs());
    if (result.Outcome != RunOutcome::Completed)
        std::fprintf(stderr, "the run %s\n", result.Text().c_str());
    return result.Outcome == RunOutcome::Completed ? 0 : 1;
}

int Fetch(const std::string& url, const std::string& savePath, bool http11)
{
    TransferRequest request;
    request.Url = ResolveURL(url, url, request.Host, request.Port, request.Request);
    request.SavePath = savePath;
    Headless headless({}, 1, http11);

    const long before = PeakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    const TransferResult result = test::FetchNow(headless.program.Choice, request);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const long after = PeakResidentKiB();

    const std::string outcome = result.Ok() ? "finished" : "failed: " + result.Reason;
    std::error_code unknown;
    const auto bytes = std::filesystem::file_size(savePath, unknown);
    std::printf("fetch: %s, %lld bytes in %.3f s\n", outcome.c_str(), unknown ? 0LL : static_cast<long long>(bytes),
        took.count());
    std::printf("peak RSS before: %ld KiB, after: %ld KiB, growth: %ld KiB\n", before, after, after - before);
    return result.Ok() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool http11 = std::erase(args, "--http11") > 0;
    const bool probe = std::erase(args, "--probe") > 0;
    const bool history = std::erase(args, "--history") > 0;
    const bool noIndex = std::erase(args, "--no-index") > 0;
    const bool render = std::erase(args, "--render") > 0;
    const auto number = [&args](const char* name, int fallback) {
        const auto option = std::find(args.begin(), args.end(), name);
        if (option == args.end() || option + 1 == args.end())
            return fallback;
        const int value = std::stoi(*(option + 1));
        args.erase(option, option + 2);
        return value;
    };
    const int connections = number("--connections", 1);
    const int tabs = number("--tabs", 4);
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "crawl" && (args.size() == 3 || args.size() == 4))
        return Crawl(args[1], args[2], args.size() == 4 ? std::stoi(args[3]) : 3, http11, connections, probe, history,
            !noIndex, render, tabs);
    if (mode == "fetch" && args.size() == 3)
        return Fetch(args[1], args[2], http11);
    std::fprintf(stderr,
        "usage: %s crawl <start URL> <work folder> [depth] [--http11] [--connections N] [--probe] [--history] "
        "[--no-index] [--render [--tabs N]]\n"
        "       %s fetch <URL> <save path> [--http11]\n",
        argv[0], argv[0]);
    return 2;
}
