#include "ui/mainwindow/MainWindow.h"

#include "cache/AliasMap.h"
#include "cache/CacheMaintenance.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/LinkAttempts.h"
#include "catalogue/ScheduleRule.h"
#include "pages/ActivityLog.h"
#include "pages/PageText.h"
#include "program/BesideCatalogue.h"
#include "settings/Settings.h"
#include "support/FileIo.h"
#include "support/Files.h"
#include "support/Text.h"
#include "ui/dlstatus/DlStatus.h"
#include "ui/fileopen/FileOpen.h"
#include "ui/help/HelpWindow.h"
#include "ui/keys/ModifiedKeyFilter.h"
#include "ui/linkdetail/LinkDetail.h"
#include "ui/mainwindow/CurrentItemFrame.h"
#include "ui/search/SearchPanel.h"
#include "url/TypedAddress.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>

namespace tarnwick {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string S(const QString& text)
{
    return text.toStdString();
}

QFrame* Line(const char* name, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

template <typename Widget> Widget* Named(Widget* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

constexpr int ScheduleIntervalMs = 10'000;
// How long the logon question waits for its answer: time to sign on by hand, but a scheduled run
// while the user is away ends as "not signed on" rather than waiting for good.
constexpr std::chrono::milliseconds LogonQuestionTime = std::chrono::minutes(5);
constexpr int LinksTab = 0;
constexpr int HelpTab = 5;
// Links and options are written this soon after a change, once for a burst of changes: a program
// killed a moment later (a crash, a logout, a power cut) loses nothing the user did.
constexpr int AutosaveDelayMs = 300;

const char* const LogonTips
    = "Simply type in the keystrokes as you ordinarily would when logging on and off the Doradoza.  See Help for tips "
      "on how to enter non-printing keystrokes such as \"Enter\" or \"Tab\".  Doradoza Tarnwick will then replay the "
      "keystrokes when logging on and off the Doradoza for automatic, scheduled downloads.";

const char* const AboutText
    = "Doradoza Tarnwick fetches the web pages you name ahead of time, so that you can read them later without "
      "waiting for the network.\n\nKeep your links on the Links tab, give each a schedule and a depth in its "
      "details, and Tarnwick fetches each link's page and what it references into its cache, rewrites the stored "
      "pages to open from there, and lists every download in its log page.";

// The question's first sentence when an address is another link's too.
std::string AlreadyInTheList(const std::string& address, const std::string& title)
{
    return address + " is already in the list as \"" + title + "\".";
}

} // namespace

MainWindow::MainWindow(MainWindowSetup setup)
    : m_setup(std::move(setup))
{
    setObjectName(QStringLiteral("Tarnwick"));
    setWindowTitle(QStringLiteral("Doradoza Tarnwick"));
    ModifiedKeyFilter::Install(*QCoreApplication::instance());

    if (m_setup.Boxes == nullptr) {
        m_ownBoxes = std::make_unique<QtDialogs>(this);
        m_setup.Boxes = m_ownBoxes.get();
    }
    if (m_setup.Launcher == nullptr) {
        m_ownLauncher = std::make_unique<DetachedPrograms>();
        m_setup.Launcher = m_ownLauncher.get();
    }
    if (m_setup.Waits == nullptr) {
        m_ownWaits = std::make_unique<EventLoopWaiter>();
        m_setup.Waits = m_ownWaits.get();
    }
    if (m_setup.Notifications == nullptr) {
        m_ownNotifier = std::make_unique<DesktopNotifier>();
        m_setup.Notifications = m_ownNotifier.get();
    }
    if (m_setup.Windows == nullptr) {
        m_ownWindows = std::make_unique<XdotoolWindowControl>();
        m_setup.Windows = m_ownWindows.get();
    }
    m_boxes = m_setup.Boxes;
    m_launcher = m_setup.Launcher;

    // The program itself, with this window as its face: the status window shows its runs, and the
    // window answers its questions. The limits of a file come from the settings store, the
    // time-outs from the setup.
    m_status = new DlStatus(this);
    NetworkSettings network;
    if (m_setup.Settings != nullptr) {
        network.Fetch = ReadFetchLimits(*m_setup.Settings);
        network.Rendering = ReadRenderLimits(*m_setup.Settings);
    }
    network.Http = {.Limits = m_setup.Settings != nullptr ? LimitsOf(network.Fetch, m_setup.Limits) : m_setup.Limits,
        .ExtraCaCertificates = m_setup.ExtraCaCertificates,
        .ExtraCaProblem = m_setup.ExtraCaProblem};
    m_fetchLimits = network.Fetch;
    m_renderLimits = network.Rendering;
    m_program = std::make_unique<Program>(Folders{}, network,
        ProgramEdges{.Ui = *this,
            .Display = *m_status,
            .Launcher = *m_launcher,
            .Time = *m_setup.Time,
            .Dial = m_setup.Dial,
            .Windows = m_setup.Windows,
            .Waits = m_setup.Waits});
    m_status->SetCancelAction([this] { m_program->Runs.Cancel(); });

    m_tabs = Named(new QTabWidget(this), "Tabs");
    m_tabs->addTab(BuildLinksTab(), QStringLiteral("&Links"));
    m_tabs->addTab(BuildDownloadSettingsTab(), QStringLiteral("&Download Settings"));
    m_tabs->addTab(BuildBrowserTab(), QStringLiteral("&Browser"));
    m_tabs->addTab(BuildDoradozaTab(), QStringLiteral("D&oradoza"));
    m_tabs->addTab(BuildAboutTab(), QStringLiteral("&About"));
    m_tabs->addTab(new QWidget(m_tabs), QStringLiteral("&Help"));
    m_tabs->setCurrentIndex(4); // the window opens with "About" in front
    m_lastTab = 4;
    connect(m_tabs, &QTabWidget::currentChanged, this, &MainWindow::OnTabChanged);
    new QShortcut(QKeySequence::HelpContents, this, this, &MainWindow::OpenHelp);
    // The current link's details, from the keyboard: Ctrl+I ("information") or Alt+Enter.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_I), QKeySequence(Qt::ALT | Qt::Key_Return)}) {
        new QShortcut(keys, this, this, [this] {
            if (!Busy())
                ToggleLinkDetails();
        });
    }
    // Ctrl+F, as in a browser, and Ctrl+K, as in a desktop's launcher: into the search box.
    for (const QKeySequence& keys : {QKeySequence(QKeySequence::Find), QKeySequence(Qt::CTRL | Qt::Key_K)}) {
        new QShortcut(keys, this, this, [this] {
            m_tabs->setCurrentIndex(LinksTab);
            m_search->FocusBox();
        });
    }
    setCentralWidget(m_tabs);
    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    m_undoDelete = edit->addAction(QStringLiteral("&Undo Delete"), QKeySequence::Undo, this, &MainWindow::UndoDelete);
    m_undoDelete->setObjectName(QStringLiteral("actUndoDelete"));
    m_undoDelete->setEnabled(false);
    statusBar()->setObjectName(QStringLiteral("StatusBar")); // there from the start: a run's end is told there
    resize(560, 420);

    m_schedule.setObjectName(QStringLiteral("Schedule"));
    m_schedule.setInterval(ScheduleIntervalMs);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        if (Busy())
            return;
        RunWalk([this](RunControl::WalkDone done) { m_program->Runs.ScheduleTick(std::move(done)); }, true);
    });

    // The details window exists from the start, hidden; its lists name the schedule values.
    m_details = new LinkDetail(
        m_program->State.Links, [this] { return CurrentPosition() + 1; }, *m_setup.Time, nullptr);
    connect(m_details, &LinkDetail::hiddenByUser, this,
        [this] { m_cmdLinkDetails->setText(QStringLiteral("Show Link Details")); });
    m_details->SetStartPageOpener(
        [this](const std::string& path) { OpenStoredPage(path, m_program->Options, *m_launcher); });
    m_details->SetDuplicateQuestion([this](const std::string& address, const std::string& title) {
        return m_boxes->YesNoKeeping(
                   "Link Details", AlreadyInTheList(address, title) + " Use it for this link too?", false)
            == Dialogs::Answer::Yes;
    });

    // The index catches up in the background; a long catch-up is told in the status bar, and the
    // search shows what it found once it is done.
    m_program->Indexer.ShowProgressWith([this](int done, int total) {
        if (total < 2 * SearchIndexer::BatchSize && !m_indexingShown)
            return; // a run's pages: over before it could be read
        m_indexingShown = true;
        statusBar()->showMessage(
            QStringLiteral("Indexing the stored pages for the search: %1 of %2").arg(done).arg(total));
    });
    m_program->Indexer.WhenIdle([this](const std::string& trouble) {
        if (!trouble.empty())
            statusBar()->showMessage(QString::fromStdString(trouble));
        else if (std::exchange(m_indexingShown, false))
            statusBar()->clearMessage();
        m_search->Refresh();
    });

    m_autosave.setSingleShot(true);
    m_autosave.setInterval(AutosaveDelayMs);
    connect(&m_autosave, &QTimer::timeout, this, &MainWindow::AutoSave);
    WatchForChanges();
    BindOptions();
}

