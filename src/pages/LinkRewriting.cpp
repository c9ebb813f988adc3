#include "pages/LinkRewriting.h"

#include "cache/AliasMap.h"
#include "cache/CacheNaming.h"
#include "pages/CssReferences.h"
#include "pages/HtmlReferences.h"
#include "pages/LinkExtraction.h"
#include "support/Files.h"
#include "support/HtmlText.h"
#include "support/Text.h"
#include "url/Url.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <unordered_set>
#include <vector>

namespace tarnwick {

namespace {

// What the rewriting of a page gathers before it writes.
constexpr std::size_t OutputBlock = 64 * 1024;

// Copies the bytes of in from offset `from` (from 0) up to, not including, `to`; to -1 copies to
// the end of the file.
FileResult CopyRange(const FileHandle& in, FileHandle& out, std::int64_t from, std::int64_t to)
{
    char buffer[64 * 1024];
    while (to < 0 || from < to) {
        const std::size_t want
            = to < 0 ? sizeof buffer : static_cast<std::size_t>(std::min<std::int64_t>(to - from, sizeof buffer));
        const std::int64_t got = in.ReadAt(buffer, want, from);
        if (got < 0)
            return FileResult::Failure("read", in.Path(), errno);
        if (got == 0)
            return to < 0 ? FileResult::Success() : FileResult::Failure("read", in.Path(), EIO);
        if (FileResult written = out.WriteAll(std::string_view(buffer, static_cast<std::size_t>(got))); !written.Ok())
            return written;
        from += got;
    }
    return FileResult::Success();
}

// An address made safe for where it goes: in CSS, every character that could end a url(...) or a
// string is escaped; in an attribute value, the characters that could end it or start a character
// reference are written as references.
std::string Written(std::string_view address, bool inCss, bool inAttribute)
{
    std::string css;
    if (inCss) {
        for (const char c : address) {
            if (c == '(' || c == ')' || c == '\'' || c == '"' || c == '\\' || c == ' ')
                css += '\\';
            css += c;
        }
        address = css;
    }
    return inAttribute ? EscapeHtml(address, "\"'") : std::string(address);
}

} // namespace

namespace {

// A span of a page or sheet and what replaces it.
struct Change
{
    std::size_t Offset;
    std::size_t Length;
    std::string Text;
};

// The changes that rewrite text's references, in the order of the text.
std::vector<Change> TypedChanges(std::string_view text, const std::string& fileURL, AliasMap& aliases, StoredType type,
    const HtmlPageReferences* references)
{
    std::vector<Change> changes;
    const auto rewrite = [&](std::size_t offset, std::size_t length, const std::string& base, std::string_view value,
                             bool inCss, bool inAttribute) {
        const WebAddress target = ResolveWebURL(base, value);
        if (!target.Fetchable)
            return; // another scheme: as written
        const std::optional<AliasEntry> stored = aliases.Lookup(target.Address);
        const std::string address = (stored ? stored->FileName : target.Address) + target.Fragment;
        changes.push_back({offset, length, Written(address, inCss, inAttribute)});
    };
    if (type == StoredType::Css) {
        for (const CssReference& found : CssReferences(text))
            rewrite(found.Offset, found.Length, fileURL, found.Value, true, false);
    } else {
        HtmlPageReferences parsed;
        if (references == nullptr)
            parsed = HtmlReferences(text);
        const HtmlPageReferences& page = references != nullptr ? *references : parsed;
        const std::string base = page.BaseHref.empty() ? fileURL : ResolveWebURL(fileURL, page.BaseHref).Address;
        // Its references now name files beside it or absolute addresses: the base element, which
        // would send the bare names to the web, is emptied, so the page's own address is its base.
        bool baseDone = page.BaseHref.empty();
        for (const HtmlReference& found : page.References) {
            if (!baseDone && page.BaseOffset < found.Offset) {
                changes.push_back({page.BaseOffset, page.BaseLength, {}});
                baseDone = true;
            }
            rewrite(found.Offset, found.Length, base, found.Value, found.InCss, found.InAttribute);
        }
        if (!baseDone)
            changes.push_back({page.BaseOffset, page.BaseLength, {}});
    }
    // A change that writes what is there already changes nothing.
    std::erase_if(
        changes, [text](const Change& change) { return text.substr(change.Offset, change.Length) == change.Text; });
    return changes;
}

} // namespace

std::string RewriteTypedText(std::string_view text, const std::string& fileURL, AliasMap& aliases, StoredType type,
    const HtmlPageReferences* references)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t copied = 0;
    for (const Change& change : TypedChanges(text, fileURL, aliases, type, references)) {
        out.append(text.substr(copied, change.Offset - copied));
        out += change.Text;
        copied = change.Offset + change.Length;
    }
    out.append(text.substr(copied));
    return out;
}

