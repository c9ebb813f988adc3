#pragma once

// The identity of each link, kept beside the catalogue so that the catalogue file keeps its format.
// The first line keeps the identity the next new link takes ("next", a tab, the number); then one
// line a link, in the catalogue's order: its identity and its address (TabFields.h), separated by a
// tab. A link is known again by its place and address, else by its address alone (the file was
// edited, or the links were reordered by hand): two links of one address keep their own identities.

#include "catalogue/Catalogue.h"
#include "support/FileIo.h"
#include "support/Folders.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

constexpr char LinkIdsFileName[] = "links.ids";

// Folders.Base + LinkIdsFileName.
std::string LinkIdsPath(const Folders& folders);

struct LinkIdsLoad
{
    FileResult Result{};
    // The links the file did not know (there was none yet, or the link was added to the catalogue
    // file by hand): they were given new identities. Indexes of the catalogue, in order.
    std::vector<int> Fresh{};
};

// Gives each link of the loaded catalogue its identity, and the catalogue its NextId. A new
// identity is above every one the file knows and above highestUsed (the highest one the history
// holds), so no link takes up another's history. A missing file is no failure.
LinkIdsLoad LoadLinkIds(Catalogue& links, const Folders& folders, std::int64_t highestUsed);

// Writes every link's identity and the next one, replacing the file whole.
FileResult SaveLinkIds(const Catalogue& links, const Folders& folders);

} // namespace tarnwick
