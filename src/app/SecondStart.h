#pragma once

// The start of a window on a folder that another window holds: that window comes forward, and this
// start ends. It waits, for a short while, before any event loop runs: the program ends at once.

#include <chrono>
#include <string>

namespace tarnwick {

// Asks the window that holds baseFolder to come forward; true when it answered within timeout
// (each step of the exchange waits at most that long).
bool AskRunningWindowToShow(const std::string& baseFolder, std::chrono::milliseconds timeout);

} // namespace tarnwick