FileResult RewriteTypedFile(const Folders& folders, const std::string& fileName, const std::string& fileURL,
    AliasMap& aliases, StoredType type, FolderSync sync, const ParsedPages* parsed)
{
    const std::string path = folders.Cache + fileName;
    std::string text;
    FileResult result = ReadWholeFile(path, text, LargestParsedFile);
    if (result.Error == EFBIG)
        return FileResult::Success();
    if (!result.Ok())
        return result;
    const std::shared_ptr<const HtmlPageReferences> known
        = parsed != nullptr && type == StoredType::Html ? parsed->Find(fileName, text) : nullptr;
    const std::vector<Change> changes = TypedChanges(text, fileURL, aliases, type, known.get());
    if (changes.empty())
        return FileResult::Success();
    // Written as it is made, in blocks: the page is in memory once, however large.
    const std::string workPath = RewriteWorkPath(folders);
    DeleteFile(workPath);
    FileHandle out = FileHandle::Open(workPath, FileHandle::Mode::Create, &result);
    if (!out.IsOpen())
        return result;
    std::string block;
    const auto write = [&](std::string_view bytes) {
        if (!result.Ok())
            return;
        if (block.size() + bytes.size() < OutputBlock) {
            block.append(bytes);
            return;
        }
        if (!block.empty())
            result = out.WriteAll(block);
        block.clear();
        if (result.Ok())
            result = out.WriteAll(bytes);
    };
    std::size_t copied = 0;
    for (const Change& change : changes) {
        write(std::string_view(text).substr(copied, change.Offset - copied));
        write(change.Text);
        copied = change.Offset + change.Length;
    }
    write(std::string_view(text).substr(copied));
    if (result.Ok() && !block.empty())
        result = out.WriteAll(block);
    if (result.Ok())
        result = out.Close();
    if (!result.Ok()) {
        DeleteFile(workPath);
        return result;
    }
    return ReplaceFileWith(path, workPath, sync);
}

std::string LocalAddress(const std::string& cacheFolder, std::string_view fileName)
{
    std::string address = "file://";
    for (char c : cacheFolder + std::string(fileName)) {
        switch (c) {
        case ' ':
            address += "%20";
            break;
        case '#':
            address += "%23";
            break;
        case '?':
            address += "%3F";
            break;
        case '%':
            address += "%25";
            break;
        default:
            address += c;
        }
    }
    return address;
}

namespace {

// The rewriting of the page whose bytes are at pagePath into the work file (RewriteWorkPath); on a
// failure the work file is deleted.
FileResult RewritePageInto(const Folders& folders, const std::string& pagePath, const std::string& pageURL,
    AliasMap& aliases, AliasEntry& currentAlias)
{
    const std::string workPath = RewriteWorkPath(folders);
    FileResult result;
    const FileHandle in = FileHandle::Open(pagePath, FileHandle::Mode::Read, &result);
    if (!in.IsOpen())
        return result;
    DeleteFile(workPath);
    FileHandle out = FileHandle::Open(workPath, FileHandle::Mode::Create, &result);
    if (!out.IsOpen())
        return result;

    // The page is read once, by the scanner, which hands on the bytes between the tags; what goes
    // out is gathered into blocks, so a page costs a read and a write per block, not per tag.
    std::string block;
    block.reserve(OutputBlock + 4096);
    std::int64_t done = 0; // bytes of the page written out (offsets from 0)
    const auto flush = [&] {
        if (result.Ok() && !block.empty())
            result = out.WriteAll(block);
        block.clear();
    };
    const auto emit = [&](std::string_view bytes) {
        if (bytes.size() >= OutputBlock) { // a huge tag goes out as it is held, not copied
            flush();
            if (result.Ok())
                result = out.WriteAll(bytes);
            return;
        }
        block.append(bytes);
        if (block.size() >= OutputBlock)
            flush();
    };
    emit("<base href=\"" + pageURL + "\">" + CrLf);
    PageScanner scanner = PageScanner::ForFile(pagePath, 1);
    scanner.PassBytesTo([&](std::string_view passed) {
        emit(passed);
        done += static_cast<std::int64_t>(passed.size());
    });
    std::string_view tag;
    std::string reference;
    std::size_t referenceAt = 0;
    while (result.Ok() && scanner.NextTagAndLink(tag, reference, referenceAt)) {
        done += static_cast<std::int64_t>(tag.size());
        // A base element names where the page lives on the web; it keeps that address.
        const bool isBase = tag.size() > 5 && EqualsIgnoreCase(tag.substr(0, 5), "<base");
        if (!isBase && !reference.empty())
            currentAlias = aliases.Lookup(ResolveURL(pageURL, reference)).value_or(AliasEntry{});
        // The reference is replaced where its value stands in this tag, never elsewhere; a value
        // that quotes split is left as written.
        if (isBase || reference.empty() || currentAlias.FileName.empty() || referenceAt == std::string_view::npos) {
            emit(tag);
            continue;
        }
        emit(tag.substr(0, referenceAt));
        emit(LocalAddress(folders.Cache, currentAlias.FileName));
        emit(tag.substr(referenceAt + reference.size()));
    }
    flush();
    // A '<' that no '>' follows: the scanner read past it without handing it on.
    if (result.Ok())
        result = CopyRange(in, out, done, -1);
    const FileResult closed = out.Close();
    if (result.Ok())
        result = closed;
    if (!result.Ok())
        DeleteFile(workPath); // the page keeps its old bytes
    return result;
}

} // namespace

