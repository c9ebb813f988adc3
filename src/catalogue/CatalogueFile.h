#pragma once

// The catalogue file: one HTML anchor per link, each followed by "<!name=value>" tags that carry the
// link's other fields. The same reader takes the links out of any HTML page the user imports, such
// as a browser's bookmarks export.

#include "catalogue/Catalogue.h"
#include "support/Clock.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/StatusDisplay.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarnwick {

// The catalogue file's name inside the base folder, for loading and saving alike (Linux tells
// letter cases apart, so both must spell it the same).
constexpr char CatalogueFileName[] = "tarnwick.dat";

// Folders.Base + CatalogueFileName.
std::string CatalogueFilePath(const Folders& folders);

// What the loader asks of the windows besides the status window.
class CatalogueLoadEvents
{
public:
    virtual ~CatalogueLoadEvents() = default;
    // Before a load that replaces the catalogue: the link details window shows no link (URL "",
    // update list "On Demand", time list "12:00 AM").
    virtual void ResetLinkDetails() = 0;
    // After a load: show the current link of the list in the link details window.
    virtual void ShowCurrentLink() = 0;
};

// Where a file to load comes from.
enum class LoadSource
{
    OwnCatalogue, // the program's own save: every link it wrote is kept, whatever its address
    Import, // any other page: only its absolute http:// and https:// addresses are links
};

// Reads the links of the HTML file at path into the catalogue: with append false the catalogue is
// replaced, otherwise new links go after the existing ones; addresses the catalogue already holds
// are passed over. Each link added raises LinkCount and gets its NextDownload from the schedule
// rule. Shows its progress in the status window. Afterwards the first link (replace) or the item
// after the previously current one (append) is current and shown; when that item does not exist
// nothing is shown. Fails, with the reason, when the file could not be read; the catalogue is then
// left as it was after the reset (nothing is added). The load runs in steps, so that the event loop
// runs between them; the constructor reads the file.
class CatalogueLoad
{
public:
    CatalogueLoad(const std::string& path, bool append, Catalogue& links, LinkListView& list, StatusDisplay& status,
        CatalogueLoadEvents& events, const Clock& clock, LoadSource source = LoadSource::Import);
    ~CatalogueLoad();
    CatalogueLoad(const CatalogueLoad&) = delete;
    CatalogueLoad& operator=(const CatalogueLoad&) = delete;

    // Adds the next links, for about slice; false once the load is over (the window is closed then).
    bool Step(std::chrono::milliseconds slice = std::chrono::milliseconds(4));
    // Whether the file could be read, and why not.
    const FileResult& Result() const { return m_result; }

private:
    struct Reading;
    bool m_append;
    Catalogue& m_links;
    LinkListView& m_list;
    StatusDisplay& m_status;
    CatalogueLoadEvents& m_events;
    const Clock& m_clock;
    LoadSource m_source;
    std::unique_ptr<Reading> m_reading; // while the load goes on
    FileResult m_result = FileResult::Success();
};

// Every step of a CatalogueLoad at once.
FileResult LoadCatalogue(const std::string& path, bool append, Catalogue& links, LinkListView& list,
    StatusDisplay& status, CatalogueLoadEvents& events, const Clock& clock, LoadSource source = LoadSource::Import);

// Writes every link to CatalogueFilePath(folders). The text goes to a new file beside the old one,
// which then replaces it, so a failure (full disk, crash) leaves the old file whole. Returns false
// with an error text naming the file and the reason when the file could not be written.
bool SaveCatalogue(const Catalogue& links, const Folders& folders, std::string& error);

// The line of one link, ending in CR LF, as SaveCatalogue writes it.
std::string CatalogueLine(const LinkRecord& link);

// Deletes what a save that was killed can leave beside the catalogue (its new file, named after the
// catalogue or the attempts file with a dot and six letters or digits), and returns how many. Only for a process that
// holds the program folder's lock: another one's save would lose its file.
int RemoveSaveLeftovers(const Folders& folders);

// A loaded address as the catalogue keeps it: without its fragment, with "index.html" after a
// trailing "/", and a redirecting address that carries an absolute web address as its last
// parameter reduced to that address. Applied twice it gives the same address, so a file the
// program saved always loads to the same links.
std::string NormaliseLoadedAddress(std::string address);

// Finds open at or after position start (from 1) and then close beginning one character after
// open, both ignoring case. Returns the piece from open to the end of close, blanks trimmed from
// both ends, and sets start to the position of open. Returns "" and leaves start alone when open
// is "" or either is missing.
std::string FindBetween(std::string_view text, std::size_t& start, std::string_view open, std::string_view close);

// The text with its control characters removed (C0, DEL and the C1 range U+0080..U+009F), every
// printable character kept. Text that is not valid UTF-8 is read as Windows-1252 and converted to
// UTF-8 first, so the titles of older files keep their letters. The result is valid UTF-8.
std::string PrintableOnly(std::string_view text);

} // namespace tarnwick
