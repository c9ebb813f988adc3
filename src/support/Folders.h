#pragma once

#include <string>

namespace tarnwick {

// Where the program keeps its files. Both end in "/".
struct Folders
{
    std::string Base; // the program's folder: catalogue file, alias map, help file
    std::string Cache; // Base + "cache/": every fetched file and the log page
};

} // namespace tarnwick
