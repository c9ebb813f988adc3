#pragma once

// A program folder with the state, both transports and run control, wired as the main window wires
// them, for tests that run links end to end without windows.

#include "platform/TcpSocket.h"
#include "retrieval/FetchAhead.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/Transfer.h"
#include "retrieval/Transports.h"
#include "schedule/RunControl.h"
#include "testsupport/Await.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RecordingStatusDisplay.h"
#include "testsupport/RunFakes.h"
#include "testsupport/TempFolder.h"

#include <filesystem>

namespace tarnwick::test {

struct RunSetup : WithApplication
{
    // connections: of a run at once; 1 fetches one file after the other.
    explicit RunSetup(TransferLimits limits, QList<QSslCertificate> authorities = {}, int connections = 1)
        : transfer(socket, display, limits)
        , http(display, {.Limits = limits, .ExtraCaCertificates = authorities})
        , ahead(connections, options, display, {.Limits = limits, .ExtraCaCertificates = authorities})
    {
        state.Folder.Base = folder.Path();
        state.Folder.Cache = folder.Path() + "cache/";
        std::filesystem::create_directories(state.Folder.Cache);
        state.Session.LoggedOn = true;
    }

    // Adds a link for url and runs it, holding the run guard as a walk over the links does.
    RunResult RunUrl(const std::string& url, int depth, int outsideHosts = 0)
    {
        LinkRecord link;
        link.Title = "Test";
        link.URL = url;
        link.Depth = depth;
        link.OutsideHosts = outsideHosts;
        const int i = state.Links.Append(link, list);
        state.Session.RunInProgress = true;
        const RunResult result = RunLinkNow(control, i);
        state.Session.RunInProgress = false;
        return result;
    }

    // The local name the alias map gives url, "" when none.
    std::string LocalNameOf(const std::string& url) const
    {
        std::string name;
        ForEachAliasEntry(folder.Read("alias.dat"), [&](const AliasEntry& entry) {
            if (name.empty() && entry.URL == url)
                name = entry.FileName;
        });
        return name;
    }

    TempFolder folder;
    ProgramState state;
    MemoryLinkList list;
    MemoryOptions options;
    TcpSocket socket;
    RecordingStatusDisplay display;
    Transfer transfer;
    HttpTransfer http;
    Transports transports{transfer, http, options};
    FetchAhead ahead;
    FakeRunUi ui;
    FakeDialUp dial{state.Session};
    FakePrograms programs;
    SystemClock clock;
    FakeDiskSpace disk;
    RunControl control{{state, options, ui, display, transports, dial, programs, clock, &disk, &ahead}};
};

} // namespace tarnwick::test
