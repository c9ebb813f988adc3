// The store of runs: what a run records comes back, a damaged database is moved aside and a new one
// started, a later program's database is left alone, the purge's and the clear's files leave it,
// and a process killed while it commits leaves whole runs only.

#include "history/RunStore.h"

#include "testsupport/LinkIdOf.h"
#include "testsupport/QtApplication.h"
#include "testsupport/TempFolder.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>

namespace tarnwick {
namespace {

// Reads the whole file as raw bytes, so a damaged or hand-built database can be compared byte for
// byte before and after the store touches it.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the bytes are on disk before the caller opens the file again; trunc makes them the whole
    // file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class RunStoreTest : public ::testing::Test, protected test::WithApplication
{
protected:
    // Every test uses this one name, so Beside can look for its journals and its moved-aside
    // copies by the same stem.
    std::string DbPath() const { return folder.File("tarnwick.db"); }

    // Id is left unset; Record fills it in, as the tests compare first.Id with second.Id after
    // recording. Completed is true only for the exact outcome "completed", and LinkIdOf gives
    // every run of one address the same link.
    static RunRecord ARun(const std::string& link, double started, const std::string& outcome = "completed")
    {
        return {.Link = link,
            .Title = "Title of " + link,
            .Started = started,
            .Ended = started + 0.001,
            .Outcome = outcome,
            .Completed = outcome == "completed",
            .StartFile = "abcdefgh.htm",
            .Files = 2,
            .Bytes = 300,
            .LinkId = test::LinkIdOf(link)};
    }
    // The two digests are raw 32-byte values that differ from each other, so FileWithDigest can
    // tell them apart. The PNG leaves ETag and LastModified at their defaults, which checks that
    // empty validators come back empty. The prefix changes both addresses, so runs recorded with
    // different prefixes hold different files.
    static std::vector<StoredFile> TwoFiles(const std::string& prefix)
    {
        return {{.Url = prefix + "/",
                    .FinalUrl = prefix + "/index.html",
                    .LocalName = "abcdefgh.htm",
                    .Sha256 = std::string(32, '\x01'),
                    .Type = "text/html",
                    .Size = 100,
                    .ETag = "\"v1\"",
                    .LastModified = "Sat, 12 Dec 2026 10:00:00 GMT"},
            {.Url = prefix + "/a.png",
                .FinalUrl = prefix + "/a.png",
                .LocalName = "ijklmnop.png",
                .Sha256 = std::string(32, '\0'),
                .Type = "image/png",
                .Size = 200}};
    }

    // The files of the folder whose names begin with the database's.
    std::vector<std::string> Beside() const
    {
        std::vector<std::string> names;
        // Lists every entry of the folder, including -wal and -shm journals and moved-aside
        // copies; the sort makes the result comparable with a literal vector.
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempFolder folder;
};

TEST_F(RunStoreTest, ARunAndItsFilesComeBackNewestFirstByLink)
{
    RunStore store;
    // Opening a path where no file exists yet reports New.
    ASSERT_EQ(store.Open(DbPath()).How, RunStore::Opened::New);
    RunRecord first = ARun("http://one.test/", 46000.5);
    RunRecord other = ARun("http://two.test/", 46000.6, "failed: connection refused");
    RunRecord second = ARun("http://one.test/", 46001.5);
    ASSERT_TRUE(store.Record(first, TwoFiles("http://one.test")).Ok());
    ASSERT_TRUE(store.Record(other, {}).Ok());
    ASSERT_TRUE(store.Record(second, TwoFiles("http://one.test/v2")).Ok());
    // Ids grow in the order the runs were recorded.
    EXPECT_LT(first.Id, second.Id);

    // Read back by another store on the same file, as the next start of the program does.
    RunStore again;
    // A second store on the same file reports Existing, so what is checked below was read back
    // from disk.
    ASSERT_EQ(again.Open(DbPath()).How, RunStore::Opened::Existing);
    // Newest first within a link: second (46001.5) comes before first (46000.5), and the run of
    // two.test is left out.
    EXPECT_EQ(again.RunsOf(test::LinkIdOf("http://one.test/")), (std::vector<RunRecord>{second, first}));
    EXPECT_EQ(again.RunsOf(test::LinkIdOf("http://two.test/")), std::vector<RunRecord>{other});
    // A link with no runs gives an empty list, not a failure.
    EXPECT_TRUE(again.RunsOf(test::LinkIdOf("http://three.test/")).empty());
    EXPECT_EQ(again.FilesOf(first.Id), TwoFiles("http://one.test"));
    EXPECT_EQ(again.FilesOf(second.Id), TwoFiles("http://one.test/v2"));
    EXPECT_TRUE(again.FilesOf(other.Id).empty());
}

TEST_F(RunStoreTest, ThePurgeAndTheClearTakeTheRowsOfTheirFilesAndLeaveTheRuns)
{
    RunStore store;
    ASSERT_TRUE(store.Open(DbPath()).Usable());
    RunRecord run = ARun("http://one.test/", 46000.5);
    ASSERT_TRUE(store.Record(run, TwoFiles("http://one.test")).Ok());

    // Files are forgotten by their local name; a name that no file has, like notthere.gif, does
    // not make the call fail.
    ASSERT_TRUE(store.ForgetFiles({"ijklmnop.png", "notthere.gif"}).Ok());
    const std::vector<StoredFile> left = store.FilesOf(run.Id);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].LocalName, "abcdefgh.htm");

