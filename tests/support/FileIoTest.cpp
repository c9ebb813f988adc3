// Opening, writing, reading and replacing files, and how each failure is told.

#include "support/FileIo.h"

#include "testsupport/CaseName.h"
#include "testsupport/TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

using test::TempFolder;

// The names in folder, sorted.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Masks the mode with 07777, so a regular file whose st_mode is 0100644 gives 0644, keeping
// setuid, setgid and sticky bits. A failed stat is recorded as a test failure and the zeroed
// struct yields 0.
mode_t PermissionsOf(const std::string& path)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Root may write into any folder, so a read-only folder proves nothing when the tests run as root.
bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

// Gives a folder its permissions back when the test ends, so the temporary folder can be removed.
class FolderPermissions
{
public:
    // Applies mode at once. The destructor always restores 0755, whatever the folder had before.
    // Declared after its TempFolder, it is destroyed first, so the folder can be emptied and
    // removed.
    FolderPermissions(std::string folder, mode_t mode)
        : m_folder(std::move(folder))
    {
        EXPECT_EQ(::chmod(m_folder.c_str(), mode), 0);
    }
    ~FolderPermissions() { ::chmod(m_folder.c_str(), 0755); }
    // Copying is deleted so that only one object restores the folder.
    FolderPermissions(const FolderPermissions&) = delete;
    FolderPermissions& operator=(const FolderPermissions&) = delete;

private:
    std::string m_folder;
};

// Byte i is i*7 mod 256 (byte 37 is 259 mod 256 = 3). The repeating pattern includes zero bytes,
// and a dropped or misplaced block changes the contents.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 % 256);
    return bytes;
}

struct ContentsCase
{
    std::string name;
    std::string bytes;
};

class RoundTrip : public ::testing::TestWithParam<ContentsCase>
{
};

