// The search of stored pages over a corpus written by search_corpus.py, for search_pages.sh:
//
//   search_harness <corpus folder>
//
// Records the corpus's pages as runs of 1,000 pages into a new history in the folder, indexes them
// with the program's own indexer (its reading thread and its batches), and prints
//   - the index's build rate, in pages a second;
//   - its size on the disk (the index's tables, from SQLite's dbstat) against the pages' text;
//   - the latency of each kind of query of queries.txt, p50 and p95, for the search alone and with
//     the snippets of the first 10 pages found (what the window shows);
//   - for the one-word queries, the query and its time, one a line ("word <query> <ms>"), for the
//     script to set beside ripgrep and grep.

#include "history/RunStore.h"
#include "pages/PageText.h"
#include "pages/SearchResults.h"
#include "schedule/SearchIndexer.h"
#include "support/FileIo.h"
#include "testsupport/Await.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

using Steady = std::chrono::steady_clock;

double Ms(Steady::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// The bytes of the index's own tables, as SQLite counts their pages.
long long IndexBytes(const std::string& path)
{
    long long bytes = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("size"));
        db.setDatabaseName(QString::fromStdString(path));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            if (query.exec(QStringLiteral("SELECT sum(pgsize) FROM dbstat WHERE name LIKE 'page_words%' OR name LIKE "
                                          "'page_titles%' OR name = 'indexed_pages'"))
                && query.next())
                bytes = query.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("size"));
    return bytes;
}

void IndexCorpus(RunStore& history, const Folders& folders, const std::string& base);
void Query(RunStore& history, const Folders& folders, const std::string& base);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <corpus folder> [--queries]\n", argv[0]);
        return 2;
    }
    const std::string base = std::string(argv[1]) + "/";
    const Folders folders{base, base + "cache/"};
    // --queries: the history indexed by the last call is queried again, and nothing else is done.
    const bool queriesOnly = argc == 3 && std::string(argv[2]) == "--queries";
    for (const char* file : {"tarnwick.db", "tarnwick.db-wal", "tarnwick.db-shm"}) {
        if (!queriesOnly)
            std::filesystem::remove(base + file);
    }
    RunStore history;
    if (!history.Open(HistoryPath(folders)).Usable()) {
        std::fprintf(stderr, "cannot open the history in %s\n", base.c_str());
        return 1;
    }

    if (!queriesOnly)
        IndexCorpus(history, folders, base);
    Query(history, folders, base);
    return 0;
}

namespace {

void IndexCorpus(RunStore& history, const Folders& folders, const std::string& base)
{
    // The pages, as runs of 1,000.
    std::ifstream listing(base + "pages.txt");
    std::vector<StoredFile> files;
    std::string url;
    std::string name;
    int runs = 0;
    int pages = 0;
    const auto record = [&] {
        RunRecord run{.Link = "http://corpus.test/",
            .Started = 46000.0 + runs,
            .Outcome = "completed",
            .Completed = true,
            .Files = static_cast<int>(files.size()),
            .LinkId = 1};
        if (!history.Record(run, files).Ok())
            std::fprintf(stderr, "a run was not recorded\n");
        ++runs;
        files.clear();
    };
    while (listing >> url >> name) {
        files.push_back({.Url = url, .FinalUrl = url, .LocalName = name, .Type = "text/html"});
        ++pages;
        if (files.size() == 1000)
            record();
    }
    if (!files.empty())
        record();

    SearchIndexer indexer(history, folders);
    const Steady::time_point began = Steady::now();
    test::Await<std::string>([&](std::function<void(std::string)> idle) {
        indexer.WhenIdle([idle](const std::string& why) { idle(why); });
        indexer.CatchUp();
    });
    const double seconds = Ms(Steady::now() - began) / 1000;
    long long textBytes = 0;
    std::ifstream(base + "text_bytes") >> textBytes;
    const long long indexBytes = IndexBytes(HistoryPath(folders));
    std::printf("pages: %d in %d runs; indexed in %.1f s: %.0f pages/s\n", pages, runs, seconds, pages / seconds);
    std::printf("text: %lld bytes; index: %lld bytes (%.1f%% of the text)\n", textBytes, indexBytes,
        textBytes > 0 ? 100.0 * static_cast<double>(indexBytes) / static_cast<double>(textBytes) : 0.0);
}

void Query(RunStore& history, const Folders& folders, const std::string& base)
{
    // The queries: each once to warm the caches, then timed.
    std::ifstream queries(base + "queries.txt");
    std::map<std::string, std::vector<double>> alone;
    std::map<std::string, std::vector<double>> shown;
    std::map<std::string, std::vector<double>> found;
    std::vector<std::pair<std::string, double>> words;
    std::string line;
    while (std::getline(queries, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string kind = line.substr(0, tab);
        const SearchQuery query = ParseSearch(line.substr(tab + 1));
        (void)history.Search(query, {}, 51);
        Steady::time_point start = Steady::now();
        const SearchResult result = history.Search(query, {}, 51);
        alone[kind].push_back(Ms(Steady::now() - start));
        if (kind == "one word")
            words.emplace_back(line.substr(tab + 1), alone[kind].back());
        found[kind].push_back(static_cast<double>(result.Hits.size()));
        start = Steady::now();
        const SearchResult again = history.Search(query, {}, 51);
        for (std::size_t i = 0; i < std::min<std::size_t>(10, again.Hits.size()); ++i) {
            std::string html;
            if (ReadWholeFile(folders.Cache + again.Hits[i].LocalName, html, LargestTextPage).Ok())
                (void)SnippetOf(WordsOfPage(html), query);
        }
        shown[kind].push_back(Ms(Steady::now() - start));
    }
    std::printf("%-10s %8s %8s %10s %10s %10s\n", "query", "p50 ms", "p95 ms", "+10 p50", "+10 p95", "found p50");
    for (const auto& [kind, times] : alone) {
        std::printf("%-10s %8.2f %8.2f %10.2f %10.2f %10.0f\n", kind.c_str(), Percentile(times, 0.5),
            Percentile(times, 0.95), Percentile(shown[kind], 0.5), Percentile(shown[kind], 0.95),
            Percentile(found[kind], 0.5));
    }
    for (const auto& [word, ms] : words)
        std::printf("word %s %.3f\n", word.c_str(), ms);
}

} // namespace
