/*
 * Keeps the link records and the link list in step: every method that changes a record changes
 * list position index - 1 in the same call. Records are numbered from 1, and the finders return 0
 * when nothing matches. Append and Insert give a record without an identity NextId, or raise
 * NextId past the identity it brings.
 */
#include "catalogue/Catalogue.h"

#include "support/DayNumber.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick {

std::string LastAttemptText(const LinkAttempt& attempt, double now)
{
    // A time of 0 or less means the link has not run, so the line is empty.
    if (attempt.When <= 0)
        return {};
    const DateTimeParts at = PartsOfDayNumber(attempt.When);
    const DateTimeParts today = PartsOfDayNumber(now);
    char when[32];
    if (at.year == today.year && at.month == today.month && at.day == today.day)
        std::snprintf(when, sizeof when, "%02d:%02d", at.hour, at.minute);
    else
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", at.year, at.month, at.day, at.hour, at.minute);
    return "Last attempt " + std::string(when) + ": " + attempt.Outcome;
}

void Catalogue::Replace(LinkListView& list)
{
    list.ClearItems();
    m_links.clear();
    LinkCount = 0;
}

int Catalogue::Append(LinkRecord record, LinkListView& list)
{
    // With NextId 5, a record with Id 9 keeps it and NextId becomes 10; a record with Id 0 takes 5
    // and NextId becomes 6.
    if (record.Id <= 0)
        record.Id = NextId++;
    else
        NextId = std::max(NextId, record.Id + 1);
    list.AddItem(record.Title);
    m_links.push_back(std::move(record));
    return Count();
}

void Catalogue::Remove(int i, LinkListView& list)
{
    if (!IsValidIndex(i))
        return;
    list.RemoveItem(i - 1);
    m_links.erase(m_links.begin() + (i - 1));
}

int Catalogue::Insert(int i, LinkRecord record, LinkListView& list)
{
    // An index below 1 becomes 1; one past the end appends, so N + 1 is the largest.
    i = std::clamp(i, 1, Count() + 1);
    if (record.Id <= 0)
        record.Id = NextId++;
    else
        NextId = std::max(NextId, record.Id + 1);
    m_links.insert(m_links.begin() + (i - 1), std::move(record));
    // The list has no insert: its last item is new, and the items from i on show their records anew.
    list.AddItem(m_links.back().Title);
    // Inserting X at 1 into A,B makes the list A,B,B; this loop rewrites positions 0 and 1 to X,A.
    for (int k = i; k < Count(); ++k)
        list.SetItemText(k - 1, m_links[static_cast<std::size_t>(k - 1)].Title);
    return i;
}

void Catalogue::Rename(int i, const std::string& title, LinkListView& list)
{
    if (!IsValidIndex(i))
        return;
    At(i).Title = title;
    list.SetItemText(i - 1, title);
}

int Catalogue::FindURL(const std::string& url) const
{
    const auto it = std::find_if(m_links.begin(), m_links.end(), [&](const LinkRecord& r) { return r.URL == url; });
    // The offset plus 1 makes the index 1-based, which leaves 0 free for no match.
    return it == m_links.end() ? 0 : static_cast<int>(it - m_links.begin()) + 1;
}

int Catalogue::FindId(std::int64_t id) const
{
    const auto it = std::find_if(m_links.begin(), m_links.end(), [id](const LinkRecord& r) { return r.Id == id; });
    return it == m_links.end() ? 0 : static_cast<int>(it - m_links.begin()) + 1;
}

} // namespace tarnwick
