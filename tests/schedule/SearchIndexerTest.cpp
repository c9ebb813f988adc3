// The search index kept up with the cache: the pages of earlier runs that it lacks, in batches,
// those of a run recorded meanwhile, and a page that cannot be read, which is indexed without words
// rather than asked for again and again.

#include "schedule/SearchIndexer.h"

#include "cache/AliasMap.h"
#include "testsupport/Await.h"
#include "testsupport/TempFolder.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

class SearchIndexerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        test::Application();
        folders = {folder.Path(), folder.Path() + "cache/"};
        std::filesystem::create_directories(folders.Cache);
        ASSERT_TRUE(history.Open(HistoryPath(folders)).Usable());
    }

    // A run of pages pages, page i holding the words "page<i> run<run>" and, for every page, "all".
    std::int64_t Record(int run, int pages)
    {
        RunRecord record{
            .Link = "http://l/", .Started = 46000.0 + run, .Outcome = "completed", .Completed = true, .LinkId = 1};
        std::vector<StoredFile> files;
        for (int i = 0; i < pages; ++i) {
            const std::string name = "r" + std::to_string(run) + "p" + std::to_string(i) + ".htm";
            folder.Write("cache/" + name,
                "<title>Page " + std::to_string(i) + "</title><h1>all</h1><p>page" + std::to_string(i) + " run"
                    + std::to_string(run));
            files.push_back({.Url = "http://l/" + name,
                .FinalUrl = "http://l/" + name,
                .LocalName = name,
                .Sha256 = std::string(32, 'x') + name,
                .Type = "text/html"});
        }
        files.push_back({.Url = "http://l/pic.gif", .LocalName = "picpicpi.gif", .Type = "image/gif"});
        EXPECT_TRUE(history.Record(record, files).Ok());
        return record.Id;
    }
    std::size_t Found(const std::string& typed) const
    {
        return history.Search(ParseSearch(typed), {}, 1000).Hits.size();
    }
    void WaitUntilIdle(SearchIndexer& indexer)
    {
        test::Await<std::string>([&](std::function<void(std::string)> done) {
            indexer.WhenIdle([done](const std::string& trouble) { done(trouble); });
        });
    }

    test::TempFolder folder;
    Folders folders;
    RunStore history;
};

TEST_F(SearchIndexerTest, EarlierRunsAreIndexedInBatchesAndARunRecordedMeanwhileToo)
{
    Record(1, 150);
    Record(2, 150);
    std::filesystem::remove(folders.Cache + "r2p7.htm"); // a page the cache lost
    SearchIndexer indexer(history, folders);
    std::vector<std::pair<int, int>> progress;
    indexer.ShowProgressWith([&](int done, int total) {
        progress.emplace_back(done, total);
        if (progress.size() == 1)
            Record(3, 10); // recorded while the indexer works
    });
    std::string trouble = "not idle";
    indexer.WhenIdle([&trouble](const std::string& why) { trouble = why; });
    indexer.CatchUp();
    EXPECT_FALSE(indexer.Idle());
    test::StepInEventLoop([&] { return !indexer.Idle(); });
    EXPECT_EQ(trouble, "");
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), std::pair(SearchIndexer::BatchSize, 300));
    EXPECT_EQ(progress.back().first, 310);

    EXPECT_EQ(history.PagesLeftToIndex(), 0);
    EXPECT_EQ(Found("all"), 309u) << "every page but the one the cache lost";
    EXPECT_EQ(Found("page7"), 2u);
    EXPECT_EQ(Found("run3"), 10u);
    EXPECT_EQ(Found("page149 run2"), 1u);

    // A run recorded now is indexed from itself on.
    const std::int64_t fourth = Record(4, 3);
    indexer.CatchUp(fourth);
    WaitUntilIdle(indexer);
    EXPECT_EQ(Found("run4"), 3u);
}

// A history started anew beside a full cache (the database deleted, or damaged and set aside): the
// pages of the cache are found again, under the address the alias map gives, or none; the log page
// and what is no page are not taken in.
TEST_F(SearchIndexerTest, AHistoryStartedAnewTakesInThePagesOfTheCache)
{
    folder.Write("cache/knownadr.htm", "<title>Known</title><p>harbour seals");
    folder.Write("cache/noaddres.htm", "<p>harbour porpoises");
    folder.Write("cache/tarnwick.htm", "<p>harbour log");
    folder.Write("cache/pictures.gif", "GIF89a harbour");
    folder.Write("alias.dat", *AliasLine("http://l/known", "knownadr.htm"));
    const std::int64_t run = Record(1, 2); // and a run of the new history
    SearchIndexer indexer(history, folders);
    indexer.CatchUp(0, true);
    WaitUntilIdle(indexer);

    const std::vector<SearchHit> hits = history.Search(ParseSearch("harbour"), {}, 10).Hits;
    ASSERT_EQ(hits.size(), 2u);
    std::map<std::string, SearchHit> byName;
    for (const SearchHit& hit : hits)
        byName[hit.LocalName] = hit;
    EXPECT_EQ(byName["knownadr.htm"].Url, "http://l/known");
    EXPECT_EQ(byName["knownadr.htm"].Title, "Known");
    EXPECT_EQ(byName["knownadr.htm"].When, 0);
    EXPECT_EQ(byName["noaddres.htm"].Url, "");
    EXPECT_EQ(Found("run1"), 2u) << "the run's pages are not taken in twice";
    EXPECT_EQ(history.PagesLeftToIndex(), 0);
    EXPECT_EQ(history.FilesOf(run).size(), 3u);

    // Taken in once: another start finds nothing more to take.
    indexer.CatchUp(0, true);
    WaitUntilIdle(indexer);
    EXPECT_EQ(Found("harbour"), 2u);
    ASSERT_TRUE(history.ForgetFiles({"noaddres.htm"}).Ok());
    EXPECT_EQ(Found("harbour"), 1u);
}

} // namespace
} // namespace tarnwick
