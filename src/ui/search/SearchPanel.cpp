/*
 * Builds the stored-page search widget and runs its searches. Typing restarts a single-shot pause
 * timer, and its timeout or a toggle of the link check box calls Search. Search asks the hooks for
 * one hit more than m_wanted, keeps at most m_wanted in m_hits, and fills the list with one
 * rich-text label per hit plus a row for more. Each item stores its hit's index under Qt::UserRole
 * (-1 for the row for more), which OpenCurrent maps back into m_hits. An event filter on both the
 * box and the list moves the keyboard between them.
 */
#include "ui/search/SearchPanel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

QString Q(const std::string& text)
{
    // Passing the byte count converts the whole std::string, including any NUL bytes, rather than
    // stopping at the first one.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Escaped(const std::string& text)
{
    // Titles, addresses and snippet text go into rich text, so a "<" or "&" in them must show as a
    // character and not as markup.
    return Q(text).toHtmlEscaped();
}

// A result as it is shown: title, then address, date and earlier copies, then the snippet.
QString ResultHtml(const SearchHit& hit, double when, const std::vector<SnippetPart>& snippet)
{
    QString html = QStringLiteral("<b>%1</b><br><small>%2").arg(Escaped(ShownTitle(hit)), Escaped(hit.Url));
    // A moment of 0 or below is left out of the line.
    if (when > 0)
        html += QStringLiteral(" &middot; ") + Escaped(MomentText(when));
    // Example: 1 gives " · 1 earlier copy", 3 gives " · 3 earlier copies", 0 adds nothing.
    if (hit.EarlierCopies > 0)
        html += hit.EarlierCopies == 1 ? QStringLiteral(" &middot; 1 earlier copy")
                                       : QStringLiteral(" &middot; %1 earlier copies").arg(hit.EarlierCopies);
    html += QStringLiteral("</small>");
    if (!snippet.empty()) {
        html += QStringLiteral("<br>");
        // Every part is escaped, so the bold tags around the found words are the only markup in
        // the snippet.
        for (const SnippetPart& part : snippet)
            html += part.Found ? QStringLiteral("<b>%1</b>").arg(Escaped(part.Text)) : Escaped(part.Text);
    }
    return html;
}

// The plain-text twin of ResultHtml, set as each item's accessible text; it leaves out the count
// of earlier copies.
QString ResultText(const SearchHit& hit, double when, const std::vector<SnippetPart>& snippet)
{
    QString text = Q(ShownTitle(hit)) + QStringLiteral(", ") + Q(hit.Url);
    if (when > 0)
        text += QStringLiteral(", ") + Q(MomentText(when));
    if (!snippet.empty()) {
        text += QStringLiteral(": ");
        for (const SnippetPart& part : snippet)
            text += Q(part.Text);
    }
    return text;
}

} // namespace

// The results list is made with the panel's parent, not the panel, so it is outside this layout;
// it stays hidden until a search has hits.
SearchPanel::SearchPanel(SearchPanelHooks hooks, QWidget* parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks))
    , m_box(new QLineEdit(this))
    , m_thisLink(new QCheckBox(QStringLiteral("Only the selected lin&k"), this))
    , m_summary(new QLabel(this))
    , m_results(new QListWidget(parent))
    , m_pause(new QTimer(this))
{
    m_box->setObjectName(QStringLiteral("tbxSearch"));
    m_box->setPlaceholderText(QStringLiteral("Search the stored pages (Ctrl+F)"));
    m_box->setClearButtonEnabled(true);
    m_box->setAccessibleName(QStringLiteral("Search the stored pages"));
    // Key presses in the box and the list go through eventFilter.
    m_box->installEventFilter(this);
    m_thisLink->setObjectName(QStringLiteral("chkSearchThisLink"));
    m_summary->setObjectName(QStringLiteral("lblSearchSummary"));
    m_results->setObjectName(QStringLiteral("lstSearchResults"));
    m_results->setAccessibleName(QStringLiteral("Pages found"));
    m_results->setWordWrap(true);
    m_results->setVisible(false);
    m_results->installEventFilter(this);
    m_summary->setVisible(false);
    m_pause->setSingleShot(true);
    m_pause->setInterval(Pause);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_box, 1);
    row->addWidget(m_thisLink);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    layout->addWidget(m_summary);

    // Each change of the text restarts the timer, so a search runs Pause (250) ms after the last
    // key; qOverload picks the start() that takes no arguments.
    connect(m_box, &QLineEdit::textChanged, m_pause, qOverload<>(&QTimer::start));
    connect(m_pause, &QTimer::timeout, this, [this] { Search(); });
    connect(m_thisLink, &QCheckBox::toggled, this, [this] { Search(); });
    connect(m_results, &QListWidget::itemActivated, this, &SearchPanel::OpenCurrent);
}