MainWindow::~MainWindow()
{
    // The list and the option controls go after this part of the window, and after the program: what
    // they signal on their way out reaches neither.
    disconnect(m_lstLinks->model(), nullptr, this, nullptr);
    disconnect(m_lstLinks, nullptr, this, nullptr);
    for (int i = 0; i < OptionCount; ++i)
        disconnect(ControlOf(static_cast<Option>(i)), nullptr, this, nullptr);
    m_program.reset(); // its run stops, and nothing of it shows in the windows that go below
    // The status and details windows are top-level windows of their own; they go with this one.
    delete m_details;
    delete m_status;
}

QWidget* MainWindow::BuildLinksTab()
{
    auto* page = new QWidget(this);
    m_lstLinks = Named(new QListWidget(page), "lstLinks");
    m_lstLinks->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_lstLinks->setItemDelegate(new CurrentItemFrame(m_lstLinks));
    m_lstLinks->viewport()->installEventFilter(this);
    // The keys of a list of things: Delete deletes the selected links, F2 renames the current one.
    new QShortcut(QKeySequence::Delete, m_lstLinks, this, &MainWindow::DeleteSelectedLinks, Qt::WidgetShortcut);
    new QShortcut(QKeySequence(Qt::Key_F2), m_lstLinks, this, &MainWindow::RenameCurrentLink, Qt::WidgetShortcut);
    connect(m_lstLinks, &QListWidget::currentRowChanged, this, [this] { ShowCurrentLink(); });
    // A double-click or Enter reads the link: its newest stored copy opens in the viewer.
    connect(m_lstLinks, &QListWidget::itemActivated, this, &MainWindow::OpenCurrentCopy);

    auto* download = Named(new QPushButton(QStringLiteral("Download &Selected Links Now!"), page), "cmdDownloadNow");
    m_cmdDownloadNow = download;
    auto* today
        = Named(new QPushButton(QStringLiteral("Select Links To Be Downloaded &Today"), page), "cmdTodaysSchedule");
    auto* create = Named(new QPushButton(QStringLiteral("Create &New Link"), page), "cmdCreateNewLink");
    auto* import = Named(new QPushButton(QStringLiteral("&Import Links"), page), "cmdImportLinks");
    auto* remove = Named(new QPushButton(QStringLiteral("Delete &Current Link"), page), "cmdDeleteCurrentLink");
    m_cmdLinkDetails = Named(new QPushButton(QStringLiteral("Show Link Details"), page), "cmdLinkDetails");
    connect(download, &QPushButton::clicked, this, &MainWindow::DownloadNow);
    connect(today, &QPushButton::clicked, this, &MainWindow::TodaysSchedule);
    connect(create, &QPushButton::clicked, this, &MainWindow::CreateNewLink);
    connect(import, &QPushButton::clicked, this, &MainWindow::ImportLinks);
    connect(remove, &QPushButton::clicked, this, &MainWindow::DeleteCurrentLink);
    connect(m_cmdLinkDetails, &QPushButton::clicked, this, [this] {
        if (!Busy())
            ToggleLinkDetails();
    });

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {download, today, create, import, remove, m_cmdLinkDetails})
        buttons->addWidget(button);
    buttons->addStretch();
    // Shown while there is no link, in place of an empty list that says nothing.
    m_lblNoLinks = Named(new QLabel(QStringLiteral("No links yet. Create New Link (Alt+N) adds a web address to "
                                                   "fetch; Import Links (Alt+I) takes them from a saved page or "
                                                   "a browser's bookmarks export."),
                             page),
        "lblNoLinks");
    m_lblNoLinks->setWordWrap(true);
    const auto showHint = [this] { m_lblNoLinks->setVisible(m_lstLinks->count() == 0); };
    connect(m_lstLinks->model(), &QAbstractItemModel::rowsInserted, this, showHint);
    connect(m_lstLinks->model(), &QAbstractItemModel::rowsRemoved, this, showHint);
    connect(m_lstLinks->model(), &QAbstractItemModel::modelReset, this, showHint);
    m_search = new SearchPanel(SearchHooks(), page);
    m_search->setObjectName(QStringLiteral("SearchPanel"));
    auto* list = new QVBoxLayout;
    list->addWidget(m_search);
    list->addWidget(m_search->Results(), 2);
    list->addWidget(m_lblNoLinks);
    list->addWidget(m_lstLinks, 1);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);
    return page;
}

