#pragma once

// Keeping the cache folder in bounds: the purge at every start-up and "Clear Cache Now".
//
// Both touch only the cache folder's own entries: regular files, and symbolic links, which are
// removed as links (their targets are never followed or touched). Subfolders and other special
// files are left alone. Each takes the folder's listing once, at its start, and passes over an
// entry it cannot delete and goes on with the rest.

#include "settings/Options.h"
#include "state/ProgramState.h"
#include "support/Clock.h"
#include "support/StatusDisplay.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick {

struct CacheSweep
{
    std::size_t Listed = 0; // entries the operation looked at
    std::size_t Deleted = 0;
    std::size_t NotDeleted = 0; // due for deletion but could not be deleted (read-only folder ...)
    // The history could not forget the deleted files: it names files that are gone.
    std::string HistoryTrouble;
};

// Repainting the progress for every file of a large cache would cost more than the purge itself;
// about 30 pictures a second look the same to the user.
constexpr std::chrono::milliseconds CacheProgressInterval{1000 / 30};

// The purge at start-up. Deletes every file of the cache folder that is older than the days kept
// (the number the days box reads as; fractions count), unless it is a file each link would open
// offline now (KeptFiles.h: the catalogue must be loaded before), or whose extension (ExtensionOf its full
// path) is not in the valid-extensions text followed by a blank, ignoring case; a file without an
// extension is always valid, and so is a file that a run named by its type (TypedFiles.h), as a
// page needs it whatever its extension. Hidden files (names beginning with ".") are not listed. Shows its
// progress in the status window ("Compacting File Cache", n% complete): the first and the last file
// and, in between, at most once per repaintInterval (zero: every file). An empty cache shows no
// window. The purge runs in steps, so that the event loop runs between them. At its end, the
// history forgets the files it deleted, and the pages kept as received (ReceivedCopyPath) that no run
// used within the days kept go too.
class CacheExpiry
{
public:
    CacheExpiry(ProgramState& state, const Options& options, StatusDisplay& status, const Clock& clock,
        std::chrono::milliseconds repaintInterval = CacheProgressInterval);
    ~CacheExpiry();
    CacheExpiry(const CacheExpiry&) = delete;
    CacheExpiry& operator=(const CacheExpiry&) = delete;

    // Looks at the next files, for about slice; false once every file was looked at (the window
    // is closed then).
    bool Step(std::chrono::milliseconds slice = std::chrono::milliseconds(4));
    const CacheSweep& Sweep() const { return m_sweep; }

private:
    struct Purge;
    std::unique_ptr<Purge> m_purge;
    CacheSweep m_sweep;
};

// Every step of a CacheExpiry at once.
CacheSweep ExpireCache(ProgramState& state, const Options& options, StatusDisplay& status, const Clock& clock,
    std::chrono::milliseconds repaintInterval = CacheProgressInterval);

struct CacheSize
{
    std::uint64_t Files = 0; // every file "Clear Cache Now" would delete
    std::uint64_t Bytes = 0;
};
// What the cache folder holds, as "Clear Cache Now" would delete it (hidden files included).
CacheSize MeasureCache(const Folders& folders);

// What "Clear Cache Now" does besides stopping and restarting the schedule timer: deletes the
// alias map, empties every link's LocalFile and deletes every file of the cache folder, hidden ones
// included, and the pages kept as received; the history forgets the files (its runs stay). The
// catalogue file is not written here.
CacheSweep ClearCache(ProgramState& state);

} // namespace tarnwick
