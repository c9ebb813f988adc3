// What a run leaves in the history: the run, and each file it stored with the digest of its bytes,
// its type and the validators the server gave, over each transport.

#include "support/Digest.h"
#include "testsupport/NginxServer.h"
#include "testsupport/RunSetup.h"
#include "testsupport/TestCertificates.h"

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <tuple>

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// Runs one site over three transports, each with its own nginx server and RunSetup, and reads back
// the single run record and one stored-file record per address.
TEST(History, ARunRecordsEachFileWithItsDigestTypeAndValidators)
{
    test::TempFolder keys;
    test::TestCertificates certificates{keys.Path()};
    test::TempFolder site;
    // Three addresses; a.gif is linked from both pages yet is one address, so the run records
    // three files and the lookup below finds exactly as many entries as this map has.
    const std::map<std::string, std::string> files{
        {"index.html", "<html><body><img src=\"a.gif\"><a href=\"p.html\">p</a></body></html>"},
        {"a.gif", "GIF89a a"},
        {"p.html", "<p>a page <img src=\"a.gif\"></p>"},
    };
    for (const auto& [name, bytes] : files)
        site.Write(name, bytes);

    // Tls chooses https and a certificate for nginx; Http11 sets the option; with both false the
    // run makes the one-line request.
    struct Case
    {
        const char* Name;
        bool Tls;
        bool Http11;
    };
    for (const Case& transport :
        {Case{"one-line request", false, false}, Case{"HTTP/1.1", false, true}, Case{"HTTP/2 over TLS", true, false}}) {
        SCOPED_TRACE(transport.Name);
        // When the test certificates cannot be made, only the TLS case is skipped, so the plain
        // cases still run.
        if (transport.Tls && !certificates.Available())
            continue;
        test::NginxServer nginx(site.Path(),
            transport.Tls ? test::NginxTls{certificates.CertificateFile("local"), certificates.KeyFile("local")}
                          : test::NginxTls{});
        ASSERT_TRUE(nginx.Available()) << nginx.Error();
        // The authority is passed only for TLS, so the run accepts nginx's test certificate; six
        // connections as in the other tests.
        test::RunSetup run({10s, 10s}, transport.Tls ? certificates.Authority() : std::vector<std::string>{}, 6);
        run.options.Set(Option::Http11, transport.Http11 ? "1" : "0");
        // The history is opened on the run's own folder before the run; everything checked below
        // is read back from it.
        ASSERT_TRUE(run.state.History.Open(HistoryPath(run.state.Folder)).Usable());
        const std::string origin = (transport.Tls ? "https://" : "http://") + nginx.HostWithPort() + "/";
        const RunResult result = run.RunUrl(origin + "index.html", 1);
        ASSERT_EQ(result.Text(), "completed");

        // Runs are found by the id of link 1, the link RunUrl ran, not by the address.
        const std::vector<RunRecord> runs = run.state.History.RunsOf(run.state.Links.At(1).Id);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(runs[0].Completed);
        EXPECT_EQ(runs[0].Outcome, "completed");
        EXPECT_EQ(runs[0].StartFile, result.StartPage.LocalFile);
        // Three: index.html, p.html and a.gif once, although two pages point to it.
        EXPECT_EQ(runs[0].Files, 3);
        // Only the HTTP/1.1 and HTTP/2 answers carry headers; after a one-line request the type,
        // ETag and Last-Modified must all be empty.
        const bool headers = transport.Tls || transport.Http11;
        std::map<std::string, StoredFile> stored;
        for (const StoredFile& file : run.state.History.FilesOf(runs[0].Id))
            stored[file.Url.substr(origin.size())] = file;
        ASSERT_EQ(stored.size(), files.size());
        for (const auto& [name, bytes] : files) {
            SCOPED_TRACE(name);
            const StoredFile& file = stored[name];
            // The digest is taken from the bytes written to the site, so the record must hold the
            // digest of what the server sent.
            Sha256 digest;
            digest.Add(bytes);
            EXPECT_EQ(HexOf(file.Sha256), HexOf(digest.Finish()));
            EXPECT_EQ(file.Size, static_cast<std::int64_t>(bytes.size()));
            EXPECT_EQ(file.LocalName, run.LocalNameOf(origin + name));
            // No headers gives an empty type; otherwise .gif names expect image/gif and the pages
            // text/html.
            EXPECT_EQ(file.Type, !headers ? "" : name.ends_with(".gif") ? "image/gif" : "text/html");
            EXPECT_EQ(!file.ETag.empty(), headers) << file.ETag;
            EXPECT_EQ(!file.LastModified.empty(), headers) << file.LastModified;
        }
    }
}

