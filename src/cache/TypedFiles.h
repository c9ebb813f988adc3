#pragma once

// The cache files that a run named by their type rather than by the valid extensions: a page's
// style sheets, scripts, fonts and pictures of every kind, and pages whose address gave no wanted
// extension. Their extensions (css, js, png, woff2 ...) are usually not among the valid ones, yet
// the stored pages need them, so the purge keeps them for as long as their age allows.
//
// The record is a hidden file of the cache folder, one local name a line. A run appends each name
// as it stores the file, so a killed run loses no entry; the purge rewrites it without the names
// it no longer finds. Clearing the cache removes it with everything else.

#include "support/FileIo.h"
#include "support/Folders.h"

#include <string>
#include <unordered_set>

namespace tarnwick {

// Folders.Cache + the record's name.
std::string TypedFilesPath(const Folders& folders);

// The record as one run appends to it: the file stays open between names.
class TypedFilesRecord
{
public:
    explicit TypedFilesRecord(const Folders& folders)
        : m_path(TypedFilesPath(folders))
    { }
    // Adds one local name to the record.
    FileResult Add(const std::string& localName);

private:
    std::string m_path;
    FileHandle m_file;
};

// The names in the record; an empty set when there is none (or it cannot be read).
std::unordered_set<std::string> ReadTypedFiles(const Folders& folders);

// Rewrites the record with just these names (none: the record is removed).
FileResult WriteTypedFiles(const Folders& folders, const std::unordered_set<std::string>& names);

} // namespace tarnwick
