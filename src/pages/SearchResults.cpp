#include "pages/SearchResults.h"

#include "support/DayNumber.h"
#include "support/Files.h"

#include <algorithm>
#include <cstdio>
#include <optional>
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

// The block of a text shown in a snippet: its words, and where each term of the query is among them.
struct ShownBlock
{
    std::string_view Text;
    std::vector<Word> Words;
    std::vector<std::vector<std::size_t>> Matches;
    std::size_t Terms = 0; // the terms found in it
};

// Of the blocks of text (one a line), the first with the most terms found; nullopt when it has none.
std::optional<ShownBlock> BestBlock(std::string_view text, const SearchQuery& query)
{
    std::optional<ShownBlock> best;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view block = text.substr(at, end - at);
        at = end + 1;
        if (block.empty())
            continue;
        ShownBlock candidate{block, {}, {}, 0};
        for (const WordAt& word : WordsOf(block))
            candidate.Words.push_back({word, FoldForSearch(block.substr(word.Begin, word.End - word.Begin))});
        candidate.Matches = Matches(candidate.Words, query);
        candidate.Terms = static_cast<std::size_t>(std::count_if(
            candidate.Matches.begin(), candidate.Matches.end(), [](const auto& found) { return !found.empty(); }));
        if (!best || candidate.Terms > best->Terms)
            best = std::move(candidate);
        if (query.Terms.empty() || best->Terms == query.Terms.size())
            break; // nothing better to find
    }
    return best;
}

} // namespace

std::vector<SnippetPart> SnippetOf(const PageWords& page, const SearchQuery& query, std::size_t words)
{
    // The block with the most terms found is shown: of the page's own text first, and of its
    // navigation (menus, breadcrumbs, header and footer) only when the words are there alone.
    std::optional<ShownBlock> chosen = BestBlock(page.Main, query);
    if (!chosen || chosen->Terms == 0) {
        if (std::optional<ShownBlock> anywhere = BestBlock(page.Body, query);
            anywhere && (!chosen || anywhere->Terms > 0))
            chosen = std::move(anywhere);
    }
    if (!chosen || words == 0)
        return {};
    const std::string_view block = chosen->Text;
    const std::vector<Word>& shown = chosen->Words;
    const std::vector<std::vector<std::size_t>>& shownMatches = chosen->Matches;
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
