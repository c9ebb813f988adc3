#include "support/FileIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarnwick {

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

FileResult FileResult::Failure(std::string_view doing, const std::string& path, int error)
{
    FileResult result;
    result.Error = error == 0 ? EIO : error;
    result.Reason = "cannot " + std::string(doing) + " " + path + ": " + std::strerror(result.Error);
    return result;
}

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
{ }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FileHandle FileHandle::Open(const std::string& path, Mode mode, FileResult* result)
{
    FileHandle file;
    file.m_path = path;
    // Non-blocking while opening, so a named pipe cannot hang the caller: one without a reader fails
    // to open for writing, and reading refuses anything but a regular file below.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (mode) {
    case Mode::Read:
        flags |= O_RDONLY;
        break;
    case Mode::Create:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case Mode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
    }
    if (path.empty()) {
        if (result != nullptr)
            *result = FileResult::Failure("open", path, ENOENT);
        return file;
    }
    file.m_fd = ::open(path.c_str(), flags, 0644);
    if (file.m_fd < 0) {
        if (result != nullptr)
            *result = FileResult::Failure("open", path, errno);
        return file;
    }
    if (mode == Mode::Read) {
        struct stat info
        {
        };
        const bool known = ::fstat(file.m_fd, &info) == 0;
        if (!known || !S_ISREG(info.st_mode)) {
            const bool special = known && !S_ISDIR(info.st_mode); // a pipe, a device, a socket
            const int error = !known ? errno : special ? EINVAL : EISDIR;
            ::close(std::exchange(file.m_fd, -1));
            if (result != nullptr) {
                *result = FileResult::Failure("open", path, error);
                if (special) // "Invalid argument" would puzzle the reader
                    result->Reason = "cannot open " + path + ": not a regular file";
            }
            return file;
        }
    }
    // The flag stays: a regular file ignores it, and a write to a pipe that finds no room turns it
    // off then (WriteAll), which saves two calls for each of the thousands of files a run opens.
    if (result != nullptr)
        *result = FileResult::Success();
    return file;
}

FileResult FileHandle::WriteAll(std::string_view bytes)
{
    if (m_fd < 0)
        return FileResult::Failure("write", m_path, EBADF);
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(m_fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            // A pipe opened without waiting: the write waits for room, as for any other file.
            if (error == EAGAIN || error == EWOULDBLOCK) {
                const int status = ::fcntl(m_fd, F_GETFL);
                if (status != -1 && (status & O_NONBLOCK) != 0 && ::fcntl(m_fd, F_SETFL, status & ~O_NONBLOCK) == 0)
                    continue;
            }
            return FileResult::Failure("write", m_path, error);
        }
        if (wrote == 0) // no progress and no reason: give up rather than spin
            return FileResult::Failure("write", m_path, EIO);
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return FileResult::Success();
}

std::int64_t FileHandle::ReadAt(char* buffer, std::size_t size, std::int64_t offset) const
{
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::int64_t FileHandle::Read(char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(m_fd, buffer, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool FileHandle::Stat(Info& info) const
{
    struct stat status
    {
    };
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
        return false;
    info.Size = static_cast<std::int64_t>(status.st_size);
    info.Modified = status.st_mtime;
    info.Device = static_cast<std::uint64_t>(status.st_dev);
    info.Inode = static_cast<std::uint64_t>(status.st_ino);
    return true;
}

FileResult FileHandle::Sync()
{
    if (m_fd < 0 || ::fsync(m_fd) != 0)
        return FileResult::Failure("write", m_path, m_fd < 0 ? EBADF : errno);
    return FileResult::Success();
}

FileResult FileHandle::Close()
{
    if (m_fd < 0)
        return FileResult::Success();
    // The descriptor is gone after close whatever it returns; retrying could close another one.
    if (::close(std::exchange(m_fd, -1)) != 0)
        return FileResult::Failure("write", m_path, errno);
    return FileResult::Success();
}

FileResult ReadWholeFile(const std::string& path, std::string& contents)
{
    return ReadWholeFile(path, contents, -1);
}

FileResult ReadWholeFile(const std::string& path, std::string& contents, std::int64_t limit)
{
    contents.clear();
    FileResult result;
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Read, &result);
    if (!file.IsOpen())
        return result;
    FileHandle::Info info;
    const bool known = file.Stat(info);
    if (limit >= 0 && known && info.Size > limit)
        return FileResult::Failure("read", path, EFBIG);
    if (known && info.Size > 0)
        contents.reserve(static_cast<std::size_t>(info.Size));
    char buffer[64 * 1024];
    for (;;) {
        const std::int64_t got = file.Read(buffer, sizeof buffer);
        if (got < 0)
            return FileResult::Failure("read", path, errno);
        if (got == 0)
            return FileResult::Success();
        if (limit >= 0 && static_cast<std::int64_t>(contents.size()) + got > limit) // it grew
            return FileResult::Failure("read", path, EFBIG);
        contents.append(buffer, static_cast<std::size_t>(got));
    }
}

FileResult WriteWholeFile(const std::string& path, std::string_view contents)
{
    FileResult result;
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Create, &result);
    if (result.Ok())
        result = file.WriteAll(contents);
    const FileResult closed = file.Close();
    return result.Ok() ? closed : result;
}

FileResult ReplaceFileAtomically(const std::string& path, std::string_view contents)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return FileResult::Failure("write", path, errno);
    FileHandle file;
    file.m_fd = fd;
    file.m_path = temporary;
    // The new file takes the old one's permissions; should that fail, it keeps the owner-only
    // permissions it was created with, which is harmless.
    struct stat old
    {
    };
    (void)::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

    // Flushed to the disk before it replaces the old file, so a crash leaves one or the other whole.
    FileResult result = file.WriteAll(contents);
    if (result.Ok())
        result = file.Sync();
    const FileResult closed = file.Close();
    if (result.Ok())
        result = closed;
    if (!result.Ok()) {
        ::unlink(temporary.c_str());
        return FileResult::Failure("write", path, result.Error);
    }
    return ReplaceFileWith(path, temporary);
}

FileResult ReplaceFileWith(const std::string& path, const std::string& workPath, FolderSync sync)
{
    if (::rename(workPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(workPath.c_str());
        return FileResult::Failure("replace", path, error);
    }
    if (sync == FolderSync::Now)
        SyncFolder(FolderOf(path));
    return FileResult::Success();
}

} // namespace tarnwick
