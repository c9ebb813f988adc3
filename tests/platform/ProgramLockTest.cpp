#include "platform/ProgramLock.h"

#include "testsupport/QtApplication.h"
#include "testsupport/TempFolder.h"

#include <QProcess>
#include <gtest/gtest.h>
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

} // namespace
} // namespace tarnwick
