#pragma once

// The search of the stored pages in the main window: a box above the links, results as the user
// types (a moment after the last key), each with its title, address, date and a snippet with the
// words found in bold, and a choice to search the selected link only. The results come 50 at a
// time: a last row shows the next 50 when there are more. The keyboard does it all: Ctrl+F or
// Ctrl+K into the box, Down into the results, Enter opens a result (in the box: the first; on the
// last row: the next results), Escape empties the box. What is searched and how a page is shown or opened are the
// caller's.

#include "history/RunStore.h"
#include "history/SearchQuery.h"
#include "pages/SearchResults.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;

namespace tarnwick {

struct SearchPanelHooks
{
    // The best most pages found for query; of the selected link only when thisLink.
    std::function<SearchResult(const SearchQuery& query, bool thisLink, int most)> Search;
    // The snippet of a page found, around the words of query.
    std::function<std::vector<SnippetPart>(const SearchHit& hit, const SearchQuery& query)> Snippet;
    // When a page found was stored (WhenStored).
    std::function<double(const SearchHit& hit)> When;
    // Opens a page found.
    std::function<void(const SearchHit& hit)> Open;
};

class SearchPanel final : public QWidget
{
    Q_OBJECT

public:
    SearchPanel(SearchPanelHooks hooks, QWidget* parent);

    // Into the box, its text selected (Ctrl+F, Ctrl+K).
    void FocusBox();
    // The results list, shown while the box holds words; the caller places it.
    QListWidget* Results() const { return m_results; }
    // Searches again now: the index changed.
    void Refresh();
    // The selected link changed: a search of that link alone is made again.
    void LinkChanged();
    static constexpr int ResultsAtOnce = 50; // shown at first, and added by the row for more
    // What the row for more results says.
    static QString MoreText();
    static constexpr int Pause = 250; // ms after the last key

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Searches what the box holds; with more, the next results too, the current row staying where
    // the added ones begin.
    void Search(bool more = false);
    void OpenCurrent();

    SearchPanelHooks m_hooks;
    QLineEdit* m_box;
    QCheckBox* m_thisLink;
    QLabel* m_summary;
    QListWidget* m_results;
    QTimer* m_pause;
    std::vector<SearchHit> m_hits;
    int m_wanted = ResultsAtOnce; // the results shown for what the box holds
};

} // namespace tarnwick
