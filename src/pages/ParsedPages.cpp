/*
 * Caches each file's parsed references in a map keyed by file name, with a deque recording the
 * order in which names were first added, and evicts the oldest entries while the estimated memory
 * exceeds the budget. Each entry keeps the size and hash of its text, so the second Find returns
 * the references only for matching bytes.
 */
#include "pages/ParsedPages.h"

#include <functional>

namespace tarnwick {

std::size_t ParsedPages::Digest(std::string_view text)
{
    // std::hash of the whole text; Find also compares sizes, so two texts must have equal lengths
    // before a hash collision can matter.
    return std::hash<std::string_view>{}(text);
}

void ParsedPages::Add(
    const std::string& file, std::string_view text, std::shared_ptr<const HtmlPageReferences> references)
{
    // The file name is counted twice because it is held both as a map key and in m_order.
    std::size_t cost = sizeof(Entry) + 2 * file.size() + references->BaseHref.capacity();
    for (const HtmlReference& reference : references->References)
        cost += sizeof(HtmlReference) + (reference.Value.size() > 15 ? reference.Value.capacity() : 0);
    // An entry larger than the whole budget is not stored, and any entry already kept for file
    // stays as it was.
    if (cost > m_budget)
        return;
    Entry entry{std::move(references), text.size(), Digest(text), cost};
    const auto [found, added] = m_pages.try_emplace(file, std::move(entry));
    // Replacing an entry keeps the file's place in m_order, so it stays as old as when it was
    // first added and can itself be evicted below.
    if (!added) {
        m_cost -= found->second.Cost;
        found->second = std::move(entry);
    } else {
        m_order.push_back(file);
    }
    m_cost += cost;
    while (m_cost > m_budget && !m_order.empty()) {
        if (const auto oldest = m_pages.find(m_order.front()); oldest != m_pages.end()) {
            m_cost -= oldest->second.Cost;
            m_pages.erase(oldest);
        }
        m_order.pop_front();
    }
}

std::shared_ptr<const HtmlPageReferences> ParsedPages::Find(const std::string& file) const
{
    const auto found = m_pages.find(file);
    return found == m_pages.end() ? nullptr : found->second.References;
}

std::shared_ptr<const HtmlPageReferences> ParsedPages::Find(const std::string& file, std::string_view text) const
{
    const auto found = m_pages.find(file);
    if (found == m_pages.end() || found->second.Size != text.size() || found->second.Digest != Digest(text))
        return nullptr;
    return found->second.References;
}

} // namespace tarnwick
