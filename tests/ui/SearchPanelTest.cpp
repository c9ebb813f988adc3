// The search panel's results: 50 at a time, and a last row that shows the next 50.

#include "ui/search/SearchPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

namespace tarnwick {

class SearchPanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void moreThanFiftyResultsAreShownFiftyAtATime()
    {
        static constexpr int Found = 120;
        std::vector<int> asked; // how many results each search asked for
        SearchPanelHooks hooks;
        hooks.Search = [&asked](const SearchQuery&, bool, int most) {
            asked.push_back(most);
            SearchResult result;
            for (int i = 0; i < std::min(most, Found); ++i)
                result.Hits.push_back({.Copy = i + 1, .Url = "http://tides.example/" + std::to_string(i + 1)});
            return result;
        };
        hooks.Snippet = [](const SearchHit&, const SearchQuery&) { return std::vector<SnippetPart>{}; };
        hooks.When = [](const SearchHit&) { return 0.0; };
        std::vector<std::string> opened;
        hooks.Open = [&opened](const SearchHit& hit) { opened.push_back(hit.Url); };
        QWidget window;
        SearchPanel panel(hooks, &window);
        auto* box = panel.findChild<QLineEdit*>(QStringLiteral("tbxSearch"));
        QListWidget* results = panel.Results();
        const auto summary = [&panel] { return panel.findChild<QLabel*>(QStringLiteral("lblSearchSummary"))->text(); };

        QTest::keyClicks(box, QStringLiteral("tides"));
        QTest::keyClick(box, Qt::Key_Return); // at once, not after the pause; opens the first
        QCOMPARE(opened, std::vector<std::string>{"http://tides.example/1"});
        QCOMPARE(results->count(), 51);
        QCOMPARE(results->item(50)->text(), SearchPanel::MoreText());
        QCOMPARE(summary(), QStringLiteral("The first 50 pages found; more words find fewer."));

        // Enter on the last row shows the next 50, from the first of them.
        results->setCurrentRow(50);
        QTest::keyClick(results, Qt::Key_Return);
        QTRY_COMPARE(results->count(), 101);
        QCOMPARE(results->currentRow(), 50);
        QTest::keyClick(results, Qt::Key_Return);
        QCOMPARE(opened.back(), std::string("http://tides.example/51"));

        results->setCurrentRow(100);
        QTest::keyClick(results, Qt::Key_Return);
        QTRY_COMPARE(results->count(), Found); // all of them: no row for more
        QCOMPARE(results->item(Found - 1)->text(), QString());
        QCOMPARE(summary(), QStringLiteral("%1 pages found.").arg(Found));
        QCOMPARE(asked, (std::vector<int>{51, 101, 151}));

        // New words start again from 50.
        QTest::keyClicks(box, QStringLiteral(" charts"));
        QTRY_COMPARE(results->count(), 51);
        QCOMPARE(asked.back(), 51);
    }
};

} // namespace tarnwick

QTEST_MAIN(tarnwick::SearchPanelTest)
#include "SearchPanelTest.moc"