SearchPanelHooks MainWindow::SearchHooks()
{
    SearchPanelHooks hooks;
    hooks.Search = [this](const SearchQuery& query, bool thisLink, int most) -> SearchResult {
        std::int64_t link = 0;
        if (thisLink) {
            const int i = CurrentPosition() + 1;
            if (!m_program->State.Links.IsValidIndex(i))
                return {};
            link = m_program->State.Links.At(i).Id;
        }
        return m_program->State.History.Search(query, link, most);
    };
    hooks.Snippet = [this](const SearchHit& hit, const SearchQuery& query) {
        std::string html;
        if (!ReadWholeFile(m_program->State.Folder.Cache + hit.LocalName, html, LargestTextPage).Ok())
            return std::vector<SnippetPart>{};
        return SnippetOf(WordsOfPage(html), query);
    };
    hooks.When = [this](const SearchHit& hit) { return WhenStored(hit, m_program->State.Folder); };
    hooks.Open = [this](const SearchHit& hit) {
        OpenStoredPage(m_program->State.Folder.Cache + hit.LocalName, m_program->Options, *m_launcher);
    };
    return hooks;
}

QWidget* MainWindow::BuildDownloadSettingsTab()
{
    auto* page = new QWidget(this);
    m_tbxCacheDays = Named(new QLineEdit(page), "tbxCacheDays");
    m_tbxCacheDays->setMaximumWidth(60);
    m_tbxCacheDays->installEventFilter(this);
    m_tbxValidExtensions = Named(new QLineEdit(page), "tbxValidExtensions");
    m_chkEnableSchedule = Named(
        new QCheckBox(QStringLiteral("Automatically Download Files From the Doradoza"), page), "chkEnableSchedule");
    m_chkHttp11 = Named(
        new QCheckBox(QStringLiteral("Fetch with HTTP/1.1 (headers, redirects, status codes)"), page), "chkHttp11");
    m_chkNotifyFailures
        = Named(new QCheckBox(QStringLiteral("Tell me on the desktop when a scheduled download fails"), page),
            "chkNotifyFailures");
    auto* clear = Named(new QPushButton(QStringLiteral("Clear Cache Now"), page), "cmdClearCache");
    connect(clear, &QPushButton::clicked, this, &MainWindow::ClearCacheNow);

    auto* days = new QHBoxLayout;
    days->addWidget(Named(new QLabel(QStringLiteral("Delete Cache Files Automatically After "), page), "lblCache0"));
    days->addWidget(m_tbxCacheDays);
    days->addWidget(Named(new QLabel(QStringLiteral("Days, or..."), page), "lblCache1"));
    days->addWidget(clear);
    days->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->addLayout(days);
    layout->addWidget(
        Named(new QLabel(QStringLiteral("Valid File Extensions to Download"), page), "lblFileExtensions"));
    layout->addWidget(m_tbxValidExtensions);
    layout->addWidget(m_chkEnableSchedule);
    layout->addWidget(m_chkHttp11);
    layout->addWidget(m_chkNotifyFailures);
    layout->addStretch();
    return page;
}

QWidget* MainWindow::BuildBrowserTab()
{
    auto* page = new QWidget(this);
    m_tbxWebViewer = Named(new QLineEdit(page), "tbxWebViewer");
    auto* browse = Named(new QPushButton(QStringLiteral("Browse"), page), "cmdBrowseViewer");
    m_chkAutoLaunchBrowser
        = Named(new QCheckBox(QStringLiteral("Automatically Launch Web Viewer After Downloading Files"), page),
            "chkAutoLaunchBrowser");
    auto* launch = Named(new QPushButton(QStringLiteral("Launch Now With the Latest Doradoza Tarnwick Log File"), page),
        "cmdLaunchBrowser");
    connect(browse, &QPushButton::clicked, this, &MainWindow::BrowseViewer);
    connect(launch, &QPushButton::clicked, this, &MainWindow::LaunchBrowserNow);

    auto* viewer = new QHBoxLayout;
    viewer->addWidget(m_tbxWebViewer, 1);
    viewer->addWidget(browse);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(Named(new QLabel(QStringLiteral("Web Viewer"), page), "lblWebViewer"));
    layout->addLayout(viewer);
    layout->addWidget(m_chkAutoLaunchBrowser);
    layout->addWidget(launch);
    layout->addStretch();
    return page;
}

