// A documentation site of today (tests/pages/fixture_site) crawled over HTTP/1.1 and over TLS from
// nginx, then served from a copy of the cache and opened in headless Chromium with every other
// host unreachable: nothing fails to load, nothing the pages need is left on the web, same-page
// anchors stay on their page, the page renders in the same mode as online, and links lead to the
// web only beyond the depth or to other hosts.

#include "support/Files.h"
#include "testsupport/NginxServer.h"
#include "testsupport/OfflineCheck.h"
#include "testsupport/RunSetup.h"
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

// Certificates first: the transports are built with their authority.
struct WithCertificates
{
    test::TempFolder keys;
    test::TestCertificates certificates{keys.Path()};
};

class OfflinePagesTest : public ::testing::TestWithParam<bool>, protected WithCertificates, protected test::RunSetup
{
protected:
    OfflinePagesTest()
        : RunSetup({10s, 10s}, certificates.Authority())
    {
        options.Set(Option::ValidExtensions, "txt gif bmp jpg jpeg htm html ");
        options.Set(Option::Http11, "1");
    }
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

    ASSERT_EQ(RunUrl(site + "/index.html", 1).Text(), "completed");
    const test::OfflineReport start
        = test::CheckOffline(state.Folder.Cache + state.Links.At(1).LocalFile, test::OfflineMode::Served);
    ASSERT_FALSE(start.Report.isEmpty()) << start.Errors;
    EXPECT_EQ(Texts(start.Report, "problems"), std::vector<std::string>{});
    EXPECT_EQ(start.Report.value(QStringLiteral("compat_mode")).toString().toStdString(), "CSS1Compat");
    EXPECT_EQ(WebAnchors(start.Report), std::set<std::string>{"https://other.example/elsewhere.html"});

    // The next page, at the depth: its own requisites are there, its link beyond the depth is not.
    const std::string page2 = LocalNameOf(site + "/docs/page2.html");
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
