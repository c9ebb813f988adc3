// The search of the stored pages: what the user types is words and phrases, never the index's
// syntax; the index finds words without their accents, by prefix and by phrase, ranks a title
// that holds every word first, shows the newest copy of an address, and forgets what the purge and
// the clear take.

#include "history/PageRank.h"
#include "history/RunStore.h"
#include "history/SearchQuery.h"
#include "testsupport/LinkIdOf.h"
#include "testsupport/QtApplication.h"
#include "testsupport/TempFolder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

SearchTerm Word(std::string word, bool prefix = false)
{
    return {{std::move(word)}, prefix};
}

TEST(SearchQuery, TypedTextIsWordsAndPhrases)
{
    struct Case
    {
        const char* Typed;
        std::vector<SearchTerm> Terms;
        const char* Expression;
    };
    const std::vector<Case> cases{
        {"network", {Word("network")}, "\"network\""},
        {"  netw*  Café ", {Word("netw", true), Word("Café")}, "\"netw\"* \"Café\""},
        {"\"quick brown\" fox", {{{"quick", "brown"}, false}, Word("fox")}, "\"quick brown\" \"fox\""},
        {"\"quick bro\"* x", {{{"quick", "bro"}, true}, Word("x")}, "\"quick bro\"* \"x\""},
        {"\"left open", {{{"left", "open"}, false}}, "\"left open\""},
        // The index's own syntax is words or separators.
        {"a NEAR(b c)", {Word("a"), Word("NEAR"), Word("b"), Word("c")}, "\"a\" \"NEAR\" \"b\" \"c\""},
        {"-x OR y AND NOT z", {Word("x"), Word("OR"), Word("y"), Word("AND"), Word("NOT"), Word("z")},
            "\"x\" \"OR\" \"y\" \"AND\" \"NOT\" \"z\""},
        {"title:secret ^start {body}: [x] (y) +z",
            {Word("title"), Word("secret"), Word("start"), Word("body"), Word("x"), Word("y"), Word("z")},
            "\"title\" \"secret\" \"start\" \"body\" \"x\" \"y\" \"z\""},
        {"\"\"\"", {}, ""},
        {"* ** \"*\"", {}, ""},
        {"it's e-mail", {Word("it"), Word("s"), Word("e"), Word("mail")}, "\"it\" \"s\" \"e\" \"mail\""},
        {"\xff\xfe bad\xc3 bytes\xe2\x82", {Word("bad"), Word("bytes")}, "\"bad\" \"bytes\""},
        {"日本語 テキスト", {Word("日本語"), Word("テキスト")}, "\"日本語\" \"テキスト\""},
        // The letters that no accent makes are spelled out, as the index spells them.
        {"Straße Ærø", {Word("Straße"), Word("Ærø")}, "\"Strasse\" \"aero\""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Typed);
        const SearchQuery query = ParseSearch(row.Typed);
        EXPECT_EQ(query.Terms, row.Terms);
        EXPECT_EQ(MatchExpression(query), row.Expression);
    }
    EXPECT_EQ(FoldForSearch("Café CRÈME ﬁn"), "cafe creme fin");
    EXPECT_EQ(FoldForSearch("STRAẞE Straße Ærøskøbing Œuvre Þórður Łódź Đorđe"),
        "strasse strasse aeroskobing oeuvre thordur lodz dorde");
    EXPECT_EQ(FoldLetters("plain text, and a lone \xc3 byte"), "plain text, and a lone \xc3 byte");
}

class SearchTest : public ::testing::Test, protected test::WithApplication
{
protected:
    void SetUp() override { ASSERT_TRUE(store.Open(folder.File("tarnwick.db")).Usable()); }