QWidget* MainWindow::BuildDoradozaTab()
{
    auto* page = new QWidget(this);
    m_tbxInternetAccessSoftware = Named(new QLineEdit(page), "tbxInternetAccessSoftware");
    auto* browse = Named(new QPushButton(QStringLiteral("Browse"), page), "cmdInternetAccessSoftware");
    connect(browse, &QPushButton::clicked, this, &MainWindow::BrowseAccessProgram);
    m_chkAutoLogon = Named(
        new QCheckBox(QStringLiteral("Log on and off the Doradoza automatically for scheduled downloads"), page),
        "chkAutoLogon");
    m_tbxInternetAddress = Named(new QLineEdit(page), "tbxInternetAddress");
    m_tbxLogonKeystrokes = Named(new QLineEdit(page), "tbxLogonKeystrokes");
    m_tbxLogoffKeystrokes = Named(new QLineEdit(page), "tbxLogoffKeystrokes");
    auto* tips = Named(new QLabel(QString::fromLatin1(LogonTips), page), "lblLogonTips");
    tips->setWordWrap(true);

    auto* grid = new QGridLayout(page);
    grid->addWidget(
        Named(new QLabel(QStringLiteral("Doradoza Access Software"), page), "lblInternetAccessSoftware"), 0, 0, 1, 3);
    grid->addWidget(m_tbxInternetAccessSoftware, 1, 0, 1, 2);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(m_chkAutoLogon, 2, 0, 1, 3);
    grid->addWidget(Line("lnInternetAccessSoftware", page), 3, 0, 1, 3);
    grid->addWidget(Named(new QLabel(QStringLiteral("Doradoza Address"), page), "lblInternetAddress"), 4, 0);
    grid->addWidget(m_tbxInternetAddress, 4, 1, 1, 2);
    grid->addWidget(Line("lnLogon0", page), 5, 0, 1, 3);
    grid->addWidget(Named(new QLabel(QStringLiteral("Logon Keystrokes"), page), "lblLogonKeystrokes"), 6, 0);
    grid->addWidget(m_tbxLogonKeystrokes, 6, 1, 1, 2);
    grid->addWidget(Named(new QLabel(QStringLiteral("Logoff Keystrokes"), page), "lblLogoffKeystrokes"), 7, 0);
    grid->addWidget(m_tbxLogoffKeystrokes, 7, 1, 1, 2);
    grid->addWidget(Line("lnLogon1", page), 8, 0, 1, 3);
    grid->addWidget(tips, 9, 0, 1, 3);
    grid->setRowStretch(10, 1);
    return page;
}

QWidget* MainWindow::BuildAboutTab()
{
    auto* page = new QWidget(this);
    QFont serif(QStringLiteral("Serif"), 20, QFont::Bold);
    serif.setStyleHint(QFont::Serif);
    // Two copies of the title, the second one pixel right of and below the first: text with a shadow.
    auto* logoArea = new QWidget(page);
    logoArea->setMinimumHeight(48);
    auto* shadow = Named(new QLabel(QStringLiteral("Doradoza Tarnwick, Version  1.0"), logoArea), "lblLogo1");
    auto* logo = Named(new QLabel(QStringLiteral("Doradoza Tarnwick, Version  1.0"), logoArea), "lblLogo0");
    for (QLabel* label : {shadow, logo})
        label->setFont(serif);
    shadow->setStyleSheet(QStringLiteral("color: gray"));
    logo->move(8, 8);
    shadow->move(9, 9);
    logo->adjustSize();
    shadow->adjustSize();
    logoArea->setMinimumWidth(logo->width() + 20);

    auto* about = Named(new QPlainTextEdit(QString::fromLatin1(AboutText), page), "tbxAbout");
    about->setReadOnly(true);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(logoArea);
    layout->addWidget(about, 1);
    return page;
}

// ---- Options: the model holds them; each control shows one and puts what the user does back.

QWidget* MainWindow::ControlOf(Option option) const
{
    // Every option, with no default: an option added without its control fails to compile here.
    switch (option) {
    case Option::CacheDays:
        return m_tbxCacheDays;
    case Option::ValidExtensions:
        return m_tbxValidExtensions;
    case Option::WebViewer:
        return m_tbxWebViewer;
    case Option::InternetAddress:
        return m_tbxInternetAddress;
    case Option::AccessProgram:
        return m_tbxInternetAccessSoftware;
    case Option::LogonKeys:
        return m_tbxLogonKeystrokes;
    case Option::LogoffKeys:
        return m_tbxLogoffKeystrokes;
    case Option::AutoLaunchBrowser:
        return m_chkAutoLaunchBrowser;
    case Option::EnableSchedule:
        return m_chkEnableSchedule;
    case Option::AutoLogon:
        return m_chkAutoLogon;
    case Option::Http11:
        return m_chkHttp11;
    case Option::NotifyFailures:
        return m_chkNotifyFailures;
    }
    return nullptr;
}

void MainWindow::BindOptions()
{
    OptionsModel& options = m_program->Options;
    for (int i = 0; i < OptionCount; ++i) {
        const auto option = static_cast<Option>(i);
        ShowOption(option);
        QWidget* control = ControlOf(option);
        if (auto* box = qobject_cast<QCheckBox*>(control))
            connect(box, &QCheckBox::toggled, this, [&options, option](bool on) { options.SetTicked(option, on); });
        else if (auto* text = qobject_cast<QLineEdit*>(control))
            connect(text, &QLineEdit::textChanged, this,
                [&options, option](const QString& value) { options.Set(option, S(value)); });
    }
    connect(&options, &OptionsModel::changed, this, [this](Option option) {
        ShowOption(option);
        if (option == Option::EnableSchedule)
            RestoreScheduleTimer();
        ScheduleSave();
    });
}

void MainWindow::ShowOption(Option option)
{
    // Only a real change reaches the control: a text box keeps its cursor while the user types.
    const OptionsModel& options = m_program->Options;
    QWidget* control = ControlOf(option);
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        if (box->isChecked() != options.IsTicked(option))
            box->setChecked(options.IsTicked(option));
    } else if (auto* text = qobject_cast<QLineEdit*>(control)) {
        if (const QString value = Q(options.Get(option)); text->text() != value)
            text->setText(value);
    }
}

void MainWindow::RestoreScheduleTimer()
{
    SetScheduleTimer(m_program->Options.IsTicked(Option::EnableSchedule));
}

// ---- The link list.

void MainWindow::ClearItems()
{
    m_lstLinks->clear();
}

void MainWindow::AddItem(const std::string& title)
{
    m_lstLinks->addItem(Q(title));
}

void MainWindow::RemoveItem(int position)
{
    delete m_lstLinks->takeItem(position);
}

void MainWindow::SetItemText(int position, const std::string& title)
{
    if (QListWidgetItem* item = m_lstLinks->item(position))
        item->setText(Q(title));
}

int MainWindow::ItemCount() const
{
    return m_lstLinks->count();
}

int MainWindow::CurrentPosition() const
{
    return m_lstLinks->currentRow();
}

void MainWindow::SetCurrentPosition(int position)
{
    // Moving the focus alone keeps the user's selection for "Download Selected Links Now!".
    m_lstLinks->setCurrentRow(position, QItemSelectionModel::NoUpdate);
}