FileResult RewritePage(const Folders& folders, const std::string& fileName, const std::string& pageURL,
    AliasMap& aliases, AliasEntry& currentAlias, FolderSync sync)
{
    const std::string pagePath = folders.Cache + fileName;
    FileResult result = RewritePageInto(folders, pagePath, pageURL, aliases, currentAlias);
    if (!result.Ok())
        return result;
    return ReplaceFileWith(pagePath, RewriteWorkPath(folders), sync);
}

LinkUpdate::LinkUpdate(const Folders& folders, AliasMap& aliases, StatusDisplay& display, const StoredTypes& types,
    const ParsedPages* parsed, const std::unordered_map<std::string, std::string>* received)
    : m_folders(folders)
    , m_aliases(aliases)
    , m_display(display)
    , m_types(types)
    , m_parsed(parsed)
{
    if (!FileExists(aliases.Path()))
        return;
    // The walk goes over the map as it is now, also kept as a copy beside it; entries appended while
    // pages are rewritten are not walked.
    std::string entries;
    m_summary.FirstFailure = ReadWholeFile(aliases.Path(), entries);
    if (m_summary.FirstFailure.Ok())
        m_summary.FirstFailure = WriteWholeFile(AliasMapCopyPath(folders), entries);
    if (!m_summary.FirstFailure.Ok()) {
        m_summary.Failed = 1;
        return;
    }
    // A file stored under two addresses (a redirect) is rewritten once, as the first of its entries.
    std::unordered_set<std::string> listed;
    ForEachAliasEntry(entries, [&](const AliasEntry& entry) {
        const auto typed = types.find(entry.FileName);
        if (typed == types.end() && !IsPageName(entry.FileName))
            return;
        if (!listed.insert(entry.FileName).second)
            return;
        Page page{entry, {}, entry.FileName};
        if (received != nullptr) {
            if (const auto source = received->find(entry.FileName); source != received->end()) {
                page.Source = source->second;
                m_checking = true;
            }
        }
        m_pages.push_back(std::move(page));
    });
}

StoredType LinkUpdate::TypeOf(const Page& page) const
{
    const auto typed = m_types.find(page.Entry.FileName);
    return typed == m_types.end() ? StoredType::Legacy : typed->second;
}

bool LinkUpdate::Unchanged(const Page& page)
{
    const std::string stored = m_folders.Cache + page.Entry.FileName;
    const StoredType type = TypeOf(page);
    std::string now;
    if (type == StoredType::Legacy) {
        if (!RewritePageInto(m_folders, page.Source, page.Entry.URL, m_aliases, m_current).Ok())
            return false; // stored anew, where the failure is told
        const bool same = ReadWholeFile(RewriteWorkPath(m_folders), now).Ok() && [&] {
            std::string before;
            return ReadWholeFile(stored, before).Ok() && before == now;
        }();
        DeleteFile(RewriteWorkPath(m_folders));
        return same;
    }
    std::string text;
    const FileResult read = ReadWholeFile(page.Source, text, LargestParsedFile);
    if (read.Error == EFBIG)
        return true; // too large to be rewritten: stored as received
    if (!read.Ok() || !ReadWholeFile(stored, now).Ok())
        return false;
    const std::shared_ptr<const HtmlPageReferences> known
        = m_parsed != nullptr && type == StoredType::Html ? m_parsed->Find(page.Entry.FileName, text) : nullptr;
    return RewriteTypedText(text, page.Entry.URL, m_aliases, type, known.get()) == now;
}

