#pragma once

// The catalogue: the ordered links (records 1 to N) and LinkCount, which decides whether the
// catalogue is saved at shut-down. The link list on the main window mirrors it item for item
// (list position k shows record k + 1); core operations keep the mirror in step through
// LinkListView, so they never see a widget.

#include "catalogue/LinkRecord.h"

#include <string>
#include <vector>

namespace tarnwick {

// The list that shows the catalogue: the main window's lstLinks, or a plain model in tests.
class LinkListView
{
public:
    virtual ~LinkListView() = default;
    virtual void ClearItems() = 0;
    virtual void AddItem(const std::string& title) = 0;
    virtual void RemoveItem(int position) = 0;
    virtual void SetItemText(int position, const std::string& title) = 0;
    virtual int ItemCount() const = 0;
    // The item with the focus (the current link); -1 when none.
    virtual int CurrentPosition() const = 0;
    virtual void SetCurrentPosition(int position) = 0;
    virtual bool IsSelected(int position) const = 0;
    virtual void SetSelected(int position, bool selected) = 0;
};

// The line the link details window shows about a link's last run: "Last attempt 13:02: failed:
// connection refused by 127.0.0.1:8080", with the date before the time when it was not on the day
// of now ("Last attempt 2026-12-11 13:02: completed"); "" when the link has not run.
std::string LastAttemptText(const LinkAttempt& attempt, double now);

class Catalogue
{
public:
    // Number of links N; records are 1..N.
    int Count() const { return static_cast<int>(m_links.size()); }
    bool IsValidIndex(int i) const { return i >= 1 && i <= Count(); }
    LinkRecord& At(int i) { return m_links.at(static_cast<std::size_t>(i - 1)); }
    const LinkRecord& At(int i) const { return m_links.at(static_cast<std::size_t>(i - 1)); }
    const std::vector<LinkRecord>& Records() const { return m_links; }

    // LinkCount: raised by the loader for each link added and set to N by "Create New Link";
    // removals never lower it. The catalogue is saved at shut-down only when it is above 0.
    int LinkCount = 0;

    // The identity the next link without one takes. It only grows, also past the identities of the
    // links that come with their own, so that a new link never takes up a deleted one's history.
    std::int64_t NextId = 1;

    // Replace: empties the catalogue and the list and sets LinkCount to 0.
    void Replace(LinkListView& list);
    // Appends a record and its title as the last list item; returns its index. A record without an
    // identity is given NextId.
    int Append(LinkRecord record, LinkListView& list);
    // Removes record i (1..N); later records move up whole.
    void Remove(int i, LinkListView& list);
    // Puts a record back at index i (1..N + 1), the later ones moving down, with the identity it
    // has (an undone delete: its history is its own again); returns i. The list's items follow.
    int Insert(int i, LinkRecord record, LinkListView& list);
    // Sets the title of record i and the text of its list item.
    void Rename(int i, const std::string& title, LinkListView& list);
    // Index of the first record whose URL equals url exactly; 0 when none.
    int FindURL(const std::string& url) const;
    // Index of the record of this identity; 0 when none.
    int FindId(std::int64_t id) const;

private:
    std::vector<LinkRecord> m_links;
};

} // namespace tarnwick
