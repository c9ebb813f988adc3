#pragma once

// The one way the program opens, reads, writes and replaces files: a descriptor that closes itself,
// writes that write everything or say why not, and a whole-file replace that a crash or a full disk
// cannot leave half done. Every failure comes back as a FileResult with a reason a person can read.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tarnwick {

struct FileResult
{
    int Error = 0; // the errno of the failure; 0 on success
    std::string Reason; // "cannot write /path/file: No space left on device"; "" on success

    bool Ok() const { return Error == 0; }
    static FileResult Success() { return {}; }
    // doing is the verb of the failed step ("open", "write", "replace").
    static FileResult Failure(std::string_view doing, const std::string& path, int error);
};

class FileHandle
{
public:
    enum class Mode
    {
        Read, // anything but a regular file is refused
        Create, // write, created (0644) or emptied
        Append, // write at the end, created (0644) when missing
    };

    FileHandle() = default;
    ~FileHandle(); // closes; a failure to close is lost here, so writers call Close themselves
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens path; IsOpen() tells whether it worked and result (when given) why not. The open never
    // waits: a named pipe is refused for reading, and for writing while nobody reads from it.
    static FileHandle Open(const std::string& path, Mode mode, FileResult* result = nullptr);

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }

    // Writes all of bytes (a short write is continued, an interrupted one retried).
    FileResult WriteAll(std::string_view bytes);
    // Reads up to size bytes at offset (from 0) without moving the file position; the count read,
    // 0 at the end of the file, -1 on an error.
    std::int64_t ReadAt(char* buffer, std::size_t size, std::int64_t offset) const;
    // Reads up to size bytes at the file position; as ReadAt.
    std::int64_t Read(char* buffer, std::size_t size);
    // Size, modification time and identity of the open file; false when they cannot be had.
    struct Info
    {
        std::int64_t Size = 0;
        std::time_t Modified = 0;
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
    };
    bool Stat(Info& info) const;
    // Flushes the written bytes to the disk.
    FileResult Sync();
    // Closes now, so that a failed close (bytes that never reached the disk) is seen.
    FileResult Close();

private:
    friend FileResult ReplaceFileAtomically(const std::string& path, std::string_view contents);

    int m_fd = -1;
    std::string m_path;
};

// The folder part of path: "." when it has no "/", "/" for a file in the root.
std::string FolderOf(const std::string& path);

// The whole file as bytes.
FileResult ReadWholeFile(const std::string& path, std::string& contents);
// The same for a file of at most limit bytes; a larger one is not read and fails with EFBIG.
FileResult ReadWholeFile(const std::string& path, std::string& contents, std::int64_t limit);

// Creates or empties the file at path and writes contents, without flushing to the disk: for
// scratch files that nothing needs after a crash.
FileResult WriteWholeFile(const std::string& path, std::string_view contents);

// Replaces the file at path by contents: the bytes go to a new file beside it, are flushed to the
// disk and then take its place in one step, so a reader or a crash sees the old file or the new one
// whole, never a mix. The new file keeps the old one's permissions (a fresh file gets 0644). On a
// failure the old file is untouched and the new one is removed.
FileResult ReplaceFileAtomically(const std::string& path, std::string_view contents);

// When a rename is made durable: at once, or by the caller later, once for many files of a folder
// (SyncFolder), since each sync of a folder costs a commit of the file system's journal.
enum class FolderSync
{
    Now,
    Later,
};

// Gives workPath, written and closed by the caller, the place of path in one step; on a failure
// workPath is removed and path left as it was.
FileResult ReplaceFileWith(const std::string& path, const std::string& workPath, FolderSync sync = FolderSync::Now);

// Makes the renames made in folder durable. A failure is not reported: the files are complete and
// in place; only a power loss in the next moments could bring old ones back.
void SyncFolder(const std::string& folder);

} // namespace tarnwick
