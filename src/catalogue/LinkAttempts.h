#pragma once

// How each link's last run ended (when, and how: "failed: <why>", "cancelled" ...), kept across
// restarts in a file of its own beside the catalogue, so the catalogue file keeps its format. One
// line a link that was run: the time as a day number, the outcome, the address, the link's
// identity, the failures in a row and whether they were told (1 or 0), separated by tabs
// (TabFields.h). Links are matched by identity; a line of an earlier version, without one, by
// address; a line without the last two fields has no failures counted.

#include "catalogue/Catalogue.h"
#include "support/FileIo.h"
#include "support/Folders.h"

#include <string>

namespace tarnwick {

constexpr char LinkAttemptsFileName[] = "attempts.dat";

// Folders.Base + LinkAttemptsFileName.
std::string LinkAttemptsPath(const Folders& folders);

// Gives each link of the catalogue the last attempt the file holds for it (the links have their
// identities by now, LinkIds.h). A missing file
// is no failure (nothing was run yet); a line that cannot be read is passed over.
FileResult LoadLinkAttempts(Catalogue& links, const Folders& folders);

// Writes the last attempt of every link that has one, replacing the file whole (as the catalogue's
// save does).
FileResult SaveLinkAttempts(const Catalogue& links, const Folders& folders);

} // namespace tarnwick
