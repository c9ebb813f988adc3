/*
 * MemoryLinkList keeps titles and selection flags in two vectors of the same length, and the focus
 * as an index where -1 means none. Positions out of range are ignored by every setter and read as
 * unselected.
 */
#include "testsupport/CoreFakes.h"

namespace tarnwick::test {

void MemoryLinkList::ClearItems()
{
    m_items.clear();
    m_selected.clear();
    // No item is left to hold the focus.
    m_current = -1;
}

void MemoryLinkList::AddItem(const std::string& title)
{
    m_items.push_back(title);
    m_selected.push_back(false);
}

// With five items and the focus on 4, removing 4 leaves 4 == m_current, so the second branch moves
// the focus to 3. Removing the only item sets it to -1.
void MemoryLinkList::RemoveItem(int position)
{
    if (position < 0 || position >= ItemCount())
        return;
    m_items.erase(m_items.begin() + position);
    m_selected.erase(m_selected.begin() + position);
    // The focus stays on its item, as in a list box: an item removed before it moves it up.
    if (position < m_current)
        --m_current;
    else if (m_current >= ItemCount())
        m_current = ItemCount() - 1;
}

void MemoryLinkList::SetItemText(int position, const std::string& title)
{
    if (position >= 0 && position < ItemCount())
        m_items[static_cast<std::size_t>(position)] = title;
}

void MemoryLinkList::SetCurrentPosition(int position)
{
    // Out of range clears the focus rather than clamping it to an end.
    m_current = (position >= 0 && position < ItemCount()) ? position : -1;
}

bool MemoryLinkList::IsSelected(int position) const
{
    return position >= 0 && position < ItemCount() && m_selected[static_cast<std::size_t>(position)];
}

void MemoryLinkList::SetSelected(int position, bool selected)
{
    if (position >= 0 && position < ItemCount())
        m_selected[static_cast<std::size_t>(position)] = selected;
}

} // namespace tarnwick::test
