/*
 * Owns the alias map's line format and the paths of a run's files beside the cache. AliasLine
 * builds lines and ParseAliasLine reads them, and both refuse the same characters so a written
 * line reads back as its entry. AliasMap keeps an index from URL to first local name. Refresh
 * fills it from the bytes past m_read, and it starts over when the file's device or inode changes
 * or the file shrinks. In trusted mode, lookups skip Refresh, and Add appends through a handle it
 * keeps open while updating the index and m_read itself. A failed write falls back to reading the
 * file.
 */
#include "cache/AliasMap.h"

#include "support/Digest.h"
#include "support/Files.h"

#include <cerrno>
#include <cstdio>

namespace tarnwick {

namespace {

bool HoldsAnyOf(std::string_view text, std::string_view characters)
{
    return text.find_first_of(characters) != std::string_view::npos;
}

constexpr std::string_view Separator = "\",\"";

bool IsSafeFileName(std::string_view name)
{
    // The explicit length 6 keeps the NUL in the set. Without it, the literal would end at "\0".
    return !name.empty() && !HoldsAnyOf(name, std::string_view("\"\r\n/\\\0", 6));
}

} // namespace

std::string AliasMapPath(const Folders& folders)
{
    return folders.Base + "alias.dat";
}

std::string AliasMapCopyPath(const Folders& folders)
{
    return folders.Base + "temp.dat";
}

std::string RewriteWorkPath(const Folders& folders)
{
    return folders.Cache + "Tarnwick.TMP";
}

std::string LogPagePath(const Folders& folders)
{
    return folders.Cache + LogPageName;
}

std::string ReceivedFolder(const Folders& folders)
{
    return folders.Cache + ".received/";
}

std::string ReceivedCopyPath(const Folders& folders, std::string_view sha256)
{
    return ReceivedFolder(folders) + HexOf(sha256);
}

std::optional<std::string> AliasLine(std::string_view url, std::string_view fileName)
{
    if (HoldsAnyOf(url, "\"\r\n") || !IsSafeFileName(fileName))
        return std::nullopt;
    std::string line;
    // The 7 extra bytes are the opening quote, the 3 of the separator, and the closing quote with
    // CR LF.
    line.reserve(url.size() + fileName.size() + 7);
    line += '"';
    line += url;
    line += Separator;
    line += fileName;
    line += "\"\r\n";
    return line;
}

std::optional<AliasEntry> ParseAliasLine(std::string_view line)
{
    // Cutting a trailing CR lets both CR LF and bare LF lines parse.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // '"' URL '","' name '"': the URL holds no double quote, so the first '","' ends it.
    if (line.size() < 2 + Separator.size() || line.front() != '"' || line.back() != '"')
        return std::nullopt;
    const std::size_t middle = line.find(Separator, 1);
    if (middle == std::string_view::npos)
        return std::nullopt;
    const std::string_view url = line.substr(1, middle - 1);
    const std::string_view name = line.substr(middle + Separator.size(), line.size() - middle - Separator.size() - 1);
    // The URL can still hold a quote that is not followed by ",\"", so that is checked here. The
    // name's quotes are caught by IsSafeFileName.
    if (HoldsAnyOf(url, "\"") || !IsSafeFileName(name))
        return std::nullopt; // a name that could leave the cache folder is never handed out
    return AliasEntry{std::string(url), std::string(name)};
}

void ForEachAliasEntry(std::string_view contents, const std::function<void(const AliasEntry&)>& visit)
{
    std::size_t from = 0;
    while (from < contents.size()) {
        std::size_t end = contents.find('\n', from);
        // A last line without LF is still visited. Moving from to end + 1 past the text then ends
        // the loop.
        if (end == std::string::npos)
            end = contents.size();
        if (const std::optional<AliasEntry> entry = ParseAliasLine(contents.substr(from, end - from)))
            visit(*entry);
        from = end + 1;
    }
}

AliasMap::AliasMap(std::string path)
    : m_path(std::move(path))
{ }

void AliasMap::Forget()
{
    (void)m_appender.Close();
    // With m_read at 0, the next Refresh reads the whole file again.
    m_first.clear();
    m_unended.reset();
    m_device = 0;
    m_inode = 0;
    m_read = 0;
}

bool AliasMap::Refresh()
{
    FileHandle file = FileHandle::Open(m_path, FileHandle::Mode::Read);
    FileHandle::Info info;
    if (!file.IsOpen() || !file.Stat(info)) {
        Forget();
        return false;
    }
    // A new device or inode means the file was replaced, as RenameFiles does. A size below m_read
    // means it was cut short. In both cases the index is rebuilt from byte 0.
    if (info.Device != m_device || info.Inode != m_inode || info.Size < m_read) {
        Forget();
        m_device = info.Device;
        m_inode = info.Inode;
    }
    // The unended last line is parsed anew at every look, because it may have grown or gained its
    // line end.
    m_unended.reset();
    if (info.Size == m_read)
        return true;

    // This reads only the bytes since the last look. With m_read 100 and a size of 160, it reads
    // 60 bytes at offset 100.
    std::string added(static_cast<std::size_t>(info.Size - m_read), '\0');
    const std::int64_t got = file.ReadAt(added.data(), added.size(), m_read);
    // A short read keeps what arrived. A failed read, with a negative count, leaves nothing.
    added.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    std::size_t from = 0;
    for (std::size_t end = added.find('\n'); end != std::string::npos; end = added.find('\n', from)) {
        if (std::optional<AliasEntry> entry = ParseAliasLine(std::string_view(added).substr(from, end - from)))
            m_first.emplace(std::move(entry->URL), std::move(entry->FileName));
        from = end + 1;
    }
    // This advances only over whole lines. With 60 new bytes whose last LF is at 49, m_read grows
    // by 50, and the last 10 bytes are read again next time.
    m_read += static_cast<std::int64_t>(from);
    // A last line without its line end counts as it stands; it is read again at the next look, as
    // it may still grow.
    m_unended = ParseAliasLine(std::string_view(added).substr(from));
    return true;
}

std::optional<AliasEntry> AliasMap::Lookup(std::string_view url)
{
    // When not trusting its own writes, a missing or unreadable file gives nullopt through
    // Refresh.
    if (HoldsAnyOf(url, "\"\r\n") || (!m_ownWritesOnly && !Refresh()))
        return std::nullopt; // never written, and would match across fields
    if (const auto found = m_first.find(std::string(url)); found != m_first.end())
        return AliasEntry{found->first, found->second};
    // The unended line is checked last, so an earlier complete entry for the same URL wins.
    if (m_unended && m_unended->URL == url)
        return m_unended;
    return std::nullopt;
}

AliasAdd AliasMap::Add(std::string_view url, std::string_view fileName, FileResult* failure)
{
    const std::optional<std::string> line = AliasLine(url, fileName);
    if (!line)
        return AliasAdd::Refused;
    if (m_ownWritesOnly) {
        // Every line of the file is one this map wrote whole: it is appended as it is, and the index
        // takes it in.
        // The file stays open for the run's next entries: one write an entry.
        FileResult result;
        if (!m_appender.IsOpen())
            m_appender = FileHandle::Open(m_path, FileHandle::Mode::Append, &result);
        if (result.Ok())
            result = m_appender.WriteAll(*line);
        if (!result.Ok()) {
            if (failure != nullptr)
                *failure = result;
            m_ownWritesOnly = false; // what reached the file is unknown: it is read again
            Forget();
            return AliasAdd::WriteFailed;
        }
        // The index and m_read follow the file as if Refresh had read the new line.
        m_first.emplace(std::string(url), std::string(fileName));
        m_read += static_cast<std::int64_t>(line->size());
        return AliasAdd::Added;
    }

    // Without trust, this path leaves the index alone, and the next Lookup's Refresh picks up the
    // line.
    bool endLastLine = false;
    if (const FileHandle existing = FileHandle::Open(m_path, FileHandle::Mode::Read); existing.IsOpen()) {
        FileHandle::Info info;
        char last = '\n';
        // If the last byte is not LF, the file was cut mid-line. CR LF goes first, so both the cut
        // line and the new one read back.
        endLastLine
            = existing.Stat(info) && info.Size > 0 && existing.ReadAt(&last, 1, info.Size - 1) == 1 && last != '\n';
    }
    FileResult result;
    FileHandle file = FileHandle::Open(m_path, FileHandle::Mode::Append, &result);
    if (result.Ok())
        result = file.WriteAll(endLastLine ? "\r\n" + *line : *line);
    // A failed close counts too, but a write error already seen is the one reported.
    const FileResult closed = file.Close();
    if (result.Ok())
        result = closed;
    if (!result.Ok()) {
        if (failure != nullptr)
            *failure = result;
        return AliasAdd::WriteFailed;
    }
    return AliasAdd::Added;
}

FileResult AliasMap::RenameFiles(const std::unordered_map<std::string, std::string>& renames)
{
    std::string text;
    if (FileResult read = ReadWholeFile(m_path, text); !read.Ok())
        return read;
    std::string renamed;
    renamed.reserve(text.size() + renames.size() * 8);
    // Lines that do not parse are left out of the new file. So is an entry whose new name
    // AliasLine refuses.
    ForEachAliasEntry(text, [&](const AliasEntry& entry) {
        const auto to = renames.find(entry.FileName);
        if (const std::optional<std::string> line
            = AliasLine(entry.URL, to == renames.end() ? entry.FileName : to->second))
            renamed += *line;
    });
    // The new text goes into a file beside the map and then replaces it, so a failed write leaves
    // the old map in place.
    const std::string work = m_path + ".new";
    FileResult result = WriteWholeFile(work, renamed);
    if (result.Ok())
        result = ReplaceFileWith(m_path, work, FolderSync::Later);
    if (!result.Ok())
        DeleteFile(work);
    // Read anew: the file is another one now.
    const bool trusted = m_ownWritesOnly;
    m_ownWritesOnly = false;
    Forget();
    if (Refresh() && trusted)
        m_ownWritesOnly = true;
    return result;
}

FileResult AliasMap::Clear()
{
    m_ownWritesOnly = false;
    Forget();
    // A file that is already missing counts as cleared.
    if (std::remove(m_path.c_str()) != 0 && errno != ENOENT)
        return FileResult::Failure("delete", m_path, errno);
    return FileResult::Success();
}

} // namespace tarnwick
