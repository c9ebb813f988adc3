#pragma once

// The cache files that the age purge keeps however old they are: the copy each link of the
// catalogue would open offline now. A weekly link's files are a week old when its next run comes,
// and the days kept are three by default; purging them by age would leave the user nothing to read.

#include "state/ProgramState.h"

#include <string>
#include <unordered_set>

namespace tarnwick {

// The log page, and for each link of the catalogue every file of its newest completed run (its
// pages, their requisites, its changes page), as the history records them. A link of which the
// history knows no completed run keeps what its stored start page reaches: the cache files that
// page names, and those the pages and style sheets among them name in turn. The files of links that
// were deleted from the catalogue, and of a link's older runs, are not kept.
std::unordered_set<std::string> FilesToKeep(const ProgramState& state);

// Adds to kept the cache file start and every cache file it reaches through the pages and style
// sheets among them: a page names a file by its local name, bare or at the end of a path.
void AddReachableFiles(const std::string& cacheFolder, const std::string& start, std::unordered_set<std::string>& kept);

} // namespace tarnwick
