#pragma once

// The references of the pages a run parsed, by local name, with what each was parsed from. The walk
// parses a page once however often it reaches it, and the rewriting at the end of the run takes the
// references the walk found instead of parsing each page again, as long as the page's bytes are
// still those it found them in. Bounded by an estimate of its memory: past it, the oldest pages are
// forgotten and parsed again when needed.

#include "pages/HtmlReferences.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

class ParsedPages
{
public:
    static constexpr std::size_t DefaultBudget = 32u << 20;

    explicit ParsedPages(std::size_t budget = DefaultBudget)
        : m_budget(budget)
    { }

    // What the page text (its whole bytes) of file holds.
    void Add(const std::string& file, std::string_view text, std::shared_ptr<const HtmlPageReferences> references);
    // The references of file; nullptr when it was not parsed or was forgotten.
    std::shared_ptr<const HtmlPageReferences> Find(const std::string& file) const;
    // The same, only when text is what they were found in.
    std::shared_ptr<const HtmlPageReferences> Find(const std::string& file, std::string_view text) const;

private:
    struct Entry
    {
        std::shared_ptr<const HtmlPageReferences> References;
        std::size_t Size = 0; // of the text
        std::size_t Digest = 0; // of the text
        std::size_t Cost = 0; // the estimate of its memory
    };
    static std::size_t Digest(std::string_view text);

    std::size_t m_budget;
    std::size_t m_cost = 0;
    std::unordered_map<std::string, Entry> m_pages;
    std::deque<std::string> m_order; // oldest first
};

} // namespace tarnwick
