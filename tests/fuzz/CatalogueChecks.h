#pragma once

// The properties of a loaded catalogue that the catalogue and import targets share.

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueFile.h"
#include "support/Clock.h"
#include "testsupport/CoreFakes.h"

#include <string>

namespace tarnwick::fuzz {

// A clock that stands still at a fixed moment, so loads are repeatable.
const Clock& FuzzClock();

// Loads the file at path into links and its list, as LoadCatalogue does, without windows and at the
// fixed moment; fails the run when the file cannot be read.
void Load(const std::string& path, bool append, LoadSource source, Catalogue& links, test::MemoryLinkList& list);

// What every link the loader took must be: an address in the form the catalogue keeps (normalised,
// not empty, no control characters, not twice in the catalogue; from an import a fetchable one), a
// printable title that is never empty, a local name that stays inside the cache folder, and the
// schedule of its fields. The list mirrors the catalogue item for item.
void CheckLoadedLinks(const Catalogue& links, const test::MemoryLinkList& list, LoadSource source);

// The record that loading the saved line of record gives back: the saver writes a quote or an
// angle bracket of an address typed by hand percent-encoded, and day numbers to 15 significant
// digits; everything else comes back as it was.
LinkRecord AsSaved(const LinkRecord& record);

// Saves links to folders, loads the file into a new catalogue and checks that it gives AsSaved of
// every link, in order; then that saving the loaded catalogue writes the same bytes again.
void CheckSaveAndLoad(const Catalogue& links, const Folders& folders);

} // namespace tarnwick::fuzz