TEST_P(RoundTrip, WriteAllThenReadWholeGivesTheBytesBack)
{
    const std::string& bytes = GetParam().bytes;
    TempFolder folder;
    // Create empties a file that was longer.
    const std::string path = folder.Write("file", std::string(70'000, 'o'));

    FileResult result;
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Create, &result);
    ASSERT_TRUE(file.IsOpen()) << result.Reason;
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(file.Path(), path);
    // The size check on a second handle below catches a short write as well as a failed one.
    result = file.WriteAll(bytes);
    ASSERT_TRUE(result.Ok()) << result.Reason;
    result = file.Close();
    ASSERT_TRUE(result.Ok()) << result.Reason;
    EXPECT_FALSE(file.IsOpen());

    // Stat on a separate Read handle must report exactly bytes.size(). In the empty case this
    // proves that all 70,000 old bytes were truncated.
    const FileHandle reader = FileHandle::Open(path, FileHandle::Mode::Read, &result);
    ASSERT_TRUE(reader.IsOpen()) << result.Reason;
    FileHandle::Info info;
    ASSERT_TRUE(reader.Stat(info));
    EXPECT_EQ(info.Size, static_cast<std::int64_t>(bytes.size()));

    // Preset contents catch a read that appends, or that leaves the string untouched when the file
    // is empty.
    std::string contents = "left over";
    result = ReadWholeFile(path, contents);
    ASSERT_TRUE(result.Ok()) << result.Reason;
    // Comparing with == inside EXPECT_TRUE keeps a mismatch of up to 300,001 bytes from being
    // printed; only the sizes are shown.
    EXPECT_TRUE(contents == bytes) << "read " << contents.size() << " bytes of " << bytes.size();

    // The same bytes through a replace.
    result = ReplaceFileAtomically(path, bytes + "!");
    ASSERT_TRUE(result.Ok()) << result.Reason;
    ASSERT_TRUE(ReadWholeFile(path, contents).Ok());
    EXPECT_TRUE(contents == bytes + "!");
}

// The last two sizes are 65,536 and 300,001 bytes. The second is four full 65,536-byte blocks
// (262,144) plus 37,857, so it ends part way through a block.
INSTANTIATE_TEST_SUITE_P(FileIo, RoundTrip,
    ::testing::Values(ContentsCase{"empty", ""}, ContentsCase{"one line", "<html>\r\n"},
        ContentsCase{"zero bytes inside", std::string("a\0b\0", 4)}, ContentsCase{"exactly 64 KiB", Pattern(65'536)},
        ContentsCase{"more than 64 KiB", Pattern(300'001)}),
    test::CaseName());

// Each pass opens, writes and closes its own Append handle. The first must create the missing file
// and the second must add after the first's four bytes.
TEST(FileIo, AppendWritesAtTheEndAndCreatesAMissingFile)
{
    TempFolder folder;
    const std::string path = folder.File("log");
    for (const char* part : {"one\n", "two\n"}) {
        FileResult result;
        FileHandle file = FileHandle::Open(path, FileHandle::Mode::Append, &result);
        ASSERT_TRUE(file.IsOpen()) << result.Reason;
        EXPECT_TRUE(file.WriteAll(part).Ok());
        EXPECT_TRUE(file.Close().Ok());
    }
    EXPECT_EQ(folder.Read("log"), "one\ntwo\n");
}

struct PermissionsCase
{
    std::string name;
    mode_t mode; // of the old file; 0: there is none
    mode_t expected;
};

class ReplacePermissions : public ::testing::TestWithParam<PermissionsCase>
{
};

TEST_P(ReplacePermissions, AreTheOldFilesAndNoTemporaryFileStays)
{
    const PermissionsCase& row = GetParam();
    TempFolder folder;
    const std::string path = folder.File("catalogue.dat");
    // Rows with mode 0 leave no old file, so the replace has to create one, and that row expects
    // 0644.
    if (row.mode != 0) {
        folder.Write("catalogue.dat", "old");
        // The read only row still expects the replace to succeed, so a 0444 old file must not
        // block it.
        ASSERT_EQ(::chmod(path.c_str(), row.mode), 0);
    }
    const FileResult result = ReplaceFileAtomically(path, "new");
    ASSERT_TRUE(result.Ok()) << result.Reason;
    // A success carries an empty Reason.
    EXPECT_EQ(result.Reason, "");
    EXPECT_EQ(PermissionsOf(path), row.expected);
    EXPECT_EQ(folder.Read("catalogue.dat"), "new");
    // Only the target name may remain in the folder, so any temporary file the replace used must
    // be gone.
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"catalogue.dat"});
}

INSTANTIATE_TEST_SUITE_P(FileIo, ReplacePermissions,
    ::testing::Values(PermissionsCase{"owner only", 0600, 0600}, PermissionsCase{"group may read", 0640, 0640},
        PermissionsCase{"executable", 0755, 0755}, PermissionsCase{"read only", 0444, 0444},
        PermissionsCase{"a fresh file", 0, 0644}),
    test::CaseName());

TEST(FileIo, AReplaceIntoAFolderThatCannotBeWrittenFailsAndKeepsTheOldFile)
{
    if (RunningAsRoot())
        GTEST_SKIP() << "root writes into read-only folders";
    TempFolder folder;
    const std::string locked = folder.File("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    // A 100,000-byte old file makes a partly written or truncated replacement show up in the final
    // comparison.
    const std::string old = Pattern(100'000);
    const std::string path = folder.Write("locked/tarnwick.htm", old);
    // Locked only after the file is written, since writing into it would otherwise fail. The
    // destructor restores 0755 before the folder is removed.
    const FolderPermissions readOnly(locked, 0555);

    const FileResult result = ReplaceFileAtomically(path, "new");
    EXPECT_FALSE(result.Ok());
    // The errno must come through as EACCES, and Reason must hold both the path and the strerror
    // text for it.
    EXPECT_EQ(result.Error, EACCES);
    EXPECT_NE(result.Reason.find(path), std::string::npos) << result.Reason;
    EXPECT_NE(result.Reason.find("Permission denied"), std::string::npos) << result.Reason;
    EXPECT_TRUE(folder.Read("locked/tarnwick.htm") == old);
    EXPECT_EQ(Names(locked), std::vector<std::string>{"tarnwick.htm"});
}

TEST(FileIo, AReplaceIntoAMissingFolderNamesTheFile)
{
    TempFolder folder;
    const std::string path = folder.File("absent/tarnwick.dat");
    const FileResult result = ReplaceFileAtomically(path, "new");
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Error, ENOENT);
    // The full text has the form "cannot write <path>: <strerror text>", naming the target rather
    // than any temporary name.
    EXPECT_EQ(result.Reason, "cannot write " + path + ": No such file or directory");
    // The failed replace must create neither the missing folder nor anything else in the parent.
    EXPECT_TRUE(Names(folder.Path()).empty());
}

// Opens path for reading on a thread of its own. Should the open wait (a named pipe opened in
// blocking mode waits for a writer), a writer comes after five seconds to release it and the test
// fails, rather than hanging.
FileHandle OpenWithoutWaiting(const std::string& path, FileResult& result, bool& waited)
{
    // path and result are captured by reference, so get() has to be reached on every path before
    // returning, and both branches do so.
    auto opening = std::async(
        std::launch::async, [&path, &result] { return FileHandle::Open(path, FileHandle::Mode::Read, &result); });
    waited = opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    if (waited) {
        // Opened nonblocking so this call cannot wait itself. Its open gives the stuck reader its
        // writer and lets it return.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        FileHandle file = opening.get();
        // The writer is closed only if it opened, and only after get(), so the reader's open has
        // finished first.
        if (writer >= 0)
            ::close(writer);
        return file;
    }
    return opening.get();
}

// The kinds of path the read-failure test prepares.
enum class Target
{
    Missing,
    EmptyPath,
    Folder,
    NamedPipe,
};

// error is the expected errno, and reasonEnd is the text after "cannot open <path>: ".
struct OpenFailureCase
{
    std::string name;
    Target target;
    int error;
    std::string reasonEnd;
};

class OpenForReading : public ::testing::TestWithParam<OpenFailureCase>
{
};

TEST_P(OpenForReading, FailsAtOnceWithAReason)
{
    const OpenFailureCase& row = GetParam();
    TempFolder folder;
    std::string path = folder.File("target");
    switch (row.target) {
    case Target::Missing:
        break;
    case Target::EmptyPath:
        // An empty path is expected to give ENOENT and the Reason "cannot open : No such file or
        // directory".
        path.clear();
        break;
    case Target::Folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
    case Target::NamedPipe:
        // With no writer, a plain read open of this pipe would block. The case instead expects
        // Open to refuse it at once with EINVAL.
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
    }

    FileResult result;
    bool waited = false;
    const FileHandle file = OpenWithoutWaiting(path, result, waited);
    EXPECT_FALSE(waited) << "the open waited";
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Error, row.error);
    EXPECT_EQ(result.Reason, "cannot open " + path + ": " + row.reasonEnd);

    // ReadWholeFile must fail with the same errno and Reason as Open, and must empty contents
    // rather than leave "left over".
    std::string contents = "left over";
    const FileResult read = ReadWholeFile(path, contents);
    EXPECT_EQ(read.Error, row.error);
    EXPECT_EQ(read.Reason, result.Reason);
    EXPECT_EQ(contents, "");
}

// The folder and missing cases use strerror texts, while the pipe case expects EINVAL with the
// text "not a regular file".
INSTANTIATE_TEST_SUITE_P(FileIo, OpenForReading,
    ::testing::Values(OpenFailureCase{"missing file", Target::Missing, ENOENT, "No such file or directory"},
        OpenFailureCase{"empty path", Target::EmptyPath, ENOENT, "No such file or directory"},
        OpenFailureCase{"folder", Target::Folder, EISDIR, "Is a directory"},
        OpenFailureCase{"named pipe", Target::NamedPipe, EINVAL, "not a regular file"}),
    test::CaseName());

TEST(FileIo, OpeningANamedPipeNobodyReadsForWritingFailsAtOnce)
{
    TempFolder folder;
    const std::string path = folder.File("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    FileResult result;
    const FileHandle file = FileHandle::Open(path, FileHandle::Mode::Create, &result);
    EXPECT_FALSE(file.IsOpen());
    // ENXIO is the error POSIX gives a nonblocking write-only open of a FIFO that has no reader.
    EXPECT_EQ(result.Error, ENXIO);
    EXPECT_NE(result.Reason.find(path), std::string::npos) << result.Reason;
}

// A pipe is opened without waiting for a reader; once open, a write larger than the pipe holds
// waits for the reader instead of failing half-way.
TEST(FileIo, AWriteToAPipeWaitsForItsReader)
{
    TempFolder folder;
    const std::string path = folder.File("pipe");
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // The reader is opened first, without blocking, so the Create open that follows finds a
    // reader.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    FileResult result;
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Create, &result);
    ASSERT_TRUE(file.IsOpen()) << result.Reason;
    const std::string bytes = Pattern(1 << 20); // far more than a pipe holds
    std::string received;
    // Reads until every byte has arrived. When the nonblocking reader finds the pipe empty, read
    // returns 0 or -1 with EAGAIN, and the loop sleeps 1 ms and tries again.
    std::thread drain([&] {
        char buffer[4096];
        while (received.size() < bytes.size()) {
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got > 0)
                received.append(buffer, static_cast<std::size_t>(got));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // If WriteAll stopped part way, drain would never reach bytes.size() and join would hang, so
    // success here means every byte went through.
    result = file.WriteAll(bytes);
    // Joined before the checks so that received is no longer being written.
    drain.join();
    ::close(reader);
    EXPECT_TRUE(result.Ok()) << result.Reason;
    EXPECT_EQ(received, bytes);
}

TEST(FileIo, WritingToAFullDeviceTellsNoSpace)
{
    const std::string path = "/dev/full";
    struct stat info
    {
    };
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        GTEST_SKIP() << "no " << path << " here";
    FileResult result;
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Create, &result);
    ASSERT_TRUE(file.IsOpen()) << result.Reason;
    // Every write to /dev/full fails with ENOSPC, and that errno must come through unchanged.
    result = file.WriteAll(Pattern(100));
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.Error, ENOSPC);
    EXPECT_EQ(result.Reason, "cannot write /dev/full: No space left on device");
    // After a failed write the handle still closes without error.
    EXPECT_TRUE(file.Close().Ok());
}

TEST(FileIo, AHandleThatIsNotOpenRefusesEverything)
{
    // A default-constructed handle is not open. Each operation must report EBADF, -1 or false
    // instead of acting.
    FileHandle file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.WriteAll("x").Error, EBADF);
    EXPECT_EQ(file.Sync().Error, EBADF);
    char buffer[4];
    EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(file.ReadAt(buffer, sizeof buffer, 0), -1);
    FileHandle::Info info;
    EXPECT_FALSE(file.Stat(info));
    EXPECT_TRUE(file.Close().Ok()) << "closing twice is harmless";
}

TEST(FileIo, AMovedHandleKeepsTheFileOpenOnce)
{
    TempFolder folder;
    const std::string path = folder.Write("file", "abc");
    FileHandle first = FileHandle::Open(path, FileHandle::Mode::Read);
    ASSERT_TRUE(first.IsOpen());
    FileHandle second = std::move(first);
    EXPECT_TRUE(second.IsOpen());
    char buffer[8];
    // In the 3-byte file "abc", reading 8 bytes from offset 1 returns only the 2 bytes "bc".
    EXPECT_EQ(second.ReadAt(buffer, sizeof buffer, 1), 2);
    EXPECT_EQ(std::string(buffer, 2), "bc");
    // Move-assigning onto the open second must take the new file. The fresh handle reads from
    // offset 0, so all 3 bytes come back.
    first = FileHandle::Open(path, FileHandle::Mode::Read);
    second = std::move(first);
    EXPECT_EQ(second.Read(buffer, sizeof buffer), 3);
    EXPECT_TRUE(second.Close().Ok());
}

TEST(FileIo, AFileOverTheLimitIsNotRead)
{
    test::TempFolder folder;
    const std::string path = folder.Write("page.htm", std::string(1000, 'p'));
    std::string contents = "old";
    // The limit is inclusive: 1000 bytes pass a limit of 1000, while a limit of 999 refuses them
    // with EFBIG and empties contents.
    EXPECT_TRUE(ReadWholeFile(path, contents, 1000).Ok());
    EXPECT_EQ(contents.size(), 1000u);
    const FileResult refused = ReadWholeFile(path, contents, 999);
    EXPECT_EQ(refused.Error, EFBIG);
    EXPECT_TRUE(contents.empty());
}

} // namespace
} // namespace tarnwick
