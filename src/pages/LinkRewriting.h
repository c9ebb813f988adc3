#pragma once

// Rewriting the pages of a run for offline reading: every reference whose target was fetched in
// the run (it is in the alias map) is replaced, inside its tag, by the local address of the stored
// copy, and a base line with the page's web address goes on top, so the references left alone
// still reach the web. Every other byte of the page stays as it was.

#include "cache/AliasMap.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/StatusDisplay.h"

#include <string>
#include <string_view>

namespace tarnwick {

// The address a web viewer opens the stored file by: "file://" and the absolute path, with the
// characters a viewer would misread (blank, "#", "?", "%") percent-encoded.
std::string LocalAddress(const std::string& cacheFolder, std::string_view fileName);

struct RewriteSummary
{
    int Rewritten = 0;
    int Failed = 0; // pages left as they were because they could not be rewritten
    FileResult FirstFailure; // why the first of them failed; also a map that could not be copied
};

// Rewrites every stored page listed in the run's alias map as it is when the call begins (a copy
// of it is left at AliasMapCopyPath); pages that are missing or are not pages (no ".htm" in the name) are passed
// over. A page listed twice (stored under the address asked for and the one a redirect led to) is
// rewritten once, with the address of its first entry. References are looked up in aliases;
// currentAlias keeps the entry last looked up.
RewriteSummary UpdateLinks(const Folders& folders, AliasMap& aliases, AliasEntry& currentAlias, StatusDisplay& display);

// Rewrites one stored page whose web address is pageURL; on a failure the page is left as it was.
// The references are resolved against pageURL and looked up in aliases.
FileResult RewritePage(const Folders& folders, const std::string& fileName, const std::string& pageURL,
    AliasMap& aliases, AliasEntry& currentAlias);

} // namespace tarnwick
