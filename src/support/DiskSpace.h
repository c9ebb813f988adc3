#pragma once

// The free space of a disk reaches the core through this interface, so tests can fill a disk.

#include <chrono>
#include <cstdint>
#include <mutex>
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

// The disk's own answer, read at most every few milliseconds for a folder: a crawl asks before each
// of thousands of files, and the answer cannot move far in that time.
class SystemDiskSpace final : public DiskSpace
{
public:
    static constexpr std::chrono::milliseconds Fresh{20};

    std::int64_t FreeBytes(const std::string& folder) const override;

private:
    mutable std::mutex m_lock; // the purge may ask from a worker thread
    mutable std::string m_folder;
    mutable std::int64_t m_free = -1;
    mutable std::chrono::steady_clock::time_point m_read{};
};

} // namespace tarnwick
