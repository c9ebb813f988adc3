#pragma once

// Runs links without windows, for a systemd timer or cron: the same core as the main window, the
// same folders and settings, and a report of one line per link on standard output.

#include <string>

namespace tarnwick {

struct HeadlessRequest
{
    std::string BaseFolder; // ends in "/"
    bool AllDue = true; // every due link; otherwise link Index alone
    int Index = 0; // 1..N
};

// Prints the runs of link index (1..N) that the history holds, newest first, one a line: when, how
// it ended, the files it stored, what changed since the run before, and its start page while the
// cache holds it. Reads only, beside a window or run that may be writing. Returns 0, or 1 when
// there is no such link or no history to read (said on standard error).
int PrintHistory(const std::string& baseFolder, int index);

// Needs a QCoreApplication whose loop is not running yet: it runs it until the walk is over.
// Returns the exit status: 0 when every link that ran completed (also when none was due), 1 when
// one did not, when no such link exists, or when another process holds the program folder (said on
// standard error).
int RunHeadless(const HeadlessRequest& request);

// The stored pages that hold every word of words, best first, a line each (SearchLine); 0 when
// some were found, 1 when none were or the history cannot be read, 2 for words that are no words
// (nothing to look for). It reads beside a program that writes the history.
int PrintSearch(const std::string& baseFolder, const std::string& words);

} // namespace tarnwick
