// What a run leaves in the history: the run, and each file it stored with the digest of its bytes,
// its type and the validators the server gave, over each transport.

#include "support/Digest.h"
#include "testsupport/NginxServer.h"
#include "testsupport/RunSetup.h"
#include "testsupport/TestCertificates.h"

#include <gtest/gtest.h>
#include <map>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

TEST(History, ARunRecordsEachFileWithItsDigestTypeAndValidators)
{
    test::TempFolder keys;
    test::TestCertificates certificates{keys.Path()};
    test::TempFolder site;
    const std::map<std::string, std::string> files{
        {"index.html", "<html><body><img src=\"a.gif\"><a href=\"p.html\">p</a></body></html>"},
        {"a.gif", "GIF89a a"},
        {"p.html", "<p>a page <img src=\"a.gif\"></p>"},
    };
    for (const auto& [name, bytes] : files)
        site.Write(name, bytes);

    struct Case
    {
        const char* Name;
        bool Tls;
        bool Http11;
    };
    for (const Case& transport :
        {Case{"one-line request", false, false}, Case{"HTTP/1.1", false, true}, Case{"HTTP/2 over TLS", true, false}}) {
        SCOPED_TRACE(transport.Name);
        if (transport.Tls && !certificates.Available())
            continue;
        test::NginxServer nginx(site.Path(),
            transport.Tls ? test::NginxTls{certificates.CertificateFile("local"), certificates.KeyFile("local")}
                          : test::NginxTls{});
        ASSERT_TRUE(nginx.Available()) << nginx.Error();
        test::RunSetup run({10s, 10s}, transport.Tls ? certificates.Authority() : std::vector<std::string>{}, 6);
        run.options.Set(Option::Http11, transport.Http11 ? "1" : "0");
        ASSERT_TRUE(run.state.History.Open(HistoryPath(run.state.Folder)).Usable());
        const std::string origin = (transport.Tls ? "https://" : "http://") + nginx.HostWithPort() + "/";
        const RunResult result = run.RunUrl(origin + "index.html", 1);
        ASSERT_EQ(result.Text(), "completed");

        const std::vector<RunRecord> runs = run.state.History.RunsOf(origin + "index.html");
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].Completed);
        EXPECT_EQ(runs[0].Outcome, "completed");
        EXPECT_EQ(runs[0].StartFile, result.StartPage.LocalFile);
        EXPECT_EQ(runs[0].Files, 3);
        const bool headers = transport.Tls || transport.Http11;
        std::map<std::string, StoredFile> stored;
        for (const StoredFile& file : run.state.History.FilesOf(runs[0].Id))
            stored[file.Url.substr(origin.size())] = file;
        ASSERT_EQ(stored.size(), files.size());
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(name);
            const StoredFile& file = stored[name];
            Sha256 digest;
            digest.Add(bytes);
            EXPECT_EQ(HexOf(file.Sha256), HexOf(digest.Finish()));
            EXPECT_EQ(file.Size, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(file.LocalName, run.LocalNameOf(origin + name));
            EXPECT_EQ(file.Type, !headers ? "" : name.ends_with(".gif") ? "image/gif" : "text/html");
            EXPECT_EQ(!file.ETag.empty(), headers) << file.ETag;
            EXPECT_EQ(!file.LastModified.empty(), headers) << file.LastModified;
        }
    }
}

} // namespace
} // namespace tarnwick
