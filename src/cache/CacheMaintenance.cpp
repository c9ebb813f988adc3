#include "cache/CacheMaintenance.h"

#include "cache/AliasMap.h"
#include "cache/CacheNaming.h"
#include "cache/KeptFiles.h"
#include "cache/TypedFiles.h"
#include "support/DayNumber.h"
#include "support/Files.h"
#include "support/Text.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tarnwick {

namespace {

constexpr char ExpireCaption[] = "Compacting File Cache";
constexpr char ExpireStatus[]
    = "Each time Doradoza Tarnwick is loaded, the program checks its disk cache of previously downloaded files to "
      "determine if they should be deleted.  Depending on the number of files in the cache, this process may take "
      "anywhere from a few seconds to a few minutes.";

// A folder's descriptor, closed once when it goes unless handed on with Release. FileHandle opens
// only files; a folder is opened here, for the *at calls that name its entries.
class FolderDescriptor
{
public:
    explicit FolderDescriptor(int fd)
        : m_fd(fd)
    { }
    ~FolderDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderDescriptor(const FolderDescriptor&) = delete;
    FolderDescriptor& operator=(const FolderDescriptor&) = delete;

    int Get() const { return m_fd; }
    // Gives up the descriptor to a new owner, which closes it.
    int Release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The cache folder, opened once: every later step names its entries relative to it, so a path is
// never resolved again per file.
class CacheDirectory
{
public:
    // An empty path would name the current folder: never purge that.
    explicit CacheDirectory(const std::string& path)
        : m_folder(path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    { }

    bool IsOpen() const { return m_folder.Get() >= 0; }

    // The names of the regular files and symbolic links, as the folder is now.
    std::vector<std::string> FileNames(bool withHidden) const
    {
        std::vector<std::string> names;
        // The listing reads through its own descriptor, so m_folder stays ours.
        FolderDescriptor listing(::openat(m_folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (listing.Get() < 0)
            return names;
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing.Get()));
        if (!dir)
            return names;
        listing.Release(); // closedir closes it now
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || (!withHidden && name.front() == '.'))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) { // some file systems do not tell the type in the listing
                struct stat info = {};
                if (::fstatat(m_folder.Get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
            }
            if (type == DT_REG || type == DT_LNK)
                names.emplace_back(name);
        }
        return names;
    }

    // The entry itself, never what a link points to; false when it is gone or is no longer a file
    // or a link.
    bool Stat(const std::string& name, struct stat& info) const
    {
        return ::fstatat(m_folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode));
    }

    // Removes the entry (a link as a link; flags 0 refuses a folder that took the name meanwhile).
    // An entry that is already gone counts as deleted.
    bool Delete(const std::string& name) const
    {
        return ::unlinkat(m_folder.Get(), name.c_str(), 0) == 0 || errno == ENOENT;
    }

private:
    FolderDescriptor m_folder;
};

bool DeleteEntry(const CacheDirectory& folder, const std::string& name, CacheSweep& sweep)
{
    if (folder.Delete(name)) {
        ++sweep.Deleted;
        return true;
    }
    ++sweep.NotDeleted; // nothing is reported; the file is looked at again at the next start
    return false;
}

// Shows the progress of file i of n: the first and the last always, the others when
// repaintInterval has passed since the last picture.
class ExpireProgress
{
public:
    ExpireProgress(StatusDisplay& status, std::size_t count, std::chrono::milliseconds repaintInterval)
        : m_status(status)
        , m_count(count)
        , m_interval(repaintInterval)
    { }

    void Show(std::size_t i)
    {
        const auto now = std::chrono::steady_clock::now();
        if (i != 1 && i != m_count && now - m_lastShown < m_interval)
            return;
        m_lastShown = now;
        const std::size_t pct = i * 100 / m_count;
        m_status.StatusWindow(ExpireCaption, ExpireStatus, CrLf + std::to_string(pct) + "% complete", false);
    }

private:
    StatusDisplay& m_status;
    std::size_t m_count;
    std::chrono::milliseconds m_interval;
    std::chrono::steady_clock::time_point m_lastShown;
};

// Drops from the record of files named by type the names that no longer name a file. Read again
// here: a run that began between two steps of the purge may have added names since.
void ForgetGoneTypedFiles(const Folders& folders, const CacheDirectory& folder)
{
    std::unordered_set<std::string> typed = ReadTypedFiles(folders);
    const std::size_t before = typed.size();
    std::erase_if(typed, [&folder](const std::string& name) {
        struct stat info = {};
        return !folder.Stat(name, info);
    });
    if (typed.size() != before)
        (void)WriteTypedFiles(folders, typed); // ignored on failure: the stale names are dropped next time
}

// The bytes of pages as received that no run used since cutoff (a reuse renews them); a copy that
// cannot be deleted waits for the next purge.
void ExpireReceivedCopies(const Folders& folders, double cutoff)
{
    if (folders.Cache.empty())
        return; // never the current folder's
    const CacheDirectory folder(ReceivedFolder(folders));
    if (!folder.IsOpen())
        return;
    for (const std::string& name : folder.FileNames(false)) {
        struct stat info = {};
        if (folder.Stat(name, info) && cutoff > DayNumberOfLocalTime(info.st_mtime))
            (void)folder.Delete(name);
    }
}

} // namespace

