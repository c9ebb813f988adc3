#pragma once

// The program-wide state: one object owned by the application and handed by reference to the
// operations that read or write it. Each piece is a plain struct so a test builds just the piece
// an operation needs. What lives only while one link runs belongs to that run (retrieval/Run.h).

#include "catalogue/Catalogue.h"
#include "history/RunStore.h"
#include "support/Folders.h"

#include <string>

namespace tarnwick {

struct SessionState
{
    bool LoggedOn = false;
    long long AccessTaskId = 0;
    // True from the start of a run (including its logon waits) to its end: at most one run at a time.
    bool RunInProgress = false;
};

struct ProgramState
{
    Catalogue Links;
    Folders Folder;
    SessionState Session;
    // The runs of the links and the files each stored; until it is opened, runs keep no history.
    RunStore History;
};

} // namespace tarnwick
