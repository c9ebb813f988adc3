#pragma once

// The free space of a disk reaches the core through this interface, so tests can fill a disk.

#include <cstdint>
#include <string>

namespace tarnwick {

class DiskSpace
{
public:
    virtual ~DiskSpace() = default;
    // The bytes an unprivileged program may still write on the disk that holds folder; -1 when
    // that cannot be told.
    virtual std::int64_t FreeBytes(const std::string& folder) const = 0;
};

class SystemDiskSpace final : public DiskSpace
{
public:
    std::int64_t FreeBytes(const std::string& folder) const override;
};

} // namespace tarnwick
