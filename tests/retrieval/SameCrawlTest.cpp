// The crawl of generated sites (bench/generate_site.py) served by nginx, compared with what the
// crawl did when these fixtures were recorded: every request in its order, and the alias map with
// its lines in their order (the random local names replaced by their order of appearance). A faster
// crawl must fetch the same files in the same order and write the same map. With six connections
// the files arrive in another order, but they are the same files, each asked for once, and the map
// is the same, line for line.
//
// To record the fixtures anew: TARNWICK_RECORD_FIXTURES=1 build/tests/retrieval/test_same_crawl

#include "cache/AliasMap.h"
#include "testsupport/CaseName.h"
#include "testsupport/NginxServer.h"
#include "testsupport/RunSetup.h"
#include "testsupport/TestCertificates.h"

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

struct SiteCase
{
    std::string name; // the fixture's name, and the connections
    std::string site; // "wide" or "dense"
    int pages; // of a dense site
    std::string start; // the start page's path
    int depth;
    int connections = 1;

    std::string Fixture() const { return name.substr(0, name.rfind('_')); }
};

std::vector<SiteCase> Cases()
{
    // Before the crawl skipped walks it had made, 60 dense pages at depth 5 took longer than a test
    // may; twelve show the same at every depth.
    const std::vector<SiteCase> sites
        = {{"dense_depth3", "dense", 60, "/p0.html", 3}, {"dense_depth4", "dense", 60, "/p0.html", 4},
            {"dense12_depth3", "dense", 12, "/p0.html", 3}, {"dense12_depth4", "dense", 12, "/p0.html", 4},
            {"dense12_depth5", "dense", 12, "/p0.html", 5}, {"wide_depth3", "wide", 0, "/index.html", 3}};
    std::vector<SiteCase> cases;
    for (const int connections : {1, 6}) {
        for (SiteCase row : sites) {
            row.name += "_" + std::to_string(connections);
            row.connections = connections;
            cases.push_back(row);
        }
    }
    return cases;
}

void PrintTo(const SiteCase& row, std::ostream* out)
{
    *out << row.name;
}

std::string SourceDir()
{
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    return source != nullptr ? source : TARNWICK_SOURCE_DIR_FALLBACK;
}

// The run's requests and alias map as text that does not depend on the port or on chance; the
// requests in their order, or sorted.
std::string Described(
    std::vector<std::string> requests, const std::string& aliases, const std::string& host, bool sorted = false)
{
    if (sorted)
        std::sort(requests.begin(), requests.end());
    std::ostringstream out;
    out << "requests\n";
    for (const std::string& request : requests)
        out << request << "\n";
    out << "aliases\n";
    std::map<std::string, int> names;
    ForEachAliasEntry(aliases, [&](const AliasEntry& entry) {
        std::string url = entry.URL;
        if (const std::size_t at = url.find(host); at != std::string::npos)
            url.replace(at, host.size(), "HOST");
        const auto [found, added] = names.try_emplace(entry.FileName, static_cast<int>(names.size()) + 1);
        const std::size_t dot = entry.FileName.rfind('.');
        out << url << " -> file " << found->second << (dot == std::string::npos ? "" : entry.FileName.substr(dot))
            << "\n";
    });
    return out.str();
}

constexpr char NoPython[] = "python3 is not installed";

