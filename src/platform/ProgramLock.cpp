#include "platform/ProgramLock.h"

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <chrono>

namespace tarnwick {

ProgramLock::ProgramLock(const std::string& folder)
    : m_lock(std::make_unique<QLockFile>(QString::fromStdString(folder + FileName())))
    , m_path(folder + FileName())
{
    // Only a holder that no longer runs (told by its process id) makes the lock stale; its age
    // never does, since one program may run for weeks.
    m_lock->setStaleLockTime(0);
}

ProgramLock::~ProgramLock() = default; // QLockFile removes the file when it holds it

bool ProgramLock::LeftUnwritten() const
{
    // A process killed between making the file and writing its id into it leaves a file that says
    // nothing, and QLockFile, without an age limit, would refuse every later start for good. The
    // holder writes its id a moment after making the file; an older file without one is a dead
    // one's. Its removal takes the file's own lock first, so a holder that still runs keeps it.
    constexpr auto Unwritten = std::chrono::seconds(2);
    qint64 pid = 0;
    QString host;
    QString application;
    if (m_lock->getLockInfo(&pid, &host, &application))
        return false;
    const QFileInfo file(QString::fromStdString(m_path));
    return file.exists() && file.lastModified().addSecs(Unwritten.count()) < QDateTime::currentDateTime()
        && m_lock->removeStaleLockFile();
}

LockResult ProgramLock::Acquire()
{
    if (m_lock->isLocked() || m_lock->tryLock(0))
        return {true, {}};
    if (m_lock->error() == QLockFile::LockFailedError && LeftUnwritten() && m_lock->tryLock(0))
        return {true, {}};
    qint64 pid = 0;
    QString host;
    QString application;
    std::string reason;
    switch (m_lock->error()) {
    case QLockFile::LockFailedError:
        reason = "Doradoza Tarnwick is already running on this folder";
        if (m_lock->getLockInfo(&pid, &host, &application))
            reason += " (process " + std::to_string(pid) + (host.isEmpty() ? "" : " on " + host.toStdString()) + ")";
        break;
    case QLockFile::PermissionError:
        reason = "cannot create the lock file " + m_path + ": permission denied";
        break;
    default:
        reason = "cannot create the lock file " + m_path;
        break;
    }
    return {false, reason};
}

} // namespace tarnwick
