#pragma once

// The activity log page, tarnwick.htm in the cache folder: for every link whether and when its
// start page was fetched, with links to the web address and to the stored copy.

#include "platform/Programs.h"
#include "settings/Options.h"
#include "state/ProgramState.h"
#include "support/Clock.h"
#include "support/FileIo.h"
#include "support/StatusDisplay.h"

#include <string>

namespace tarnwick {

// Writes the log page anew, replacing the old one whole; the failure and its reason when it could
// not be written (the old page, if any, is then left as it was).
FileResult CreateLogHTML(const ProgramState& state, StatusDisplay& display, const Clock& clock);

// The two halves of CreateLogHTML, for a caller that writes on another thread: the page as the
// links are now, and its writing (which touches nothing but the file).
std::string LogPageText(const ProgramState& state, const Clock& clock);
FileResult WriteLogPage(const Folders& folders, const std::string& page);

// The desktop's opener of a file in the user's default program.
constexpr char DesktopOpener[] = "xdg-open";

// Opens the stored page at path with the web viewer named in the options, or the desktop's default
// browser when none is named; nothing when the page or the viewer does not exist.
void OpenStoredPage(const std::string& path, const Options& options, Programs& programs);

// Starts the web viewer named in the options on the log page (alone when there is no log page);
// does nothing when the viewer does not exist. With no viewer named, the log page opens in the
// desktop's default browser (through DesktopOpener); without a log page nothing is started then.
void LaunchBrowser(const ProgramState& state, const Options& options, Programs& programs);

} // namespace tarnwick
