/*
 * Tests for Catalogue, which keeps link records under 1-based indexes and mirrors their titles
 * into a list view, here a fake list with 0-based positions and -1 for no focus. Each test builds
 * an empty catalogue and fake list and calls Append, Remove, Rename or Replace with that list. It
 * then checks that the records and the list items still match. The tests also cover how LinkCount
 * changes, out-of-range indexes, how the focus moves and repeated addresses.
 */
#include "catalogue/Catalogue.h"

#include "testsupport/CoreFakes.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// A record whose every field tells it apart from the others.
LinkRecord Distinct(int n)
{
    // Every field depends on n, so comparing whole records catches any field left behind when
    // later records shift down.
    LinkRecord r;
    r.Id = n;
    r.Title = "Title " + std::to_string(n);
    r.URL = "http://host" + std::to_string(n) + ".example/";
    r.LocalFile = "abcdefg" + std::to_string(n) + ".htm";
    r.Frequency = n % 9;
    r.Hour = n;
    r.Depth = n % 6;
    r.OutsideHosts = n % 2;
    r.LastDownload = 46000.25 + n;
    r.NextDownload = 46100.5 + n;
    return r;
}

// Gives the titles in catalogue order, the form the list's items should take.
std::vector<std::string> Titles(const Catalogue& links)
{
    std::vector<std::string> titles;
    for (const LinkRecord& r : links.Records())
        titles.push_back(r.Title);
    return titles;
}

TEST(Catalogue, NewCatalogueIsEmpty)
{
    Catalogue links;
    test::MemoryLinkList list;
    EXPECT_EQ(links.Count(), 0);
    EXPECT_EQ(links.LinkCount, 0);
    EXPECT_EQ(list.ItemCount(), 0);
    EXPECT_EQ(list.CurrentPosition(), -1);
    EXPECT_FALSE(links.IsValidIndex(0));
    EXPECT_FALSE(links.IsValidIndex(1));
}

TEST(Catalogue, RemovingFromTheMiddleKeepsLaterLinksWhole)
{
    Catalogue links;
    test::MemoryLinkList list;
    for (int n = 1; n <= 5; ++n)
        EXPECT_EQ(links.Append(Distinct(n), list), n);

    // Removing index 2 of 5 moves records 3, 4 and 5 down to indexes 2, 3 and 4.
    links.Remove(2, list);

    ASSERT_EQ(links.Count(), 4);
    EXPECT_EQ(links.At(1), Distinct(1));
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(links.At(i), Distinct(i + 1)) << "record " << i;
    EXPECT_EQ(list.Items(), Titles(links));
}

TEST(Catalogue, RemovalNeverLowersLinkCount)
{
    Catalogue links;
    test::MemoryLinkList list;
    for (int n = 1; n <= 3; ++n) {
        links.Append(Distinct(n), list);
        ++links.LinkCount; // as the loader does
    }
    while (links.Count() > 0)
        links.Remove(links.Count(), list);
    EXPECT_EQ(links.LinkCount, 3) << "an emptied catalogue must still be saved at shut-down";
    EXPECT_EQ(list.ItemCount(), 0);

    // Replace resets LinkCount to zero, which Remove never does.
    links.Replace(list);
    EXPECT_EQ(links.LinkCount, 0);
}

TEST(Catalogue, ListStaysInStepWithTheRecords)
{
    Catalogue links;
    test::MemoryLinkList list;
    for (int n = 1; n <= 4; ++n)
        links.Append(Distinct(n), list);
    links.Rename(3, "Renamed", list);
    links.Remove(1, list);
    links.Append(Distinct(9), list);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"Title 2", "Renamed", "Title 4", "Title 9"}));
    EXPECT_EQ(list.Items(), Titles(links));

    // Indexes outside 1..N, as when no link is current, change nothing.
    links.Remove(0, list);
    links.Remove(5, list);
    links.Rename(0, "Nowhere", list);
    links.Rename(-1, "Nowhere", list);
    EXPECT_EQ(links.Count(), 4);
    EXPECT_EQ(list.Items(), Titles(links));

    links.Replace(list);
    EXPECT_EQ(links.Count(), 0);
    EXPECT_EQ(list.ItemCount(), 0);
    EXPECT_EQ(list.CurrentPosition(), -1);
}

TEST(Catalogue, FocusStaysOnItsLinkWhenAnEarlierOneIsRemoved)
{
    Catalogue links;
    test::MemoryLinkList list;
    for (int n = 1; n <= 4; ++n)
        links.Append(Distinct(n), list);
    // Position 2 in the list is catalogue index 3. After record 1 is removed, that record sits at
    // position 1.
    list.SetCurrentPosition(2); // record 3
    links.Remove(1, list);
    EXPECT_EQ(list.CurrentPosition(), 1);
    EXPECT_EQ(links.At(list.CurrentPosition() + 1).Title, "Title 3");

    links.Remove(3, list); // after the focus: it stays
    EXPECT_EQ(list.CurrentPosition(), 1);
    // Only records 2 and 3 are left, with the focus at position 1. Removing record 3 leaves one
    // item, so the focus goes to position 0.
    links.Remove(2, list); // the focused last item: the focus goes to the new last one
    EXPECT_EQ(list.CurrentPosition(), 0);
}

TEST(Catalogue, DuplicateAddressesAreAllowedByHand)
{
    Catalogue links;
    test::MemoryLinkList list;
    LinkRecord first = Distinct(1);
    LinkRecord second = Distinct(2);
    second.URL = first.URL;
    links.Append(first, list);
    links.Append(second, list);
    EXPECT_EQ(links.Count(), 2);
    // Both records match, and the lookup gives index 1, the earlier one. A result of 0 means no
    // match.
    EXPECT_EQ(links.FindURL(first.URL), 1);
    EXPECT_EQ(links.FindURL("http://HOST1.example/"), 0) << "addresses compare exactly";
}

} // namespace
} // namespace tarnwick
