#pragma once

// Rewriting the pages of a run for offline reading: every reference whose target was fetched in
// the run (it is in the alias map) is replaced, inside its tag, by the local address of the stored
// copy, and a base line with the page's web address goes on top, so the references left alone
// still reach the web. Every other byte of the page stays as it was.
//
// Pages and style sheets of the HTTP/1.1 transport are rewritten another way (RewriteTypedFile):
// found by an HTML5 parser, every reference becomes the bare cache name of its stored copy (the
// cache is flat, so the folder can be moved) or its absolute web address, and no base line is
// added, so the page keeps its <!DOCTYPE> first.

#include "cache/AliasMap.h"
#include "pages/ParsedPages.h"
#include "support/FileIo.h"
#include "support/Folders.h"
#include "support/StatusDisplay.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

// The address a web viewer opens the stored file by: "file://" and the absolute path, with the
// characters a viewer would misread (blank, "#", "?", "%") percent-encoded.
std::string LocalAddress(const std::string& cacheFolder, std::string_view fileName);

// How a cache file of the run is rewritten.
enum class StoredType
{
    Legacy, // by the one-line request: the base line and the local addresses
    Html, // a page of the HTTP/1.1 transport
    Css, // a style sheet of the HTTP/1.1 transport
};
// The files of the run that are not Legacy, by local name.
using StoredTypes = std::unordered_map<std::string, StoredType>;

// Pages and style sheets of the HTTP/1.1 transport larger than this are stored, but neither walked
// nor rewritten: their parsers hold them whole.
constexpr std::int64_t LargestParsedFile = 64LL << 20;

// Rewrites one page or style sheet of the HTTP/1.1 transport whose web address is fileURL; on a
// failure the file is left as it was. Files larger than LargestParsedFile are left as they are.
// A page whose references parsed has for its bytes is not parsed again.
FileResult RewriteTypedFile(const Folders& folders, const std::string& fileName, const std::string& fileURL,
    AliasMap& aliases, StoredType type, FolderSync sync = FolderSync::Now, const ParsedPages* parsed = nullptr);

// The text of a page or sheet with its references rewritten (see RewriteTypedFile); a page's
// references are found in it unless given (found in this very text).
std::string RewriteTypedText(std::string_view text, const std::string& fileURL, AliasMap& aliases, StoredType type,
    const HtmlPageReferences* references = nullptr);

struct RewriteSummary
{
    int Rewritten = 0;
    int Failed = 0; // pages left as they were because they could not be rewritten
    FileResult FirstFailure; // why the first of them failed; also a map that could not be copied
};

// The rewriting of every stored page listed in the run's alias map as it is when it begins (a copy
// of it is left at AliasMapCopyPath), one page a step, so that the event loop runs between pages.
// Pages that are missing or are not pages (no ".htm" in the name) are passed over. A page listed
// twice (stored under the address asked for and the one a redirect led to) is rewritten once, with
// the address of its first entry. References are looked up in aliases. Files named in types are
// rewritten by RewriteTypedFile. The cache folder is synced once, after the last page, rather than
// after each: the syncs of a thousand pages cost more than their rewriting.
//
// A page or sheet the run took from an earlier run (received) is shared with that run's copy: it
// keeps its name when its rewriting gives its stored bytes exactly, and is not written. Otherwise
// (a file it leads to changed) the rewriting of its bytes as received goes to a new name, the map
// follows, and so in turn does each such file that leads to it; the earlier run's copy stays as it
// was.
class LinkUpdate
{
public:
    // parsed: the references the run's walk found, when there was a walk. received: the pages and
    // sheets taken from an earlier run, by local name, with where their bytes as received are.
    LinkUpdate(const Folders& folders, AliasMap& aliases, StatusDisplay& display, const StoredTypes& types = {},
        const ParsedPages* parsed = nullptr, const std::unordered_map<std::string, std::string>* received = nullptr);

    // Rewrites the next page; false once every page is done.
    bool Step();
    const RewriteSummary& Summary() const { return m_summary; }
    const AliasEntry& Current() const { return m_current; }
    // The files taken from an earlier run that were stored anew, under a new name: old -> new.
    const std::unordered_map<std::string, std::string>& Renamed() const { return m_renamed; }

private:
    struct Page
    {
        AliasEntry Entry;
        std::string Source; // its bytes as received, for a file taken from an earlier run; "" otherwise
        std::string Target; // the name its rewriting goes to: Entry.FileName, or a new one
    };
    StoredType TypeOf(const Page& page) const;
    // Whether the rewriting of page (taken from an earlier run) gives its stored bytes.
    bool Unchanged(const Page& page);
    FileResult Rewrite(const Page& page);

    const Folders& m_folders;
    AliasMap& m_aliases;
    StatusDisplay& m_display;
    const StoredTypes& m_types;
    const ParsedPages* m_parsed;
    std::vector<Page> m_pages; // in the map's order
    std::size_t m_next = 0;
    bool m_checking = false; // the files taken from an earlier run are compared first
    std::unordered_map<std::string, std::string> m_renaming; // found in this pass of the comparing
    std::unordered_map<std::string, std::string> m_renamed;
    bool m_synced = false;
    AliasEntry m_current; // the entry last looked up
    RewriteSummary m_summary;
};

// Every step of a LinkUpdate at once; currentAlias keeps the entry last looked up.
RewriteSummary UpdateLinks(const Folders& folders, AliasMap& aliases, AliasEntry& currentAlias, StatusDisplay& display,
    const StoredTypes& types = {});

// Rewrites one stored page whose web address is pageURL; on a failure the page is left as it was.
// The references are resolved against pageURL and looked up in aliases.
FileResult RewritePage(const Folders& folders, const std::string& fileName, const std::string& pageURL,
    AliasMap& aliases, AliasEntry& currentAlias, FolderSync sync = FolderSync::Now);

} // namespace tarnwick
