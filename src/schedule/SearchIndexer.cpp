#include "schedule/SearchIndexer.h"

#include "cache/AliasMap.h"
#include "cache/CacheNaming.h"
#include "pages/PageText.h"
#include "support/FileIo.h"

#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarnwick {

SearchIndexer::SearchIndexer(RunStore& history, const Folders& folders)
    : m_history(history)
    , m_folders(folders)
    , m_events(std::make_unique<QObject>())
    , m_reader(std::make_unique<QThreadPool>())
{
    // Two threads read pages where there are two cores to spare (the index is written on the
    // event loop's thread).
    m_reader->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 2));
}

SearchIndexer::~SearchIndexer()
{
    m_reader->waitForDone(); // what it posts goes with the events' object
    m_events.reset();
}

void SearchIndexer::CatchUp(std::int64_t fromRun, bool adoptCache)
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
    // Counted for a catch-up of every run, which may be long enough to show; a recorded run's
    // pages are counted as they come, without a look over the whole history.
    m_total = fromRun <= 0 ? m_history.PagesLeftToIndex() : 0;
    if (adoptCache)
        Adopt();
    else
        Step();
}

void SearchIndexer::Adopt()
{
    std::unordered_set<std::string> known;
    for (std::string& name : m_history.KnownFiles())
        known.insert(std::move(name));
    // A page written since is a run's, in progress now: that run records it. Taken as a page of no
    // run as well, it would be found twice.
    const auto began = std::filesystem::file_time_type::clock::now();
    m_reader->start([known = std::move(known), folders = m_folders, began, this] {
        // The addresses of the last run of each page, as the alias map has them.
        std::unordered_map<std::string, std::string> addresses;
        std::string map;
        if (ReadWholeFile(AliasMapPath(folders), map).Ok()) {
            ForEachAliasEntry(
                map, [&addresses](const AliasEntry& entry) { addresses.try_emplace(entry.FileName, entry.URL); });
        }
        std::vector<StoredFile> pages;
        std::error_code error;
        const std::string log = LogPagePath(folders).substr(folders.Cache.size());
        for (const auto& entry : std::filesystem::directory_iterator(folders.Cache, error)) {
            std::error_code ignored;
            std::string name = entry.path().filename().string();
            if (!entry.is_regular_file(ignored) || !IsPageName(name) || name == log || known.contains(name))
                continue;
            if (const auto written = entry.last_write_time(ignored); !ignored && written >= began)
                continue;
            const auto address = addresses.find(name);
            const std::string url = address != addresses.end() ? address->second : std::string();
            const std::uintmax_t size = entry.file_size(ignored);
            pages.push_back({.Url = url,
                .FinalUrl = url,
                .LocalName = std::move(name),
                .Type = "text/html",
                .Size = ignored ? 0 : static_cast<std::int64_t>(size)});
        }
        std::sort(pages.begin(), pages.end(),
            [](const StoredFile& a, const StoredFile& b) { return a.LocalName < b.LocalName; });
        QMetaObject::invokeMethod(
            m_events.get(),
            [this, pages = std::move(pages)] {
                if (const StoreResult adopted = m_history.AdoptCachePages(pages); !adopted.Ok()) {
                    Stop("the stored pages were not all indexed for the search: " + adopted.Reason);
                    return;
                }
                m_total += static_cast<int>(pages.size());
                Step();
            },
            Qt::QueuedConnection);
    });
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
    // The batch is read in as many parts as there are reading threads; the last part to end hands
    // the words of all of them to the event loop.
    struct Batch
    {
        std::vector<PageToIndex> Pages;
        std::vector<IndexedPage> Words;
        std::atomic<int> Left{0};
    };
    auto batch = std::make_shared<Batch>();
    batch->Pages = std::move(pages);
    batch->Words.resize(batch->Pages.size());
    const int parts = std::min<int>(m_reader->maxThreadCount(), static_cast<int>(batch->Pages.size()));
    batch->Left = parts;
    for (int part = 0; part < parts; ++part) {
        m_reader->start([batch, part, parts, cache = m_folders.Cache, this] {
            for (std::size_t i = static_cast<std::size_t>(part); i < batch->Pages.size();
                 i += static_cast<std::size_t>(parts)) {
                // A page that cannot be read is indexed without words, so that it is not asked for
                // again: it is found by no search.
                const PageToIndex& page = batch->Pages[i];
                IndexedPage& entry = batch->Words[i];
                entry.Copy = page.Copy;
                entry.Run = page.Run;
                std::string html;
                if (ReadWholeFile(cache + page.File.LocalName, html, LargestTextPage).Ok()) {
                    PageWords text = WordsOfPage(html);
                    entry.Title = std::move(text.Title);
                    entry.Headings = std::move(text.Headings);
                    entry.Body = std::move(text.Body);
                }
            }
            if (batch->Left.fetch_sub(1) == 1) {
                QMetaObject::invokeMethod(
                    m_events.get(), [this, batch] { Indexed(std::move(batch->Words)); }, Qt::QueuedConnection);
            }
        });
    }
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
