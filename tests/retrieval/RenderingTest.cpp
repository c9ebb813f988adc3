// Pages built by scripts, rendered by headless Chromium: a small single-page application served by
// nginx builds its text, its links, a style sheet and its images with scripts; the rendered copy
// holds what they built and nothing that runs.

#include "retrieval/Rendering.h"

#include "support/Files.h"
#include "testsupport/NginxServer.h"
#include "testsupport/OfflineCheck.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RunSetup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

class RenderingTest : public ::testing::Test, protected test::WithApplication
{
protected:
    explicit RenderingTest(const char* site = TARNWICK_SPA_FIXTURE)
        : nginx(site)
    { }
    void SetUp() override
    {
        if (ChromiumProcess::Program().empty())
            GTEST_SKIP() << "no chromium";
        ASSERT_TRUE(nginx.Available()) << nginx.Error();
    }
    std::string Url(const std::string& page) const { return "http://" + nginx.HostWithPort() + "/" + page; }
    // Renders each page at once, side by side, and waits for them all.
    std::vector<RenderResult> RenderAll(PageRenderer& renderer, const std::vector<std::string>& pages)
    {
        std::vector<std::optional<RenderResult>> results(pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            renderer.Render(Url(pages[i]), [&results, i](RenderResult result) { results[i] = std::move(result); });
        QElapsedTimer waited;
        waited.start();
        const auto done = [&results] {
            return std::all_of(results.begin(), results.end(), [](const auto& r) { return r.has_value(); });
        };
        while (!done() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        std::vector<RenderResult> all;
        for (auto& result : results)
            all.push_back(result.value_or(RenderResult{.Reason = "no answer in a minute"}));
        return all;
    }

    test::NginxServer nginx;
};

TEST_F(RenderingTest, APageIsTakenAsItsScriptsBuiltItWithNothingThatRuns)
{
    PageRenderer renderer;
    const std::vector<RenderResult> results = RenderAll(renderer, {"index.html", "two.html"});
    ASSERT_TRUE(results[0].Ok()) << results[0].Reason;
    ASSERT_TRUE(results[1].Ok()) << results[1].Reason;
    const std::string& html = results[0].Html;
    EXPECT_EQ(results[0].FinalUrl, Url("index.html"));
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html>")) << html.substr(0, 100);
    for (const char* built : {"<h1 id=\"title\">Built by its script</h1>", "Café text that only the script writes.",
             "<a href=\"two.html\">Page two</a>", "<link rel=\"stylesheet\" href=\"style.css\">",
             "<img id=\"observed\" data-src=\"observed.png\" alt=\"observed\" src=\"observed.png\">",
             "<img id=\"lazy\" loading=\"eager\" src=\"lazy.png\" alt=\"lazy\">", "<meta charset=\"utf-8\">"}) {
        EXPECT_NE(html.find(built), std::string::npos) << built << " is not in\n" << html;
    }
    for (const char* runs : {"<script", "onload", "javascript:", "iso-8859-1"})
        EXPECT_EQ(html.find(runs), std::string::npos) << runs << " is in\n" << html;
    EXPECT_NE(results[1].Html.find("The second page"), std::string::npos) << results[1].Html;
}

TEST_F(RenderingTest, APageThatCannotBeHadFailsWithItsReason)
{
    PageRenderer renderer;
    const std::vector<RenderResult> results = RenderAll(renderer, {"missing.html"});
    EXPECT_EQ(results[0].Reason, "404 Not Found");
    EXPECT_TRUE(results[0].Html.empty());

    const std::vector<RenderResult> refused = [&] {
        PageRenderer another;
        std::optional<RenderResult> result;
        QTcpServer closed; // a port that refuses: taken, then let go
        closed.listen(QHostAddress::LocalHost, 0);
        const std::string refusing = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/";
        closed.close();
        another.Render(refusing, [&result](RenderResult r) { result = std::move(r); });
        while (!result)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return std::vector<RenderResult>{*result};
    }();
    EXPECT_NE(refused[0].Reason.find("ERR_CONNECTION_REFUSED"), std::string::npos) << refused[0].Reason;
}

// The browser and every helper it started go with the renderer (the helpers, killed with it, are
// reaped by the system's first process: a moment later).
TEST_F(RenderingTest, NoBrowserProcessOutlivesTheRenderer)
{
    long long group = 0;
    {
        PageRenderer renderer;
        ASSERT_TRUE(RenderAll(renderer, {"index.html"})[0].Ok());
        group = renderer.BrowserProcessId();
        ASSERT_GT(group, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(-group), 0), 0) << "the browser's group runs";
    }
    QElapsedTimer waited;
    waited.start();
    while (::kill(static_cast<pid_t>(-group), 0) == 0 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(::kill(static_cast<pid_t>(-group), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// Pages that try to hold the browser or to reach the reader's own disk.
class HostilePagesTest : public RenderingTest
{
protected:
    HostilePagesTest()
        : RenderingTest(TARNWICK_HOSTILE_FIXTURE)
    { }
};

// Dialogs are answered and windows closed, so the page goes on; a script that never ends ends its
// page within the limit, with the reason, and the browser renders the next page as before.
TEST_F(HostilePagesTest, NoPageHoldsTheRun)
{
    PageRenderer renderer({.Longest = 3s, .Answer = 2s});
    QElapsedTimer took;
    took.start();
    const std::vector<RenderResult> results = RenderAll(renderer, {"dialogs.html", "endless.html"});
    // The longest wait and the browser's time to answer, and the browser's start on a busy machine.
    EXPECT_LT(took.elapsed(), 3000 + 2 * 2000 + 10000);
    ASSERT_TRUE(results[0].Ok()) << results[0].Reason;
    EXPECT_NE(results[0].Html.find("After the dialogs: not confirmed, no name"), std::string::npos) << results[0].Html;
    ASSERT_FALSE(results[1].Ok());
    EXPECT_NE(results[1].Reason.find("within"), std::string::npos) << results[1].Reason;

    const std::vector<RenderResult> after = RenderAll(renderer, {"local.html"});
    EXPECT_TRUE(after[0].Ok()) << after[0].Reason;
}

// References a page's script writes to the reader's own files or browser pages, and a refresh, are
// not in the copy; the page's own references are.
TEST_F(HostilePagesTest, TheCopyReachesNothingOfTheReadersOwn)
{
    PageRenderer renderer;
    const std::vector<RenderResult> results = RenderAll(renderer, {"local.html"});
    ASSERT_TRUE(results[0].Ok()) << results[0].Reason;
    const std::string& html = results[0].Html;
    for (const char* kept : {"<img id=\"own\" src=\"own.png\" alt=\"own\">", "srcset=\"own.png 1x\"",
             "<a id=\"web\" href=\"https://example.org/\">", "color: rgb(1, 2, 3)", "<iframe id=\"framed\"",
             "<img id=\"disk\" alt=\"disk\">", ">Settings</a>"})
        EXPECT_NE(html.find(kept), std::string::npos) << kept << " is not in\n" << html;
    for (const char* gone : {"file:", "chrome:", "filesystem:", "refresh", "/etc/"})
        EXPECT_EQ(html.find(gone), std::string::npos) << gone << " is in\n" << html;
}

// What a page builds after its first quiet moment, what shows as it is scrolled (behind a debounce,
// or as a list that grows), its open shadow roots, the rules its scripts gave its style sheets and
// the pictures it drew are all in the copy.
TEST_F(HostilePagesTest, WhatThePageBuiltLateOnScrollOrOutOfSightIsKept)
{
    PageRenderer renderer;
    const std::vector<RenderResult> results = RenderAll(renderer, {"late.html", "scroll.html", "built.html"});
    for (const RenderResult& result : results)
        ASSERT_TRUE(result.Ok()) << result.Reason;
    const auto count = [](const std::string& html, const std::string& what) {
        std::size_t found = 0;
        for (std::size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1))
            ++found;
        return found;
    };
    const std::string& late = results[0].Html;
    EXPECT_NE(late.find("The late paragraph arrived after a second and a half."), std::string::npos) << late;
    EXPECT_NE(late.find("<img id=\"latepicture\" src=\"own.png\""), std::string::npos) << late;

    const std::string& scrolled = results[1].Html;
    for (int shot = 1; shot <= 6; ++shot) {
        const std::string revealed = "src=\"own.png?shot=" + std::to_string(shot) + "\"";
        EXPECT_EQ(count(scrolled, revealed), 1u) << revealed << " is not in\n" << scrolled;
    }
    EXPECT_EQ(count(scrolled, "<li class=\"item\">"), 48u) << scrolled;

    const std::string& built = results[2].Html;
    for (const char* kept : {"<template shadowrootmode=\"open\">", "Shadow text of the card", "color: rgb(10, 20, 30)",
             "color: rgb(40, 50, 60)", "color: rgb(70, 80, 90)",
             "<img id=\"chart\" class=\"chart\" width=\"40\" height=\"20\" src=\"data:image/png;base64,"})
        EXPECT_NE(built.find(kept), std::string::npos) << kept << " is not in\n" << built;
    for (const char* gone : {"<canvas", "<script", "cardScript"})
        EXPECT_EQ(built.find(gone), std::string::npos) << gone << " is in\n" << built;
}

// A frame of the page's own site, and one its script wrote, are taken as the browser shows them,
// without their scripts, into their frames: the walk does not fetch the frame's raw page.
TEST_F(HostilePagesTest, FramesAreTakenAsTheyShow)
{
    PageRenderer renderer;
    const std::vector<RenderResult> results = RenderAll(renderer, {"frames.html"});
    ASSERT_TRUE(results[0].Ok()) << results[0].Reason;
    const std::string& html = results[0].Html;
    for (const char* kept : {"<iframe id=\"own\" srcdoc=", "<iframe id=\"written\" srcdoc=", "Text of the framed page",
             "Built in the frame by its script", "Written into the frame by its parent"})
        EXPECT_NE(html.find(kept), std::string::npos) << kept << " is not in\n" << html;
    for (const char* gone : {"src=\"framed.html\"", "&lt;script", "<script", "framed.js", "Script = 1"})
        EXPECT_EQ(html.find(gone), std::string::npos) << gone << " is in\n" << html;
}

// A page that sends itself to another host is not stored for a link that stays on its host, as a
// redirect there is not followed; a link that may leave its host stores where the page went.
TEST_F(HostilePagesTest, APageThatMovesToAnotherHostIsThatHostsPage)
{
    test::TempFolder cache;
    for (const bool stays : {true, false}) {
        PageRenderer renderer;
        TransferRequest request;
        request.Url = Url("moves.html");
        request.SavePath = cache.File("moves.htm");
        if (stays)
            request.OnlyHost = nginx.HostWithPort();
        std::optional<TransferResult> done;
        renderer.RenderInto(request, [&done](TransferResult result) { done = std::move(result); });
        QElapsedTimer waited;
        waited.start();
        while (!done && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(done.has_value());
        if (stays) {
            EXPECT_EQ(done->Outcome, TransferOutcome::RedirectRefused);
            EXPECT_NE(done->Reason.find("the page moved to another host: http://localhost:"), std::string::npos)
                << done->Reason;
            EXPECT_FALSE(FileExists(request.SavePath));
        } else {
            EXPECT_TRUE(done->Ok()) << done->Reason;
            EXPECT_EQ(done->FinalUrl, "http://localhost:" + std::to_string(nginx.Port()) + "/local.html");
        }
    }
}

// The share of the words of shown that copy shows as well, each as often.
double SharedWords(const QString& shown, const QString& copy)
{
    std::map<QString, int> left;
    for (const QString& word : copy.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        ++left[word];
    int words = 0;
    int shared = 0;
    for (const QString& word : shown.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        ++words;
        if (left[word]-- > 0)
            ++shared;
    }
    return words == 0 ? 0.0 : static_cast<double>(shared) / words;
}

// A link whose pages are rendered, run at depth 1: its pages hold what their scripts built and no
// script, their style sheet and images are stored beside them, and they open offline whole. The
// same link without rendering stores the empty shell, as it always did.
class RenderedCrawlTest : public ::testing::Test, protected test::RunSetup
{
protected:
    // Six connections, as the program has them: the pages the walk will reach are rendered ahead.
    explicit RenderedCrawlTest(int connections = 6)
        : RunSetup({10s, 10s}, {}, connections)
    {
        options.Set(Option::ValidExtensions, "htm html css js json png gif");
    }
};

TEST_F(RenderedCrawlTest, ARenderedLinkIsStoredAsItsScriptsBuiltItAndWorksOffline)
{
    if (ChromiumProcess::Program().empty())
        GTEST_SKIP() << "no chromium";
    test::NginxServer nginx{TARNWICK_SPA_FIXTURE};
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    const std::string site = "http://" + nginx.HostWithPort() + "/";

    ASSERT_EQ(RunUrl(site + "index.html", 1, 0, true).Text(), "completed, 2 pages rendered by Chromium");
    // The status window says the pages are in the browser.
    EXPECT_TRUE(std::any_of(display.Calls.begin(), display.Calls.end(), [](const auto& shown) {
        return shown.ProgressOnly && shown.Progress.starts_with("rendering ")
            && shown.Progress.ends_with(" in Chromium");
    }));
    const std::string start = folder.Read("cache/" + state.Links.At(1).LocalFile);
    EXPECT_NE(start.find("Built by its script"), std::string::npos) << start;
    EXPECT_EQ(start.find("<script"), std::string::npos) << start;
    const std::string two = LocalNameOf(site + "two.html");
    ASSERT_FALSE(two.empty());
    EXPECT_NE(folder.Read("cache/" + two).find("The second page"), std::string::npos);
    for (const char* file : {"style.css", "observed.png", "lazy.png"})
        EXPECT_FALSE(LocalNameOf(site + file).empty()) << file << " was not stored";
    EXPECT_TRUE(LocalNameOf(site + "app.js").empty()) << "a script was stored";
    if (test::OfflineCheckUnavailable().empty()) {
        // Online: what the page shows once its scripts ran; offline: the stored copy, its folder served.
        PageRenderer live;
        std::optional<RenderResult> online;
        live.Render(site + "index.html", [&online](RenderResult result) { online = std::move(result); });
        while (!online)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        ASSERT_TRUE(online->Ok()) << online->Reason;
        QString offlineText; // of the start page
        for (const std::string& page : {state.Links.At(1).LocalFile, two}) {
            SCOPED_TRACE(page);
            const test::OfflineReport offline
                = test::CheckOffline(state.Folder.Cache + page, test::OfflineMode::Served);
            ASSERT_FALSE(offline.Report.isEmpty()) << offline.Errors;
            const std::string report = QJsonDocument(offline.Report).toJson().toStdString();
            EXPECT_TRUE(offline.Report.value(QStringLiteral("problems")).toArray().isEmpty()) << report;
            EXPECT_EQ(offline.Report.value(QStringLiteral("scripts")).toInt(-1), 0) << report;
            const QJsonArray images = offline.Report.value(QStringLiteral("images")).toArray();
            EXPECT_EQ(images.size(), 2) << report;
            for (const auto& image : images)
                EXPECT_TRUE(image.toObject().value(QStringLiteral("loaded")).toBool()) << report;
            if (offlineText.isEmpty())
                offlineText = offline.Report.value(QStringLiteral("text")).toString();
        }
        EXPECT_GE(SharedWords(QString::fromStdString(online->Text), offlineText), 0.95)
            << "online: " << online->Text << "\noffline: " << offlineText.toStdString();
    }

    const std::string log = folder.Read("cache/tarnwick.htm");
    EXPECT_NE(log.find("Its pages are rendered: their scripts run in a headless Chromium before they are stored."),
        std::string::npos)
        << log;

    // Without rendering: the shell that the scripts fill, and the script beside it.
    ASSERT_EQ(RunUrl(site + "index.html", 1).Text(), "completed");
    const std::string shell = folder.Read("cache/" + state.Links.At(1).LocalFile);
    EXPECT_EQ(shell.find("Built by its script"), std::string::npos);
    EXPECT_NE(shell.find("<script"), std::string::npos);
}

// The run says how many of its pages were rendered, and why the first that was not was not: the
// walk reaches the links the script made, one of which the server does not have.
TEST_F(RenderedCrawlTest, TheRunCountsItsRenderedPagesAndSaysWhyOneWasNot)
{
    if (ChromiumProcess::Program().empty())
        GTEST_SKIP() << "no chromium";
    const test::TempFolder served;
    served.Write("start.html",
        "<p>start</p><script>for (const name of ['gone.html', 'two.html']) {"
        " const a = document.createElement('a'); a.href = name; a.textContent = name;"
        " document.body.append(a); }</script>");
    served.Write("two.html", "<p>two</p>");
    test::NginxServer nginx{served.Path()};
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    const std::string site = "http://" + nginx.HostWithPort() + "/";

    EXPECT_EQ(RunUrl(site + "start.html", 1, 0, true).Text(),
        "completed, 1 file failed, 2 of 3 pages rendered by Chromium (" + site + "gone.html: 404 Not Found)");
    EXPECT_FALSE(LocalNameOf(site + "two.html").empty());
    EXPECT_EQ(RunUrl(site + "two.html", 0, 0, true).Text(), "completed, 1 page rendered by Chromium");
}

// With one connection nothing is fetched ahead of the walk, yet the pages it will reach are rendered
// side by side in the browser's tabs.
class OneConnectionRenderedCrawlTest : public RenderedCrawlTest
{
protected:
    OneConnectionRenderedCrawlTest()
        : RenderedCrawlTest(1)
    { }
};

TEST_F(OneConnectionRenderedCrawlTest, PagesAreRenderedSideBySide)
{
    if (ChromiumProcess::Program().empty())
        GTEST_SKIP() << "no chromium";
    test::NginxServer nginx{TARNWICK_HOSTILE_FIXTURE};
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    ASSERT_EQ(RunUrl("http://" + nginx.HostWithPort() + "/pages.html", 1, 0, true).Text(),
        "completed, 5 pages rendered by Chromium");
    int most = 0; // pages in the browser at once, as the status window said
    for (const auto& shown : display.Calls) {
        if (shown.ProgressOnly && shown.Progress.starts_with("rendering "))
            most = std::max(most, std::atoi(shown.Progress.c_str() + std::strlen("rendering ")));
    }
    EXPECT_GE(most, 2);
}

// A page that sends its reader on a moment after it loaded is stored as where the reader ends up,
// and found under both addresses, as a redirect's file is.
TEST_F(OneConnectionRenderedCrawlTest, APageThatNavigatesItselfIsStoredAsItsDestination)
{
    if (ChromiumProcess::Program().empty())
        GTEST_SKIP() << "no chromium";
    test::NginxServer nginx{TARNWICK_HOSTILE_FIXTURE};
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    const std::string site = "http://" + nginx.HostWithPort() + "/";
    ASSERT_EQ(RunUrl(site + "navigates.html", 0, 0, true).Text(), "completed, 1 page rendered by Chromium");
    const std::string stored = LocalNameOf(site + "navigates.html");
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(LocalNameOf(site + "local.html"), stored);
    EXPECT_NE(folder.Read("cache/" + stored).find("Text of the page"), std::string::npos);
}

TEST(Rendering, WithoutChromiumAPageFailsAndSaysWhatItNeeds)
{
    test::WithApplication app;
    ::setenv("TARNWICK_CHROMIUM", "/nonexistent/chromium", 1);
    PageRenderer renderer;
    std::optional<RenderResult> result;
    renderer.Render("http://127.0.0.1:1/", [&result](RenderResult r) { result = std::move(r); });
    EXPECT_FALSE(result.has_value()) << "told from the event loop";
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ::unsetenv("TARNWICK_CHROMIUM");
    EXPECT_EQ(result->Reason, "rendering needs the chromium package");
}

} // namespace
} // namespace tarnwick