    // A run of link that stored these pages (address, local name), indexed with their words.
    std::int64_t Run(const std::string& link, double started, const std::vector<IndexedPage>& words,
        const std::vector<std::pair<std::string, std::string>>& pages)
    {
        RunRecord run{.Link = link,
            .Title = link,
            .Started = started,
            .Ended = started,
            .Outcome = "completed",
            .Completed = true,
            .LinkId = test::LinkIdOf(link)};
        std::vector<StoredFile> files;
        for (std::size_t i = 0; i < pages.size(); ++i) {
            files.push_back({.Url = pages[i].first,
                .FinalUrl = pages[i].first,
                .LocalName = pages[i].second,
                .Sha256 = std::string(32, static_cast<char>('a' + i)) + link,
                .Type = "text/html"});
        }
        EXPECT_TRUE(store.Record(run, files).Ok());
        std::vector<IndexedPage> indexed;
        for (const PageToIndex& page : store.PagesToIndex(run.Id, 1000)) {
            for (const IndexedPage& text : words) {
                if (text.Title == page.File.Url) { // the words of the page at that address
                    IndexedPage entry = text;
                    entry.Copy = page.Copy;
                    entry.Run = page.Run;
                    entry.Title = "Title of " + page.File.Url.substr(page.File.Url.rfind('/') + 1);
                    indexed.push_back(entry);
                }
            }
        }
        EXPECT_TRUE(store.AddToIndex(indexed).Ok());
        EXPECT_TRUE(store.PagesToIndex(run.Id, 1000).empty()) << "every page indexed";
        return run.Id;
    }
    // The words of the page at url (its title is made of the address's last part).
    static IndexedPage Words(const std::string& url, std::string headings, std::string body)
    {
        return {.Title = url, .Headings = std::move(headings), .Body = std::move(body)};
    }
    std::vector<std::string> Found(const std::string& typed, const std::string& link = {})
    {
        std::vector<std::string> urls;
        const SearchResult found = store.Search(ParseSearch(typed), link.empty() ? 0 : test::LinkIdOf(link));
        EXPECT_TRUE(found.Ok()) << typed << ": " << found.Reason;
        for (const SearchHit& hit : found.Hits)
            urls.push_back(hit.Url);
        return urls;
    }

    test::TempFolder folder;
    RunStore store;
};

TEST_F(SearchTest, WordsPrefixesPhrasesAndAccentsFindTheirPages)
{
    Run("http://l/", 46000.5,
        {Words("http://l/cafe", "Menu", "The café serves crème brûlée and strong coffee."),
            Words("http://l/net", "Networks", "A network of networking people."),
            Words("http://l/fox", "", "The quick brown fox jumps over the lazy dog.")},
        {{"http://l/cafe", "cafecafe.htm"}, {"http://l/net", "netnetne.htm"}, {"http://l/fox", "foxfoxfo.htm"}});
    EXPECT_EQ(Found("cafe"), std::vector<std::string>{"http://l/cafe"});
    EXPECT_EQ(Found("CRÈME brulee"), std::vector<std::string>{"http://l/cafe"});
    EXPECT_EQ(Found("netw*"), std::vector<std::string>{"http://l/net"});
    EXPECT_EQ(Found("\"quick brown\""), std::vector<std::string>{"http://l/fox"});
    // As a search engine folds them: ß is ss, æ ae, ø o, whichever way either side writes them.
    Run("http://m/", 46000.6, {Words("http://m/walk", "Ærø", "Søren walked down the Hauptstraße to Łódź.")},
        {{"http://m/walk", "walkwalk.htm"}});
    for (const char* typed : {"hauptstrasse", "HAUPTSTRAßE", "Hauptstraße", "aero", "ÆRØ", "soren", "lodz", "Søren"})
        EXPECT_EQ(Found(typed), std::vector<std::string>{"http://m/walk"}) << typed;
    EXPECT_TRUE(Found("\"brown quick\"").empty());
    EXPECT_TRUE(Found("fox coffee").empty()) << "every word, in one page";
    EXPECT_TRUE(Found("").empty());
    // What would be syntax of the index finds words, or nothing, and never fails.
    for (const char* typed : {"NEAR(quick dog)", "\"", "fox -dog", "title:fox", "{body}:fox", "fox AND", "(", "*",
             "fox OR café", "^fox", "fox\"*\"", "'; DROP TABLE runs; --"})
        (void)Found(typed); // and the search is made
    EXPECT_EQ(Found("NEAR quick dog"), std::vector<std::string>{}) << "NEAR is a word here, in no page";
    EXPECT_EQ(Found("(fox) -dog"), std::vector<std::string>{"http://l/fox"});
    EXPECT_EQ(store.RunsOf(test::LinkIdOf("http://l/")).size(), 1u);
}

TEST_F(SearchTest, ATitleWithEveryWordComesFirstThenHeadingsThenText)
{
    Run("http://l/", 46000.5,
        {Words("http://l/text", "", "Here the garden is mentioned once among many other words of text."),
            Words("http://l/heading", "Garden", "Other words."), Words("http://l/garden", "", "Nothing more.")},
        {{"http://l/text", "texttext.htm"}, {"http://l/heading", "headhead.htm"}, {"http://l/garden", "gardgard.htm"}});
    EXPECT_EQ(Found("garden"), (std::vector<std::string>{"http://l/garden", "http://l/heading", "http://l/text"}));
    const std::vector<SearchHit> hits = store.Search(ParseSearch("garden")).Hits;
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_TRUE(hits[0].InTitle);
    EXPECT_EQ(hits[0].Title, "Title of garden");
    EXPECT_EQ(hits[0].LocalName, "gardgard.htm");
    EXPECT_EQ(hits[0].Link, "http://l/");
    EXPECT_EQ(hits[0].When, 46000.5);
    EXPECT_FALSE(hits[1].InTitle);
}

