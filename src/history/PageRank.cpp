/*
 * Adds an FTS5 ranking function, page_rank, that scores rows with the bm25 formula while learning
 * phrase weights more cheaply. AddPageRank reaches the SQLite handle behind a Qt connection, asks
 * SQLite for its fts5_api and registers PageRankOf. Learn works out the average row length and the
 * phrase weights once per query. It stores them as auxiliary data that SQLite frees through
 * Forget. PageRankOf then sums each phrase's column-weighted hits in the current row into a bm25
 * score.
 */
#include "history/PageRank.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace tarnwick {

namespace {

// The usual constants of bm25, as SQLite's own.
constexpr double K1 = 1.2;
// How strongly a row longer than average is marked down.
constexpr double B = 0.75;
// The weight of a phrase in half the pages or more: the least, but never nothing.
constexpr double LeastWeight = 1e-6;

// What page_rank learns of a query once, for all of its rows.
struct OfQuery
{
    // Stays 1 for an empty index, so PageRankOf never divides by zero.
    double AverageLength = 1; // of a page, in words
    std::vector<double> Weights; // of each phrase
    // Shared by the rows of one query and cleared for each row.
    std::vector<double> Frequency; // of each phrase in the row at hand, weighed by its column
};

// Rows counts the rows a phrase was found in. Counting stops at Enough.
struct Count
{
    sqlite3_int64 Rows = 0;
    sqlite3_int64 Enough = 0;
};

int CountRow(const Fts5ExtensionApi*, Fts5Context*, void* counting)
{
    auto* count = static_cast<Count*>(counting);
    // SQLITE_DONE ends xQueryPhrase early, and xQueryPhrase still reports SQLITE_OK, so a common
    // phrase costs at most half the index.
    return ++count->Rows >= count->Enough ? SQLITE_DONE : SQLITE_OK;
}

void Forget(void* known)
{
    delete static_cast<OfQuery*>(known);
}

OfQuery* Learn(const Fts5ExtensionApi* api, Fts5Context* fts, int& rc)
{
    // The auxiliary data lives as long as the query, so every row after the first reuses what the
    // first learned.
    auto* known = static_cast<OfQuery*>(api->xGetAuxdata(fts, 0));
    if (known)
        return known;
    sqlite3_int64 rows = 0;
    sqlite3_int64 words = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK)
        rc = api->xColumnTotalSize(fts, -1, &words);
    if (rc != SQLITE_OK)
        return nullptr;
    auto made = std::make_unique<OfQuery>();
    // 1,000 words over 10 rows give an average of 100.
    made->AverageLength = rows > 0 && words > 0 ? static_cast<double>(words) / static_cast<double>(rows) : 1;
    const int phrases = api->xPhraseCount(fts);
    made->Weights.assign(static_cast<std::size_t>(phrases), 1.0);
    made->Frequency.assign(static_cast<std::size_t>(phrases), 0.0);
    // A single phrase keeps weight 1.0, because it weighs every row found alike.
    if (phrases > 1) {
        for (int phrase = 0; phrase < phrases && rc == SQLITE_OK; ++phrase) {
            // Half the rows rounded up: 100,001 rows give 50,001. An empty index queries nothing,
            // and its n of 0 yields LeastWeight.
            Count count{.Rows = 0, .Enough = (rows + 1) / 2};
            if (count.Enough > 0)
                rc = api->xQueryPhrase(fts, phrase, &count, CountRow);
            const auto n = static_cast<double>(count.Rows);
            // With N 100 and n 9, the weight is log(91.5 / 9.5) ≈ 2.27. A phrase counted up to the
            // half has n of at least N/2, a weight at or below 0, so stopping the count there
            // loses nothing.
            const double weight = std::log((static_cast<double>(rows) - n + 0.5) / (n + 0.5));
            made->Weights[static_cast<std::size_t>(phrase)] = weight > 0 ? weight : LeastWeight;
        }
        if (rc != SQLITE_OK)
            return nullptr;
    }
    known = made.release();
    rc = api->xSetAuxdata(fts, known, Forget); // which forgets it on failure too
    return rc == SQLITE_OK ? known : nullptr;
}

void PageRankOf(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc, sqlite3_value** argv)
{
    int rc = SQLITE_OK;
    OfQuery* known = Learn(api, fts, rc);
    if (!known) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    // Left over from the previous row otherwise.
    std::fill(known->Frequency.begin(), known->Frequency.end(), 0.0);
    int instances = 0;
    rc = api->xInstCount(fts, &instances);
    for (int at = 0; at < instances && rc == SQLITE_OK; ++at) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, at, &phrase, &column, &offset);
        if (rc == SQLITE_OK && phrase >= 0 && static_cast<std::size_t>(phrase) < known->Frequency.size())
            known->Frequency[static_cast<std::size_t>(phrase)]
                += column < argc ? sqlite3_value_double(argv[column]) : 1.0;
    }
    int length = 0;
    if (rc == SQLITE_OK)
        rc = api->xColumnSize(fts, -1, &length);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    // A row of average length gets norm 1.2. One twice as long gets 1.2 × (0.25 + 1.5) = 2.1.
    const double norm = K1 * (1 - B + B * static_cast<double>(length) / known->AverageLength);
    double score = 0;
    for (std::size_t phrase = 0; phrase < known->Frequency.size(); ++phrase) {
        const double f = known->Frequency[phrase];
        score += known->Weights[phrase] * (f * (K1 + 1)) / (f + norm);
    }
    // The score is negated so that, as with bm25, lower sorts first.
    sqlite3_result_double(result, -score);
}

} // namespace

std::string AddPageRank(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver's handle is a QVariant holding a sqlite3*. The type name is checked before the
    // cast.
    if (!handle.isValid() || std::strcmp(handle.typeName(), "sqlite3*") != 0)
        return "the database is not SQLite's";
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.constData());
    if (!connection)
        return "the database is not open";
    fts5_api* fts5 = nullptr;
    sqlite3_stmt* asking = nullptr;
    // SQLite hands out its fts5_api through a pointer bound under the type "fts5_api_ptr". fts5
    // stays null when FTS5 is missing or the statement fails.
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &asking, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(asking, 1, static_cast<void*>(&fts5), "fts5_api_ptr", nullptr);
        sqlite3_step(asking);
    }
    sqlite3_finalize(asking);
    if (!fts5 || fts5->iVersion < 2)
        return "this SQLite has no full-text search (FTS5)";
    // The function is added to this connection only.
    if (fts5->xCreateFunction(fts5, "page_rank", nullptr, PageRankOf, nullptr) != SQLITE_OK)
        return std::string("cannot add the ranking of pages: ") + sqlite3_errmsg(connection);
    return {};
}

} // namespace tarnwick
