#pragma once

// The alias map: which absolute URL the current link's run stored under which local name. A text
// file of one line per entry, in the order added, each line a double quote, the URL, "," between
// double quotes, the local name, a double quote and CR LF. Fields are not escaped, so a URL or name
// holding a double quote or a line break is never written.
//
// This module owns that format (it is parsed here and nowhere else), the in-memory index a run
// looks names up in, and the names of the files a run keeps beside the cache.

#include "support/FileIo.h"
#include "support/Folders.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

// One entry of the alias map: an absolute URL and the local name it was stored under.
struct AliasEntry
{
    std::string URL;
    std::string FileName;

    bool operator==(const AliasEntry&) const = default;
};

// The files of a run, by the folders they live in.
std::string AliasMapPath(const Folders& folders); // Base + "alias.dat"
std::string AliasMapCopyPath(const Folders& folders); // Base + "temp.dat": what the rewriting walks
std::string RewriteWorkPath(const Folders& folders); // Cache + "Tarnwick.TMP": a page being rewritten
constexpr char LogPageName[] = "tarnwick.htm";
std::string LogPagePath(const Folders& folders); // Cache + LogPageName
// Cache + ".received/" + the digest in hexadecimal: the bytes of a page or style sheet as they were
// received, kept (as a hard link, mostly) when the stored copy is rewritten, so that a later run that
// finds it unchanged can walk and rewrite it again.
std::string ReceivedCopyPath(const Folders& folders, std::string_view sha256);
std::string ReceivedFolder(const Folders& folders); // Cache + ".received/"

// The line of an entry, CR LF included; nullopt when it would not read back as this entry: url or
// fileName holds a double quote, CR or LF, or fileName is empty or holds "/", "\" or NUL (a name
// that could point outside the cache folder).
std::optional<std::string> AliasLine(std::string_view url, std::string_view fileName);

// The entry of one line (CR LF or LF already cut off, or the file's last line without one);
// nullopt for a line that is not an entry or whose name could leave the cache folder. Such lines
// are passed over by every reader alike.
std::optional<AliasEntry> ParseAliasLine(std::string_view line);

// Calls visit for every entry of the map's text (a whole file), in order.
void ForEachAliasEntry(std::string_view contents, const std::function<void(const AliasEntry&)>& visit);

// What became of an entry to be added.
enum class AliasAdd
{
    Added,
    Refused, // it would not read back (see AliasLine); nothing written
    WriteFailed, // the file could not be written
};

// The alias map of one file, read through an index held in memory: a lookup costs a look at the
// file's size instead of a scan of it. The file stays what counts: the index takes in what was
// appended since its last look, and reads the file anew when it was replaced or shortened.
class AliasMap
{
public:
    explicit AliasMap(std::string path);

    const std::string& Path() const { return m_path; }

    // The first entry of the file whose URL equals url exactly (case-sensitive); nullopt when there
    // is none or the file is missing.
    std::optional<AliasEntry> Lookup(std::string_view url);

    // Appends the entry's line, creating the file when missing. A last line that lacks its line end
    // (a file cut short) is ended first, so both read back.
    AliasAdd Add(std::string_view url, std::string_view fileName, FileResult* failure = nullptr);

    // Deletes the file and forgets what the index held (a file made anew may get the old inode).
    FileResult Clear();

    // Every entry whose local name is a key of renames takes the name it maps to (the file is
    // replaced whole).
    FileResult RenameFiles(const std::unordered_map<std::string, std::string>& renames);

    // For the one writer of the file (a run, while its process holds the program folder): lookups
    // are answered from the index, which Add keeps, without a look at the file. Ended by Clear.
    void TrustOwnWrites() { m_ownWritesOnly = true; }

private:
    bool Refresh();
    void Forget();

    std::string m_path;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::int64_t m_read = 0; // bytes of the file taken into the index: whole lines only
    std::unordered_map<std::string, std::string> m_first; // URL -> the name of its first entry
    std::optional<AliasEntry> m_unended; // an entry on a last line without its line end
    bool m_ownWritesOnly = false;
    FileHandle m_appender; // open while the map trusts its own writes
};

} // namespace tarnwick