TEST_F(SearchTest, TheNewestCopyOfAnAddressStandsForItAndOneLinkCanBeSearched)
{
    Run("http://l/", 46000.5, {Words("http://l/page", "", "old text about tides")},
        {{"http://l/page", "oldoldol.htm"}});
    Run("http://l/", 46001.5, {Words("http://l/page", "", "new text about tides")},
        {{"http://l/page", "newnewne.htm"}});
    Run("http://m/", 46002.5, {Words("http://m/other", "", "tides elsewhere")}, {{"http://m/other", "othother.htm"}});
    const std::vector<SearchHit> hits = store.Search(ParseSearch("tides"), test::LinkIdOf("http://l/")).Hits;
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].LocalName, "newnewne.htm");
    EXPECT_EQ(hits[0].EarlierCopies, 1);
    EXPECT_EQ(hits[0].When, 46001.5);
    EXPECT_EQ(Found("tides").size(), 2u);
    EXPECT_EQ(Found("old tides", "http://l/"), std::vector<std::string>{"http://l/page"});
    EXPECT_EQ(store.Search(ParseSearch("old tides")).Hits.at(0).LocalName, "oldoldol.htm") << "the copy with the words";
    EXPECT_EQ(store.Search(ParseSearch("tides"), {}, 1).Hits.size(), 1u);
}

TEST_F(SearchTest, ThePurgeAndTheClearTakeTheirPagesOutOfTheSearch)
{
    Run("http://l/", 46000.5, {Words("http://l/a", "", "apples"), Words("http://l/b", "", "apples and pears")},
        {{"http://l/a", "aaaaaaaa.htm"}, {"http://l/b", "bbbbbbbb.htm"}});
    ASSERT_EQ(Found("apples").size(), 2u);
    ASSERT_TRUE(store.ForgetFiles({"aaaaaaaa.htm"}).Ok());
    EXPECT_EQ(Found("apples"), std::vector<std::string>{"http://l/b"});
    ASSERT_TRUE(store.ForgetAllFiles().Ok());
    EXPECT_TRUE(Found("apples").empty());
    EXPECT_TRUE(Found("pears").empty());

    // The index takes pages again after the clear.
    Run("http://l/", 46001.5, {Words("http://l/a", "", "apples")}, {{"http://l/a", "cccccccc.htm"}});
    EXPECT_EQ(Found("apples"), std::vector<std::string>{"http://l/a"});

    // The words of a purged page stay in the index until it is rebuilt, under its copy's number: a
    // page stored after it never takes that number, nor the words with it.
    Run("http://l/", 46002.5, {Words("http://l/d", "", "quinces")}, {{"http://l/d", "dddddddd.htm"}});
    ASSERT_TRUE(store.ForgetFiles({"dddddddd.htm"}).Ok());
    Run("http://l/", 46003.5, {Words("http://l/e", "", "figs")}, {{"http://l/e", "eeeeeeee.htm"}});
    EXPECT_TRUE(Found("quinces").empty());
    EXPECT_TRUE(Found("Title of d").empty());
    EXPECT_EQ(Found("figs"), std::vector<std::string>{"http://l/e"});
}