// A second run of an unchanged site stores nothing new: every file keeps the name the first run gave
// it, and a server that knows validators sends no body. A third, after one image changed, stores that
// image anew and, under new names, the pages that lead to it; the rest, and the first runs' copies,
// stay as they were.
TEST(History, ARunAgainStoresAnewOnlyWhatChangedAndWhatLeadsToIt)
{
    test::TempFolder keys;
    test::TestCertificates certificates{keys.Path()};
    struct Case
    {
        const char* Name;
        bool Tls;
        bool Http11;
        const char* Directives;
        bool NotModified; // the server answers a request with validators "304 Not Modified"
        int Depth; // that reaches the images of the pages the start page leads to
    };
    // The HTTP/2 case gets 304 answers; the HTTP/1.1 nginx is configured without ETags or
    // If-Modified-Since handling, so it resends whole bodies; the one-line request has no
    // validators at all.
    for (const Case& transport :
        {Case{"HTTP/2 over TLS, with validators", true, false, "", true, 1},
            Case{"HTTP/1.1, the server ignoring validators", false, true, "etag off; if_modified_since off;", false, 1},
            Case{"one-line request", false, false, "", false, 2}}) {
        SCOPED_TRACE(transport.Name);
        if (transport.Tls && !certificates.Available())
            continue;
        // A fresh site per case, since b.gif is rewritten during the case.
        test::TempFolder site;
        site.Write("index.html", "<html><body><img src=\"a.gif\"><a href=\"p1.html\">1</a> <a href=\"p2.html\">2</a>");
        site.Write("p1.html", "<html><body><img src=\"b.gif\">one");
        site.Write("p2.html", "<html><body><img src=\"c.gif\">two");
        for (const char* image : {"a", "b", "c"})
            site.Write(std::string(image) + ".gif", std::string("GIF89a ") + image);
        test::NginxServer nginx(site.Path(),
            transport.Tls ? test::NginxTls{certificates.CertificateFile("local"), certificates.KeyFile("local")}
                          : test::NginxTls{},
            transport.Directives);
        ASSERT_TRUE(nginx.Available()) << nginx.Error();
        test::RunSetup run({10s, 10s}, transport.Tls ? certificates.Authority() : std::vector<std::string>{}, 6);
        run.options.Set(Option::Http11, transport.Http11 ? "1" : "0");
        ASSERT_TRUE(run.state.History.Open(HistoryPath(run.state.Folder)).Usable());
        const std::string origin = (transport.Tls ? "https://" : "http://") + nginx.HostWithPort() + "/";

        // Each run: the local name of every address, and the bytes of every file of the cache.
        const auto names = [&] {
            // The limit of 1 yields the newest run only; before any run the list is empty and the
            // map stays empty.
            const std::vector<RunRecord> runs = run.state.History.RunsOf(run.state.Links.At(1).Id, 1);
            std::map<std::string, std::string> local;
            for (const StoredFile& file :
                runs.empty() ? std::vector<StoredFile>{} : run.state.History.FilesOf(runs[0].Id))
                local[file.Url.substr(origin.size())] = file.LocalName;
            return local;
        };
        const auto cache = [&] {
            std::map<std::string, std::string> files;
            for (const auto& entry : std::filesystem::directory_iterator(run.state.Folder.Cache)) {
                const std::string name = entry.path().filename().string();
                // Skips the log page and dot-named entries such as .received, so only stored files
                // are compared.
                if (entry.is_regular_file() && name != "tarnwick.htm" && !name.starts_with("."))
                    files[name] = run.folder.Read("cache/" + name);
            }
            return files;
        };

        ASSERT_EQ(run.RunUrl(origin + "index.html", transport.Depth).Text(), "completed");
        const std::map<std::string, std::string> first = names();
        // Six files: the three pages and the three images.
        ASSERT_EQ(first.size(), 6u);
        const std::map<std::string, std::string> firstCache = cache();

        ASSERT_EQ(run.RunUrl(origin + "index.html", transport.Depth).Text(), "completed");
        EXPECT_EQ(names(), first);
        EXPECT_EQ(cache(), firstCache) << "nothing stored anew, nothing rewritten";
        const std::vector<std::string> answers = nginx.Answers(12);
        ASSERT_EQ(answers.size(), 12u);
        // The first run's six answers come first; each of the second run's six starts with "304 0
        // " exactly when the case expects Not Modified.
        for (std::size_t i = 6; i < answers.size(); ++i)
            EXPECT_EQ(answers[i].starts_with("304 0 "), transport.NotModified) << answers[i];
        EXPECT_EQ(run.state.Links.At(1).LocalFile, first.at("index.html"));
        const RunRecord second = run.state.History.RunsOf(run.state.Links.At(1).Id, 1).at(0);
        // Counts as added, changed, unchanged, gone: all six seen again, none changed.
        EXPECT_EQ(std::tuple(second.Added, second.Changed, second.Unchanged, second.Gone), std::tuple(0, 0, 6, 0));
        // The log page must say so.
        EXPECT_NE(run.folder.Read("cache/tarnwick.htm").find("<span>nothing changed since "), std::string::npos);

        // b.gif changes; p1.html links to it and index.html links to p1.html, so those three get
        // new names while a.gif, c.gif and p2.html keep theirs.
        site.Write("b.gif", "GIF89a b, changed");
        ASSERT_EQ(run.RunUrl(origin + "index.html", transport.Depth).Text(), "completed");
        const std::map<std::string, std::string> third = names();
        ASSERT_EQ(third.size(), 6u);
        for (const char* kept : {"a.gif", "c.gif", "p2.html"})
            EXPECT_EQ(third.at(kept), first.at(kept)) << kept;
        for (const char* renewed : {"b.gif", "index.html", "p1.html"})
            EXPECT_NE(third.at(renewed), first.at(renewed)) << renewed;
        EXPECT_EQ(run.folder.Read("cache/" + third.at("b.gif")), "GIF89a b, changed");
        // The renamed pages point to the new names: p1.html to the new b.gif, index.html to the
        // new p1.html but the unchanged p2.html.
        EXPECT_NE(run.folder.Read("cache/" + third.at("p1.html")).find(third.at("b.gif")), std::string::npos);
        const std::string index = run.folder.Read("cache/" + third.at("index.html"));
        EXPECT_NE(index.find(third.at("p1.html")), std::string::npos);
        EXPECT_NE(index.find(first.at("p2.html")), std::string::npos);
        EXPECT_EQ(run.state.Links.At(1).LocalFile, third.at("index.html"));
        // The change, as the history, the log page and the changes page tell it: the image; the pages
        // that lead to it were received as before.
        const RunRecord changed = run.state.History.RunsOf(run.state.Links.At(1).Id, 1).at(0);
        // Only b.gif counts as changed: the two renamed pages came back with the same bytes, so
        // they count as unchanged.
        EXPECT_EQ(std::tuple(changed.Added, changed.Changed, changed.Unchanged, changed.Gone), std::tuple(0, 1, 5, 0));
        const std::string log = run.folder.Read("cache/tarnwick.htm");
        EXPECT_NE(log.find("<a href=\"" + changed.ChangesFile + "\">1 changed since "), std::string::npos) << log;
        const std::string changes = run.folder.Read("cache/" + changed.ChangesFile);
        EXPECT_NE(changes.find("<h2>Changed files</h2>"), std::string::npos) << changes;
        EXPECT_NE(changes.find("<a href=\"" + third.at("b.gif") + "\">" + origin + "b.gif</a>"), std::string::npos);
        // The changes page links both the new copy and the first run's copy of b.gif.
        EXPECT_NE(changes.find("<a href=\"" + first.at("b.gif") + "\">previous copy</a>"), std::string::npos);
        // The first runs' copies are as they were.
        const std::map<std::string, std::string> now = cache();
        // Each file of the first cache still exists with the same bytes beside the new copies.
        for (const auto& [name, bytes] : firstCache)
            EXPECT_EQ(now.at(name), bytes) << name;
    }
}