bool MainWindow::IsSelected(int position) const
{
    const QListWidgetItem* item = m_lstLinks->item(position);
    return item != nullptr && item->isSelected();
}

void MainWindow::SetSelected(int position, bool selected)
{
    if (QListWidgetItem* item = m_lstLinks->item(position))
        item->setSelected(selected);
}

// ---- What run control and the loader ask of the window.

bool MainWindow::LinkDetailsShown() const
{
    return m_cmdLinkDetails->text() == QStringLiteral("Hide Link Details");
}

QPoint PlaceBeside(const QRect& main, const QSize& window, const QRect& available, const QRect& keepClear)
{
    constexpr int Gap = 8;
    const auto within
        = [&](int x, int width, int low, int high) { return std::clamp(x, low, std::max(low, high - width + 1)); };
    const int y = within(main.top(), window.height(), available.top(), available.bottom());
    if (main.right() + Gap + window.width() <= available.right())
        return {main.right() + 1 + Gap, y};
    if (main.left() - Gap - window.width() >= available.left())
        return {main.left() - Gap - window.width(), y};
    // No room on either side: over the main window, but never over keepClear (the button that
    // starts a download): over its left part, else below or above that button.
    const int left = within(main.left(), window.width(), available.left(), available.right());
    const int right = within(main.right() - window.width() + 1, window.width(), available.left(), available.right());
    const auto clear = [&](QPoint at) {
        const QRect placed(at, window);
        return !placed.intersects(keepClear) && available.contains(placed);
    };
    if (keepClear.isEmpty())
        return {right, y};
    for (const QPoint at : {QPoint(left, y), QPoint(right, keepClear.bottom() + 1 + Gap),
             QPoint(right, keepClear.top() - Gap - window.height()), QPoint(left, keepClear.bottom() + 1 + Gap)}) {
        if (clear(at))
            return at;
    }
    return {left, y};
}

void MainWindow::ToggleLinkDetails()
{
    if (m_details->isVisible()) {
        m_details->hide();
        m_cmdLinkDetails->setText(QStringLiteral("Show Link Details"));
    } else {
        m_details->show();
        const QScreen* shown = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        if (shown != nullptr)
            m_details->move(PlaceBeside(frameGeometry(), m_details->frameGeometry().size(), shown->availableGeometry(),
                QRect(m_cmdDownloadNow->mapToGlobal(QPoint(0, 0)), m_cmdDownloadNow->size())));
        m_cmdLinkDetails->setText(QStringLiteral("Hide Link Details"));
        ShowCurrentLink();
    }
}

LogonAnswer MainWindow::ConfirmLogon()
{
    switch (m_boxes->OkCancel("Doradoza Logon",
        "To proceed, Doradoza Tarnwick needs you to sign on to the Doradoza.  "
        "Once you have done so, click on OK.",
        LogonQuestionTime)) {
    case Dialogs::Reply::Ok:
        return LogonAnswer::SignedOn;
    case Dialogs::Reply::Cancel:
        return LogonAnswer::Refused;
    case Dialogs::Reply::Unanswered:
        break;
    }
    return LogonAnswer::Unanswered;
}

void MainWindow::SetScheduleTimer(bool on)
{
    if (on)
        m_schedule.start();
    else
        m_schedule.stop();
}

void MainWindow::ResetLinkDetails()
{
    m_details->ResetLists(true);
}

void MainWindow::ShowCurrentLink()
{
    if (m_search != nullptr)
        m_search->LinkChanged();
    if (m_details == nullptr || ItemCount() == 0)
        return;
    const int i = CurrentPosition() + 1;
    if (!m_program->State.Links.IsValidIndex(i))
        return;
    const LinkRecord& link = m_program->State.Links.At(i);
    m_details->ShowLink(link);
    m_details->ShowHistory(m_program->State.History.RunsOf(link.Id), m_program->State.Folder);
}

// ---- Start-up and shut-down.

void MainWindow::StartUp()
{
    m_loading = true;
    UpdateCommands();
    show();
    setEnabled(false);
    m_program->State.Links.Replace(*this);
    m_program->State.Folder.Base = m_setup.BaseFolder;
    ReadIni(m_program->Options, *m_setup.Settings);
    // The tab that was in front at the last close; a value that names no tab keeps "About" there.
    const std::string tab = m_setup.Settings->Get(SettingsKey::Window, SettingsKey::Tab, {});
    if (tab.size() == 1 && tab[0] >= '0' && tab[0] - '0' < HelpTab)
        m_tabs->setCurrentIndex(tab[0] - '0');
    m_program->State.Folder.Cache = m_program->State.Folder.Base + "cache/";
    std::error_code ignored; // an existing folder is no failure
    std::filesystem::create_directories(m_program->State.Folder.Cache, ignored);
    // Before the purge, which makes the history forget what it deletes.
    const RunStore::Opening history = m_program->State.History.Open(HistoryPath(m_program->State.Folder));
    m_historyStartedAnew = history.How == RunStore::Opened::New || history.How == RunStore::Opened::Replaced;
    m_details->ResetLists(false);
    // The catalogue before the purge, which keeps what each link would open offline now.
    const auto purge = [this, historyTrouble = history.Message] {
        auto expiry = std::make_shared<CacheExpiry>(m_program->State, m_program->Options, *m_status, *m_setup.Time);
        InSteps([expiry] { return expiry->Step(); },
            [this, historyTrouble] {
                setEnabled(true);
                if (!historyTrouble.empty())
                    m_boxes->Warning("Doradoza Tarnwick", historyTrouble);
                ShowCurrentLink();
                StartedUp();
            });
    };
    const std::string catalogue = CatalogueFilePath(m_program->State.Folder);
    if (!FileExists(catalogue)) {
        purge();
        return;
    }
    auto load = std::make_shared<CatalogueLoad>(
        catalogue, false, m_program->State.Links, *this, *m_status, *this, *m_setup.Time, LoadSource::OwnCatalogue);
    InSteps([load] { return load->Step(); },
        [this, load, purge] {
            // A file that is there but cannot be read is said; the links stay as they are on the disk,
            // as nothing is saved over them while the catalogue is empty.
            if (!load->Result().Ok())
                m_boxes->Warning("Doradoza Tarnwick", load->Result().Reason);
            // The links are there; only what is kept beside them may not be.
            for (const std::string& trouble : SettleLoadedLinks(m_program->State))
                m_boxes->Warning("Doradoza Tarnwick", trouble);
            purge();
        });
}

