// A documentation site of today (tests/pages/fixture_site) crawled over HTTP/1.1 and over TLS from
// nginx, then served from a copy of the cache and opened in headless Chromium with every other
// host unreachable: nothing fails to load, nothing the pages need is left on the web, same-page
// anchors stay on their page, the page renders in the same mode as online, and links lead to the
// web only beyond the depth or to other hosts.

#include "platform/TcpSocket.h"
#include "retrieval/HttpTransfer.h"
#include "retrieval/Transfer.h"
#include "retrieval/Transports.h"
#include "schedule/RunControl.h"
#include "support/Files.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/NginxServer.h"
#include "testsupport/OfflineCheck.h"
#include "testsupport/QtApplication.h"
#include "testsupport/RunFakes.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCertificates.h"

#include <QJsonArray>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

std::string FixtureSite()
{
    if (const char* source = std::getenv("TARNWICK_SOURCE_DIR"))
        return std::string(source) + "/tests/pages/fixture_site/";
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "pages" / "fixture_site").string() + "/";
}

std::vector<std::string> Texts(const QJsonObject& report, const char* key)
{
    std::vector<std::string> texts;
    for (const QJsonValue& value : report.value(QLatin1String(key)).toArray())
        texts.push_back(value.toString().toStdString());
    return texts;
}

// The anchors that lead to the web.
std::set<std::string> WebAnchors(const QJsonObject& report)
{
    std::set<std::string> web;
    for (const QJsonValue& anchor : report.value(QStringLiteral("anchors")).toArray()) {
        if (anchor[QStringLiteral("exists")].isNull())
            web.insert(anchor[QStringLiteral("href")].toString().toStdString());
    }
    return web;
}

class OfflinePagesTest : public ::testing::TestWithParam<bool>, protected test::WithApplication
{
protected:
    OfflinePagesTest()
    {
        state.Folder.Base = folder.Path();
        state.Folder.Cache = folder.Path() + "cache/";
        std::filesystem::create_directories(state.Folder.Cache);
        state.Session.LoggedOn = true;
        options.Set(Option::ValidExtensions, "txt gif bmp jpg jpeg htm html ");
        options.Set(Option::Http11, "1");
    }

    test::TempFolder keys;
    test::TempFolder folder;
    test::TestCertificates certificates{keys.Path()};
    ProgramState state;
    test::MemoryLinkList list;
    test::MemoryOptions options;
    TcpSocket socket;
    test::NullStatusDisplay display;
    Transfer transfer{socket, display};
    HttpTransfer http{display, {.Timeouts = {10s, 10s}, .ExtraCaCertificates = certificates.Authority()}};
    Transports transports{transfer, http, options};
    test::FakeRunUi ui;
    test::FakeDialUp dial{state.Session};
    test::FakePrograms programs;
    SystemClock clock;
    RunControl control{{state, options, ui, display, transports, dial, programs, clock}};
};

TEST_P(OfflinePagesTest, ACrawledSiteWorksOfflineAsOnline)
{
    const bool tls = GetParam();
    if (const std::string why = test::OfflineCheckUnavailable(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(certificates.Available()) << certificates.Error();
    test::NginxTls serverTls;
    if (tls)
        serverTls = {certificates.CertificateFile("local"), certificates.KeyFile("local")};
    test::NginxServer nginx(FixtureSite(), serverTls);
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    const std::string site = std::string(tls ? "https://" : "http://") + nginx.HostWithPort();

    LinkRecord link;
    link.Title = "Fixture manual";
    link.URL = site + "/index.html";
    link.Depth = 1;
    const int index = state.Links.Append(link, list);
    state.Session.RunInProgress = true;
    const RunResult result = control.RunLink(index);
    state.Session.RunInProgress = false;
    ASSERT_EQ(result.Text(), "completed");

    const test::OfflineReport start
        = test::CheckOffline(state.Folder.Cache + state.Links.At(index).LocalFile, test::OfflineMode::Served);
    ASSERT_FALSE(start.Report.isEmpty()) << start.Errors;
    EXPECT_EQ(Texts(start.Report, "problems"), std::vector<std::string>{});
    EXPECT_EQ(start.Report.value(QStringLiteral("compat_mode")).toString().toStdString(), "CSS1Compat");
    EXPECT_EQ(WebAnchors(start.Report), std::set<std::string>{"https://other.example/elsewhere.html"});

    // The next page, at the depth: its own requisites are there, its link beyond the depth is not.
    std::string page2;
    ForEachAliasEntry(folder.Read("alias.dat"), [&](const AliasEntry& entry) {
        if (entry.URL == site + "/docs/page2.html")
            page2 = entry.FileName;
    });
    ASSERT_FALSE(page2.empty());
    const test::OfflineReport next = test::CheckOffline(state.Folder.Cache + page2, test::OfflineMode::Served);
    ASSERT_FALSE(next.Report.isEmpty()) << next.Errors;
    EXPECT_EQ(Texts(next.Report, "problems"), std::vector<std::string>{});
    EXPECT_EQ(WebAnchors(next.Report), std::set<std::string>{site + "/docs/page3.html"});
}

INSTANTIATE_TEST_SUITE_P(Transports, OfflinePagesTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& row) { return row.param ? "tls" : "http11"; });

} // namespace
} // namespace tarnwick
