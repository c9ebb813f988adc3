#pragma once

// One process per program folder: a lock file in the folder, held for the life of the process and
// taken over when the process that held it has died.

#include <QLockFile>
#include <memory>
#include <string>

namespace tarnwick {

struct LockResult
{
    bool Held = false; // this process holds the lock
    std::string Reason; // why not: "Tarnwick is already running on this folder (process 1234)"
};

class ProgramLock
{
public:
    // The lock of folder (ends in "/"), not yet taken.
    explicit ProgramLock(const std::string& folder);
    ~ProgramLock();
    ProgramLock(const ProgramLock&) = delete;
    ProgramLock& operator=(const ProgramLock&) = delete;

    // Takes the lock without waiting; a lock whose process is gone is taken over.
    LockResult Acquire();

    static std::string FileName() { return "tarnwick.lock"; }

private:
    // Whether the lock file is one that a process died before writing into: it is removed then.
    bool LeftUnwritten() const;

    std::unique_ptr<QLockFile> m_lock;
    std::string m_path;
};

} // namespace tarnwick
