#pragma once

// A search's results as the user reads them: a line per page for the command line, and for the
// window a snippet of the page's text around the words found, the words marked.

#include "history/RunStore.h"
#include "history/SearchQuery.h"
#include "pages/PageText.h"
#include "support/Folders.h"

#include <string>
#include <vector>

namespace tarnwick {

// "12-13-2026 09:30", the local time of day number moment.
std::string MomentText(double moment);

// When the page found was stored: when its run began, or for a page of no run its file's time; 0
// when unknown.
double WhenStored(const SearchHit& hit, const Folders& folders);
// Its title; its address when it has none, its file's name when it has neither.
std::string ShownTitle(const SearchHit& hit);

// "12-13-2026 09:30  Title  http://host/page  /home/me/tarnwick/cache/abcdefgh.htm": when it was
// stored, its title, its address and its stored copy.
std::string SearchLine(const SearchHit& hit, const Folders& folders);

struct SnippetPart
{
    std::string Text;
    bool Found = false; // a word of the search

    bool operator==(const SnippetPart&) const = default;
};

// About words words of the page's text around the place where the most of query's terms are found
// (its first block when none is), the words found marked; "…" where the text goes on.
std::vector<SnippetPart> SnippetOf(const PageWords& page, const SearchQuery& query, std::size_t words = 24);

} // namespace tarnwick
