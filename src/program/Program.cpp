/*
 * Builds the program's parts from the stored settings and the caller's edges. ReadNetworkSettings
 * turns the stored fetch limits into the HTTP limits through LimitsOf, and the constructor passes
 * those to RenderingOf, so the renderer's largest file is the transfer's.
 */
#include "program/Program.h"

#include <chrono>

namespace tarnwick {

TransferLimits LimitsOf(const FetchLimits& fetch, TransferLimits timeouts)
{
    // Megabytes to bytes by a shift of 20: 5 MB gives 5 × 1048576 = 5242880 bytes. Only the size
    // and whole time are replaced; the time-outs passed in stay.
    timeouts.LargestFile = fetch.LargestFileMB << 20;
    timeouts.Whole = std::chrono::minutes(fetch.LongestFileMinutes);
    return timeouts;
}

PageRenderer::Limits RenderingOf(const RenderLimits& rendering, const TransferLimits& http)
{
    PageRenderer::Limits limits;
    limits.Longest = std::chrono::seconds(rendering.LongestWaitSeconds);
    limits.LargestFile = http.LargestFile;
    limits.Tabs = rendering.Tabs;
    limits.Screens = rendering.Screens;
    return limits;
}

namespace {

// Uses the caller's dial-up when one is given; otherwise it builds the keystroke automation into
// logon, which the Program owns, and dereferences Windows and Waits, so both must be set then.
DialUp& DialOf(
    ProgramEdges& edges, std::unique_ptr<LogonAutomation>& logon, OptionsModel& options, SessionState& session)
{
    if (edges.Dial != nullptr)
        return *edges.Dial;
    logon = std::make_unique<LogonAutomation>(options, session, edges.Launcher, *edges.Windows, *edges.Waits);
    return *logon;
}

} // namespace

NetworkSettings ReadNetworkSettings(const SettingsStore& store)
{
    NetworkSettings network;
    network.Fetch = ReadFetchLimits(store);
    network.Rendering = ReadRenderLimits(store);
    ExtraAuthorities authorities = CaCertificatesFromEnvironment();
    network.Http.ExtraCaCertificates = std::move(authorities.Certificates);
    network.Http.ExtraCaProblem = std::move(authorities.Problem);
    network.Http.Limits = LimitsOf(network.Fetch, network.Http.Limits);
    return network;
}

// Members are built in declaration order, and m_logon is declared before Dial so that DialOf can
// fill it.
Program::Program(const Folders& folders, const NetworkSettings& network, ProgramEdges edges)
    : OneLine(Socket, network.Http.Limits)
    , Http(network.Http)
    , Choice(OneLine, Http, Options)
    , Ahead(network.Fetch.Connections, Options, network.Http)
    , Dial(DialOf(edges, m_logon, Options, State.Session))
    , Indexer(State.History, State.Folder)
    , Runs(RunContext{State, Options, edges.Ui, edges.Display,
          edges.WrapTransport ? edges.WrapTransport(Choice) : static_cast<FileTransfer&>(Choice), Dial, edges.Launcher,
          edges.Time, edges.Disk, &Ahead, edges.IndexPages ? &Indexer : nullptr,
          RenderingOf(network.Rendering, network.Http.Limits)})
{
    State.Folder = folders;
    // Every transfer the user waits for is shown: the walk's own, and the walk's file in the pool.
    const TransferWatch show = ShownOn(edges.Display);
    OneLine.Watch(show);
    Http.Watch(show);
    Ahead.Watch(show);
}

} // namespace tarnwick
