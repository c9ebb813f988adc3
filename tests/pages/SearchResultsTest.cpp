// A search's results as the user reads them: the line of the command line, and the snippet of a
// page around the words found.

#include "pages/SearchResults.h"

#include "support/DayNumber.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// The snippet written out, the words found in [brackets].
std::string Shown(const std::vector<SnippetPart>& parts)
{
    std::string text;
    for (const SnippetPart& part : parts)
        text += part.Found ? "[" + part.Text + "]" : part.Text;
    return text;
}

TEST(SearchResults, TheSnippetShowsTheBlockWithTheMostWordsAroundTheFirst)
{
    struct Case
    {
        const char* Typed;
        const char* Body;
        std::size_t Words;
        const char* Snippet;
    };
    const std::vector<Case> cases{
        {"fox", "The quick brown fox jumps.", 24, "The quick brown [fox] jumps."},
        {"fox dog", "A fox here.\nA fox and a dog there.\nA dog.", 24, "A [fox] and a [dog] there."},
        {"CAFE", "Un café crème, s'il vous plaît.", 24, "Un [café] crème, s'il vous plaît."},
        {"netw*", "Home networking and networks.", 24, "Home [networking] and [networks]."},
        {"\"brown fox\" fox", "brown fox, brown dog, red fox", 24, "[brown fox], brown dog, red [fox]"},
        {"ten", "one two three four five six seven eight nine ten eleven twelve", 4, "…nine [ten] eleven twelve"},
        {"one", "one two three four five six", 3, "[one] two three…"},
        {"six", "one two three four five six", 3, "…four five [six]"},
        {"absent", "First block.\nSecond block.", 24, "First block."},
        {"title", "", 24, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.Typed);
        EXPECT_EQ(Shown(SnippetOf({"", "", row.Body}, ParseSearch(row.Typed), row.Words)), row.Snippet);
    }
}

// A page's breadcrumb, menus, header and footer name its subject too: the snippet comes from the
// page's own text, and from its navigation only when the words are found there alone.
TEST(SearchResults, TheSnippetComesFromThePagesOwnText)
{
    const std::string page = "<html><body><header><p>Tides site: tides, charts</p></header>"
                             "<nav><a href=/>Home</a> &gt; <a href=/tides>Tides</a> &gt; Spring tides</nav>"
                             "<div role=\"Navigation\">Tides menu: neap tides</div>"
                             "<main><h1>When the water turns</h1><p>Spring tides come twice a month, "
                             "at the new and the full moon.</p></main>"
                             "<footer>Tides site, all rights reserved. Contact the harbour office.</footer>";
    const PageWords words = WordsOfPage(page);
    EXPECT_EQ(words.Main, "When the water turns\nSpring tides come twice a month, at the new and the full moon.");
    EXPECT_NE(words.Body.find("Home > Tides > Spring tides"), std::string::npos) << "the index takes it all";
    EXPECT_EQ(Shown(SnippetOf(words, ParseSearch("spring tides"), 8)), "[Spring] [tides] come twice a month, at the…");
    EXPECT_EQ(Shown(SnippetOf(words, ParseSearch("harbour"), 8)), "…site, all rights reserved. Contact the [harbour] office.");
    EXPECT_EQ(Shown(SnippetOf(words, ParseSearch("absent"), 4)), "When the water turns");
    // A page of navigation alone is its own text.
    EXPECT_EQ(Shown(SnippetOf(WordsOfPage("<nav>Index of tides</nav>"), ParseSearch("tides"), 8)), "Index of [tides]");
}

TEST(SearchResults, ALineGivesWhenTitleAddressAndFile)
{
    const Folders folders{"/home/me/t/", "/home/me/t/cache/"};
    SearchHit hit{.Url = "http://a/p",
        .LocalName = "abcdefgh.htm",
        .Title = "A title",
        .When = DayNumberOf({2026, 12, 13, 9, 30, 0})};
    EXPECT_EQ(SearchLine(hit, folders), "12-13-2026 09:30  A title  http://a/p  /home/me/t/cache/abcdefgh.htm");
    hit.Title.clear();
    hit.When = 0; // and no file to take the time of
    EXPECT_EQ(SearchLine(hit, folders), "(unknown date)  http://a/p  http://a/p  /home/me/t/cache/abcdefgh.htm");
    hit.Url.clear();
    EXPECT_EQ(
        SearchLine(hit, folders), "(unknown date)  abcdefgh.htm  (unknown address)  /home/me/t/cache/abcdefgh.htm");
}

} // namespace
} // namespace tarnwick
