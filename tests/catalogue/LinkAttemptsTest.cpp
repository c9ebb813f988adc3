// The last attempt of each link, kept beside the catalogue across restarts.

#include "catalogue/LinkAttempts.h"

#include "support/FileIo.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tarnwick {
namespace {

class LinkAttemptsTest : public ::testing::Test
{
protected:
    LinkAttemptsTest() { folders.Base = temp.Path(); }

    void Add(Catalogue& links, const std::string& url, LinkAttempt attempt = {}, std::int64_t id = 0)
    {
        LinkRecord link;
        link.Id = id;
        link.Title = "T";
        link.URL = url;
        link.LastAttempt = std::move(attempt);
        links.Append(link, list);
    }

    test::TempFolder temp;
    Folders folders;
    test::MemoryLinkList list;
};

TEST_F(LinkAttemptsTest, EachLinkGetsBackItsOwnAttemptWhateverTheReasonHolds)
{
    Catalogue saved;
    Add(saved, "http://a.example/",
        {46000.125, "failed: the server's certificate is not trusted:\n\tline two 100%", 3, true});
    Add(saved, "http://b.example/"); // never run: no line
    Add(saved, "http://c.example/?q=%41\t", {46001.5, "cancelled"});
    Add(saved, "https://d.example/caf\xc3\xa9", {46002.0000115740740, "completed"});
    ASSERT_TRUE(SaveLinkAttempts(saved, folders).Ok());
    EXPECT_EQ(temp.Read("attempts.dat").find('\r'), std::string::npos);

    // Loaded into a catalogue in another order, with a link more and one less; each link has the
    // identity it had, and a link of the same address as another is another link.
    Catalogue loaded;
    Add(loaded, "https://d.example/caf\xc3\xa9", {}, saved.At(4).Id);
    Add(loaded, "http://new.example/", {}, 10);
    Add(loaded, "http://c.example/?q=%41\t", {}, saved.At(3).Id);
    Add(loaded, "http://a.example/", {}, saved.At(1).Id);
    Add(loaded, "http://a.example/", {}, 11);
    ASSERT_TRUE(LoadLinkAttempts(loaded, folders).Ok());
    EXPECT_EQ(loaded.At(1).LastAttempt, saved.At(4).LastAttempt);
    EXPECT_EQ(loaded.At(2).LastAttempt, LinkAttempt{});
    EXPECT_EQ(loaded.At(3).LastAttempt, saved.At(3).LastAttempt);
    EXPECT_EQ(loaded.At(4).LastAttempt, saved.At(1).LastAttempt);
    EXPECT_EQ(loaded.At(5).LastAttempt, LinkAttempt{});

    // A file of the version before identities names links by address alone.
    temp.Write("attempts.dat", "46000.5\tcompleted\thttp://a.example/\n");
    Catalogue earlier;
    Add(earlier, "http://b.example/");
    Add(earlier, "http://a.example/");
    ASSERT_TRUE(LoadLinkAttempts(earlier, folders).Ok());
    EXPECT_EQ(earlier.At(1).LastAttempt, LinkAttempt{});
    EXPECT_EQ(earlier.At(2).LastAttempt, (LinkAttempt{46000.5, "completed"}));

    // Nor did a file of the version before failures were counted count them.
    temp.Write("attempts.dat", "46000.5\tfailed: 404\thttp://a.example/\t7\n");
    Catalogue uncounted;
    Add(uncounted, "http://a.example/", {}, 7);
    ASSERT_TRUE(LoadLinkAttempts(uncounted, folders).Ok());
    EXPECT_EQ(uncounted.At(1).LastAttempt, (LinkAttempt{46000.5, "failed: 404"}));
}

TEST_F(LinkAttemptsTest, AMissingFileIsNoFailureAndBrokenLinesArePassedOver)
{
    Catalogue links;
    Add(links, "http://a.example/");
    Add(links, "http://b.example/");
    EXPECT_TRUE(LoadLinkAttempts(links, folders).Ok()) << "nothing was run yet";

    temp.Write("attempts.dat",
        "garbage\n\t\t\nx\tfailed: no\thttp://a.example/\n-5\tfailed: no\thttp://a.example/\n"
        "46000.5\tfailed: 404 Not Found\thttp://b.example/\n46001\tcancel");
    ASSERT_TRUE(LoadLinkAttempts(links, folders).Ok());
    EXPECT_EQ(links.At(1).LastAttempt, LinkAttempt{});
    EXPECT_EQ(links.At(2).LastAttempt, (LinkAttempt{46000.5, "failed: 404 Not Found"}));

    ASSERT_EQ(::chmod(temp.Path().c_str(), 0500), 0);
    const bool asRoot = ::geteuid() == 0;
    const FileResult refused = SaveLinkAttempts(links, folders);
    ::chmod(temp.Path().c_str(), 0700);
    if (!asRoot) {
        EXPECT_FALSE(refused.Ok()) << "a folder that cannot be written is told, not passed over";
    }
}

} // namespace
} // namespace tarnwick
