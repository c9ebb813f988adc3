#include "pages/SearchResults.h"

#include "support/DayNumber.h"
#include "support/Files.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace tarnwick {

std::string MomentText(double moment)
{
    const DateTimeParts parts = PartsOfDayNumber(moment);
    char text[32];
    std::snprintf(
        text, sizeof text, "%02d-%02d-%04d %02d:%02d", parts.month, parts.day, parts.year, parts.hour, parts.minute);
    return text;
}

double WhenStored(const SearchHit& hit, const Folders& folders)
{
    return hit.When > 0 ? hit.When : FileModifiedDayNumber(folders.Cache + hit.LocalName);
}

std::string ShownTitle(const SearchHit& hit)
{
    return !hit.Title.empty() ? hit.Title : !hit.Url.empty() ? hit.Url : hit.LocalName;
}

std::string SearchLine(const SearchHit& hit, const Folders& folders)
{
    const double when = WhenStored(hit, folders);
    return (when > 0 ? MomentText(when) : std::string("(unknown date)")) + "  " + ShownTitle(hit) + "  "
        + (hit.Url.empty() ? std::string("(unknown address)") : hit.Url) + "  " + folders.Cache + hit.LocalName;
}

namespace {

struct Word
{
    WordAt At;
    std::string Folded;
};

// Where in words each term of query begins (a phrase: its words in a row), as term -> positions.
std::vector<std::vector<std::size_t>> Matches(const std::vector<Word>& words, const SearchQuery& query)
{
    std::vector<std::vector<std::size_t>> found(query.Terms.size());
    for (std::size_t t = 0; t < query.Terms.size(); ++t) {
        const SearchTerm& term = query.Terms[t];
        std::vector<std::string> folded;
        for (const std::string& word : term.Words)
            folded.push_back(FoldForSearch(word));
        for (std::size_t at = 0; at + folded.size() <= words.size(); ++at) {
            bool all = true;
            for (std::size_t w = 0; all && w < folded.size(); ++w) {
                const std::string& have = words[at + w].Folded;
                const bool last = w + 1 == folded.size();
                all = last && term.Prefix ? have.starts_with(folded[w]) : have == folded[w];
            }
            if (all)
                found[t].push_back(at);
        }
    }
    return found;
}

} // namespace

std::vector<SnippetPart> SnippetOf(const PageWords& page, const SearchQuery& query, std::size_t words)
{
    // The blocks of the text, one a line; the one with the most terms found is shown.
    std::vector<std::string_view> blocks;
    for (std::size_t at = 0; at <= page.Body.size();) {
        const std::size_t end = std::min(page.Body.find('\n', at), page.Body.size());
        if (end > at)
            blocks.push_back(std::string_view(page.Body).substr(at, end - at));
        at = end + 1;
    }
    if (blocks.empty() || words == 0)
        return {};
    std::size_t best = 0;
    std::size_t bestTerms = 0;
    std::vector<Word> shown;
    std::vector<std::vector<std::size_t>> shownMatches;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::vector<Word> blockWords;
        for (const WordAt& at : WordsOf(blocks[b]))
            blockWords.push_back({at, FoldForSearch(blocks[b].substr(at.Begin, at.End - at.Begin))});
        std::vector<std::vector<std::size_t>> matches = Matches(blockWords, query);
        const auto terms = static_cast<std::size_t>(
            std::count_if(matches.begin(), matches.end(), [](const auto& at) { return !at.empty(); }));
        if (b == 0 || terms > bestTerms) {
            best = b;
            bestTerms = terms;
            shown = std::move(blockWords);
            shownMatches = std::move(matches);
        }
        if (query.Terms.empty() || bestTerms == query.Terms.size())
            break; // nothing better to find
    }
    const std::string_view block = blocks[best];
    if (shown.empty())
        return {{std::string(block.substr(0, std::min<std::size_t>(block.size(), 200))), false}};
    // The words found, by where they begin and how many words they take.
    std::set<std::pair<std::size_t, std::size_t>> marked;
    std::size_t first = shown.size();
    for (std::size_t t = 0; t < shownMatches.size(); ++t) {
        for (std::size_t at : shownMatches[t]) {
            marked.insert({at, query.Terms[t].Words.size()});
            first = std::min(first, at);
        }
    }
    // A few words before the first found (at most a third of the snippet), then on to its length.
    const std::size_t lead = std::min<std::size_t>(4, words / 3);
    std::size_t from = first == shown.size() || first < lead ? 0 : first - lead;
    std::size_t to = std::min(shown.size(), from + words);
    if (to - from < words && from > 0)
        from = to > words ? to - words : 0;
    std::vector<SnippetPart> parts;
    const auto add = [&parts](std::string_view text, bool found) {
        if (text.empty())
            return;
        if (!parts.empty() && parts.back().Found == found)
            parts.back().Text += text;
        else
            parts.push_back({std::string(text), found});
    };
    const std::size_t begin = from == 0 ? 0 : shown[from].At.Begin;
    const std::size_t end = to == shown.size() ? block.size() : shown[to - 1].At.End;
    if (from > 0)
        add("…", false);
    std::size_t at = begin;
    for (std::size_t w = from; w < to;) {
        const auto mark = marked.lower_bound({w, 0});
        if (mark != marked.end() && mark->first == w) {
            const std::size_t last = std::min(to, w + std::max<std::size_t>(mark->second, 1)) - 1;
            add(block.substr(at, shown[w].At.Begin - at), false);
            add(block.substr(shown[w].At.Begin, shown[last].At.End - shown[w].At.Begin), true);
            at = shown[last].At.End;
            w = last + 1;
        } else {
            ++w;
        }
    }
    add(block.substr(at, end - at), false);
    if (to < shown.size())
        add("…", false);
    return parts;
}

} // namespace tarnwick
