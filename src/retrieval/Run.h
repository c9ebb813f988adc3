#pragma once

// What lives only while one link runs: made by run control for each link, handed to the crawl and
// the rewriting, and gone when the link is done, so nothing of one run can reach the next.

#include "cache/AliasMap.h"
#include "cache/TypedFiles.h"
#include "history/RunStore.h"
#include "pages/ErrorReport.h"
#include "pages/LinkRewriting.h"
#include "pages/ParsedPages.h"
#include "retrieval/FileTransfer.h"
#include "retrieval/Rendering.h"
#include "support/Folders.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnwick {

struct Run
{
    Run(const Folders& folders, int depthLimit, bool stayOnHost)
        : Folder(folders)
        , Aliases(AliasMapPath(folders))
        , TypedFiles(folders)
        , DepthLimit(depthLimit)
        , StayOnHost(stayOnHost)
    { }

    Folders Folder;
    AliasMap Aliases;
    TypedFilesRecord TypedFiles; // the files named by their type, for the purge
    bool CancelRequested = false; // the Cancel button: stops this crawl and the links after it
    // Why the run stopped by itself (the disk is nearly full); it stops the links after it too.
    std::string StopReason;
    bool Stopped() const { return CancelRequested || !StopReason.empty(); }
    // The browser that renders the run's pages, for a link whose scripts run before its pages are
    // stored; nullptr for any other. Its files all come through HTTP/1.1 (they are typed), its
    // pages through the browser.
    std::unique_ptr<PageRenderer> Renderer;
    // What the renderer made of the pages the walk asked for: how many it stored, and the address
    // and reason of the first it did not.
    struct RenderedPages
    {
        int Asked = 0;
        int Stored = 0;
        std::string FirstFailure{};
    } Rendered;
    std::string Host; // the host of the last transfer; a crawl that stays on its host stays on this
    // Local name -> the address a redirect led to, for the files this run stored that way: the
    // references inside such a page resolve against where it really is.
    std::unordered_map<std::string, std::string> FinalURLs;
    // The pages and style sheets of the HTTP/1.1 transport, by local name: they are walked and
    // rewritten by their parsers.
    StoredTypes Types;
    std::unordered_set<std::string> WalkedSheets; // each style sheet is walked once
    // Each page, by the most levels a walk of it that ran to its end had left: a walk with no more
    // levels left would find nothing new, so it is not made again.
    std::unordered_map<std::string, int> WalkedPages;
    ParsedPages Parsed; // of the pages walked, for the walk and the rewriting
    // The addresses whose transfer failed in this run, with how: each is asked for once. A dead
    // server referenced from many pages costs one time-out, not one per page.
    std::unordered_map<std::string, TransferResult> FailedURLs;
    // The files whose bytes came but could not be stored (a full disk), in the order they failed:
    // a run that lost any did not end well, whatever else it stored.
    std::vector<std::pair<std::string, std::string>> LostFiles; // address, why
    // What the run's error report tells: each address that could not be stored, once, with the
    // page that referred to it ("" for the start page) and why, in the order they failed; and the
    // addresses the walk passed over, by why: a type not among the valid extensions, another host,
    // or a page beyond the link's depth.
    std::vector<FileFailure> Failures;
    std::unordered_set<std::string> FailuresTold;
    std::unordered_set<std::string> SkippedByType;
    std::unordered_set<std::string> SkippedByHost;
    std::unordered_set<std::string> SkippedByDepth; // some may have been reached by another way
    // The hosts that answered the one-line request with a status line and headers: the rest of the
    // run fetches their files through HTTP/1.1.
    std::unordered_set<std::string> Http11Hosts;
    std::string Note; // what the user should know of a run that completed all the same
    // What the status window says of the run: each address found to fetch, the transfers made, the
    // bytes stored and when the run began.
    std::unordered_set<std::string> Found;
    int FilesAsked = 0;
    std::int64_t BytesStored = 0;
    std::chrono::steady_clock::time_point Began = std::chrono::steady_clock::now();
    int FilesFetched = 0; // new files this run stored, for the report of a run from the command line
    // The local names of the files this run stored: a reference to one of them is answered from
    // here, and a file of the map that is not here is an older run's.
    std::unordered_set<std::string> StoredFiles;
    // The same, in the order stored, with what the history keeps of each.
    std::vector<StoredFile> Stored;
    // The run is recorded in the history: its pages and sheets are kept as received too, for the
    // next run to take them if they did not change. Without a history nothing is kept beside them.
    bool KeepsHistory = false;
    const RunStore* History = nullptr; // where the files of earlier runs are found by their digest
    // The files this run stored that are not rewritten, by digest: a second with the same bytes is
    // a hard link to the first.
    std::unordered_map<std::string, std::string> ByDigest;
    // What the link's earlier runs stored of each address, by address: a copy the cache still holds
    // is asked for only if it changed, and when it did not, this run takes it under its name.
    // Checked says the cache was found to hold it (a copy it does not hold leaves the map).
    struct EarlierCopy
    {
        StoredFile File;
        bool Checked = false;
    };
    std::unordered_map<std::string, EarlierCopy> Earlier;
    // The pages and style sheets this run took from an earlier one, by local name: where their
    // bytes as received are, for the walk and the rewriting (the stored copy is rewritten).
    std::unordered_map<std::string, std::string> Received;
    // Where the bytes of file as received are: its received copy, or the stored file.
    std::string SourceOf(const std::string& file) const
    {
        const auto received = Received.find(file);
        return received != Received.end() ? received->second : Folder.Cache + file;
    }
    int DepthLimit;
    bool StayOnHost;
};

} // namespace tarnwick