void SearchPanel::FocusBox()
{
    m_box->setFocus(Qt::ShortcutFocusReason);
    m_box->selectAll();
}

void SearchPanel::Refresh()
{
    if (!m_box->text().trimmed().isEmpty())
        Search();
}

void SearchPanel::LinkChanged()
{
    if (m_thisLink->isChecked())
        Refresh();
}

QString SearchPanel::MoreText()
{
    return QStringLiteral("Show %1 more pages").arg(ResultsAtOnce);
}

void SearchPanel::Search(bool more)
{
    // A direct call (Enter, Escape, the check box, more) cancels the pending timer so the same
    // words are not searched again a moment later.
    m_pause->stop();
    const int shownBefore = static_cast<int>(m_hits.size());
    m_results->clear();
    m_hits.clear();
    // Example: a new search wants 50; each use of the row for more adds 50, giving 100, then 150.
    m_wanted = more ? m_wanted + ResultsAtOnce : ResultsAtOnce;
    const SearchQuery query = ParseSearch(m_box->text().toStdString());
    if (query.Empty()) {
        m_results->setVisible(false);
        m_summary->setVisible(false);
        return;
    }
    // One more than is shown tells whether there are more.
    const SearchResult found = m_hooks.Search(query, m_thisLink->isChecked(), m_wanted + 1);
    m_hits = found.Hits;
    // Example: with 50 wanted the hook may return 51; that marks more results, and the list is cut
    // back to 50.
    const bool moreFound = static_cast<int>(m_hits.size()) > m_wanted;
    if (moreFound)
        m_hits.resize(static_cast<std::size_t>(m_wanted));
    for (std::size_t i = 0; i < m_hits.size(); ++i) {
        const std::vector<SnippetPart> snippet = m_hooks.Snippet(m_hits[i], query);
        const double when = m_hooks.When(m_hits[i]);
        auto* item = new QListWidgetItem(m_results);
        item->setData(Qt::UserRole, static_cast<int>(i));
        item->setData(Qt::AccessibleTextRole, ResultText(m_hits[i], when, snippet));
        auto* label = new QLabel(ResultHtml(m_hits[i], when, snippet));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setContentsMargins(4, 3, 4, 3);
        label->setAttribute(Qt::WA_TransparentForMouseEvents); // the list takes the clicks and keys
        // The row's height follows the wrapped label.
        item->setSizeHint(label->sizeHint());
        m_results->setItemWidget(item, label);
    }
    if (moreFound) {
        auto* item = new QListWidgetItem(MoreText(), m_results);
        item->setData(Qt::UserRole, -1);
        item->setTextAlignment(Qt::AlignCenter);
    }
    if (!m_hits.empty())
        m_results->setCurrentRow(more ? std::min(shownBefore, m_results->count() - 1) : 0);
    m_results->setVisible(!m_hits.empty());
    QString summary;
    // A failure's reason is shown even when no hits came back.
    if (!found.Ok())
        summary = QStringLiteral("The search failed: ") + Q(found.Reason);
    else if (m_hits.empty())
        summary = QStringLiteral("No stored page holds these words.");
    else if (moreFound)
        summary = QStringLiteral("The first %1 pages found; more words find fewer.").arg(m_hits.size());
    else
        summary = m_hits.size() == 1 ? QStringLiteral("1 page found.")
                                     : QStringLiteral("%1 pages found.").arg(m_hits.size());
    m_summary->setText(summary);
    m_summary->setVisible(true);
}

void SearchPanel::OpenCurrent()
{
    const QListWidgetItem* item = m_results->currentItem();
    if (item == nullptr)
        return;
    const int i = item->data(Qt::UserRole).toInt();
    if (i == -1) {
        // The row for more results: the list is made again once the row's own signal is over.
        QMetaObject::invokeMethod(
            this, [this] { Search(true); }, Qt::QueuedConnection);
        return;
    }
    // An index outside m_hits opens nothing.
    if (i >= 0 && i < static_cast<int>(m_hits.size()))
        m_hooks.Open(m_hits[static_cast<std::size_t>(i)]);
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (watched == m_box) {
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_pause->isActive())
                Search(); // typed and Enter at once: the results of what was typed
            // After a search row 0 is current, so Enter in the box opens the first result; with no
            // results there is no current item and nothing opens.
            OpenCurrent();
            return true;
        case Qt::Key_Down:
            if (m_results->isVisible() && m_results->count() > 0) {
                m_results->setFocus(Qt::TabFocusReason);
                return true;
            }
            break;
        case Qt::Key_Escape:
            // Escape in an empty box is not taken, so it reaches the box and the window as usual.
            if (!m_box->text().isEmpty()) {
                m_box->clear();
                Search();
                return true;
            }
            break;
        default:
            break;
        }
    } else if (watched == m_results && key->key() == Qt::Key_Up && m_results->currentRow() == 0) {
        FocusBox(); // back into the box from the first result
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tarnwick