// Runs belong to the link that ran, not to its address: a second link of the same address at
// another depth has a history of its own, and a link whose address was edited keeps its runs.
TEST(History, TwoLinksOfOneAddressKeepTheirOwnHistories)
{
    test::TempFolder site;
    site.Write("index.html", "<img src=\"a.gif\"><a href=\"p.html\">p</a>");
    site.Write("p.html", "<p>a page");
    site.Write("a.gif", "GIF89a a");
    test::NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    test::RunSetup run({10s, 10s}, {}, 6);
    run.options.Set(Option::Http11, "1");
    ASSERT_TRUE(run.state.History.Open(HistoryPath(run.state.Folder)).Usable());
    const std::string start = "http://" + nginx.HostWithPort() + "/index.html";
    // Two links of one address, depth 1 and depth 0, appended after the link RunSetup holds, so
    // they are links 1 and 2 below.
    for (const int depth : {1, 0}) {
        LinkRecord link;
        link.Title = depth == 1 ? "Deep" : "Shallow";
        link.URL = start;
        link.Depth = depth;
        run.state.Links.Append(link, run.list);
    }
    const auto runLink = [&run](int i) {
        run.state.Session.RunInProgress = true;
        const RunResult result = test::RunLinkNow(run.control, i);
        run.state.Session.RunInProgress = false;
        return result.Text();
    };
    // Link 2 runs between the two runs of link 1, so link 1's second run must skip it when it
    // looks for its earlier run.
    for (const int i : {1, 2, 1})
        ASSERT_EQ(runLink(i), "completed") << "link " << i;

    const std::vector<RunRecord> deep = run.state.History.RunsOf(run.state.Links.At(1).Id);
    ASSERT_EQ(deep.size(), 2u);
    // Newest first: the second deep run compares with the first deep run.
    EXPECT_EQ(deep[0].ComparedWith, deep[1].Id);
    EXPECT_EQ(std::tuple(deep[0].Added, deep[0].Changed, deep[0].Unchanged, deep[0].Gone), std::tuple(0, 0, 3, 0));
    const std::vector<RunRecord> shallow = run.state.History.RunsOf(run.state.Links.At(2).Id);
    ASSERT_EQ(shallow.size(), 1u);
    // Zero means no earlier run to compare with.
    EXPECT_EQ(shallow[0].ComparedWith, 0) << "the other link's run is no earlier run of this one";
    // Depth 0 stores the start page and its image but not p.html.
    EXPECT_EQ(shallow[0].Files, 2) << "the start page and its picture";

    // Editing the address leaves the runs reachable by the link's id.
    run.state.Links.At(1).URL = start + "?edited";
    EXPECT_EQ(run.state.History.RunsOf(run.state.Links.At(1).Id).size(), 2u);
}

