// The identity of each link, kept beside the catalogue across restarts.

#include "catalogue/LinkIds.h"

#include "testsupport/CoreFakes.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

class LinkIdsTest : public ::testing::Test
{
protected:
    LinkIdsTest() { folders.Base = temp.Path(); }

    Catalogue Of(const std::vector<std::string>& addresses)
    {
        Catalogue links;
        for (const std::string& address : addresses) {
            LinkRecord link;
            link.Title = "T";
            link.URL = address;
            links.Append(link, list);
        }
        return links;
    }
    static std::vector<std::int64_t> Ids(const Catalogue& links)
    {
        std::vector<std::int64_t> ids;
        for (const LinkRecord& link : links.Records())
            ids.push_back(link.Id);
        return ids;
    }

    test::TempFolder temp;
    Folders folders;
    test::MemoryLinkList list;
};

// Two links of one address keep their own identities, wherever the file's links went; a link the
// file does not know takes a new one, never one a deleted link had or one the history holds.
TEST_F(LinkIdsTest, EachLinkGetsBackItsOwnIdentity)
{
    Catalogue saved = Of({"http://a.example/", "http://a.example/", "http://b.example/", "http://gone.example/"});
    EXPECT_EQ(Ids(saved), (std::vector<std::int64_t>{1, 2, 3, 4}));
    saved.Remove(4, list);
    ASSERT_TRUE(SaveLinkIds(saved, folders).Ok());

    struct Case
    {
        const char* Name;
        std::vector<std::string> Addresses;
        std::int64_t HighestUsed;
        std::vector<std::int64_t> Ids;
        std::vector<int> Fresh;
        std::int64_t Next;
    };
    for (const Case& row : {
             Case{"as saved", {"http://a.example/", "http://a.example/", "http://b.example/"}, 0, {1, 2, 3}, {}, 5},
             Case{"reordered by hand, one link added",
                 {"http://b.example/", "http://new.example/", "http://a.example/", "http://a.example/"}, 0,
                 {3, 5, 1, 2}, {2}, 6},
             Case{"the first of two equal addresses deleted by hand", {"http://a.example/", "http://b.example/"}, 0,
                 {1, 3}, {}, 5},
             Case{"the history holds higher identities", {"http://c.example/"}, 40, {41}, {1}, 42},
         }) {
        SCOPED_TRACE(row.Name);
        Catalogue loaded = Of(row.Addresses);
        const LinkIdsLoad load = LoadLinkIds(loaded, folders, row.HighestUsed);
        EXPECT_TRUE(load.Result.Ok()) << load.Result.Reason;
        EXPECT_EQ(Ids(loaded), row.Ids);
        EXPECT_EQ(load.Fresh, row.Fresh);
        EXPECT_EQ(loaded.NextId, row.Next);
    }
}

TEST_F(LinkIdsTest, AMissingOrForeignFileGivesNewIdentities)
{
    Catalogue links = Of({"http://a.example/", "http://b.example/"});
    LinkIdsLoad load = LoadLinkIds(links, folders, 7);
    EXPECT_TRUE(load.Result.Ok()) << "no file yet: a first start, or the version before identities";
    EXPECT_EQ(Ids(links), (std::vector<std::int64_t>{8, 9}));
    EXPECT_EQ(load.Fresh, (std::vector<int>{1, 2}));

    // Lines that are not ours are passed over; an identity named twice belongs to its first line.
    temp.Write("links.ids",
        "next\tx\ngarbage\n0\thttp://a.example/\n-3\thttp://a.example/\n5\thttp://a.example/\n"
        "5\thttp://b.example/\n\n6");
    links = Of({"http://a.example/", "http://b.example/"});
    load = LoadLinkIds(links, folders, 0);
    EXPECT_EQ(Ids(links), (std::vector<std::int64_t>{5, 6}));
    EXPECT_EQ(load.Fresh, std::vector<int>{2});
}

} // namespace
} // namespace tarnwick
