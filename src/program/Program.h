#pragma once

// The program put together: its state, its options, both transports, the pool that fetches ahead,
// the dial-up automation and run control. The window, the command-line run, the tests and the
// benchmarks all build it here, and differ only in the edges they give it: what shows a run, what
// answers its questions, the clock, the disk, the desktop.

#include "platform/Keystrokes.h"
#include "platform/Programs.h"
#include "platform/TcpSocket.h"
#include "retrieval/FetchAhead.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/Transfer.h"
#include "retrieval/Transports.h"
#include "schedule/LogonAutomation.h"
#include "schedule/RunControl.h"
#include "schedule/SearchIndexer.h"
#include "settings/Options.h"
#include "settings/Settings.h"
#include "state/ProgramState.h"
#include "support/Clock.h"
#include "support/DiskSpace.h"
#include "support/StatusDisplay.h"
#include "support/Wait.h"

#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

// What a program's transfers may spend and whom they trust.
struct NetworkSettings
{
    FetchLimits Fetch; // per file, and the connections of a run
    HttpSettings Http; // its Limits are made from Fetch
    RenderLimits Rendering; // of the links whose pages are built by scripts
};

// The limits of a file and the connections as the settings store holds them, with the certificate
// authorities named by the environment; a problem with those is in Http.ExtraCaProblem.
NetworkSettings ReadNetworkSettings(const SettingsStore& store);

// The limits of one file: the size and time of fetch, the time-outs of timeouts.
TransferLimits LimitsOf(const FetchLimits& fetch, TransferLimits timeouts);

// The renderer's limits: the tabs and longest wait of rendering, the largest file of http.
PageRenderer::Limits RenderingOf(const RenderLimits& rendering, const TransferLimits& http);

// What the caller gives the program, owned by the caller and outliving it.
struct ProgramEdges
{
    RunUi& Ui;
    StatusDisplay& Display;
    Programs& Launcher;
    const Clock& Time;
    // Going on line: nullptr builds the keystroke automation over Windows and Waits.
    DialUp* Dial = nullptr;
    WindowControl* Windows = nullptr;
    Waiter* Waits = nullptr;
    const DiskSpace* Disk = nullptr; // nullptr: the real disks
    // For a benchmark that watches every transfer: the transport runs go through, built around the
    // program's own choice of transport. Empty: the choice itself.
    std::function<FileTransfer&(FileTransfer& choice)> WrapTransport = {};
    // Whether each recorded run's pages go into the search index (a benchmark weighs the cost).
    bool IndexPages = true;
};

class Program
{
public:
    Program(const Folders& folders, const NetworkSettings& network, ProgramEdges edges);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ProgramState State;
    OptionsModel Options;
    TcpSocket Socket;
    Transfer OneLine; // the one-line request
    HttpTransfer Http; // HTTP/1.1 and HTTP/2
    Transports Choice; // the one each address goes through
    FetchAhead Ahead;

private:
    std::unique_ptr<LogonAutomation> m_logon;

public:
    DialUp& Dial;
    SearchIndexer Indexer; // the search index, kept up with the runs
    RunControl Runs;
};

} // namespace tarnwick