    // Only the file rows go; the run row still equals the recorded run.
    ASSERT_TRUE(store.ForgetAllFiles().Ok());
    EXPECT_TRUE(store.FilesOf(run.Id).empty());
    EXPECT_EQ(store.RunsOf(test::LinkIdOf("http://one.test/")), std::vector<RunRecord>{run});
}

// A file that a later run stores again unchanged is the same copy: an unchanged run adds a row of
// three numbers per file, not its addresses, digest and validators again. A changed field makes a
// new copy, and the purge of a file takes it out of every run that kept it.
TEST_F(RunStoreTest, AFileStoredUnchangedAgainIsOneCopy)
{
    RunStore store;
    ASSERT_TRUE(store.Open(DbPath()).Usable());
    std::vector<RunRecord> runs;
    // Three runs whose files are identical, then a fourth whose HTML differs only in its ETag.
    for (double started : {46000.5, 46001.5, 46002.5}) {
        runs.push_back(ARun("http://one.test/", started));
        ASSERT_TRUE(store.Record(runs.back(), TwoFiles("http://one.test")).Ok());
    }
    std::vector<StoredFile> changed = TwoFiles("http://one.test");
    changed[0].ETag = "\"v2\"";
    runs.push_back(ARun("http://one.test/", 46003.5));
    ASSERT_TRUE(store.Record(runs.back(), changed).Ok());

    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_EQ(store.FilesOf(runs[r].Id), TwoFiles("http://one.test"));
    EXPECT_EQ(store.FilesOf(runs[3].Id), changed);
    // NewestFilesOf answers with the files of the link's latest run, here the fourth.
    EXPECT_EQ(store.NewestFilesOf(test::LinkIdOf("http://one.test/")), changed);
    {
        // A second, separately named connection on the same file, opened while the store still has
        // it open, to count the copies directly.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("count"));
        db.setDatabaseName(QString::fromStdString(DbPath()));
        ASSERT_TRUE(db.open());
        QSqlQuery count(db);
        ASSERT_TRUE(count.exec(QStringLiteral("SELECT count(*) FROM copies")) && count.next());
        // Eight file rows over four runs make three copies: the two shared by the first three
        // runs, plus the changed HTML. The fourth run's unchanged PNG reuses its copy.
        EXPECT_EQ(count.value(0).toInt(), 3);
    }
    // Called after the block, once the last QSqlDatabase handle for "count" is gone, so Qt does
    // not warn that the connection is still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("count"));

    // All four runs share one PNG copy, so this single purge takes it out of every run.
    ASSERT_TRUE(store.ForgetFiles({"ijklmnop.png"}).Ok());
    for (const RunRecord& run : runs) {
        const std::vector<StoredFile> left = store.FilesOf(run.Id);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].LocalName, "abcdefgh.htm");
    }
}