struct CacheExpiry::Purge
{
    Purge(ProgramState& state, const Options& options, StatusDisplay& status, const Clock& clock,
        std::chrono::milliseconds repaintInterval)
        : Folder(state.Folder)
        , History(state.History)
        , Directory(state.Folder.Cache)
        , Names(Directory.IsOpen() ? Directory.FileNames(false) : std::vector<std::string>())
        , Cutoff(clock.NowAsDayNumber() - ReadNumber(options.Get(Option::CacheDays)))
        , ValidExtensions(options.Get(Option::ValidExtensions))
        // What a run named by its type is wanted whatever its extension; only its age counts.
        , Typed(Names.empty() ? std::unordered_set<std::string>() : ReadTypedFiles(state.Folder))
        // What each link would open offline now stays however old it is.
        , Kept(Names.empty() ? std::unordered_set<std::string>() : FilesToKeep(state))
        , Status(status)
        , Progress(status, Names.size(), repaintInterval)
    { }

    Folders Folder;
    RunStore& History;
    CacheDirectory Directory;
    std::vector<std::string> Names;
    double Cutoff;
    std::string ValidExtensions;
    std::unordered_set<std::string> Typed;
    std::unordered_set<std::string> Kept;
    StatusDisplay& Status;
    ExpireProgress Progress;
    std::size_t Next = 0;
    std::string Path; // of the file looked at
    std::vector<std::string> Deleted;
};

CacheExpiry::CacheExpiry(ProgramState& state, const Options& options, StatusDisplay& status, const Clock& clock,
    std::chrono::milliseconds repaintInterval)
    : m_purge(std::make_unique<Purge>(state, options, status, clock, repaintInterval))
{ }

CacheExpiry::~CacheExpiry() = default;

bool CacheExpiry::Step(std::chrono::milliseconds slice)
{
    if (!m_purge)
        return false;
    Purge& purge = *m_purge;
    const auto sliceEnd = std::chrono::steady_clock::now() + slice;
    const std::string& cacheFolder = purge.Folder.Cache;
    while (purge.Next < purge.Names.size()) {
        const std::size_t i = ++purge.Next;
        purge.Progress.Show(i);
        const std::string& name = purge.Names[i - 1];
        struct stat info = {};
        if (purge.Directory.Stat(name, info)) { // else gone since the listing (or now a folder)
            ++m_sweep.Listed;
            const double age = DayNumberOfLocalTime(info.st_mtime);
            // The full path, as a dotted folder name gives a file without a dot its extension.
            purge.Path.assign(cacheFolder).append(name);
            const std::string ext = ExtensionOf(purge.Path);
            const bool valid = IsValidExtension(purge.ValidExtensions, ext) || purge.Typed.contains(name);
            const bool expired = purge.Cutoff > age && !purge.Kept.contains(name);
            if ((expired || !valid) && DeleteEntry(purge.Directory, name, m_sweep))
                purge.Deleted.push_back(name);
        }
        if (std::chrono::steady_clock::now() >= sliceEnd && purge.Next < purge.Names.size())
            return true;
    }
    ExpireReceivedCopies(purge.Folder, purge.Cutoff);
    if (!purge.Names.empty()) {
        purge.Status.UnloadStatusWindow();
        ForgetGoneTypedFiles(purge.Folder, purge.Directory);
        if (const StoreResult forgotten = purge.History.ForgetFiles(purge.Deleted); !forgotten.Ok())
            m_sweep.HistoryTrouble = forgotten.Reason;
    }
    m_purge.reset();
    return false;
}

CacheSweep ExpireCache(ProgramState& state, const Options& options, StatusDisplay& status, const Clock& clock,
    std::chrono::milliseconds repaintInterval)
{
    CacheExpiry expiry(state, options, status, clock, repaintInterval);
    while (expiry.Step()) { }
    return expiry.Sweep();
}

CacheSize MeasureCache(const Folders& folders)
{
    CacheSize size;
    const CacheDirectory folder(folders.Cache);
    if (!folder.IsOpen())
        return size;
    for (const std::string& name : folder.FileNames(true)) {
        struct stat info = {};
        if (!folder.Stat(name, info))
            continue;
        ++size.Files;
        size.Bytes += S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    }
    return size;
}

CacheSweep ClearCache(ProgramState& state)
{
    if (!state.Folder.Base.empty())
        (void)AliasMap(AliasMapPath(state.Folder)).Clear(); // ignored on failure: every run starts a new map anyway
    for (int i = 1; i <= state.Links.Count(); ++i)
        state.Links.At(i).LocalFile.clear();

    CacheSweep sweep;
    if (const CacheDirectory folder(state.Folder.Cache); folder.IsOpen()) { // else nothing to clear
        for (const std::string& name : folder.FileNames(true)) {
            ++sweep.Listed;
            DeleteEntry(folder, name, sweep);
        }
    }
    if (!state.Folder.Cache.empty()) {
        std::error_code ignored; // what cannot go now goes with the next purge
        std::filesystem::remove_all(ReceivedFolder(state.Folder), ignored);
    }
    // Every row, also of a file that could not be deleted: the user asked for an empty cache, and
    // a file left behind goes at the next purge.
    if (const StoreResult forgotten = state.History.ForgetAllFiles(); !forgotten.Ok())
        sweep.HistoryTrouble = forgotten.Reason;
    return sweep;
}

} // namespace tarnwick