void MainWindow::StartedUp()
{
    // The pages of earlier runs that the index lacks; a history started anew beside a full cache
    // takes the cache's pages in first.
    m_program->Indexer.CatchUp(0, m_historyStartedAnew);
    if (m_program->State.Links.Count() == 0)
        m_tabs->setCurrentIndex(LinksTab); // a first start: where the user adds the first link
    if (m_tabs->currentIndex() == LinksTab)
        m_lstLinks->setFocus(); // the keys of the list work at once
    RestoreScheduleTimer();
    m_loading = false;
    UpdateCommands();
    m_autosave.stop(); // reading the files changed nothing that they do not hold
    FinishPendingClose();
}

void MainWindow::InSteps(std::function<bool()> step, std::function<void()> then)
{
    // One step a turn of the event loop: the windows repaint and answer between them.
    QTimer::singleShot(0, this, [this, step = std::move(step), then = std::move(then)]() mutable {
        if (step())
            InSteps(std::move(step), std::move(then));
        else
            then();
    });
}

void MainWindow::ShutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    UpdateCommands();
    m_schedule.stop();
    m_autosave.stop(); // the close saves everything now
    m_program->Socket.Close();
    SaveEverything(SaveWarning::Always);
    if (m_details != nullptr)
        m_details->hide();
    m_status->hide();
    if (m_help != nullptr)
        m_help->hide();
    Q_EMIT shutDownFinished();
}

void MainWindow::SaveEverything(SaveWarning warning)
{
    std::vector<std::string> errors;
    std::string error;
    if (m_program->State.Links.LinkCount > 0) {
        if (!SaveCatalogue(m_program->State.Links, m_program->State.Folder, error))
            errors.push_back(error);
        else if (const FileResult beside = SaveBesideCatalogue(m_program->State.Links, m_program->State.Folder);
                 !beside.Ok())
            errors.push_back(beside.Reason);
    }
    SaveFetchLimits(m_fetchLimits, *m_setup.Settings);
    SaveRenderLimits(m_renderLimits, *m_setup.Settings);
    m_setup.Settings->Save(SettingsKey::Window, SettingsKey::Tab, std::to_string(m_lastTab));
    if (const FileResult written = WriteIni(m_program->Options, *m_setup.Settings); !written.Ok())
        errors.push_back(written.Reason);

    const bool toldAlready = m_saveFailing;
    m_saveFailing = !errors.empty();
    if (warning == SaveWarning::OncePerFailure && toldAlready)
        return; // a full disk must not bring up a box at every change
    for (const std::string& reason : errors)
        m_boxes->Warning("Doradoza Tarnwick", reason);
}

void MainWindow::WatchForChanges()
{
    const auto changed = [this] { ScheduleSave(); };
    const QAbstractItemModel* model = m_lstLinks->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, changed);
    connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(model, &QAbstractItemModel::dataChanged, this, changed);
    connect(model, &QAbstractItemModel::modelReset, this, changed);
    connect(m_details, &LinkDetail::recordEdited, this, changed);
    // The options tell their changes through their model (BindOptions).
}

void MainWindow::ScheduleSave()
{
    if (!m_shutDown)
        m_autosave.start();
}

void MainWindow::AutoSave()
{
    // A half-loaded catalogue must not replace the file: the save waits for the load's end.
    if (m_loading) {
        m_autosave.start();
        return;
    }
    if (!m_shutDown)
        SaveEverything(SaveWarning::OncePerFailure);
}

void MainWindow::FinishPendingClose()
{
    // Once the event loop is back in charge, so nothing of the ended work is still on the stack.
    if (m_closeRequested && !m_loading && !m_program->State.Session.RunInProgress)
        QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::CloseWithoutAsking()
{
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_loading || m_program->State.Session.RunInProgress) {
        // A half-loaded catalogue must not replace the file, so a close waits for the load. A run
        // may wait long (its logon question, its pauses): its transfer stops now, what the user
        // has done is saved now, and the window closes once the run has wound down.
        if (!m_loading && !m_closeRequested) {
            // A download the user may not know of (the schedule's) is not stopped by a stray click.
            if (!m_closeWithoutAsking
                && m_boxes->YesNoKeeping("Doradoza Tarnwick", "A download is running. Stop it and quit?", false)
                    != Dialogs::Answer::Yes) {
                event->ignore();
                return;
            }
            m_program->Runs.Cancel();
            SaveEverything(SaveWarning::Always);
        }
        m_closeRequested = true; // the load or the run closes the window when it ends
        event->ignore();
        return;
    }
    ShutDown();
    event->accept();
}

// ---- Commands.

bool MainWindow::Busy() const
{
    return m_program->State.Session.RunInProgress || m_loading || m_shutDown;
}

void MainWindow::UpdateCommands()
{
    // What could start or disturb a run, or change the links a run or a load works through, is
    // offered only while neither is in progress.
    const bool idle = !Busy();
    for (const char* name :
        {"cmdDownloadNow", "cmdTodaysSchedule", "cmdCreateNewLink", "cmdImportLinks", "cmdDeleteCurrentLink",
            "cmdLinkDetails", "cmdClearCache", "cmdLaunchBrowser", "cmdBrowseViewer", "cmdInternetAccessSoftware"}) {
        if (auto* button = findChild<QPushButton*>(QString::fromLatin1(name)))
            button->setEnabled(idle);
    }
}

void MainWindow::RunWalk(const std::function<void(RunControl::WalkDone)>& walk, bool scheduled)
{
    // The run hides the details window; while it waits (for its logon, between transfers) the
    // window must not edit the links it is working through either.
    m_details->setEnabled(false);
    const bool detailsShown = LinkDetailsShown(); // the run hides them while it works
    walk([this, scheduled, detailsShown](std::vector<RunControl::LinkRun> runs) {
        m_details->setEnabled(true);
        if (detailsShown && !LinkDetailsShown() && !m_shutDown)
            ToggleLinkDetails();
        UpdateCommands();
        if (!runs.empty()) {
            ScheduleSave(); // the links' download times and local copies
            const std::string summary = WalkSummary(runs);
            statusBar()->showMessage(Q(summary));
            if (scheduled)
                TellFailures(runs, m_program->State.Links, m_program->Options, *m_setup.Notifications);
        }
        FinishPendingClose();
    });
    UpdateCommands();
}

