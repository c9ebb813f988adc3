#pragma once

// A program folder with the program put together as the window puts it together, with fakes for
// its edges, for tests that run links end to end without windows.

#include "program/Program.h"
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
    explicit RunSetup(TransferLimits limits, std::vector<std::string> authorities = {}, int connections = 1)
        : program(FoldersOf(folder), NetworkOf(limits, std::move(authorities), connections),
            {.Ui = ui, .Display = display, .Launcher = programs, .Time = clock, .Dial = &dial, .Disk = &disk})
    {
        dial.Attach(state.Session);
        std::filesystem::create_directories(state.Folder.Cache);
        state.Session.LoggedOn = true;
    }

    // Runs the link of url (added when the catalogue has none yet) with this depth and these marks,
    // holding the run guard as a walk over the links does. Runs of one address are one link's runs.
    RunResult RunUrl(const std::string& url, int depth, int outsideHosts = 0, bool rendered = false)
    {
        int i = state.Links.FindURL(url);
        if (i == 0) {
            LinkRecord link;
            link.Title = "Test";
            link.URL = url;
            i = state.Links.Append(link, list);
        }
        LinkRecord& link = state.Links.At(i);
        link.Depth = depth;
        link.OutsideHosts = outsideHosts;
        link.Rendered = rendered;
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

    static Folders FoldersOf(const TempFolder& folder)
    {
        Folders folders;
        folders.Base = folder.Path();
        folders.Cache = folder.Path() + "cache/";
        return folders;
    }
    static NetworkSettings NetworkOf(TransferLimits limits, std::vector<std::string> authorities, int connections)
    {
        NetworkSettings network;
        network.Fetch.Connections = connections;
        network.Http = {.Limits = limits, .ExtraCaCertificates = std::move(authorities)};
        return network;
    }

    TempFolder folder;
    MemoryLinkList list;
    RecordingStatusDisplay display;
    FakeRunUi ui;
    FakeDialUp dial;
    FakePrograms programs;
    SystemClock clock;
    FakeDiskSpace disk;
    Program program;
    ProgramState& state = program.State;
    OptionsModel& options = program.Options;
    TcpSocket& socket = program.Socket;
    Transfer& transfer = program.OneLine;
    HttpTransfer& http = program.Http;
    Transports& transports = program.Choice;
    FetchAhead& ahead = program.Ahead;
    RunControl& control = program.Runs;
};

} // namespace tarnwick::test
