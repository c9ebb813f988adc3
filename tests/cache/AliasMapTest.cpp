/*
 * Tests the alias map, a file of lines each holding a quoted URL and a quoted file name ended by
 * CR LF, through Add, Lookup, Clear, TrustOwnWrites and the free walk ForEachAliasEntry. Helpers
 * build lines in the stored form and collect what a lookup or a full walk finds, so each table
 * case checks that both read the same bytes the same way. Other tests cover the first Add creating
 * the file, refusing entries that would not read back, entries longer than a read window, and an
 * index that follows a file another writer appends to or deletes.
 */
#include "cache/AliasMap.h"

#include "support/Files.h"
#include "testsupport/CaseName.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::string_literals;
using test::TempFolder;

std::string Line(const std::string& url, const std::string& fileName)
{
    // Builds one entry exactly as Add is expected to write it; nothing is escaped, so a quote
    // inside url or fileName yields a line that does not read back as written.
    return "\"" + url + "\",\"" + fileName + "\"\r\n";
}

// The name the map gives for url, "" when it has none.
std::string NameOf(AliasMap& map, std::string_view url)
{
    const std::optional<AliasEntry> entry = map.Lookup(url);
    // An empty result cannot be told from an empty name here; the table expects a line with an
    // empty name never to be found, so "" always means no entry.
    return entry ? entry->FileName : std::string();
}

// Every entry a walk over the file sees, in order.
std::vector<AliasEntry> Walked(const std::string& path)
{
    std::vector<AliasEntry> entries;
    std::string contents;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failed read leaves contents empty and the walk sees no entries.
    EXPECT_TRUE(ReadWholeFile(path, contents).Ok());
    ForEachAliasEntry(contents, [&](const AliasEntry& entry) { entries.push_back(entry); });
    return entries;
}

TEST(AliasMap, AddCreatesTheFileAndLookupReadsItBack)
{
    TempFolder folder;
    AliasMap map(folder.File("alias.dat"));
    ASSERT_EQ(map.Add("http://host/a.html", "qmzkbtra.htm"), AliasAdd::Added);
    ASSERT_EQ(map.Add("http://host/b.gif", "hhwocnap.gif"), AliasAdd::Added);
    EXPECT_EQ(folder.Read("alias.dat"),
        Line("http://host/a.html", "qmzkbtra.htm") + Line("http://host/b.gif", "hhwocnap.gif"));

    EXPECT_EQ(map.Lookup("http://host/a.html"), (AliasEntry{"http://host/a.html", "qmzkbtra.htm"}));
    // A second AliasMap on the same path shows the entry is read from the file, not only from the
    // writer's memory.
    EXPECT_EQ(AliasMap(map.Path()).Lookup("http://host/b.gif"), (AliasEntry{"http://host/b.gif", "hhwocnap.gif"}));
}

TEST(AliasMap, MissingFileFindsNothingAndStaysMissing)
{
    TempFolder folder;
    AliasMap map(folder.File("alias.dat"));
    EXPECT_EQ(map.Lookup("http://host/"), std::nullopt);
    EXPECT_FALSE(FileExists(folder.File("alias.dat")));
    // Neither a lookup nor a Clear on a missing map creates the file, and the Clear still reports
    // Ok.
    EXPECT_TRUE(map.Clear().Ok()) << "deleting a missing map is no failure";
}

struct LookupCase
{
    const char* name;
    std::string map; // contents of alias.dat
    std::string url;
    std::string fileName; // "" when nothing is found
};

// Lets gtest show the case's name, not its raw bytes, when a row fails.
void PrintTo(const LookupCase& row, std::ostream* out)
{
    *out << row.name;
}

class LookupTest : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P(LookupTest, FindsTheFirstLineWhoseUrlIsExactlyTheOne)
{
    const LookupCase& row = GetParam();
    TempFolder folder;
    const std::string path = folder.Write("alias.dat", row.map);
    AliasMap map(path);
    const std::optional<AliasEntry> found = map.Lookup(row.url);
    EXPECT_EQ(found.has_value(), !row.fileName.empty());
    // value_or(AliasEntry{}) gives an empty URL and name when nothing is found, so both checks
    // compare with "" in that case.
    EXPECT_EQ(found.value_or(AliasEntry{}).FileName, row.fileName);
    EXPECT_EQ(found.value_or(AliasEntry{}).URL, row.fileName.empty() ? "" : row.url);

