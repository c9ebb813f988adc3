#pragma once

// The relevance of a page to a search, as SQLite's own bm25 gives it, without the cost bm25 pays
// for it on a big index.
//
// bm25 weighs each phrase of a query by how rare it is, and learns that by running the phrase
// against the whole index once per query: for a phrase of two common words in 100,000 pages, a
// tenth of a second, whatever the LIMIT. page_rank gives the same order for less:
//   - a query of one phrase (a word, a prefix, a quoted phrase) needs no weight at all: every page
//     found holds that phrase, so its weight multiplies every score alike;
//   - a phrase in half the pages or more weighs the least there is, so its pages are counted up to
//     that half and no further.
//
//   page_rank(page_words, <weight of the title>, <of the headings>, <of the text>)
//
// is, like bm25, the lower the better.

#include <string>

class QSqlDatabase;

namespace tarnwick {

// Makes page_rank known to the connection; "" when it is, else why not.
std::string AddPageRank(const QSqlDatabase& db);

} // namespace tarnwick
