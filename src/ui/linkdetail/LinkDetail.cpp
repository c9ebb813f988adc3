#include "ui/linkdetail/LinkDetail.h"

#include "catalogue/CatalogueFile.h"
#include "catalogue/ScheduleRule.h"
#include "pages/Changes.h"
#include "support/Files.h"
#include "support/Text.h"
#include "ui/keys/ModifiedKeyFilter.h"
#include "url/TypedAddress.h"
#include "url/Url.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <utility>

namespace tarnwick {

namespace {

QString FromText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Moves a list to a position. A position the list does not have (a hand-edited catalogue file)
// leaves no item chosen; its handler ignores that, so the record keeps its value until the user
// picks an item.
void SetListPosition(QComboBox* list, int position)
{
    list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
}

} // namespace

LinkDetail::LinkDetail(Catalogue& links, std::function<int()> currentIndex, const Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_links(links)
    , m_currentIndex(std::move(currentIndex))
    , m_clock(clock)
    , m_lblURL(new QLabel(QStringLiteral("URL"), this))
    , m_txtURL(new QLineEdit(this))
    , m_lblCannotFetch(
          new QLabel(QStringLiteral("This address cannot be fetched: ") + FromText(NoWebSchemeReason), this))
    , m_lblLastAttempt(new QLabel(this))
    , m_lblUpdate(new QLabel(QStringLiteral("Update"), this))
    , m_lstUpdate(new QComboBox(this))
    , m_lblAt(new QLabel(QStringLiteral("at"), this))
    , m_lstTime(new QComboBox(this))
    , m_lblDepth(new QLabel(QStringLiteral("Depth"), this))
    , m_imgDepthDown(new QToolButton(this))
    , m_tbxDepth(new QLineEdit(this))
    , m_imgDepthUp(new QToolButton(this))
    , m_chkOutsideHosts(new QCheckBox(QStringLiteral("Download files from hosts outside link URL"), this))
    , m_chkRendered(new QCheckBox(QStringLiteral("Run the page's scripts before saving (needs Chromium)"), this))
    , m_lblHistory(new QLabel(QStringLiteral("&Runs"), this))
    , m_lstHistory(new QListWidget(this))
    , m_cmdOpenRun(new QPushButton(QStringLiteral("&Open Run"), this))
    , m_cmdOpenChanges(new QPushButton(QStringLiteral("C&hanges"), this))
    , m_cmdOpenErrors(new QPushButton(QStringLiteral("&Errors"), this))
{
    setObjectName(QStringLiteral("LinkDetail"));
    ModifiedKeyFilter::Install(*QCoreApplication::instance());
    setWindowTitle(QStringLiteral("Link Details"));

    m_lblURL->setObjectName(QStringLiteral("lblURL"));
    m_txtURL->setObjectName(QStringLiteral("txtURL"));
    // The box must hold any address the catalogue holds; a cut address would be written back cut.
    m_txtURL->setMaxLength(std::numeric_limits<int>::max());
    m_lblURL->setBuddy(m_txtURL);
    m_lblCannotFetch->setObjectName(QStringLiteral("lblCannotFetch"));
    m_lblCannotFetch->setWordWrap(true);
    m_lblCannotFetch->hide();
    m_lblLastAttempt->setObjectName(QStringLiteral("lblLastAttempt"));
    m_lblLastAttempt->setTextFormat(Qt::PlainText); // a reason may hold "<" from an address
    m_lblLastAttempt->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_lblLastAttempt->setWordWrap(true);
    m_lblLastAttempt->hide();

    m_lblUpdate->setObjectName(QStringLiteral("lblUpdate"));
    m_lstUpdate->setObjectName(QStringLiteral("lstUpdate"));
    for (int frequency = 0; frequency < FrequencyCount; ++frequency)
        m_lstUpdate->addItem(FromText(FrequencyText(frequency)));
    m_lblUpdate->setBuddy(m_lstUpdate);

    m_lblAt->setObjectName(QStringLiteral("lblAt"));
    m_lstTime->setObjectName(QStringLiteral("lstTime"));
    for (int hour = 0; hour < HourCount; ++hour)
        m_lstTime->addItem(FromText(HourText(hour)));
    m_lblAt->setBuddy(m_lstTime);

    m_lblDepth->setObjectName(QStringLiteral("lblDepth"));
    m_imgDepthDown->setObjectName(QStringLiteral("imgDepth0"));
    m_imgDepthDown->setArrowType(Qt::DownArrow);
    m_imgDepthDown->setAutoRaise(true);
    m_imgDepthDown->setToolTip(QStringLiteral("Lower the depth"));
    m_tbxDepth->setObjectName(QStringLiteral("tbxDepth"));
    m_tbxDepth->setFixedWidth(m_tbxDepth->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    m_imgDepthUp->setObjectName(QStringLiteral("imgDepth1"));
    m_imgDepthUp->setArrowType(Qt::UpArrow);
    m_imgDepthUp->setAutoRaise(true);
    m_imgDepthUp->setToolTip(QStringLiteral("Raise the depth"));
    // The box and its arrows are one control to the keyboard, as a spin box is: Tab reaches the box
    // alone, and Up and Down in it act as the arrows.
    m_imgDepthDown->setFocusPolicy(Qt::NoFocus);
    m_imgDepthUp->setFocusPolicy(Qt::NoFocus);
    m_tbxDepth->setToolTip(QStringLiteral("Up and Down change the depth; or type it (0 to %1)").arg(HighestDepth));
    m_lblDepth->setBuddy(m_tbxDepth);
    m_chkOutsideHosts->setObjectName(QStringLiteral("chkOutsideHosts"));
    m_chkRendered->setObjectName(QStringLiteral("chkRendered"));
    m_chkRendered->setToolTip(QStringLiteral("For pages built by scripts: a headless Chromium loads each page, "
                                             "and its document is stored without its scripts"));

    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(m_lblURL);
    urlRow->addWidget(m_txtURL, 1);
    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->addWidget(m_lblUpdate);
    scheduleRow->addWidget(m_lstUpdate);
    scheduleRow->addWidget(m_lblAt);
    scheduleRow->addWidget(m_lstTime);
    scheduleRow->addStretch(1);
    auto* depthRow = new QHBoxLayout;
    depthRow->addWidget(m_lblDepth);
    depthRow->addWidget(m_imgDepthDown);
    depthRow->addWidget(m_tbxDepth);
    depthRow->addWidget(m_imgDepthUp);
    depthRow->addSpacing(12);
    depthRow->addWidget(m_chkOutsideHosts);
    depthRow->addStretch(1);
    // The link's runs, from the history: what each stored and changed, and its copy to open.
    m_lblHistory->setObjectName(QStringLiteral("lblHistory"));
    m_lstHistory->setObjectName(QStringLiteral("lstHistory"));
    m_lstHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lblHistory->setBuddy(m_lstHistory);
    m_cmdOpenRun->setObjectName(QStringLiteral("cmdOpenRun"));
    m_cmdOpenRun->setToolTip(QStringLiteral("Open the start page that this run stored"));
    m_cmdOpenChanges->setObjectName(QStringLiteral("cmdOpenChanges"));
    m_cmdOpenChanges->setToolTip(QStringLiteral("Open the page of what this run found changed"));
    m_cmdOpenErrors->setObjectName(QStringLiteral("cmdOpenErrors"));
    m_cmdOpenErrors->setToolTip(QStringLiteral("Open the report of the files this run could not store"));
    auto* historyRow = new QHBoxLayout;
    historyRow->addWidget(m_lblHistory);
    historyRow->addStretch(1);
    for (QPushButton* button : {m_cmdOpenRun, m_cmdOpenChanges, m_cmdOpenErrors})
        historyRow->addWidget(button);
    for (QWidget* part : HistoryParts())
        part->hide();

    auto* rows = new QVBoxLayout(this);
    rows->addLayout(urlRow);
    rows->addWidget(m_lblCannotFetch);
    rows->addWidget(m_lblLastAttempt);
    rows->addLayout(scheduleRow);
    rows->addLayout(depthRow);
    rows->addWidget(m_chkRendered);
    rows->addLayout(historyRow);
    rows->addWidget(m_lstHistory, 1);
    rows->addStretch(1);
    resize(480, sizeHint().height());

    // Lists and check box start on their first item and clear before any handler is connected, so
    // building the window stores nothing. The signals used fire only on a real change, so a control
    // set to the value it already has runs nothing.
    m_chkOutsideHosts->setChecked(false);
    m_chkRendered->setChecked(false);
    connect(m_txtURL, &QLineEdit::textChanged, this, &LinkDetail::OnUrlChanged);
    connect(m_txtURL, &QLineEdit::editingFinished, this, &LinkDetail::OnUrlEdited);
    connect(m_lstUpdate, &QComboBox::currentIndexChanged, this, &LinkDetail::OnUpdateChanged);
    connect(m_lstTime, &QComboBox::currentIndexChanged, this, &LinkDetail::OnTimeChanged);
    connect(m_tbxDepth, &QLineEdit::textChanged, this, &LinkDetail::OnDepthChanged);
    connect(m_imgDepthDown, &QToolButton::clicked, this, [this] { OnDepthArrow(0); });
    connect(m_imgDepthUp, &QToolButton::clicked, this, [this] { OnDepthArrow(1); });
    connect(new QShortcut(QKeySequence(Qt::Key_Down), m_tbxDepth, nullptr, nullptr, Qt::WidgetShortcut),
        &QShortcut::activated, this, [this] { OnDepthArrow(0); });
    connect(new QShortcut(QKeySequence(Qt::Key_Up), m_tbxDepth, nullptr, nullptr, Qt::WidgetShortcut),
        &QShortcut::activated, this, [this] { OnDepthArrow(1); });
    connect(m_chkOutsideHosts, &QCheckBox::toggled, this, &LinkDetail::OnOutsideHostsToggled);
    connect(m_chkRendered, &QCheckBox::toggled, this, &LinkDetail::OnRenderedToggled);
    // Escape closes the window, as the frame's close does.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] { close(); });
    connect(m_cmdOpenRun, &QPushButton::clicked, this, [this] { OpenOfSelectedRun(StartPageRole); });
    connect(m_cmdOpenChanges, &QPushButton::clicked, this, [this] { OpenOfSelectedRun(ChangesRole); });
    connect(m_cmdOpenErrors, &QPushButton::clicked, this, [this] { OpenOfSelectedRun(ErrorsRole); });
    connect(m_lstHistory, &QListWidget::itemActivated, this, [this] { OpenOfSelectedRun(StartPageRole); });
    connect(m_lstHistory, &QListWidget::currentRowChanged, this, [this] { EnableRunButtons(); });
}

std::vector<QWidget*> LinkDetail::HistoryParts() const
{
    return {m_lblHistory, m_lstHistory, m_cmdOpenRun, m_cmdOpenChanges, m_cmdOpenErrors};
}

void LinkDetail::EnableRunButtons()
{
    const QListWidgetItem* item = m_lstHistory->currentItem();
    for (const auto& [button, role] : {std::pair{m_cmdOpenRun, StartPageRole}, std::pair{m_cmdOpenChanges, ChangesRole},
             std::pair{m_cmdOpenErrors, ErrorsRole}})
        button->setEnabled(item != nullptr && !item->data(role).toString().isEmpty());
}

void LinkDetail::ShowHistory(const std::vector<RunRecord>& runs, const Folders& folders)
{
    m_lstHistory->clear();
    // Each page of a run, by its path while the cache holds it; "" when it has none.
    const auto path = [&folders](const std::string& name) {
        return !name.empty() && FileExists(folders.Cache + name) ? FromText(folders.Cache + name) : QString();
    };
    for (const RunRecord& run : runs) {
        auto* item = new QListWidgetItem(FromText(HistoryLine(run, folders)), m_lstHistory);
        item->setData(StartPageRole, path(run.StartFile));
        item->setData(ChangesRole, path(run.ChangesFile));
        item->setData(ErrorsRole, path(run.ErrorsFile));
    }
    for (QWidget* part : HistoryParts())
        part->setVisible(!runs.empty());
    m_lstHistory->setCurrentRow(runs.empty() ? -1 : 0);
    EnableRunButtons();
    FitHeight();
}

void LinkDetail::OpenOfSelectedRun(int role)
{
    const QListWidgetItem* item = m_lstHistory->currentItem();
    if (item == nullptr || !m_opener)
        return;
    const QString page = item->data(role).toString();
    if (!page.isEmpty())
        m_opener(page.toStdString());
}

LinkDetail::~LinkDetail()
{
    // Closing the window as it goes takes the focus from the address box, whose end of editing
    // must not reach this half-destroyed window.
    disconnect(m_txtURL, nullptr, this, nullptr);
}

void LinkDetail::ShowLink(const LinkRecord& link)
{
    // A copy: the handlers write into the current record, which may be the very record passed in.
    const LinkRecord shown = link;
    setWindowTitle(QStringLiteral("Information about \"%1\"").arg(FromText(shown.Title)));
    const QString url = FromText(shown.URL);
    m_urlKept = shown.URL;
    if (m_txtURL->text() != url)
        m_txtURL->setText(url);
    const QString attempt = FromText(LastAttemptText(shown.LastAttempt, m_clock.NowAsDayNumber()));
    m_lblLastAttempt->setText(attempt);
    m_lblLastAttempt->setVisible(!attempt.isEmpty());
    FitHeight();
    SetListPosition(m_lstUpdate, shown.Frequency);
    SetDepthBoxText(DepthText(shown.Depth));
    SetListPosition(m_lstTime, shown.Hour);
    m_chkOutsideHosts->setChecked(shown.OutsideHosts != 0);
    m_chkRendered->setChecked(shown.Rendered);
}

void LinkDetail::ResetLists(bool clearUrl)
{
    if (clearUrl && !m_txtURL->text().isEmpty())
        m_txtURL->setText(QString());
    if (clearUrl) {
        m_lblLastAttempt->hide();
        m_lblCannotFetch->hide();
    }
    m_lstUpdate->setCurrentIndex(0);
    m_lstTime->setCurrentIndex(0);
}

QString LinkDetail::HourItemText(int hour) const
{
    return hour >= 0 && hour < m_lstTime->count() ? m_lstTime->itemText(hour) : QString();
}

double LinkDetail::ReadDepth(const QString& text)
{
    return RoundHalfEven(ReadNumber(text.toStdString()));
}

QString LinkDetail::DepthText(int depth)
{
    return QLatin1Char(' ') + QString::number(depth);
}

void LinkDetail::FitHeight()
{
    // A reason of several lines wraps at the window's width; the window grows so that none of it is
    // cut off (it never shrinks under the user's hands).
    QLayout* rows = layout();
    if (rows == nullptr)
        return;
    rows->activate();
    const int needed = rows->hasHeightForWidth() ? rows->totalHeightForWidth(width()) : rows->totalSizeHint().height();
    if (needed > height())
        resize(width(), needed);
}

LinkRecord* LinkDetail::CurrentRecord()
{
    const int i = m_currentIndex ? m_currentIndex() : 0;
    return m_links.IsValidIndex(i) ? &m_links.At(i) : nullptr;
}

void LinkDetail::OnUrlChanged(const QString& text)
{
    // Marked as the user types, not only once the address is stored.
    const std::string typed(TrimBlanks(text.toStdString()));
    m_lblCannotFetch->setText(QStringLiteral("This address cannot be fetched: ") + FromText(NoWebSchemeReason));
    m_lblCannotFetch->setVisible(!typed.empty() && !HasWebScheme(typed));
    LinkRecord* record = CurrentRecord();
    if (record == nullptr)
        return;
    // The box already shows this address: writing it back could only lose bytes of an address
    // from the catalogue file that are not valid UTF-8.
    if (FromText(record->URL) == text)
        return;
    // Stored as the next start will load it ("http://host/" as "http://host/index.html"), so the
    // link is fetched the same way before and after a restart, even while the box is being typed in.
    record->URL = NormaliseLoadedAddress(typed);
    Q_EMIT recordEdited();
}

void LinkDetail::OnUrlEdited()
{
    LinkRecord* record = CurrentRecord();
    if (record == nullptr || m_checkingEdit)
        return;
    if (record->URL != m_urlKept) {
        // Read as a browser's address bar reads it: completed, or refused at once with the reason.
        const std::string text(TrimBlanks(m_txtURL->text().toStdString()));
        const TypedAddress typed = CompleteTypedAddress(text);
        const std::string address = typed.Ok() ? NormaliseLoadedAddress(typed.Address) : std::string();
        bool keep = typed.Ok();
        if (keep && m_askDuplicate) {
            for (const LinkRecord& other : m_links.Records()) {
                if (&other != record && other.URL == address) {
                    m_checkingEdit = true;
                    keep = m_askDuplicate(address, other.Title);
                    m_checkingEdit = false;
                    break;
                }
            }
        }
        record = CurrentRecord(); // the question let the event loop run
        if (record == nullptr)
            return;
        record->URL = keep ? address : m_urlKept;
        m_urlKept = record->URL;
        if (!typed.Ok())
            m_lblCannotFetch->setText(
                FromText("The link keeps its address: " + text + " cannot be fetched (" + typed.Problem + ")."));
        m_lblCannotFetch->setVisible(!typed.Ok() || !HasWebScheme(record->URL));
        Q_EMIT recordEdited();
    }
    // Once the user is done, the box shows the address as it is stored.
    if (m_txtURL->text() != FromText(record->URL) && !record->URL.empty()) {
        // The box's change would take back what was said about the edit.
        const QString said = m_lblCannotFetch->text();
        const bool shown = !m_lblCannotFetch->isHidden();
        m_txtURL->setText(FromText(record->URL));
        m_lblCannotFetch->setText(said);
        m_lblCannotFetch->setVisible(shown);
    }
}

void LinkDetail::OnUpdateChanged(int position)
{
    LinkRecord* record = CurrentRecord();
    if (record == nullptr || position < 0)
        return;
    const bool changed = record->Frequency != position;
    record->Frequency = position;
    record->NextDownload = NextDownloadTime(*record, m_clock);
    if (changed)
        Q_EMIT recordEdited();
}

void LinkDetail::OnTimeChanged(int position)
{
    LinkRecord* record = CurrentRecord();
    if (record == nullptr || position < 0)
        return;
    const bool changed = record->Hour != position;
    record->Hour = position;
    record->NextDownload = NextDownloadTime(*record, m_clock);
    if (changed)
        Q_EMIT recordEdited();
}

void LinkDetail::OnDepthChanged(const QString& text)
{
    // Setting the text runs this handler again, which then finds the value within range. Compared
    // as a double, so a number beyond any integer range is brought into range too.
    const double depth = ReadDepth(text);
    if (depth < LowestDepth)
        SetDepthBoxText(QStringLiteral("0"));
    else if (depth > HighestDepth)
        SetDepthBoxText(DepthText(HighestDepth));
    StoreDepth();
}

void LinkDetail::OnDepthArrow(int element)
{
    // Only the range matters here; the limit keeps the arithmetic in int whatever the box holds.
    const int depth = static_cast<int>(
        std::clamp(ReadDepth(m_tbxDepth->text()), double(LowestDepth - 1), double(HighestDepth + 1)));
    if (element == 0 && depth > LowestDepth)
        SetDepthBoxText(DepthText(depth - 1));
    else if (element == 1 && depth < HighestDepth)
        SetDepthBoxText(DepthText(depth + 1));
    StoreDepth();
}

void LinkDetail::StoreDepth()
{
    LinkRecord* record = CurrentRecord();
    if (record == nullptr)
        return;
    // The change handler has already brought the text into range; the clamp only keeps the
    // conversion defined.
    const int depth
        = static_cast<int>(std::clamp(ReadDepth(m_tbxDepth->text()), double(LowestDepth), double(HighestDepth)));
    if (std::exchange(record->Depth, depth) != depth)
        Q_EMIT recordEdited();
}

void LinkDetail::SetDepthBoxText(const QString& text)
{
    if (m_tbxDepth->text() != text)
        m_tbxDepth->setText(text);
}

void LinkDetail::OnOutsideHostsToggled(bool checked)
{
    LinkRecord* record = CurrentRecord();
    if (record == nullptr)
        return;
    if (std::exchange(record->OutsideHosts, checked ? 1 : 0) != (checked ? 1 : 0))
        Q_EMIT recordEdited();
}

void LinkDetail::OnRenderedToggled(bool checked)
{
    LinkRecord* record = CurrentRecord();
    if (record == nullptr)
        return;
    if (std::exchange(record->Rendered, checked) != checked)
        Q_EMIT recordEdited();
}

void LinkDetail::closeEvent(QCloseEvent* event)
{
    // The window lives for the whole run: its lists name the schedule values. A close only hides it.
    event->ignore();
    hide();
    Q_EMIT hiddenByUser();
}

} // namespace tarnwick