    // The walk of the rewriting reads the same file the same way: its first entry of the URL, if
    // any, is the one the lookup found.
    std::string walkedName;
    for (const AliasEntry& entry : Walked(path)) {
        if (entry.URL == row.url) {
            walkedName = entry.FileName;
            // Stops at the first match as the lookup does; without the break a later duplicate
            // line would overwrite the name.
            break;
        }
    }
    EXPECT_EQ(walkedName, row.fileName);
}

// Example, "pieces of two fields": the file is "a","b" CR LF then ",","comma.htm" CR LF; only a
// reader that takes each quoted field whole finds the URL "," on the second line. Rows built with
// the s suffix keep the bytes after a NUL, which a plain const char* literal would cut off.
const LookupCase LookupCases[] = {
    {"first line counts", Line("http://h/a", "first.htm") + Line("http://h/a", "second.htm"), "http://h/a",
        "first.htm"},
    {"case differs", Line("http://h/A.html", "a.htm"), "http://h/a.html", ""},
    {"prefix of a stored URL", Line("http://h/a.html", "a.htm"), "http://h/a", ""},
    {"stored URL is a prefix", Line("http://h/a", "a.htm"), "http://h/a.html", ""},
    {"URL only as a file name", Line("http://h/a", "b.htm"), "b.htm", ""},
    {"file name of an earlier line", Line("u1", "u2") + Line("u2", "f2.htm"), "u2", "f2.htm"},
    {"pieces of two fields", Line("a", "b") + Line(",", "comma.htm"), ",", "comma.htm"},
    {"empty URL", Line("http://h/", "x.htm") + Line("", "empty.htm"), "", "empty.htm"},
    {"NUL inside the URL", Line("http://h/a\0b"s, "nul.htm"), "http://h/a\0b"s, "nul.htm"},
    {"NUL ends nothing", Line("http://h/a\0b"s, "nul.htm"), "http://h/a", ""},
    {"quote in URL", Line("http://h/a", "b.htm"), "http://h/a\",\"b.htm", ""},
    {"second field missing", "\"http://h/a\"\r\n" + Line("x", "y.htm"), "http://h/a", ""},
    {"name not closed at the end", "\"http://h/a\",\"abc", "http://h/a", ""},
    {"last line without its line end", Line("x", "y.htm") + "\"http://h/a\",\"abc.htm\"", "http://h/a", "abc.htm"},
    {"bad name, then a good one", Line("http://h/a", "../x") + Line("http://h/a", "good.htm"), "http://h/a",
        "good.htm"},
    {"empty name, then a good one", Line("http://h/a", "") + Line("http://h/a", "good.htm"), "http://h/a", "good.htm"},
    {"line feed only", "\"http://h/a\",\"lf.htm\"\n", "http://h/a", "lf.htm"},
    {"name not closed on its line", "\"http://h/a\",\"abc\r\n\"x\",\"y.htm\"\r\n", "http://h/a", ""},
    {"name leaving the cache folder", Line("http://h/a", "../../etc/passwd"), "http://h/a", ""},
    {"empty name", Line("http://h/a", ""), "http://h/a", ""},
    {"empty file", "", "http://h/a", ""},
};

INSTANTIATE_TEST_SUITE_P(Alias, LookupTest, ::testing::ValuesIn(LookupCases), test::CaseName());

