#include "support/DiskSpace.h"

#include <sys/statvfs.h>

namespace tarnwick {

std::int64_t SystemDiskSpace::FreeBytes(const std::string& folder) const
{
    struct statvfs disk = {};
    if (::statvfs(folder.c_str(), &disk) != 0)
        return -1;
    return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
}

} // namespace tarnwick
