#pragma once

// Keeps the search index up with the cache: the pages of each run once it is recorded, and those of
// earlier runs that the index lacks (a history carried over from an earlier layout, or an index
// emptied). A batch of pages a step: their words are read on a thread of its own, away from the
// event loop, and added to the index on the event loop's thread, which owns the history.

#include "history/RunStore.h"
#include "support/Folders.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class QThreadPool;

namespace tarnwick {

class SearchIndexer
{
public:
    // Pages are read from folders' cache; both outlive the indexer.
    SearchIndexer(RunStore& history, const Folders& folders);
    ~SearchIndexer();
    SearchIndexer(const SearchIndexer&) = delete;
    SearchIndexer& operator=(const SearchIndexer&) = delete;

    // Indexes the pages of runs from fromRun on that the index lacks (0: of every run). Asked while
    // it indexes, it goes on from the lower of the two once the pass in hand ends. With adoptCache
    // (a history started anew beside a full cache), the pages of the cache that the history does
    // not know are taken in first, under the address the alias map gives them.
    void CatchUp(std::int64_t fromRun = 0, bool adoptCache = false);
    bool Idle() const { return !m_busy; }

    // Told after each batch: the pages indexed since the indexer was last idle, and of how many
    // it found to index then (more may come as runs are recorded).
    void ShowProgressWith(std::function<void(int done, int total)> show) { m_progress = std::move(show); }
    // Told each time the indexer becomes idle, with why it stopped early ("" when it indexed all).
    void WhenIdle(std::function<void(const std::string& trouble)> idle) { m_idle = std::move(idle); }

    static constexpr int BatchSize = 200;

private:
    void Adopt();
    void Step();
    void Indexed(std::vector<IndexedPage> pages);
    void Stop(const std::string& trouble);

    RunStore& m_history;
    const Folders& m_folders;
    std::unique_ptr<QObject> m_events; // of the batches posted back: they die with the indexer
    std::unique_ptr<QThreadPool> m_reader;
    bool m_busy = false;
    std::int64_t m_fromRun = 0;
    std::optional<std::int64_t> m_asked; // a catch-up asked for during a pass
    int m_done = 0;
    int m_total = 0;
    std::function<void(int, int)> m_progress;
    std::function<void(const std::string&)> m_idle;
};

} // namespace tarnwick