// A history indexed before the titles had an index of their own, and before letters were spelled
// out, is indexed again when it is opened.
TEST_F(SearchTest, AHistoryOfTheLayoutBeforeGetsItsTitlesIndexed)
{
    Run("http://l/", 46000.5, {Words("http://l/text", "", "a garden"), Words("http://l/garden", "", "a page")},
        {{"http://l/text", "texttext.htm"}, {"http://l/garden", "gardgard.htm"}});
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("before"));
        db.setDatabaseName(QString::fromStdString(folder.File("tarnwick.db")));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        for (const char* before : {"DROP TABLE page_titles", "DROP INDEX runs_by_link_id",
                 "ALTER TABLE runs DROP COLUMN link_id", "ALTER TABLE runs DROP COLUMN errors_file",
                 "ALTER TABLE runs DROP COLUMN failed", "PRAGMA user_version=3"})
            ASSERT_TRUE(query.exec(QString::fromLatin1(before))) << before;
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("before"));
    ASSERT_EQ(store.Open(folder.File("tarnwick.db")).How, RunStore::Opened::Existing);
    // Its words were indexed as written before: the pages are indexed anew, from the cache.
    EXPECT_TRUE(Found("garden").empty());
    EXPECT_EQ(store.PagesLeftToIndex(), 2);
    std::vector<IndexedPage> again;
    for (const PageToIndex& page : store.PagesToIndex(0, 1000)) {
        const std::string name = page.File.Url.substr(page.File.Url.rfind('/') + 1);
        again.push_back({.Copy = page.Copy,
            .Run = page.Run,
            .Title = "Title of " + name,
            .Body = name == "text" ? "a garden" : "a page"});
    }
    ASSERT_TRUE(store.AddToIndex(again).Ok());
    const std::vector<SearchHit> hits = store.Search(ParseSearch("garden")).Hits;
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Url, "http://l/garden");
    // Its runs belong to no link until the program's start gives them to the link of their address.
    EXPECT_TRUE(Found("garden", "http://l/").empty());
    ASSERT_TRUE(store.AdoptRuns({{"http://l/", test::LinkIdOf("http://l/")}}).Ok());
    EXPECT_EQ(Found("garden", "http://l/").size(), 2u);
    EXPECT_TRUE(hits[0].InTitle);
    EXPECT_FALSE(hits[1].InTitle);
}

// The search's own ranking gives bm25's order without bm25's pass over the whole index: the same
// scores where a query has several phrases, the same order where it has one.
TEST(PageRank, RanksPagesAsBm25Does)
{
    test::WithApplication app;
    const QString name = QStringLiteral("page-rank");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(QStringLiteral(":memory:"));
        ASSERT_TRUE(db.open());
        ASSERT_EQ(AddPageRank(db), "");
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec(QStringLiteral("CREATE VIRTUAL TABLE page_words USING fts5(title, headings, body, "
                                              "content='', tokenize='unicode61 remove_diacritics 2')")));
        // Pages of varied lengths and counts: "common" is in most of them, "rare" in a few, and the
        // words move between the columns.
        ASSERT_TRUE(
            query.prepare(QStringLiteral("INSERT INTO page_words (rowid, title, headings, body) VALUES (?, ?, ?, ?)")));
        const std::vector<std::string> words{"alpha", "beta", "gamma", "alphabet", "delta"};
        std::uint32_t seed = 7;
        const auto next = [&seed] { return (seed = seed * 1103515245 + 12345) >> 16; };
        for (int row = 1; row <= 80; ++row) {
            std::string columns[3];
            for (int column = 0; column < 3; ++column) {
                const unsigned length = 1 + next() % (column == 2 ? 40 : 6);
                for (unsigned i = 0; i < length; ++i)
                    columns[column] += (next() % 10 < 4 ? "common" : words[next() % words.size()]) + " ";
            }
            if (row % 9 == 0)
                columns[row % 2 == 0 ? 0 : 2] += "rare";
            query.addBindValue(row);
            for (const std::string& column : columns)
                query.addBindValue(QString::fromStdString(column));
            ASSERT_TRUE(query.exec());
        }
        for (const char* match :
            {"\"alpha\"", "\"rare\"", "\"alpha beta\"", "\"alph\"*", "title : (\"gamma\")", "\"alpha\" \"rare\"",
                "\"common\" \"beta\"", "\"alpha gamma\" \"delta\"", "title : (\"beta\" \"common\")"}) {
            SCOPED_TRACE(match);
            std::vector<std::pair<qlonglong, double>> orders[2];
            for (int which = 0; which < 2; ++which) {
                ASSERT_TRUE(query.exec(QStringLiteral("SELECT rowid, %1(page_words, 10.0, 4.0, 1.0) AS score FROM "
                                                      "page_words WHERE page_words MATCH '%2' ORDER BY score, rowid")
                                           .arg(which == 0 ? QStringLiteral("bm25") : QStringLiteral("page_rank"),
                                               QString::fromUtf8(match))))
                    << query.lastError().text().toStdString();
                while (query.next())
                    orders[which].emplace_back(query.value(0).toLongLong(), query.value(1).toDouble());
            }
            ASSERT_GT(orders[0].size(), 1U);
            ASSERT_EQ(orders[0].size(), orders[1].size());
            const bool onePhrase = std::string(match).find("\" \"") == std::string::npos;
            for (std::size_t at = 0; at < orders[0].size(); ++at) {
                EXPECT_EQ(orders[0][at].first, orders[1][at].first) << "at " << at;
                if (!onePhrase) {
                    EXPECT_DOUBLE_EQ(orders[0][at].second, orders[1][at].second) << "at " << at;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace
} // namespace tarnwick
