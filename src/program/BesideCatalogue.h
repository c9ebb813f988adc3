#pragma once

// What the program keeps beside the catalogue file, which keeps its format: each link's identity
// (LinkIds.h) and how its last run ended (LinkAttempts.h). Read after the catalogue at every start,
// written with it.

#include "state/ProgramState.h"
#include "support/FileIo.h"

#include <string>
#include <vector>

namespace tarnwick {

// Gives the links just loaded their identities, then their last attempts. A link the identities do
// not know takes up the runs of its address that belong to no link yet (a history of the layout
// before identities). The reasons of what could not be read or written, for the user: the links
// are there all the same.
std::vector<std::string> SettleLoadedLinks(ProgramState& state);

// Writes the links' identities and last attempts; the first failure.
FileResult SaveBesideCatalogue(const Catalogue& links, const Folders& folders);

} // namespace tarnwick