void MainWindow::CreateNewLink()
{
    if (Busy())
        return;
    SetScheduleTimer(false);
    const auto title = m_boxes->InputBox("New Link", "Enter the title of the new link", "");
    std::optional<std::string> url;
    if (title && !title->empty())
        url = m_boxes->InputBox("New URL", "Enter the URL of the new link", "");
    // Read as a browser's address bar reads it: completed with http://, or refused now rather than
    // at the run; an address another link has is added again only when the user says so.
    while (url && !url->empty()) {
        const TypedAddress typed = CompleteTypedAddress(*url);
        if (!typed.Ok()) {
            url = m_boxes->InputBox("New URL",
                std::string(TrimBlanks(*url)) + " cannot be fetched: " + typed.Problem
                    + ". Enter the URL of the new link",
                *url);
            continue;
        }
        if (const int other = m_program->State.Links.FindURL(NormaliseLoadedAddress(typed.Address)); other != 0
            && m_boxes->YesNoKeeping("New Link",
                   AlreadyInTheList(typed.Address, m_program->State.Links.At(other).Title) + " Add it again?", false)
                != Dialogs::Answer::Yes)
            break;
        LinkRecord link;
        link.Title = *title;
        link.URL = NormaliseLoadedAddress(typed.Address);
        const int i = m_program->State.Links.Append(link, *this);
        m_program->State.Links.LinkCount = i;
        // The new link alone is selected: "Download Selected Links Now!" then fetches it, not
        // the links selected before.
        m_lstLinks->setCurrentRow(i - 1, QItemSelectionModel::ClearAndSelect);
        ShowCurrentLink();
        break;
    }
    RestoreScheduleTimer();
}

void MainWindow::DeleteCurrentLink()
{
    if (Busy() || ItemCount() == 0)
        return;
    SetScheduleTimer(false);
    const int i = CurrentPosition() + 1;
    if (m_program->State.Links.IsValidIndex(i)) {
        m_deleted.push_back({{i, m_program->State.Links.At(i)}});
        m_undoDelete->setEnabled(true);
        m_program->State.Links.Remove(i, *this);
        // The link that moved into its place (the one before, after the last): a second press never
        // deletes a link far from the first.
        if (ItemCount() > 0)
            m_lstLinks->setCurrentRow(std::min(i - 1, ItemCount() - 1), QItemSelectionModel::ClearAndSelect);
        ShowCurrentLink();
        ScheduleSave();
    }
    m_lstLinks->setFocus();
    RestoreScheduleTimer();
}

void MainWindow::DeleteSelectedLinks()
{
    if (Busy())
        return;
    std::vector<int> chosen; // positions, the last first so that deleting keeps the others' places
    for (int position = ItemCount() - 1; position >= 0; --position) {
        if (IsSelected(position))
            chosen.push_back(position);
    }
    if (chosen.size() <= 1) {
        // One link (or none selected: the current one), as "Delete Current Link" deletes it.
        if (chosen.size() == 1)
            SetCurrentPosition(chosen.front());
        DeleteCurrentLink();
        return;
    }
    SetScheduleTimer(false);
    std::string names;
    for (auto position = chosen.rbegin(); position != chosen.rend(); ++position)
        names += "\n" + m_program->State.Links.At(*position + 1).Title;
    if (m_boxes->YesNoKeeping(
            "Delete Links", "Delete these " + std::to_string(chosen.size()) + " links?\n" + names, false)
        == Dialogs::Answer::Yes) {
        std::vector<std::pair<int, LinkRecord>> deleted;
        for (auto position = chosen.rbegin(); position != chosen.rend(); ++position)
            deleted.emplace_back(*position + 1, m_program->State.Links.At(*position + 1));
        m_deleted.push_back(std::move(deleted));
        m_undoDelete->setEnabled(true);
        for (const int position : chosen) {
            if (m_program->State.Links.IsValidIndex(position + 1))
                m_program->State.Links.Remove(position + 1, *this);
        }
        ScheduleSave();
        m_lstLinks->setCurrentRow(std::min(chosen.back(), ItemCount() - 1), QItemSelectionModel::ClearAndSelect);
        ShowCurrentLink();
    }
    RestoreScheduleTimer();
}

void MainWindow::UndoDelete()
{
    if (Busy() || m_deleted.empty())
        return;
    const std::vector<std::pair<int, LinkRecord>> deleted = std::move(m_deleted.back());
    m_deleted.pop_back();
    m_undoDelete->setEnabled(!m_deleted.empty());
    m_lstLinks->clearSelection();
    for (const auto& [index, link] : deleted) // the lowest first: each goes back where it was
        m_program->State.Links.Insert(index, link, *this);
    for (const auto& [index, link] : deleted)
        m_lstLinks->item(index - 1)->setSelected(true);
    m_lstLinks->setCurrentRow(deleted.front().first - 1, QItemSelectionModel::NoUpdate);
    ShowCurrentLink();
    ScheduleSave();
}

void MainWindow::RenameCurrentLink()
{
    if (Busy() || ItemCount() == 0)
        return;
    // The box holds the title as it is, to be edited rather than typed anew.
    const int i = CurrentPosition() + 1;
    const auto title = m_boxes->InputBox("Link Title", "Enter the new title of the link",
        m_program->State.Links.IsValidIndex(i) ? m_program->State.Links.At(i).Title : std::string());
    if (title && !title->empty() && m_program->State.Links.IsValidIndex(i) && i == CurrentPosition() + 1)
        m_program->State.Links.Rename(i, *title, *this);
}

void MainWindow::DownloadNow()
{
    if (Busy())
        return;
    if (m_lstLinks->selectedItems().isEmpty()) {
        m_boxes->Warning("Download Selected Links Now!",
            ItemCount() == 0 ? "There is no link yet: add one with \"Create New Link\" or \"Import Links\"."
                             : "No link is selected: select the links to download, or let \"Select Links To Be "
                               "Downloaded Today\" select them.");
        return;
    }
    RunWalk([this](RunControl::WalkDone done) { m_program->Runs.DownloadNow(*this, std::move(done)); }, false);
}

