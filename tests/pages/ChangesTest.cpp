// What changed between two runs: the text of a page block by block, the comparison of blocks, the
// files of two runs compared by address and digest, and the changes page escaping what the web
// wrote.

#include "pages/Changes.h"

#include "cache/AliasMap.h"
#include "pages/PageText.h"
#include "support/DayNumber.h"
#include "testsupport/OfflineCheck.h"
#include "testsupport/TempFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace tarnwick {
namespace {

using Kind = BlockChange::Kind;

// Whitespace in the title collapses and is trimmed, so " The   title " becomes "The title". Style,
// script, noscript and template content give no blocks. The heading appears both in Headings and
// as the first block. "&amp;" decodes to "&". The newline and blanks inside the paragraph become
// one space.
TEST(PageText, TheTextIsWhatAReaderSeesBlockByBlock)
{
    const PageText text
        = TextOfPage("<!DOCTYPE html><html><head><title> The   title </title><style>p{color:red}</style>"
                     "<script>var hidden = 1;</script></head><body><h1>Heading <b>one</b></h1>"
                     "<p>First\n   paragraph with <a href=x>a link</a>.</p><noscript>no script</noscript>"
                     "<template><p>template text</p></template><ul><li>item &amp; one<li>item two</ul>"
                     "<div>div text<p>inner</p>tail</div><table><tr><td>cell</td></tr></table></body></html>");
    EXPECT_EQ(text.Title, "The title");
    EXPECT_EQ(text.Headings, std::vector<std::string>{"Heading one"});
    // The div's own text is split around its nested paragraph into "div text", "inner" and "tail".
    // Each list item and the table cell is a block of its own.
    EXPECT_EQ(text.Blocks,
        (std::vector<std::string>{"Heading one", "First paragraph with a link.", "item & one", "item two", "div text",
            "inner", "tail", "cell"}));
}

// CompareBlocks returns one entry per block, marked Kept, Added or Removed, in an order that
// interleaves both sides.
TEST(PageText, BlocksCompareByTheFewestChanges)
{
    struct Case
    {
        const char* Name;
        std::vector<std::string> Before;
        std::vector<std::string> After;
        std::vector<BlockChange> Expected;
    };
    // In these rows a changed block is reported as Added before Removed at its place. A block that
    // moved shows as Removed where it was and Added where it is, because keeping b and c costs
    // fewer changes than keeping a.
    const Case cases[] = {
        {"the same", {"a", "b"}, {"a", "b"}, {{Kind::Kept, "a"}, {Kind::Kept, "b"}}},
        {"one added amid", {"a", "c"}, {"a", "b", "c"}, {{Kind::Kept, "a"}, {Kind::Added, "b"}, {Kind::Kept, "c"}}},
        {"one removed", {"a", "b", "c"}, {"a", "c"}, {{Kind::Kept, "a"}, {Kind::Removed, "b"}, {Kind::Kept, "c"}}},
        {"one changed", {"a", "b", "c"}, {"a", "B", "c"},
            {{Kind::Kept, "a"}, {Kind::Added, "B"}, {Kind::Removed, "b"}, {Kind::Kept, "c"}}},
        {"all new", {}, {"x"}, {{Kind::Added, "x"}}},
        {"all gone", {"x"}, {}, {{Kind::Removed, "x"}}},
        {"moved", {"a", "b", "c"}, {"b", "c", "a"},
            {{Kind::Removed, "a"}, {Kind::Kept, "b"}, {Kind::Kept, "c"}, {Kind::Added, "a"}}},
    };
    // The row's name is streamed into the failure message so a failing case can be told apart.
    for (const Case& row : cases)
        EXPECT_EQ(CompareBlocks(row.Before, row.After), row.Expected) << row.Name;

    // Past the size of the table, what is only on one side still shows, in its order.
    std::vector<std::string> before;
    std::vector<std::string> after;
    // Blocks 7, 1007 and 2007 differ (i % 1000 == 7), and the other 2997 are equal on both sides.
    for (int i = 0; i < 3000; ++i) {
        before.push_back("same " + std::to_string(i));
        after.push_back(i % 1000 == 7 ? "new " + std::to_string(i) : "same " + std::to_string(i));
    }
    // The first and last ten stay in place and the 2980 between are reversed. "new 7" at index 7
    // is untouched, while "new 2007" now comes before "new 1007".
    std::reverse(after.begin() + 10, after.end() - 10); // no long common start or end to cut away
    std::vector<std::string> added;
    std::vector<std::string> removed;
    for (const BlockChange& change : CompareBlocks(before, after)) {
        if (change.What == Kind::Added)
            added.push_back(change.Text);
        else if (change.What == Kind::Removed)
            removed.push_back(change.Text);
    }
    // Added blocks follow the order of the after list, so 7, 2007, 1007. Removed blocks follow the
    // before list, so 7, 1007, 2007.
    EXPECT_EQ(added, (std::vector<std::string>{"new 7", "new 2007", "new 1007"}));
    EXPECT_EQ(removed, (std::vector<std::string>{"same 7", "same 1007", "same 2007"}));
}

// Builds a stored file whose final address equals its address and whose digest is 32 copies of one
// byte, so distinct digest bytes give distinct digests.
StoredFile File(const std::string& url, char digest, const std::string& local = "abcdefgh.gif")
{
    return {.Url = url, .FinalUrl = url, .LocalName = local, .Sha256 = std::string(32, digest), .Type = "image/gif"};
}

// "same" matches by address and digest, so it is unchanged. "changed" goes from digest 2 to 9.
// "moved" has the same digest under a new FinalUrl and still counts as unchanged, making Unchanged
// 2. "gone" is absent now, and "new" appears only now.
TEST(Changes, TwoRunsCompareByAddressAndDigest)
{
    const std::vector<StoredFile> previous{File("http://a/same", 1), File("http://a/changed", 2),
        File("http://a/gone", 3), File("http://a/failed", 4), File("http://a/moved", 5)};
    StoredFile redirected = File("http://a/moved", 5);
    redirected.FinalUrl = "http://a/elsewhere"; // the same bytes, from where a redirect led now
    const std::vector<StoredFile> current{
        File("http://a/same", 1), File("http://a/changed", 9), File("http://a/new", 6), redirected};
    const RunChanges changes
        = CompareRuns(previous, current, [](const std::string& url) { return url == "http://a/failed"; });
    EXPECT_EQ(changes.New, 1);
    EXPECT_EQ(changes.Changed, 1);
    EXPECT_EQ(changes.Unchanged, 2);
    EXPECT_EQ(changes.Gone, 1) << "what failed this time is not known to be gone";
    EXPECT_EQ(changes.Failed, 1);
    // Files holds only the four entries that are not unchanged, here in the order Changed, New,
    // Gone, Failed. Each entry carries the side that exists: Before for Changed, Gone and Failed,
    // and Now for New.
    ASSERT_EQ(changes.Files.size(), 4u);
    EXPECT_EQ(changes.Files[0].What, ChangedFile::Kind::Changed);
    EXPECT_EQ(changes.Files[0].Before.Sha256, std::string(32, 2));
    EXPECT_EQ(changes.Files[1].What, ChangedFile::Kind::New);
    EXPECT_EQ(changes.Files[1].Now.Url, "http://a/new");
    EXPECT_EQ(changes.Files[2].What, ChangedFile::Kind::Gone);
    EXPECT_EQ(changes.Files[2].Before.Url, "http://a/gone");
    EXPECT_EQ(changes.Files[3].What, ChangedFile::Kind::Failed);
    EXPECT_EQ(changes.Files[3].Before.Url, "http://a/failed");

    // Arguments are changed, new and gone counts, then the earlier run's time. Zero counts are
    // left out, all three zero gives "nothing changed", and the time shows as month-day
    // hour:minute.
    EXPECT_EQ(ChangesSummaryText(12, 3, 1, DayNumberOf({2026, 12, 12, 10, 0, 0})),
        "12 changed, 3 new, 1 gone since 12-12 10:00");
    EXPECT_EQ(ChangesSummaryText(0, 2, 0, DayNumberOf({2026, 1, 2, 3, 4, 0})), "2 new since 01-02 03:04");
    EXPECT_EQ(ChangesSummaryText(0, 0, 0, DayNumberOf({2026, 1, 2, 3, 4, 0})), "nothing changed since 01-02 03:04");
}

// A changed page shows its title and the text added and removed; what the web wrote (titles, text,
// addresses) is text on the changes page, never markup.
TEST(Changes, TheChangesPageShowsWhatChangedAndEscapesWhatTheWebWrote)
{
    // Cache is a subfolder of the temp folder. The received folder must exist before copies are
    // written into it by digest.
    test::TempFolder base;
    const Folders folders{base.Path(), base.Path() + "cache/"};
    std::filesystem::create_directories(ReceivedFolder(folders));
    // The cache copy gets a "rewritten " prefix that the received copy lacks. The received copy's
    // path is made relative by cutting the base path, because Write takes a name inside the
    // folder. The address holds a quote and "<b>" to test escaping of addresses.
    const auto stored = [&](const std::string& name, const std::string& bytes, char digest) {
        base.Write("cache/" + name, "rewritten " + bytes);
        const std::string copy = ReceivedCopyPath(folders, std::string(32, digest));
        base.Write(copy.substr(base.Path().size()), bytes);
        return StoredFile{.Url = "http://a/p?x=\"<b>",
            .FinalUrl = "",
            .LocalName = name,
            .Sha256 = std::string(32, digest),
            .Type = "text/html"};
    };
    RunChanges changes;
    changes.Changed = 1;
    // The entry lists the kind, then the current file, then the previous one. "oldoldol.htm" is
    // the Before side that the page links as "previous copy".
    changes.Files.push_back({ChangedFile::Kind::Changed,
        stored("newnewne.htm",
            "<title>Hostile &lt;script&gt;alert(1)&lt;/script&gt;</title><p>kept<p>added <img src=x onerror=alert(2)>",
            'n'),
        stored("oldoldol.htm", "<title>Old</title><p>kept<p>removed &lt;b&gt;", 'o')});
    // Arguments are the changes, the link's title and address, the current run's time, the
    // previous run's time and the folders. Only the previous time shows in the summary.
    const std::string page = ChangesPageText(changes, "Link <i>title</i>", "http://a/\"><script>",
        DayNumberOf({2026, 12, 13, 9, 0, 0}), DayNumberOf({2026, 12, 12, 10, 0, 0}), folders);

    EXPECT_NE(page.find("<title>Changes to Link &lt;i&gt;title&lt;/i&gt;</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("1 changed since 12-12 10:00"), std::string::npos);
    // The page title is decoded from the stored page and escaped again. The "<" and ">" therefore
    // arrive as entities inside a link to the current copy's local name.
    EXPECT_NE(
        page.find("<a href=\"newnewne.htm\">Hostile &lt;script&gt;alert(1)&lt;/script&gt;</a>"), std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"oldoldol.htm\">previous copy</a>"), std::string::npos);
    // Only blocks that differ are wrapped. The img tag contributes no text, so the added block is
    // just "added", and "kept" is never inside ins.
    EXPECT_NE(page.find("<ins>added</ins>"), std::string::npos) << page;
    EXPECT_NE(page.find("<del>removed &lt;b&gt;</del>"), std::string::npos) << page;
    EXPECT_EQ(page.find("<ins>kept"), std::string::npos);
    // None of the raw markup from the stored pages, the title or the address may survive: no
    // script, no "<b>" from the address and no onerror attribute.
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("onerror"), std::string::npos);
}

// In a browser, the changes page of a link whose title, address and pages were written to attack it
// has exactly the elements and attributes of one of plain texts, and no script of theirs runs.
TEST(Changes, WhatTheWebWroteIsNeverMarkupInABrowser)
{
    // Skips with the reported reason when the offline browser check cannot run here.
    if (const std::string why = test::OfflineCheckUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    struct Texts
    {
        std::string Link, Url, Title, Added, Removed;
    };
    // Builds a changes page from five texts: link title, address, page title, added text and
    // removed text. It then loads the page in the DOM mode of CheckOffline and returns the report.
    const auto domOfChanges = [](const Texts& texts) {
        test::TempFolder base;
        const Folders folders{base.Path(), base.Path() + "cache/"};
        std::filesystem::create_directories(ReceivedFolder(folders));
        // Both the cache copy and the received copy hold the same bytes here. Each page has a
        // title, a shared "kept" block and one varying block.
        const auto stored = [&](const std::string& name, const std::string& text, char digest) {
            const std::string bytes = "<title>" + texts.Title + "</title><p>kept<p>" + text;
            base.Write("cache/" + name, bytes);
            const std::string copy = ReceivedCopyPath(folders, std::string(32, digest));
            base.Write(copy.substr(base.Path().size()), bytes);
            return StoredFile{
                .Url = texts.Url + "page", .LocalName = name, .Sha256 = std::string(32, digest), .Type = "text/html"};
        };
        RunChanges changes;
        changes.Changed = 1;
        changes.New = 1;
        changes.Files.push_back({ChangedFile::Kind::Changed, stored("newnewne.htm", texts.Added, 'n'),
            stored("oldoldol.htm", texts.Removed, 'o')});
        // A New entry has no previous side, so Before is an empty file.
        changes.Files.push_back({ChangedFile::Kind::New, stored("addedadd.htm", texts.Added, 'a'), {}});
        base.Write("cache/changes.htm",
            ChangesPageText(changes, texts.Link, texts.Url, DayNumberOf({2026, 12, 13, 9, 0, 0}),
                DayNumberOf({2026, 12, 12, 10, 0, 0}), folders));
        return test::CheckOffline(folders.Cache + "changes.htm", test::OfflineMode::Dom);
    };
    // Plain texts give the baseline DOM that the hostile run must match.
    const test::OfflineReport plain = domOfChanges({"Link", "http://127.0.0.1:8080/", "Page", "added", "removed"});
    ASSERT_EQ(plain.ExitCode, 0) << plain.Errors;
    const std::string handler = " onerror=document.title='X' ";
    const std::string hostileLink = "<img src=x" + handler + "><script>document.title='S'</script>";
    // Page titles and texts are written as entities, so extracting their text decodes them into
    // markup. The link title and address are raw markup. If any injected script or handler ran,
    // document.title would become one of the single letters they set.
    const test::OfflineReport hostile
        = domOfChanges({hostileLink, "http://127.0.0.1:8080/\"><img src=x" + handler + ">",
            "&lt;/title&gt;&lt;script&gt;document.title='T'&lt;/script&gt;", "&lt;img src=x" + handler + "&gt;",
            "&lt;/del&gt;&lt;script&gt;document.title='D'&lt;/script&gt;"});
    ASSERT_EQ(hostile.ExitCode, 0) << hostile.Errors;
    // Serializes the report's "elements" array compactly so two reports compare as strings.
    const auto elements = [](const test::OfflineReport& report) {
        return QJsonDocument(report.Report[QLatin1String("elements")].toArray())
            .toJson(QJsonDocument::Compact)
            .toStdString();
    };
    // Equal element lists mean the hostile texts added no element or attribute beyond what the
    // plain page has.
    EXPECT_EQ(elements(hostile), elements(plain)) << "elements that the program did not write";
    EXPECT_EQ(plain.Report[QLatin1String("title")].toString().toStdString(), "Changes to Link");
    // The raw markup of the hostile link title reads back as the document title's text.
    EXPECT_EQ(hostile.Report[QLatin1String("title")].toString().toStdString(), "Changes to " + hostileLink);
}

} // namespace
} // namespace tarnwick
