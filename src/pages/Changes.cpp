/*
 * Compares the stored files of two runs of a link and turns the result into text: a one-line
 * summary, a history line for a run, and a self-contained HTML changes page. CompareRuns pairs
 * files by address and sorts each one into new, changed, unchanged, gone or failed by comparing
 * the digests of their bytes. ChangesPageText then walks that list once per section. For changed
 * pages it reads the text of both copies and shows the blocks that were added and removed. Links
 * in the page are bare cache file names, relative to the folder the page lies in.
 */
#include "pages/Changes.h"

#include "cache/AliasMap.h"
#include "cache/CacheNaming.h"
#include "pages/PageText.h"
#include "pages/SearchResults.h"
#include "support/DayNumber.h"
#include "support/Files.h"
#include "support/HtmlText.h"

#include <cstdio>
#include <unordered_map>

namespace tarnwick {

namespace {

// "12-12 10:00"
std::string ShortMoment(double dayNumber)
{
    // Month-day hour:minute, two digits each, e.g. 12-12 10:00; unlike RunMoment it leaves out the
    // year.
    const DateTimeParts moment = PartsOfDayNumber(dayNumber);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", moment.month, moment.day, moment.hour, moment.minute);
    return text;
}

std::string Escaped(std::string_view text)
{
    // Used alike for element text and for the double-quoted href values built in this file.
    return EscapeHtml(text, "\"");
}

// The text of a stored page as it was received.
PageText TextOf(const StoredFile& file, const Folders& folders)
{
    std::string bytes;
    // The copy kept by digest is tried first; when it does not exist, the stored file under its
    // local name in the cache is read instead. A failed read gives an empty PageText with no
    // title, and callers go on with it.
    const std::string received = ReceivedCopyPath(folders, file.Sha256);
    if (!ReadWholeFile(FileExists(received) ? received : folders.Cache + file.LocalName, bytes,
            static_cast<std::int64_t>(LargestTextPage))
             .Ok())
        return {};
    return TextOfPage(bytes);
}

// A link to a file of the cache, by its bare name: the changes page lies beside it.
std::string CopyLink(const std::string& localName, std::string_view text)
{
    return "<a href=\"" + Escaped(localName) + "\">" + Escaped(text) + "</a>";
}

} // namespace

std::string RunMoment(double dayNumber)
{
    // Unlike ShortMoment, this carries the four-digit year.
    const DateTimeParts moment = PartsOfDayNumber(dayNumber);
    char text[48];
    std::snprintf(text, sizeof text, "%02d-%02d-%04d at %02d:%02d", moment.month, moment.day, moment.year, moment.hour,
        moment.minute);
    return text;
}

std::string HistoryLine(const RunRecord& run, const Folders& folders)
{
    // The word is "file" only for exactly one, e.g. 1 file, 3000 files.
    std::string line = MomentText(run.Started) + "  " + run.Outcome + "  " + std::to_string(run.Files)
        + (run.Files == 1 ? " file" : " files");
    // A nonzero ComparedWith marks a run that was compared with an earlier one; only then is the
    // summary of changed, new and gone added.
    if (run.ComparedWith != 0)
        line += "  " + ChangesSummaryText(run.Changed, run.Added, run.Gone, run.Since);
    if (!run.StartFile.empty()) {
        const std::string start = folders.Cache + run.StartFile;
        // The full path is shown only while the start page is still in the cache; otherwise a note
        // says it is gone.
        line += FileExists(start) ? "  " + start : std::string("  (no longer in the cache)");
    }
    return line;
}

std::string RunPagesText(const RunRecord& run, const Folders& folders)
{
    std::string text;
    // Each label is paired with a pointer to the run's field, so both names take the same test:
    // set, and still present in the cache.
    for (const auto& [label, name] :
        {std::pair{"changes: ", &run.ChangesFile}, std::pair{"errors: ", &run.ErrorsFile}}) {
        if (!name->empty() && FileExists(folders.Cache + *name))
            text += std::string("  ") + label + folders.Cache + *name;
    }
    return text;
}

bool IsStoredPage(const StoredFile& file)
{
    // A recorded type counts as a page when it maps to the htm extension; the local name decides
    // only when no type was recorded.
    return ExtensionForType(file.Type) == "htm" || (file.Type.empty() && IsPageName(file.LocalName));
}

RunChanges CompareRuns(const std::vector<StoredFile>& previous, const std::vector<StoredFile>& current,
    const std::function<bool(const std::string& url)>& failedNow)
{
    RunChanges changes;
    std::unordered_map<std::string, const StoredFile*> before;
    // When an address repeats in previous, emplace keeps the first one.
    for (const StoredFile& file : previous)
        before.emplace(file.Url, &file);
    // Shared by both passes: it drops repeats within current and, in the second pass, every
    // address current already had, so each distinct address lands in exactly one of the five
    // counts.
    std::unordered_map<std::string, bool> seen;
    for (const StoredFile& file : current) {
        if (!seen.emplace(file.Url, true).second)
            continue;
        // Equal digests mean the same bytes, so the file is counted as unchanged and left out of
        // Files. Example: previous a#1, b#2, c#3 and current a#1, b#9, d#4 give a unchanged, b
        // changed, d new, and c gone, or failed if failedNow(c) holds.
        const auto earlier = before.find(file.Url);
        if (earlier == before.end()) {
            ++changes.New;
            changes.Files.push_back({ChangedFile::Kind::New, file, {}});
        } else if (earlier->second->Sha256 != file.Sha256) {
            ++changes.Changed;
            changes.Files.push_back({ChangedFile::Kind::Changed, file, *earlier->second});
        } else {
            ++changes.Unchanged;
        }
    }
    // What this pass reaches was in previous but not in current.
    for (const StoredFile& file : previous) {
        if (!seen.emplace(file.Url, true).second)
            continue;
        // An empty failedNow is allowed and makes every such address gone.
        if (failedNow && failedNow(file.Url)) {
            ++changes.Failed;
            changes.Files.push_back({ChangedFile::Kind::Failed, {}, file});
            continue;
        }
        ++changes.Gone;
        changes.Files.push_back({ChangedFile::Kind::Gone, {}, file});
    }
    return changes;
}

std::string ChangesSummaryText(int changed, int added, int gone, double since)
{
    std::string text;
    // Zero counts are left out and the rest are joined with commas, e.g. (12, 3, 0) gives "12
    // changed, 3 new". With all three zero it reads "nothing changed". Unchanged and failed files
    // are never counted here.
    for (const auto& [count, word] :
        {std::pair{changed, "changed"}, std::pair{added, "new"}, std::pair{gone, "gone"}}) {
        if (count == 0)
            continue;
        text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + word;
    }
    return (text.empty() ? std::string("nothing changed") : text) + " since " + ShortMoment(since);
}

std::string ChangesPageText(const RunChanges& changes, const std::string& title, const std::string& url, double began,
    double since, const Folders& folders)
{
    // The page carries its own style rules and needs no other file to display.
    std::string page = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>Changes to " + Escaped(title)
        + "</title>\r\n<style>body{font-family:sans-serif;max-width:60em}ins{background:#dfd;text-decoration:none;"
          "display:block}del{background:#fdd;display:block}ins,del{margin:.2em 0;padding:.1em .3em}"
          ".address{color:#555;font-size:90%}</style></head><body>\r\n";
    page += "<h1>Changes to " + Escaped(title) + "</h1>\r\n";
    // The summary counts only changed, new and gone; failed files get their own list at the end.
    page += "<p>" + Escaped(ChangesSummaryText(changes.Changed, changes.New, changes.Gone, since)) + ": the run of "
        + RunMoment(began) + " against the run of " + RunMoment(since) + ", for <a href=\"" + Escaped(url) + "\">"
        + Escaped(url) + "</a>.</p>\r\n";

    // Built first but appended after every other section. A previous copy is linked only while it
    // still exists in the cache.
    std::string failed;
    for (const ChangedFile& file : changes.Files) {
        if (file.What != ChangedFile::Kind::Failed)
            continue;
        failed += "<li>" + Escaped(file.Before.Url);
        if (FileExists(folders.Cache + file.Before.LocalName))
            failed += " (" + CopyLink(file.Before.LocalName, "previous copy") + ")";
        failed += "</li>\r\n";
    }
    // Emits one heading and list for the files of one kind, either pages or other files as
    // IsStoredPage splits them. A section with no items is left out entirely.
    const auto section = [&](const char* heading, ChangedFile::Kind kind, bool pages) {
        std::string items;
        for (const ChangedFile& file : changes.Files) {
            // A gone file has only its previous record, so that record decides whether it is a
            // page and what is shown.
            const StoredFile& shown = kind == ChangedFile::Kind::Gone ? file.Before : file.Now;
            if (file.What != kind || IsStoredPage(shown) != pages)
                continue;
            const bool previousKept
                = !file.Before.LocalName.empty() && FileExists(folders.Cache + file.Before.LocalName);
            if (!pages) {
                // A gone file is plain text, since this run has no copy to link to.
                items += "<li>"
                    + (kind == ChangedFile::Kind::Gone ? Escaped(shown.Url) : CopyLink(shown.LocalName, shown.Url));
                if (kind == ChangedFile::Kind::Changed && previousKept)
                    items += " (" + CopyLink(file.Before.LocalName, "previous copy") + ")";
                items += "</li>\r\n";
                continue;
            }
            // Text is read only for the sides that exist: a new page has no previous text, and a
            // gone page has no current text.
            const PageText now = kind == ChangedFile::Kind::Gone ? PageText{} : TextOf(file.Now, folders);
            const PageText before = kind == ChangedFile::Kind::New ? PageText{} : TextOf(file.Before, folders);
            // The entry is named by the current title, else the previous title, else the address.
            const std::string& name = !now.Title.empty() ? now.Title : !before.Title.empty() ? before.Title : shown.Url;
            items += "<li><h3>" + (kind == ChangedFile::Kind::Gone ? Escaped(name) : CopyLink(shown.LocalName, name))
                + "</h3>\r\n<p class=\"address\">" + Escaped(shown.Url);
            if (kind == ChangedFile::Kind::Changed && previousKept)
                items += " &middot; " + CopyLink(file.Before.LocalName, "previous copy");
            items += "</p>\r\n";
            if (kind == ChangedFile::Kind::Changed) {
                int shownBlocks = 0;
                // Kept blocks are skipped; an added block goes in ins, and any other change in
                // del.
                for (const BlockChange& block : CompareBlocks(before.Blocks, now.Blocks)) {
                    if (block.What == BlockChange::Kind::Kept)
                        continue;
                    const char* element = block.What == BlockChange::Kind::Added ? "ins" : "del";
                    items += std::string("<") + element + ">" + Escaped(block.Text) + "</" + element + ">\r\n";
                    ++shownBlocks;
                }
                // The digests differed but no block of text did, so a note explains the change
                // instead of leaving the entry empty.
                if (shownBlocks == 0)
                    items += "<p>Its text is the same; what changed is in its markup or what it leads to.</p>\r\n";
            }
            items += "</li>\r\n";
        }
        if (!items.empty())
            page += std::string("<h2>") + heading + "</h2>\r\n<ul>\r\n" + items + "</ul>\r\n";
    };
    // Section order: pages before other files, changed before new, and gone last.
    section("Changed pages", ChangedFile::Kind::Changed, true);
    section("New pages", ChangedFile::Kind::New, true);
    section("Changed files", ChangedFile::Kind::Changed, false);
    section("New files", ChangedFile::Kind::New, false);
    section("Pages no longer there", ChangedFile::Kind::Gone, true);
    section("Files no longer there", ChangedFile::Kind::Gone, false);
    if (!failed.empty())
        page += "<h2>Not fetched this time</h2>\r\n<ul>\r\n" + failed + "</ul>\r\n";
    // Files is empty only when every address was unchanged.
    if (changes.Files.empty())
        page += "<p>Nothing changed.</p>\r\n";
    page += "</body></html>\r\n";
    return page;
}

} // namespace tarnwick
