#pragma once

// What the user typed into a search, as words: the words and quoted phrases, each perhaps a prefix
// ("netw*"). Anything else (brackets, a dash, a colon, NEAR, AND) is a separator or a plain word,
// never syntax of the full-text engine: a search cannot fail for what was typed, nor do more than
// look for words.

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

struct SearchTerm
{
    std::vector<std::string> Words; // as typed; more than one for a phrase
    bool Prefix = false; // the last word may go on ("netw*")

    bool operator==(const SearchTerm&) const = default;
};

struct SearchQuery
{
    std::vector<SearchTerm> Terms; // every one must be found

    bool Empty() const { return Terms.empty(); }
    bool operator==(const SearchQuery&) const = default;
};

// The words and phrases of typed, in order; a quote left open runs to the end.
SearchQuery ParseSearch(std::string_view typed);

// The expression the index is asked with: every term, as a quoted string of the engine (and a
// prefix mark), so nothing of what was typed is read as its syntax. "" for an empty query.
std::string MatchExpression(const SearchQuery& query);

// Text as the index compares it: lower case, accents and other marks taken off ("Café" -> "cafe"),
// and the letters that are written otherwise without their own key (FoldLetters).
std::string FoldForSearch(std::string_view text);

// Text with the letters that no accent makes, but that a search engine spells as a reader without
// them types them, spelled so: "ß" as "ss", "æ" as "ae", "ø" as "o", "œ" as "oe", "þ" as "th", "đ"
// and "ð" as "d", "ł" as "l", "ħ" as "h", "ŧ" as "t", "ı" as "i" (capitals as small letters).
// Everything else is left as it is; the index takes its text through this, as the words searched.
std::string FoldLetters(std::string_view text);

// The words of text as the index sees them: runs of letters, digits and marks, each with where it
// is in text (its bytes).
struct WordAt
{
    std::size_t Begin = 0;
    std::size_t End = 0;
};
std::vector<WordAt> WordsOf(std::string_view text);

} // namespace tarnwick