TEST(AliasMap, RefusesLinesThatWouldNotReadBack)
{
    TempFolder folder;
    AliasMap map(folder.File("alias.dat"));
    EXPECT_EQ(map.Add("http://h/a\"b", "a.htm"), AliasAdd::Refused);
    EXPECT_EQ(map.Add("http://h/a\r\n\"x", "a.htm"), AliasAdd::Refused);
    EXPECT_EQ(map.Add("http://h/a", ""), AliasAdd::Refused);
    EXPECT_EQ(map.Add("http://h/a", "../a.htm"), AliasAdd::Refused);
    EXPECT_EQ(map.Add("http://h/a", "..\\a.htm"), AliasAdd::Refused);
    EXPECT_EQ(map.Add("http://h/a", "a\0.htm"s), AliasAdd::Refused);
    EXPECT_EQ(map.Add("http://h/a", "a.htm\",\"b"), AliasAdd::Refused);
    // Every refused Add leaves the file uncreated: nothing partial is written.
    EXPECT_FALSE(FileExists(map.Path()));
    FileResult failure;
    // The folder "missing" does not exist, so the append fails, and the reason is expected to name
    // the path.
    EXPECT_EQ(AliasMap(folder.File("missing/alias.dat")).Add("http://h/a", "a.htm", &failure), AliasAdd::WriteFailed);
    EXPECT_NE(failure.Reason.find("missing/alias.dat"), std::string::npos) << failure.Reason;
}

TEST(AliasMap, AnEntryAfterALastLineWithoutItsEndReadsBackAndSoDoesThatLine)
{
    TempFolder folder;
    const std::string path = folder.Write("alias.dat", "\"http://h/cut\",\"cut.htm\"");
    AliasMap map(path);
    EXPECT_EQ(NameOf(map, "http://h/cut"), "cut.htm");
    ASSERT_EQ(map.Add("http://h/next", "next.htm"), AliasAdd::Added);
    // The cut last line gains its CR LF before the new entry, so the file holds two whole lines
    // and the walk below sees both.
    EXPECT_EQ(folder.Read("alias.dat"), Line("http://h/cut", "cut.htm") + Line("http://h/next", "next.htm"));
    EXPECT_EQ(NameOf(map, "http://h/cut"), "cut.htm");
    EXPECT_EQ(NameOf(map, "http://h/next"), "next.htm");
    EXPECT_EQ(Walked(path), (std::vector<AliasEntry>{{"http://h/cut", "cut.htm"}, {"http://h/next", "next.htm"}}));
}

TEST(AliasMap, LongEntriesAcrossReadWindows)
{
    TempFolder folder;
    AliasMap map(folder.File("alias.dat"));
    // Entries longer than a read window, and a long name.
    const std::string longUrl = "http://h/" + std::string(70000, 'p');
    const std::string longName = std::string(3000, 'n') + ".htm";
    // longUrl plus "1" is stored first, so the lookup of longUrl must not match a longer URL
    // beginning with it, even where a read window ends inside it.
    ASSERT_EQ(map.Add(longUrl + "1", "one.htm"), AliasAdd::Added);
    ASSERT_EQ(map.Add(longUrl, longName), AliasAdd::Added);
    ASSERT_EQ(map.Add("http://h/short", "short.htm"), AliasAdd::Added);
    EXPECT_EQ(NameOf(map, longUrl), longName);
    EXPECT_EQ(NameOf(map, "http://h/short"), "short.htm");
    EXPECT_EQ(NameOf(map, longUrl + "2"), "");
}

TEST(AliasMap, TheIndexFollowsTheFile)
{
    TempFolder folder;
    AliasMap map(folder.File("alias.dat"));
    // Two maps on one path stand for another process appending while map looks up.
    AliasMap writer(map.Path()); // someone else appending to the same file
    EXPECT_EQ(NameOf(map, "http://h/a"), "");
    ASSERT_EQ(writer.Add("http://h/a", "a.htm"), AliasAdd::Added);
    ASSERT_EQ(writer.Add("http://h/b", "b.htm"), AliasAdd::Added);
    EXPECT_EQ(NameOf(map, "http://h/b"), "b.htm");
    // An appended line, then a line still being written, which counts once it is whole.
    ASSERT_EQ(writer.Add("http://h/a", "later.htm"), AliasAdd::Added);
    folder.Write("alias.dat", folder.Read("alias.dat") + "\"http://h/c\",\"c.h");
    // A line without its closing quote and line end is not an entry yet; once its ending is
    // written it counts.
    EXPECT_EQ(NameOf(map, "http://h/c"), "");
    folder.Write("alias.dat", folder.Read("alias.dat") + "tm\"\r\n");
    EXPECT_EQ(NameOf(map, "http://h/c"), "c.htm");
    // Still the first line for the URL, although a later line gives "later.htm".
    EXPECT_EQ(NameOf(map, "http://h/a"), "a.htm");
    // A new run deletes the map: the index starts over.
    DeleteFile(map.Path());
    // After the file is deleted, entries indexed before it must not be found, even once the writer
    // starts a new file.
    EXPECT_EQ(NameOf(map, "http://h/a"), "");
    ASSERT_EQ(writer.Add("http://h/x", "x.htm"), AliasAdd::Added);
    EXPECT_EQ(NameOf(map, "http://h/a"), "");
    EXPECT_EQ(NameOf(map, "http://h/x"), "x.htm");
    ASSERT_TRUE(map.Clear().Ok());
    EXPECT_FALSE(FileExists(map.Path()));
    EXPECT_EQ(NameOf(map, "http://h/x"), "");
}