// Writes the site of row into folder; "" when it did, why not otherwise.
std::string GenerateSite(const SiteCase& row, const std::string& folder)
{
    const std::string python = QStandardPaths::findExecutable(QStringLiteral("python3")).toStdString();
    if (python.empty())
        return NoPython;
    QStringList arguments{QString::fromStdString(SourceDir() + "/bench/generate_site.py"),
        QString::fromStdString(row.site), QString::fromStdString(folder)};
    if (row.pages > 0)
        arguments << QString::number(row.pages);
    QProcess generator;
    generator.start(QString::fromStdString(python), arguments);
    if (!generator.waitForFinished(120'000) || generator.exitCode() != 0)
        return "generate_site.py failed: " + generator.readAllStandardError().toStdString();
    return {};
}

class SameCrawl : public ::testing::TestWithParam<SiteCase>, protected test::RunSetup
{
protected:
    SameCrawl()
        : RunSetup({10s, 10s}, {}, GetParam().connections)
    { }
};

TEST_P(SameCrawl, FetchesTheSameFilesInTheSameOrderAndWritesTheSameMap)
{
    const SiteCase& row = GetParam();
    test::TempFolder site;
    const std::string error = GenerateSite(row, site.Path());
    if (error == NoPython)
        GTEST_SKIP() << error;
    ASSERT_EQ(error, "");
    test::NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.Available()) << nginx.Error();

    const RunResult result = RunUrl("http://" + nginx.HostWithPort() + row.start, row.depth);
    ASSERT_EQ(result.Text(), "completed");
    const bool inTurn = row.connections == 1;
    const std::string described = Described(nginx.Requests(), folder.Read("alias.dat"), nginx.HostWithPort(), !inTurn);
    EXPECT_FALSE(std::filesystem::exists(folder.Path() + "cache/.ahead")) << "the files fetched ahead are gone";

    const std::string fixture = SourceDir() + "/tests/retrieval/fixtures/" + row.Fixture() + ".txt";
    if (std::getenv("TARNWICK_RECORD_FIXTURES") != nullptr && inTurn) {
        std::ofstream(fixture, std::ios::binary) << described;
        GTEST_SKIP() << "recorded " << fixture;
    }
    std::ifstream recorded(fixture, std::ios::binary);
    ASSERT_TRUE(recorded) << "no fixture " << fixture;
    std::string expected((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
    if (!inTurn) { // the same requests, in any order
        const std::size_t aliases = expected.find("aliases\n");
        std::vector<std::string> requests;
        std::istringstream lines(expected.substr(0, aliases));
        for (std::string line; std::getline(lines, line);) {
            if (line != "requests")
                requests.push_back(line);
        }
        std::sort(requests.begin(), requests.end());
        std::string sorted = "requests\n";
        for (const std::string& request : requests)
            sorted += request + "\n";
        expected = sorted + expected.substr(aliases);
    }
    // A difference names its first line rather than printing thousands.
    std::istringstream got(described);
    std::istringstream want(expected);
    std::string gotLine;
    std::string wantLine;
    for (int line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(got, gotLine));
        const bool expectedMore = static_cast<bool>(std::getline(want, wantLine));
        if (!more && !expectedMore)
            break;
        ASSERT_EQ(more ? gotLine : "(end)", expectedMore ? wantLine : "(end)") << "line " << line << " of " << fixture;
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, SameCrawl, ::testing::ValuesIn(Cases()), test::CaseName());

// The run of row's start page at depth over HTTP/1.1 (http://) or TLS (https://), described; asked:
// the requests it made. Every file of these sites is there, so each request stored one file under
// one line of the map; over kept-alive connections nginx may list the last ones a moment late.
std::string DescribedRun(test::RunSetup& run, const test::NginxServer& nginx, const std::string& scheme,
    const SiteCase& row, std::size_t& asked)
{
    const std::size_t before = nginx.Requests().size();
    const RunResult result = run.RunUrl(scheme + "://" + nginx.HostWithPort() + row.start, row.depth);
    EXPECT_EQ(result.Text(), "completed") << row.name;
    std::size_t lines = 0;
    ForEachAliasEntry(run.folder.Read("alias.dat"), [&](const AliasEntry&) { ++lines; });
    const std::vector<std::string> all = nginx.Requests(before + lines);
    const std::vector<std::string> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    asked = requests.size();
    EXPECT_EQ(asked, lines) << row.name << ": each file asked for once";
    EXPECT_FALSE(std::filesystem::exists(run.folder.Path() + "cache/.ahead")) << row.name;
    return Described(requests, run.folder.Read("alias.dat"), nginx.HostWithPort(), true);
}

// The HTTP/1.1 transport (kept-alive connections, pages walked by their parser) at six connections
// stores what it stores at one, under the same map.
TEST(SameCrawlHttp11, SixConnectionsStoreWhatOneStores)
{
    for (const SiteCase& row :
        {SiteCase{"dense12", "dense", 12, "/p0.html", 3}, SiteCase{"wide", "wide", 0, "/index.html", 2}}) {
        test::TempFolder site;
        const std::string error = GenerateSite(row, site.Path());
        if (error == NoPython)
            GTEST_SKIP() << error;
        ASSERT_EQ(error, "");
        test::NginxServer nginx(site.Path());
        ASSERT_TRUE(nginx.Available()) << nginx.Error();
        std::string described[2];
        std::size_t requests[2] = {};
        for (const int connections : {1, 6}) {
            test::RunSetup run({10s, 10s}, {}, connections);
            run.options.Set(Option::Http11, "1");
            const int i = connections == 1 ? 0 : 1;
            described[i] = DescribedRun(run, nginx, "http", row, requests[i]);
        }
        EXPECT_GE(requests[0], 24u) << row.name; // the dense site: 12 pages and their pictures
        EXPECT_EQ(described[1], described[0]) << row.name;
    }
}

// Over TLS, nginx speaks HTTP/2: with six connections the pool keeps its window of streams in
// flight on one connection, and still stores what one file after the other stores, under the same
// map, each file asked for once.
TEST(SameCrawlHttp2, TheWindowOfStreamsStoresWhatOneConnectionStores)
{
    test::TempFolder keys;
    const test::TestCertificates certificates(keys.Path());
    if (!certificates.Available())
        GTEST_SKIP() << certificates.Error();
    for (const SiteCase& row :
        {SiteCase{"dense12", "dense", 12, "/p0.html", 4}, SiteCase{"wide", "wide", 0, "/index.html", 3}}) {
        test::TempFolder site;
        const std::string error = GenerateSite(row, site.Path());
        if (error == NoPython)
            GTEST_SKIP() << error;
        ASSERT_EQ(error, "");
        test::NginxServer nginx(site.Path(), {certificates.CertificateFile("local"), certificates.KeyFile("local")});
        ASSERT_TRUE(nginx.Available()) << nginx.Error();
        std::string described[2];
        for (const int connections : {1, 6}) {
            test::RunSetup run({10s, 10s}, certificates.Authority(), connections);
            std::size_t asked = 0;
            described[connections == 1 ? 0 : 1] = DescribedRun(run, nginx, "https", row, asked);
        }
        EXPECT_NE(described[0].find("HTTP/2.0"), std::string::npos) << row.name;
        EXPECT_EQ(described[1], described[0]) << row.name;
    }
}

} // namespace
} // namespace tarnwick
