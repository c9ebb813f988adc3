/*
 * Answers free space from statvfs, reusing the last folder's answer for Fresh under a lock.
 */
#include "support/DiskSpace.h"

#include <sys/statvfs.h>

namespace tarnwick {

std::int64_t SystemDiskSpace::FreeBytes(const std::string& folder) const
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(m_lock);
    // Only one folder is remembered, so asking about another folder reads the disk again.
    if (folder == m_folder && now - m_read < Fresh)
        return m_free;
    struct statvfs disk = {};
    m_free = ::statvfs(folder.c_str(), &disk) != 0
        ? -1
        : static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
    m_folder = folder;
    m_read = now;
    return m_free;
}

} // namespace tarnwick
