#include "schedule/SearchIndexer.h"

#include "pages/PageText.h"
#include "support/FileIo.h"

#include <QObject>
#include <QThreadPool>
#include <algorithm>
#include <utility>

namespace tarnwick {

SearchIndexer::SearchIndexer(RunStore& history, const Folders& folders)
    : m_history(history)
    , m_folders(folders)
    , m_events(std::make_unique<QObject>())
    , m_reader(std::make_unique<QThreadPool>())
{
    m_reader->setMaxThreadCount(1);
}

SearchIndexer::~SearchIndexer()
{
    m_reader->waitForDone(); // what it posts goes with the events' object
    m_events.reset();
}

void SearchIndexer::CatchUp(std::int64_t fromRun)
{
    if (!m_history.IsOpen())
        return;
    if (m_busy) {
        m_asked = std::min(m_asked.value_or(fromRun), fromRun);
        return;
    }
    m_busy = true;
    m_fromRun = fromRun;
    m_done = 0;
    m_total = m_history.PagesLeftToIndex();
    Step();
}

void SearchIndexer::Step()
{
    std::vector<PageToIndex> pages
        = m_history.IsOpen() ? m_history.PagesToIndex(m_fromRun, BatchSize) : std::vector<PageToIndex>{};
    if (pages.empty()) {
        if (m_asked) { // another pass, for what was recorded meanwhile
            m_fromRun = *std::exchange(m_asked, std::nullopt);
            Step();
            return;
        }
        Stop({});
        return;
    }
    // The rest of the last run's pages, if any, come with the next batch.
    m_fromRun = pages.back().Run;
    m_reader->start([pages = std::move(pages), cache = m_folders.Cache, this] {
        std::vector<IndexedPage> words;
        words.reserve(pages.size());
        for (const PageToIndex& page : pages) {
            // A page that cannot be read is indexed without words, so that it is not asked for
            // again: it is found by no search.
            std::string html;
            IndexedPage entry{.Copy = page.Copy, .Run = page.Run};
            if (ReadWholeFile(cache + page.File.LocalName, html, LargestTextPage).Ok()) {
                PageWords text = WordsOfPage(html);
                entry.Title = std::move(text.Title);
                entry.Headings = std::move(text.Headings);
                entry.Body = std::move(text.Body);
            }
            words.push_back(std::move(entry));
        }
        QMetaObject::invokeMethod(
            m_events.get(), [this, words = std::move(words)]() mutable { Indexed(std::move(words)); },
            Qt::QueuedConnection);
    });
}

void SearchIndexer::Indexed(std::vector<IndexedPage> pages)
{
    if (const StoreResult added = m_history.AddToIndex(pages); !added.Ok()) {
        Stop("the stored pages were not all indexed for the search: " + added.Reason);
        return;
    }
    m_done += static_cast<int>(pages.size());
    m_total = std::max(m_total, m_done);
    if (m_progress)
        m_progress(m_done, m_total);
    Step();
}

void SearchIndexer::Stop(const std::string& trouble)
{
    m_busy = false;
    m_asked.reset();
    if (m_idle)
        m_idle(trouble);
}

} // namespace tarnwick
