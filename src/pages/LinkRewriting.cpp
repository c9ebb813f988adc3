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

std::string RewriteTypedText(std::string_view text, const std::string& fileURL, AliasMap& aliases, StoredType type,
    const HtmlPageReferences* references)
{
    struct Change
    {
        std::size_t Offset;
        std::size_t Length;
        std::string Text;
    };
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
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t copied = 0;
    for (const Change& change : changes) {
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
    const std::string rewritten = RewriteTypedText(text, fileURL, aliases, type, known.get());
    if (rewritten == text)
        return FileResult::Success();
    const std::string workPath = RewriteWorkPath(folders);
    result = WriteWholeFile(workPath, rewritten);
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

FileResult RewritePage(const Folders& folders, const std::string& fileName, const std::string& pageURL,
    AliasMap& aliases, AliasEntry& currentAlias, FolderSync sync)
{
    const std::string pagePath = folders.Cache + fileName;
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
    if (!result.Ok()) {
        DeleteFile(workPath); // the page keeps its old bytes
        return result;
    }
    return ReplaceFileWith(pagePath, workPath, sync);
}

LinkUpdate::LinkUpdate(const Folders& folders, AliasMap& aliases, StatusDisplay& display, const StoredTypes& types,
    const ParsedPages* parsed)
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
        if (listed.insert(entry.FileName).second)
            m_pages.push_back(entry);
    });
}

bool LinkUpdate::Step()
{
    while (m_next < m_pages.size()) {
        const AliasEntry& entry = m_pages[m_next++];
        const std::string pagePath = m_folders.Cache + entry.FileName;
        if (!FileExists(pagePath))
            continue;
        const auto typed = m_types.find(entry.FileName);
        const StoredType type = typed == m_types.end() ? StoredType::Legacy : typed->second;
        m_display.StatusWindow(
            "Download Status", "Updating Links In " + std::string(CrLf) + pagePath + CrLf, "", false);
        const FileResult result = type == StoredType::Legacy
            ? RewritePage(m_folders, entry.FileName, entry.URL, m_aliases, m_current, FolderSync::Later)
            : RewriteTypedFile(m_folders, entry.FileName, entry.URL, m_aliases, type, FolderSync::Later, m_parsed);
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