// The history of the first layout, a row per file of each run, keeps its runs and files when the
// program opens it.
TEST_F(RunStoreTest, AHistoryOfTheFirstLayoutIsCarriedOver)
{
    const std::vector<StoredFile> files = TwoFiles("http://one.test");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("first"));
        db.setDatabaseName(QString::fromStdString(DbPath()));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const char* statement :
            {"CREATE TABLE runs (id INTEGER PRIMARY KEY, link TEXT NOT NULL, title TEXT NOT NULL, started REAL NOT "
             "NULL, ended REAL NOT NULL, outcome TEXT NOT NULL, completed INTEGER NOT NULL, start_file TEXT NOT NULL, "
             "files INTEGER NOT NULL, bytes INTEGER NOT NULL, compared_with INTEGER NOT NULL, since REAL NOT NULL, "
             "added INTEGER NOT NULL, changed INTEGER NOT NULL, unchanged INTEGER NOT NULL, gone INTEGER NOT NULL, "
             "changes_file TEXT NOT NULL)",
                "CREATE INDEX runs_by_link ON runs (link, id)",
                "CREATE TABLE files (run INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE, url TEXT NOT NULL, "
                "final_url TEXT NOT NULL, local TEXT NOT NULL, sha256 BLOB, type TEXT NOT NULL, size INTEGER NOT "
                "NULL, etag TEXT NOT NULL, last_modified TEXT NOT NULL)",
                "CREATE INDEX files_by_local ON files (local)",
                "INSERT INTO runs VALUES (1, 'http://one.test/', 'One', 46000.5, 46000.6, 'completed', 1, "
                "'abcdefgh.htm', 2, 300, 0, 0, 0, 0, 0, 0, '')",
                "INSERT INTO runs VALUES (2, 'http://one.test/', 'One', 46001.5, 46001.6, 'completed', 1, "
                "'abcdefgh.htm', 2, 300, 1, 46000.5, 0, 0, 2, 0, '')",
                "PRAGMA user_version=1"})
            ASSERT_TRUE(query.exec(QString::fromLatin1(statement))) << statement;
        // Positional bindings follow the column order of the hand-made files table, nine values
        // per row.
        query.prepare(QStringLiteral("INSERT INTO files VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        for (int run : {1, 2}) {
            for (const StoredFile& file : files) {
                for (const QVariant& value : {QVariant(run), QVariant(QString::fromStdString(file.Url)),
                         QVariant(QString::fromStdString(file.FinalUrl)),
                         QVariant(QString::fromStdString(file.LocalName)),
                         QVariant(QByteArray::fromStdString(file.Sha256)), QVariant(QString::fromStdString(file.Type)),
                         QVariant(static_cast<qlonglong>(file.Size)), QVariant(QString::fromStdString(file.ETag)),
                         QVariant(QString::fromStdString(file.LastModified))})
                    query.addBindValue(value);
                // exec consumes the bound values, so the next file's nine values are bound afresh.
                ASSERT_TRUE(query.exec());
            }
        }
        // Closed and scoped before removeDatabase, so the store below is the only user of the
        // file.
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("first"));

    RunStore store;
    const RunStore::Opening opened = store.Open(DbPath());
    // Opening carries the first layout over and still reports Existing; the message is printed if
    // it does not.
    ASSERT_EQ(opened.How, RunStore::Opened::Existing) << opened.Message;
    // Its runs become the link's of their address; a link of another address takes none.
    ASSERT_TRUE(store
                    .AdoptRuns({{"http://two.test/", 7}, {"http://one.test/", test::LinkIdOf("http://one.test/")},
                        {"http://one.test/", 8}})
                    .Ok());
    EXPECT_TRUE(store.RunsOf(7).empty());
    EXPECT_TRUE(store.RunsOf(8).empty());
    // The highest link id reported is the one the runs were adopted into.
    EXPECT_EQ(store.HighestLinkId(), test::LinkIdOf("http://one.test/"));
    const std::vector<RunRecord> runs = store.RunsOf(test::LinkIdOf("http://one.test/"));
    ASSERT_EQ(runs.size(), 2u);
    // runs[0] is run 2, the newest, and its unchanged count of 2 survives the carry-over.
    EXPECT_EQ(runs[0].Unchanged, 2);
    EXPECT_EQ(store.FilesOf(1), files);
    EXPECT_EQ(store.FilesOf(2), files);
    // The carried-over rows can be looked up by digest, here the all-zero one of the PNG.
    EXPECT_EQ(store.FileWithDigest(std::string(32, '\0')), "ijklmnop.png");
    RunRecord third = ARun("http://one.test/", 46002.5);
    // A run recorded after the carry-over is written in the current layout and reads back the same
    // files.
    ASSERT_TRUE(store.Record(third, files).Ok());
    EXPECT_EQ(store.FilesOf(third.Id), files);
    // Carrying over moves nothing aside; only the database and its write-ahead journal files
    // remain.
    EXPECT_EQ(Beside(), (std::vector<std::string>{"tarnwick.db", "tarnwick.db-shm", "tarnwick.db-wal"}));
}