// A run is the map's one writer: after a Clear, its lookups come from the index Add keeps, and the
// file is not opened for them; it still holds every line, for the rewriting and the next run.
TEST(AliasMap, TheOneWriterLooksUpWithoutOpeningTheFile)
{
    TempFolder folder;
    const std::string path = folder.Write("alias.dat", "\"http://old/\",\"oldoldol.htm\"\r\n");
    AliasMap map(path);
    ASSERT_TRUE(map.Clear().Ok());
    // After Clear, TrustOwnWrites makes this map answer from the entries it added itself; the old
    // line from before the Clear is therefore not found.
    map.TrustOwnWrites();
    ASSERT_EQ(map.Add("http://h/a.htm", "aaaaaaaa.htm"), AliasAdd::Added);
    ASSERT_EQ(map.Add("http://h/b.gif", "bbbbbbbb.gif"), AliasAdd::Added);
    ASSERT_EQ(map.Add("http://h/a.htm", "cccccccc.htm"), AliasAdd::Added);

    // Non-blocking, so read returns -1 at once when no open or access event arrived, which proves
    // the lookups left the file alone.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS), 0);
    EXPECT_EQ(map.Lookup("http://h/a.htm"), (AliasEntry{"http://h/a.htm", "aaaaaaaa.htm"}));
    EXPECT_EQ(map.Lookup("http://h/b.gif"), (AliasEntry{"http://h/b.gif", "bbbbbbbb.gif"}));
    EXPECT_EQ(map.Lookup("http://old/"), std::nullopt);
    char events[4096];
    EXPECT_EQ(::read(watch, events, sizeof events), -1) << "a lookup opened the file";
    ::close(watch);

    EXPECT_EQ(folder.Read("alias.dat"),
        "\"http://h/a.htm\",\"aaaaaaaa.htm\"\r\n\"http://h/b.gif\",\"bbbbbbbb.gif\"\r\n"
        "\"http://h/a.htm\",\"cccccccc.htm\"\r\n");
    // A new run reads the file again.
    ASSERT_TRUE(map.Clear().Ok());
    folder.Write("alias.dat", "\"http://x/\",\"xxxxxxxx.htm\"\r\n");
    EXPECT_EQ(map.Lookup("http://x/"), (AliasEntry{"http://x/", "xxxxxxxx.htm"}));
}

TEST(AliasMap, LastOfTenThousandEntries)
{
    TempFolder folder;
    std::string contents;
    for (int i = 0; i < 10000; ++i)
        contents += Line("http://www.example.com/dir/page" + std::to_string(i) + ".html", "f" + std::to_string(i));
    AliasMap map(folder.Write("alias.dat", contents));
    EXPECT_EQ(NameOf(map, "http://www.example.com/dir/page9999.html"), "f9999");
    EXPECT_EQ(NameOf(map, "http://www.example.com/dir/page0.html"), "f0");
    // No line holds this URL, so the whole file is read and nothing is found.
    EXPECT_EQ(NameOf(map, "http://www.example.com/dir/page10000.html"), "");
    EXPECT_EQ(Walked(map.Path()).size(), 10000u);
}

} // namespace
} // namespace tarnwick