// The same bytes at two addresses are one file on the disk, within a run and across runs.
TEST(History, TheSameBytesAtTwoAddressesAreOneFileOnTheDisk)
{
    test::TempFolder site;
    site.Write("index.html", "<img src=\"a.gif\"><img src=\"b.gif\">");
    for (const char* name : {"a.gif", "b.gif", "c.gif"})
        site.Write(name, "GIF89a the same picture");
    test::NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    test::RunSetup run({10s, 10s}, {}, 6);
    run.options.Set(Option::Http11, "1");
    ASSERT_TRUE(run.state.History.Open(HistoryPath(run.state.Folder)).Usable());
    const std::string origin = "http://" + nginx.HostWithPort() + "/";
    // Returns the inode number and hard-link count of the cache file an address maps to.
    const auto inode = [&](const std::string& name) {
        struct stat info = {};
        EXPECT_EQ(::stat((run.state.Folder.Cache + run.LocalNameOf(origin + name)).c_str(), &info), 0) << name;
        return std::pair(info.st_ino, info.st_nlink);
    };

    ASSERT_EQ(run.RunUrl(origin + "index.html", 1).Text(), "completed");
    EXPECT_NE(run.LocalNameOf(origin + "a.gif"), run.LocalNameOf(origin + "b.gif"));
    // Two local names, one inode with two links: one file on the disk under both names.
    EXPECT_EQ(inode("a.gif").first, inode("b.gif").first);
    EXPECT_EQ(inode("a.gif").second, 2u);

    // A second run adds c.gif with the same bytes; a link count of three shows it joined the file
    // of the first run.
    site.Write("index.html", "<img src=\"a.gif\"><img src=\"b.gif\"><img src=\"c.gif\">");
    ASSERT_EQ(run.RunUrl(origin + "index.html", 1).Text(), "completed");
    EXPECT_EQ(inode("c.gif").first, inode("a.gif").first);
    EXPECT_EQ(inode("c.gif").second, 3u);
    EXPECT_EQ(run.folder.Read("cache/" + run.LocalNameOf(origin + "c.gif")), "GIF89a the same picture");

    // Behind another address of a page that needs none of the others, the picture is an old file:
    // the run that links to it makes it new again, or the next purge would take what it just stored.
    const std::string shared = run.state.Folder.Cache + run.LocalNameOf(origin + "a.gif");
    // Access and modification times set a week back, following the file if it is a link.
    const timespec weekAgo[2] = {{std::time(nullptr) - 7 * 86400, 0}, {std::time(nullptr) - 7 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, shared.c_str(), weekAgo, 0), 0);
    // A new address with the same bytes; the run must link it to the old inode and make its
    // modification time recent, checked as within the last ten minutes.
    site.Write("busting.html", "<img src=\"d.gif?v=2\">");
    site.Write("d.gif", "GIF89a the same picture");
    ASSERT_EQ(run.RunUrl(origin + "busting.html", 1).Text(), "completed");
    struct stat info = {};
    ASSERT_EQ(::stat(shared.c_str(), &info), 0);
    EXPECT_EQ(inode("d.gif?v=2").first, info.st_ino);
    EXPECT_GT(info.st_mtime, std::time(nullptr) - 600);
}