// A file that is not a database, or one whose pages were overwritten, is moved aside whole (with
// its journal), a message says where, and a new history starts and records.
TEST_F(RunStoreTest, ADamagedDatabaseIsMovedAsideAndANewOneStarted)
{
    struct Case
    {
        const char* Name;
        std::function<void(const std::string& path)> Damage;
    };
    const Case cases[] = {
        {"not a database", [](const std::string& path) { WriteBytes(path, std::string(5000, 'x')); }},
        {"its pages overwritten",
            [](const std::string& path) {
                {
                    RunStore store;
                    ASSERT_TRUE(store.Open(path).Usable());
                    // Fifty runs with their files grow the file past two 4096-byte pages, which
                    // the next assertion requires.
                    for (int i = 0; i < 50; ++i) {
                        RunRecord run = ARun("http://one.test/" + std::to_string(i), 46000 + i);
                        ASSERT_TRUE(store.Record(run, TwoFiles("http://one.test/" + std::to_string(i))).Ok());
                    }
                }
                std::string bytes = ReadBytes(path);
                ASSERT_GT(bytes.size(), 8192u);
                // Each step is taken as a 4096-byte page. Overwriting 64 bytes at the start of
                // every page after the first leaves the header intact, so the file still opens as
                // a database but its contents are broken.
                for (std::size_t at = 4096; at < bytes.size(); at += 4096) // every page but the first
                    bytes.replace(at, 64, 64, '\xee');
                WriteBytes(path, bytes);
            }},
        {"the tables of another program",
            [](const std::string& path) {
                {
                    // A sound database, but with only a table the store does not know.
                    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                    db.setDatabaseName(QString::fromStdString(path));
                    ASSERT_TRUE(db.open());
                    QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (text TEXT)"));
                    db.close();
                }
                QSqlDatabase::removeDatabase(QStringLiteral("other"));
            }},
    };
    for (const Case& damaged : cases) {
        SCOPED_TRACE(damaged.Name);
        // Each case starts from an emptied folder, so asides left by earlier cases do not count.
        std::filesystem::remove_all(folder.Path());
        std::filesystem::create_directories(folder.Path());
        damaged.Damage(DbPath());
        // Captured after the damage, to prove the aside is exactly this file.
        const std::string bytes = ReadBytes(DbPath());

        RunStore store;
        const RunStore::Opening opened = store.Open(DbPath());
        ASSERT_EQ(opened.How, RunStore::Opened::Replaced) << opened.Message;
        std::string aside;
        for (const std::string& name : Beside()) {
            // The aside's own -wal and -shm copies share its prefix, so they are skipped to find
            // the main file.
            if (name.starts_with("tarnwick.db.damaged-") && !name.ends_with("-wal") && !name.ends_with("-shm"))
                aside = name;
        }
        ASSERT_FALSE(aside.empty());
        // The message names the full path of the aside.
        EXPECT_NE(opened.Message.find(folder.File(aside)), std::string::npos) << opened.Message;
        EXPECT_TRUE(ReadBytes(folder.File(aside)) == bytes) << "moved aside unchanged";

        RunRecord run = ARun("http://one.test/", 46000.5);
        // The replacement database is usable at once on the same store.
        ASSERT_TRUE(store.Record(run, TwoFiles("http://one.test")).Ok());
        EXPECT_EQ(store.RunsOf(test::LinkIdOf("http://one.test/")).size(), 1u);
    }
}