FileResult LinkUpdate::Rewrite(const Page& page)
{
    const StoredType type = TypeOf(page);
    if (page.Source.empty()) {
        return type == StoredType::Legacy
            ? RewritePage(m_folders, page.Entry.FileName, page.Entry.URL, m_aliases, m_current, FolderSync::Later)
            : RewriteTypedFile(
                m_folders, page.Entry.FileName, page.Entry.URL, m_aliases, type, FolderSync::Later, m_parsed);
    }
    // Taken from an earlier run and stored anew: its bytes as received, rewritten, under its new name.
    FileResult result;
    if (type == StoredType::Legacy) {
        result = RewritePageInto(m_folders, page.Source, page.Entry.URL, m_aliases, m_current);
    } else {
        std::string text;
        result = ReadWholeFile(page.Source, text, LargestParsedFile);
        if (result.Error == EFBIG) { // stored as received, as a file too large to be rewritten is
            std::error_code copied;
            std::filesystem::copy_file(
                page.Source, m_folders.Cache + page.Target, std::filesystem::copy_options::overwrite_existing, copied);
            return copied ? FileResult::Failure("copy", page.Source, copied.value()) : FileResult::Success();
        }
        const std::shared_ptr<const HtmlPageReferences> known
            = m_parsed != nullptr && type == StoredType::Html && result.Ok() ? m_parsed->Find(page.Entry.FileName, text)
                                                                             : nullptr;
        if (result.Ok())
            result = WriteWholeFile(
                RewriteWorkPath(m_folders), RewriteTypedText(text, page.Entry.URL, m_aliases, type, known.get()));
    }
    if (!result.Ok()) {
        DeleteFile(RewriteWorkPath(m_folders));
        return result;
    }
    return ReplaceFileWith(m_folders.Cache + page.Target, RewriteWorkPath(m_folders), FolderSync::Later);
}

bool LinkUpdate::Step()
{
    // First the files taken from an earlier run: which keep their names. A pass that gives some a
    // new name changes the pages that lead to them, so the rest are compared again, until a pass
    // gives none.
    while (m_checking) {
        while (m_next < m_pages.size()) {
            Page& page = m_pages[m_next++];
            if (page.Source.empty() || page.Target != page.Entry.FileName)
                continue;
            m_display.StatusWindow("Download Status",
                "Updating Links In " + std::string(CrLf) + m_folders.Cache + page.Entry.FileName + CrLf, "", false);
            if (!Unchanged(page)) {
                page.Target = NewCacheName("." + ExtensionOf(page.Entry.FileName), m_folders.Cache);
                m_renaming.emplace(page.Entry.FileName, page.Target);
            }
            if (m_next < m_pages.size())
                return true;
        }
        m_next = 0;
        if (m_renaming.empty()) {
            m_checking = false;
            break;
        }
        if (const FileResult renamed = m_aliases.RenameFiles(m_renaming); !renamed.Ok() && m_summary.Failed++ == 0)
            m_summary.FirstFailure = renamed;
        m_renamed.merge(m_renaming);
        m_renaming.clear();
        return true;
    }
    while (m_next < m_pages.size()) {
        const Page& page = m_pages[m_next++];
        if (!page.Source.empty() && page.Target == page.Entry.FileName)
            continue; // the earlier run's copy, as it is
        const std::string pagePath = m_folders.Cache + page.Entry.FileName;
        if (page.Source.empty() && !FileExists(pagePath))
            continue;
        m_display.StatusWindow("Download Status",
            "Updating Links In " + std::string(CrLf) + m_folders.Cache + page.Target + CrLf, "", false);
        const FileResult result = Rewrite(page);
        if (result.Ok()) {
            ++m_summary.Rewritten;
        } else if (m_summary.Failed++ == 0) {
            m_summary.FirstFailure = result;
        }
        if (m_next < m_pages.size())
            return true;
    }
    if (m_summary.Rewritten > 0 && !m_synced) {
        m_synced = true;
        SyncFolder(m_folders.Cache);
    }
    return false;
}

RewriteSummary UpdateLinks(const Folders& folders, AliasMap& aliases, AliasEntry& currentAlias, StatusDisplay& display,
    const StoredTypes& types)
{
    LinkUpdate update(folders, aliases, display, types);
    while (update.Step()) { }
    currentAlias = update.Current();
    return update.Summary();
}

} // namespace tarnwick