// Where the file system refuses a hard link (here: the received copies on another one, which no link
// crosses), the received pages are copies, and the next run finds and reuses them all the same.
TEST(History, WithoutHardLinksTheReceivedPagesAreCopies)
{
    struct stat shm = {};
    struct stat tmp = {};
    test::TempFolder site;
    // Skips unless /dev/shm exists on a different device from the temporary folder.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(site.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    test::TempFolder elsewhere("/dev/shm");
    site.Write("index.html", "<html><body><img src=\"a.gif\"><a href=\"p.html\">p</a>");
    site.Write("p.html", "<html><body>a page");
    site.Write("a.gif", "GIF89a a");
    test::NginxServer nginx(site.Path());
    ASSERT_TRUE(nginx.Available()) << nginx.Error();
    test::RunSetup run({10s, 10s}, {}, 6);
    run.options.Set(Option::Http11, "1");
    ASSERT_TRUE(run.state.History.Open(HistoryPath(run.state.Folder)).Usable());
    // .received points to the other file system, so a hard link from the cache into it cannot be
    // made and the pages must be copied.
    std::filesystem::create_directory_symlink(elsewhere.Path(), run.state.Folder.Cache + ".received");
    const std::string origin = "http://" + nginx.HostWithPort() + "/";

    ASSERT_EQ(run.RunUrl(origin + "index.html", 1).Text(), "completed");
    std::map<std::string, std::string> received;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere.Path())) {
        struct stat info = {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        // A link count of one shows each received page is a separate copy, not a second name of a
        // cache file.
        EXPECT_EQ(info.st_nlink, 1u) << "a copy";
        received[entry.path().filename().string()] = elsewhere.Read(entry.path().filename().string());
    }
    std::map<std::string, std::string> expected;
    for (const char* page : {"index.html", "p.html"}) {
        Sha256 digest;
        digest.Add(site.Read(page));
        // Received pages are named by the hex digest of their bytes; only the two pages, not the
        // image, are expected there.
        expected[HexOf(digest.Finish())] = site.Read(page);
    }
    EXPECT_EQ(received, expected) << "each page as it was received";

    const std::string start = run.LocalNameOf(origin + "index.html");
    ASSERT_EQ(run.RunUrl(origin + "index.html", 1).Text(), "completed");
    EXPECT_EQ(run.LocalNameOf(origin + "index.html"), start);
    const std::vector<std::string> answers = nginx.Answers(6);
    ASSERT_EQ(answers.size(), 6u);
    // The second run's three answers follow the first run's three; nginx keeps validators here, so
    // each must be a 304 found through the copied pages.
    for (std::size_t i = 3; i < answers.size(); ++i)
        EXPECT_TRUE(answers[i].starts_with("304 0 ")) << answers[i];
    const RunRecord second = run.state.History.RunsOf(run.state.Links.At(1).Id, 1).at(0);
    EXPECT_EQ(std::tuple(second.Added, second.Changed, second.Unchanged, second.Gone), std::tuple(0, 0, 3, 0));
}

} // namespace
} // namespace tarnwick
