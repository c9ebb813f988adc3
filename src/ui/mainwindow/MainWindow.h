#pragma once

// The main window "Tarnwick": the link list and the option pages, the schedule timer, and the
// program's start-up and shut-down. It is thin: it builds the program (Program.h) with itself as
// its face, every command calls the core, and the window offers the core what it needs (the link
// list, the status window, the boxes) through small interfaces; its option controls are bound to
// the program's options.

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueFile.h"
#include "platform/Keystrokes.h"
#include "platform/Notifications.h"
#include "platform/Programs.h"
#include "platform/SettingsStore.h"
#include "program/Program.h"
#include "schedule/RunControl.h"
#include "settings/Options.h"
#include "settings/Settings.h"
#include "state/FileDialogRequest.h"
#include "state/ProgramState.h"
#include "support/Clock.h"
#include "support/Wait.h"
#include "ui/Dialogs.h"

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace tarnwick {

class DlStatus;
class HelpWindow;
class LinkDetail;
class SearchPanel;
struct SearchPanelHooks;

// Where a window of that size (its frame) goes beside the main window's frame: to its right where it
// fits on the available part of the screen, else to its left, else over the main window but clear
// of keepClear where it can be, always on the screen (its top left corner when it is larger than
// the screen).
QPoint PlaceBeside(const QRect& main, const QSize& window, const QRect& available, const QRect& keepClear = {});

// What the window is given from outside; tests pass their own.
struct MainWindowSetup
{
    std::string BaseFolder; // ends in "/"
    SettingsStore* Settings = nullptr;
    const Clock* Time = nullptr;
    Dialogs* Boxes = nullptr; // nullptr: the real boxes
    Programs* Launcher = nullptr; // nullptr: start programs for real
    DialUp* Dial = nullptr; // nullptr: the keystroke automation through Windows
    WindowControl* Windows = nullptr; // nullptr: xdotool
    Notifier* Notifications = nullptr; // nullptr: the desktop's notification service
    Waiter* Waits = nullptr; // nullptr: real time
    TransferLimits Limits;
    // Certificate authorities the HTTP/1.1 transport trusts beside the system's store.
    std::vector<std::string> ExtraCaCertificates; // PEM blocks
    std::string ExtraCaProblem; // why the ones the user named could not be had
    // Shows the file-open dialog for a request (nullptr: the program's own dialog).
    std::function<void(FileDialogRequest&)> ShowFileDialog;
};

class MainWindow final : public QMainWindow, public LinkListView, public RunUi, public CatalogueLoadEvents
{
    Q_OBJECT

public:
    explicit MainWindow(MainWindowSetup setup);
    ~MainWindow() override;

    // The start-up sequence: show, read the options, purge the cache, load the catalogue.
    // Shows the window, purges the cache and loads the catalogue, in steps of the event loop;
    // Loading is true until the start-up is over.
    void StartUp();
    bool Loading() const { return m_loading; }
    // The shut-down sequence (closing the window runs it): close the socket, save, write options.
    void ShutDown();
    // Closes the window without the question about a running download: the session is ending (a
    // signal to end), and nobody may be there to answer.
    void CloseWithoutAsking();

    ProgramState& State() { return m_program->State; }
    SearchIndexer& Indexer() { return m_program->Indexer; }
    OptionsModel& Options() { return m_program->Options; }
    RunControl& Runs() { return m_program->Runs; }
    DlStatus& StatusWindowRef() { return *m_status; }
    LinkDetail& Details() { return *m_details; }
    Transfer& Transfers() { return m_program->OneLine; }
    HttpTransfer& HttpTransfers() { return m_program->Http; }
    QTimer& ScheduleTimer() { return m_schedule; }

    // LinkListView (lstLinks)
    void ClearItems() override;
    void AddItem(const std::string& title) override;
    void RemoveItem(int position) override;
    void SetItemText(int position, const std::string& title) override;
    int ItemCount() const override;
    int CurrentPosition() const override;
    void SetCurrentPosition(int position) override;
    bool IsSelected(int position) const override;
    void SetSelected(int position, bool selected) override;

    // RunUi
    bool LinkDetailsShown() const override;
    void ToggleLinkDetails() override;
    LogonAnswer ConfirmLogon() override;
    void SetScheduleTimer(bool on) override;

    // CatalogueLoadEvents
    void ResetLinkDetails() override;
    void ShowCurrentLink() override;

    // The commands, as their buttons run them.
    void CreateNewLink();
    void DeleteCurrentLink();
    // The Delete key in the list: the selected links, asking first when there are several.
    void DeleteSelectedLinks();
    // Ctrl+Z, and Edit > Undo Delete: the links of the last delete come back where they were, with
    // their history; every delete can be undone until the program ends.
    void UndoDelete();
    void RenameCurrentLink();
    void DownloadNow();
    void TodaysSchedule();
    void ImportLinks();
    void ClearCacheNow();
    void LaunchBrowserNow();
    // Opens the current link's newest stored copy in the viewer; says so when there is none.
    void OpenCurrentCopy();
    void BrowseViewer();
    void BrowseAccessProgram();
    void OpenHelp();

Q_SIGNALS:
    void shutDownFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* BuildLinksTab();
    SearchPanelHooks SearchHooks(); // what the search box searches, shows and opens
    QWidget* BuildDownloadSettingsTab();
    QWidget* BuildBrowserTab();
    QWidget* BuildDoradozaTab();
    QWidget* BuildAboutTab();
    void OnTabChanged(int index);
    void RunFileDialog(FileDialogRequest& request);
    std::string ChooseProgram();
    // True (and nothing done) when a run is in progress: catalogue and run commands wait for it.
    // The one gate of every command that can start or disturb a run: true while a run is in
    // progress (its logon waits included) or the program shuts down.
    bool Busy() const;
    // The command buttons are enabled exactly when nothing is Busy.
    void UpdateCommands();
    // Runs a walk over the links with the details window closed to edits, and shows how it went in
    // the status bar; a walk of the schedule that failed is told on the desktop too.
    void RunWalk(const std::function<void(RunControl::WalkDone)>& walk, bool scheduled);
    // The check box or text box that shows the option.
    QWidget* ControlOf(Option option) const;
    // Each control shows its option and puts the user's changes back into the model; a change of
    // the model shows in its control, switches the schedule timer for its flag, and is saved.
    void BindOptions();
    void ShowOption(Option option);
    // The schedule timer as its option says.
    void RestoreScheduleTimer();

    MainWindowSetup m_setup;
    std::unique_ptr<Dialogs> m_ownBoxes;
    std::unique_ptr<Programs> m_ownLauncher;
    std::unique_ptr<Waiter> m_ownWaits;
    Dialogs* m_boxes = nullptr;
    Programs* m_launcher = nullptr;

    QTabWidget* m_tabs = nullptr;
    int m_lastTab = 0;
    QListWidget* m_lstLinks = nullptr;
    QLabel* m_lblNoLinks = nullptr;
    SearchPanel* m_search = nullptr;
    bool m_indexingShown = false; // the status bar tells the index's catch-up
    bool m_historyStartedAnew = false; // at this start: the cache's pages are indexed from the files
    QPushButton* m_cmdLinkDetails = nullptr;
    QPushButton* m_cmdDownloadNow = nullptr;
    QLineEdit* m_tbxCacheDays = nullptr;
    QLineEdit* m_tbxValidExtensions = nullptr;
    QCheckBox* m_chkEnableSchedule = nullptr;
    QCheckBox* m_chkHttp11 = nullptr;
    QCheckBox* m_chkNotifyFailures = nullptr;
    QLineEdit* m_tbxWebViewer = nullptr;
    QCheckBox* m_chkAutoLaunchBrowser = nullptr;
    QLineEdit* m_tbxInternetAccessSoftware = nullptr;
    QCheckBox* m_chkAutoLogon = nullptr;
    QLineEdit* m_tbxInternetAddress = nullptr;
    QLineEdit* m_tbxLogonKeystrokes = nullptr;
    QLineEdit* m_tbxLogoffKeystrokes = nullptr;

    QTimer m_schedule; // the schedule timer
    DlStatus* m_status = nullptr;
    LinkDetail* m_details = nullptr;
    HelpWindow* m_help = nullptr;
    FetchLimits m_fetchLimits; // as read at start-up, written back at the close
    RenderLimits m_renderLimits; // the same
    std::unique_ptr<WindowControl> m_ownWindows;
    std::unique_ptr<Notifier> m_ownNotifier;
    std::unique_ptr<Program> m_program;
    enum class SaveWarning
    {
        Always, // the close: the user must know what was not saved
        OncePerFailure, // a save after a change: told once, until a save works again
    };
    // Writes the catalogue (when it has had links) and the options; warns when either fails.
    void SaveEverything(SaveWarning warning);
    // Every change of the links (the list, the details window) and of the options brings a save
    // soon after it.
    void WatchForChanges();
    void ScheduleSave();
    void AutoSave();
    // Closes the window when a close was asked for while a load or a run was in progress.
    void FinishPendingClose();
    void StartedUp();
    // Calls step from the event loop, a turn at a time, until it returns false; then then.
    void InSteps(std::function<bool()> step, std::function<void()> then);

    QTimer m_autosave; // single shot: the save after a burst of changes
    bool m_saveFailing = false; // the last save failed, and the user was told
    bool m_shutDown = false;
    bool m_closeRequested = false;
    bool m_closeWithoutAsking = false;
    // The deletes to undo, the last last: each its links by index, the lowest first.
    std::vector<std::vector<std::pair<int, LinkRecord>>> m_deleted;
    QAction* m_undoDelete = nullptr;
    bool m_loading = false; // start-up, or a catalogue load: a close waits for its end
};

} // namespace tarnwick
