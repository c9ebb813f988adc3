#include "platform/ProgramLock.h"

#include "testsupport/QtApplication.h"
#include "testsupport/TempFolder.h"

#include <QProcess>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {
namespace {

TEST(ProgramLock, OneHolderPerFolderAndTheNextWhenItIsGone)
{
    test::Application();
    test::TempFolder folder;
    auto first = std::make_unique<ProgramLock>(folder.Path());
    ASSERT_TRUE(first->Acquire().Held);
    EXPECT_TRUE(first->Acquire().Held) << "taking it again is harmless";

    ProgramLock second(folder.Path());
    const LockResult refused = second.Acquire();
    EXPECT_FALSE(refused.Held);
    EXPECT_NE(
        refused.Reason.find("already running on this folder (process " + std::to_string(::getpid())), std::string::npos)
        << refused.Reason;

    first.reset();
    EXPECT_TRUE(second.Acquire().Held);
}

TEST(ProgramLock, ALockOfAProcessThatDiedIsTakenOver)
{
    test::Application();
    test::TempFolder folder;
    QProcess finished;
    finished.start(QStringLiteral("true"));
    ASSERT_TRUE(finished.waitForStarted(5000));
    const qint64 gone = finished.processId();
    ASSERT_TRUE(finished.waitForFinished(5000));
    // Written as QLockFile writes it: process id, application, host.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    folder.Write(ProgramLock::FileName(), std::to_string(gone) + "\ntarnwick\n" + host + "\n");
    ProgramLock lock(folder.Path());
    EXPECT_TRUE(lock.Acquire().Held);
}

// A process killed between making the lock file and writing its id leaves an empty file. Once it is older than the
// moment a live holder takes to write, it is taken over; a fresh one, or one whose file lock a live holder keeps, is
// not.
TEST(ProgramLock, AFileThatADeadProcessLeftUnwrittenIsTakenOver)
{
    test::Application();
    const auto age = [](const std::string& path, int seconds) {
        const timespec then[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
        return ::utimensat(AT_FDCWD, path.c_str(), then, 0) == 0;
    };
    {
        test::TempFolder folder;
        const std::string path = folder.Write(ProgramLock::FileName(), "");
        ProgramLock fresh(folder.Path());
        EXPECT_FALSE(fresh.Acquire().Held) << "a holder may be writing it now";
        ASSERT_TRUE(age(path, 60));
        ProgramLock lock(folder.Path());
        EXPECT_TRUE(lock.Acquire().Held);
    }

    test::TempFolder folder;
    const std::string path = folder.File(ProgramLock::FileName());
    const int held = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); // a holder amid its writing
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(age(path, 60));
    ProgramLock lock(folder.Path());
    EXPECT_FALSE(lock.Acquire().Held);
    EXPECT_EQ(::access(path.c_str(), F_OK), 0) << "the holder's file stays";
    ::close(held);
}

} // namespace
} // namespace tarnwick