void MainWindow::TodaysSchedule()
{
    if (Busy())
        return;
    m_program->Runs.TodaysSchedule(*this);
}

void MainWindow::ClearCacheNow()
{
    if (Busy())
        return;
    SetScheduleTimer(false);
    // Every stored page goes, the log page with them: asked first, with what it would delete.
    const CacheSize size = MeasureCache(m_program->State.Folder);
    if (size.Files == 0
        || m_boxes->YesNoKeeping("Clear Cache Now",
               "Delete " + CountText(size.Files, "file", "files") + " (" + SizeText(size.Bytes)
                   + ") from the cache, every stored page and the log page among them?",
               false)
            == Dialogs::Answer::Yes) {
        ClearCache(m_program->State);
        ScheduleSave(); // no link has a local copy now
    }
    RestoreScheduleTimer();
}

void MainWindow::OpenCurrentCopy()
{
    const int i = CurrentPosition() + 1;
    if (m_shutDown || !m_program->State.Links.IsValidIndex(i))
        return;
    const LinkRecord& link = m_program->State.Links.At(i);
    const std::string copy = m_program->State.Folder.Cache + link.LocalFile;
    if (link.LocalFile.empty() || !FileExists(copy)) {
        m_boxes->Warning("Doradoza Tarnwick", "\"" + link.Title + "\" has no stored copy yet: download it first.");
        return;
    }
    OpenStoredPage(copy, m_program->Options, *m_launcher);
}

void MainWindow::LaunchBrowserNow()
{
    if (Busy())
        return;
    if (!FileExists(LogPagePath(m_program->State.Folder))) {
        m_boxes->Warning("Doradoza Tarnwick", "There is no log page yet: it is written by the first download.");
        return;
    }
    m_program->Runs.LaunchBrowserClick();
}

void MainWindow::RunFileDialog(FileDialogRequest& request)
{
    if (m_setup.ShowFileDialog) {
        m_setup.ShowFileDialog(request);
        return;
    }
    FileOpen dialog(request, this);
    dialog.exec();
}

std::string MainWindow::ChooseProgram()
{
    FileDialogRequest request{"*.exe", "Program Files (*.exe)|*.exe|All Files(*.*)|*.*"};
    RunFileDialog(request);
    return BrowseResult(request.Path);
}

void MainWindow::BrowseViewer()
{
    if (Busy())
        return;
    SetScheduleTimer(false);
    m_tbxWebViewer->setText(Q(ChooseProgram()));
    RestoreScheduleTimer();
}

void MainWindow::BrowseAccessProgram()
{
    if (Busy())
        return;
    // This dialog leaves the timer running; it only sets it at the end.
    m_tbxInternetAccessSoftware->setText(Q(ChooseProgram()));
    RestoreScheduleTimer();
}

void MainWindow::ImportLinks()
{
    if (Busy())
        return;
    SetScheduleTimer(false);
    FileDialogRequest request{"*.htm", "Hypertext (*.htm)|*.htm|All Files(*.*)|*.*"};
    RunFileDialog(request);
    if (FileExists(request.Path)) {
        // Enter keeps the links (the new ones go after them); Cancel imports nothing. The buttons say
        // what they do: a "Yes" to a question about overwriting was too easily read as "add them".
        Dialogs::Answer answer = Dialogs::Answer::No;
        if (m_program->State.Links.Count() > 0) {
            answer = m_boxes->YesNoKeeping("Import Links",
                "Overwrite the current list with links from " + request.Path + "?", true,
                {.Yes = "Replace the list", .No = "Add to the list"});
        }
        if (answer != Dialogs::Answer::Cancel) {
            m_loading = true;
            UpdateCommands();
            auto load = std::make_shared<CatalogueLoad>(request.Path, answer == Dialogs::Answer::No,
                m_program->State.Links, *this, *m_status, *this, *m_setup.Time);
            InSteps([load] { return load->Step(); },
                [this, load] {
                    m_loading = false;
                    UpdateCommands();
                    if (!load->Result().Ok())
                        m_boxes->Warning("Import Links", load->Result().Reason);
                    RestoreScheduleTimer();
                    FinishPendingClose();
                });
            return;
        }
    }
    RestoreScheduleTimer();
}

void MainWindow::OpenHelp()
{
    if (m_help == nullptr)
        m_help = new HelpWindow(this);
    // The help file ships next to the program, or in share/tarnwick beside the bin folder of an
    // install; one in the base folder (which may be the per-user data folder) comes first.
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& path : {Q(m_program->State.Folder.Base + "tarnwick.hlp"),
             program + QStringLiteral("/tarnwick.hlp"), program + QStringLiteral("/../share/tarnwick/tarnwick.hlp")}) {
        if (m_help->ShowContents(QDir::cleanPath(path)))
            break;
    }
}

void MainWindow::OnTabChanged(int index)
{
    if (index == HelpTab) {
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(m_lastTab);
        OpenHelp();
        return;
    }
    m_lastTab = index;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tbxCacheDays) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // Only digits reach the box; Delete and the cursor keys still edit it.
            if (!text.isEmpty() && key->key() != Qt::Key_Delete
                && !(text.size() == 1 && CacheDaysAcceptsChar(text.at(0).unicode())))
                return true;
        } else if (event->type() == QEvent::KeyRelease) {
            const std::string after = CacheDaysAfterKeyRelease(S(m_tbxCacheDays->text()));
            if (after != S(m_tbxCacheDays->text()))
                m_tbxCacheDays->setText(Q(after));
        }
    } else if (watched == m_lstLinks->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
            || event->type() == QEvent::MouseButtonDblClick)) {
        // The right button renames the link it is released over: that link becomes the current one
        // first (and the only one selected, unless it was among the selected), so the rename never
        // lands on another link. Released below the links, it renames the current one.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            if (event->type() == QEvent::MouseButtonRelease) {
                if (const QListWidgetItem* item = m_lstLinks->itemAt(mouse->position().toPoint())) {
                    const int row = m_lstLinks->row(item);
                    m_lstLinks->setCurrentRow(
                        row, item->isSelected() ? QItemSelectionModel::NoUpdate : QItemSelectionModel::ClearAndSelect);
                }
                RenameCurrentLink();
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tarnwick