TEST_F(RunStoreTest, TheDatabaseOfALaterVersionIsLeftAlone)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("later"));
        db.setDatabaseName(QString::fromStdString(DbPath()));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("CREATE TABLE runs (id INTEGER PRIMARY KEY, future TEXT)"));
        // A version one above what this program knows marks the file as written by a later
        // program.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version=%1").arg(RunStore::SchemaVersion + 1));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("later"));
    const std::string bytes = ReadBytes(DbPath());

    RunStore store;
    const RunStore::Opening opened = store.Open(DbPath());
    EXPECT_EQ(opened.How, RunStore::Opened::Unavailable);
    EXPECT_NE(opened.Message.find("later version"), std::string::npos) << opened.Message;
    RunRecord run = ARun("http://one.test/", 46000.5);
    // An unavailable store refuses to record instead of writing.
    EXPECT_FALSE(store.Record(run, {}).Ok());
    EXPECT_TRUE(ReadBytes(DbPath()) == bytes) << "left unchanged";
    // Not even journal files appear, so the database was not opened for writing.
    EXPECT_EQ(Beside(), std::vector<std::string>{"tarnwick.db"});
}

// kill -9 amid the writes, again and again: every run the database holds has all its files, and
// the database passes SQLite's own check.
TEST_F(RunStoreTest, AProcessKilledWhileItCommitsLeavesWholeRuns)
{
    // Carried across rounds: every reopen must show more runs than the last, so no run once
    // present is lost.
    int committed = 0;
    for (int round = 0; round < 5; ++round) {
        QProcess writer;
        // The helper program named by TARNWICK_STORE_WRITER writes runs into the given database.
        writer.start(QStringLiteral(TARNWICK_STORE_WRITER), {QString::fromStdString(DbPath())});
        ASSERT_TRUE(writer.waitForStarted());
        // Until it committed a few runs, then at a moment that falls where it falls.
        QByteArray said;
        // Counts the non-empty output lines made only of digits, each taken as one committed run
        // reported so far.
        const auto commits = [&said] {
            int runs = 0;
            for (const QByteArray& line : said.split('\n'))
                runs += !line.isEmpty()
                    && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; });
            return runs;
        };
        // Waits for at least 3 + round reported commits, with up to 20 seconds per read; the
        // helper's error output is shown if it stalls.
        while (commits() < 3 + round) {
            ASSERT_TRUE(writer.waitForReadyRead(20000)) << writer.readAllStandardError().toStdString();
            said += writer.readAllStandardOutput();
        }
        // Sleeps 0, 7, 14, 21 and 28 ms in rounds 0 to 4, so the kill lands at different points of
        // a commit.
        QThread::msleep(static_cast<unsigned long>(round * 7));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished());

        RunStore store;
        // A killed writer must leave a database that opens as Existing, not one that is moved
        // aside and replaced.
        ASSERT_EQ(store.Open(DbPath()).How, RunStore::Opened::Existing);
        const std::vector<RunRecord> runs = store.RunsOf(test::LinkIdOf("http://one.test/"));
        EXPECT_GT(static_cast<int>(runs.size()), committed);
        committed = static_cast<int>(runs.size());
        for (const RunRecord& run : runs)
            EXPECT_EQ(store.FilesOf(run.Id).size(), 500u) << "run " << run.Id;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
    db.setDatabaseName(QString::fromStdString(DbPath()));
    ASSERT_TRUE(db.open());
    {
        QSqlQuery check(db);
        // SQLite answers integrity_check with a single row "ok" when the file is sound.
        ASSERT_TRUE(check.exec(QStringLiteral("PRAGMA integrity_check")) && check.next());
        EXPECT_EQ(check.value(0).toString().toStdString(), "ok");
    }
    db.close();
    // Dropping the last handle before removeDatabase keeps Qt from warning that the connection is
    // still in use.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
}

} // namespace
} // namespace tarnwick
