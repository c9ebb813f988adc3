/*
 * Drives the main window from end to end as a user would. Each test builds a WindowProgram, which
 * writes a catalogue and settings into a temporary base folder and wires the window to in-memory
 * settings, a fixed clock, scripted dialog boxes, fake program starts and a recording notifier. A
 * test calls StartUp and waits for the load, then acts through clicks, keys and scripted answers.
 * It checks the controls, the State() model, the files written under the base folder and what the
 * fakes recorded. Network tests serve pages from a scripted server or a local nginx, and the
 * rendering test follows its browser processes through an environment mark read from /proc.
 */
#include "ui/mainwindow/MainWindow.h"

#include "ScriptedDialogs.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/ScheduleRule.h"
#include "pages/ActivityLog.h"
#include "platform/Chromium.h"
#include "platform/SettingsStore.h"
#include "support/DayNumber.h"
#include "support/FileIo.h"
#include "support/Files.h"
#include "testsupport/Await.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/NginxServer.h"
#include "testsupport/OfflineCheck.h"
#include "testsupport/RunFakes.h"
#include "testsupport/ScriptedServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCertificates.h"
#include "ui/dlstatus/DlStatus.h"
#include "ui/linkdetail/LinkDetail.h"
#include "ui/mainwindow/CurrentItemFrame.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QHostAddress>
#include <QImage>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace tarnwick {

using test::ServerStep;

// The control of each option, by its object name.
const std::map<Option, const char*> ControlNames
    = {{Option::CacheDays, "tbxCacheDays"}, {Option::ValidExtensions, "tbxValidExtensions"},
        {Option::WebViewer, "tbxWebViewer"}, {Option::AutoLaunchBrowser, "chkAutoLaunchBrowser"},
        {Option::InternetAddress, "tbxInternetAddress"}, {Option::EnableSchedule, "chkEnableSchedule"},
        {Option::AccessProgram, "tbxInternetAccessSoftware"}, {Option::AutoLogon, "chkAutoLogon"},
        {Option::LogonKeys, "tbxLogonKeystrokes"}, {Option::LogoffKeys, "tbxLogoffKeystrokes"},
        {Option::Http11, "chkHttp11"}, {Option::NotifyFailures, "chkNotifyFailures"}};

// The live processes other than this one whose environment holds mark: what this process started,
// and what they started in turn, inherit it.
std::vector<int> ProcessesMarked(const std::string& mark)
{
    std::vector<int> found;
    // This process is left out: the caller sets the mark in its own environment, so counting
    // itself would keep the result from ever becoming empty.
    const int self = static_cast<int>(::getpid());
    // Every numeric directory of /proc is a process id. The other entries fail the toInt check
    // below and are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number || pid == self)
            continue;
        std::string stat;
        std::string environment;
        // A process can exit between the listing and these reads, so a failed read of either file
        // skips it instead of failing the scan. The limits are 1 << 16 = 65536 bytes for stat and
        // 1 << 20 = 1048576 for environ.
        if (!ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat, 1 << 16).Ok()
            || !ReadWholeFile("/proc/" + std::to_string(pid) + "/environ", environment, 1 << 20).Ok())
            continue;
        // The state letter follows the last ") ", because the command name in parentheses may
        // itself hold ") ". For "42 (a) b) Z 1", rfind lands just before Z, and the compare at
        // named + 2 reads that Z.
        const std::size_t named = stat.rfind(") ");
        if (named != std::string::npos && stat.compare(named + 2, 1, "Z") == 0)
            continue; // dead, waiting to be reaped
        // environ is a run of NUL-separated NAME=VALUE entries, and the mark is a whole
        // "NAME=VALUE" text, so a plain substring search finds it within one entry.
        if (environment.find(mark) != std::string::npos)
            found.push_back(pid);
    }
    // The pids come in the order /proc lists them. Callers only test for emptiness or count them.
    return found;
}

// One program, as main() builds it, on a temporary base folder with scripted boxes.
struct WindowProgram
{
    // Everything the start-up reads is written before the window is built. The catalogue is
    // written in binary so its \r\n line ends reach the file as given. An empty catalogue writes
    // no file at all, which is the first-start case.
    explicit WindowProgram(const std::string& catalogue = {},
        std::map<std::pair<std::string, std::string>, std::string> ini = {},
        const std::vector<std::string>& authorities = {})
    {
        base = folder.path().toStdString() + "/";
        if (!catalogue.empty())
            std::ofstream(base + "tarnwick.dat", std::ios::binary) << catalogue;
        // Each key is a (section, key) pair. For example, {{"Cache", "Days"}, "7"} stores Days = 7
        // under Cache, and the options page is expected to show it after StartUp.
        for (const auto& [where, value] : ini)
            settings.Save(where.first, where.second, value);
        MainWindowSetup setup;
        setup.BaseFolder = base;
        setup.Settings = &settings;
        setup.Time = &clock;
        setup.Boxes = &boxes;
        setup.Launcher = &programs;
        setup.Notifications = &notifier;
        setup.Limits = {std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};
        setup.ExtraCaCertificates = authorities;
        // The hook counts the dialogs, records whether the schedule timer was running while one
        // was open, and answers with nextFile. It captures this, which is sound because window is
        // declared after the fakes and so is destroyed before them.
        setup.ShowFileDialog = [this](FileDialogRequest& request) {
            ++fileDialogs;
            timerDuringDialog = window->ScheduleTimer().isActive();
            request.Path = nextFile;
        };
        // From here on the window holds pointers to settings, clock, boxes, programs and notifier,
        // so these must stay alive as long as the window does.
        window = std::make_unique<MainWindow>(std::move(setup));
    }

    // Looks a child up by its object name and exact type, and gives null when none matches. Every
    // control check in the tests goes through this.
    template <typename T> T* Find(const char* name) const { return window->findChild<T*>(QString::fromLatin1(name)); }
    QListWidget* List() const { return Find<QListWidget>("lstLinks"); }
    // A click as the user makes it: the button's tab is brought to the front first.
    void Click(const char* name) const
    {
        // Finds the button the way a user would reach it. The page holding the button is made
        // current first, so the click lands on a shown widget. A button that sits on no tab page
        // leaves the current tab as it was.
        QPushButton* button = Find<QPushButton>(name);
        auto* tabs = Find<QTabWidget>("Tabs");
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->isAncestorOf(button))
                tabs->setCurrentIndex(i);
        }
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The start-up, and the wait for its end: the purge and the load run in steps of the event loop.
    bool StartUp() const
    {
        // StartUp only begins the work. qWaitFor keeps processing events until Loading() turns
        // false, or gives up after 30000 ms and returns false, which every caller checks with
        // QVERIFY.
        window->StartUp();
        return QTest::qWaitFor([this] { return !window->Loading(); }, 30'000);
    }
    // "Download Selected Links Now!", and the wait for the run's end: the click returns at once.
    bool DownloadAndWait() const
    {
        Click("cmdDownloadNow");
        // The click only starts the run. The wait ends when the session's RunInProgress flag
        // clears, whether the run completed, failed or was cancelled, or it gives up after 30000
        // ms.
        return QTest::qWaitFor([this] { return !window->State().Session.RunInProgress; }, 30'000);
    }
    bool TimerOn() const { return window->ScheduleTimer().isActive(); }
    // Whether the file the run is at has begun to arrive: its progress is shown.
    bool Receiving() const
    {
        // The status window's receiving line holds "bytes downloaded" only once data of the
        // current file has arrived. The polling tests use this to act in the middle of a transfer
        // instead of before it.
        return window->StatusWindowRef().ReceivingText().find("bytes downloaded") != std::string::npos;
    }

    QTemporaryDir folder;
    std::string base;
    test::MemorySettingsStore settings;
    // DayNumberOfDate gives the day, and 10.5 / 24 of a day adds 10 h 30 min. The clock stays
    // there until Set moves it, which is why attempts in these tests are stamped 10:30.
    test::FixedClock clock{DayNumberOfDate(2026, 12, 9) + 10.5 / 24}; // a Wednesday, 10:30
    test::ScriptedDialogs boxes;
    test::FakePrograms programs;
    test::RecordingNotifier notifier;
    std::unique_ptr<MainWindow> window;
    // Empty unless a test sets it. This is the path every file dialog answers with.
    std::string nextFile;
    int fileDialogs = 0;
    // Starts true, so a check for false proves a dialog really opened while the timer was off.
    bool timerDuringDialog = true;
};

// QtTest runs each private slot as one test, in the order they are declared. Each slot builds its
// own WindowProgram, so no links, settings or files carry over from one test to the next.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartShowsDefaultsAndSavesOnlyTheOptions()
    {
        WindowProgram program;
        QVERIFY(program.StartUp());
        QCOMPARE(program.window->windowTitle(), QStringLiteral("Doradoza Tarnwick"));
        // Without links, the window opens where the user adds one, and says how.
        QCOMPARE(program.Find<QTabWidget>("Tabs")->currentIndex(), 0);
        QCOMPARE(program.List()->count(), 0);
        QVERIFY(program.Find<QLabel>("lblNoLinks")->isVisible());
        QVERIFY(program.Find<QLabel>("lblNoLinks")->text().contains(QStringLiteral("Create New Link")));
        // These are the first-start defaults: 3 cache days, and the extension list as it is
        // stored, including its trailing space.
        QCOMPARE(program.Find<QLineEdit>("tbxCacheDays")->text(), QStringLiteral("3"));
        QCOMPARE(
            program.Find<QLineEdit>("tbxValidExtensions")->text(), QStringLiteral("txt gif bmp jpg jpeg htm html "));
        QVERIFY(!program.Find<QCheckBox>("chkEnableSchedule")->isChecked());
        QVERIFY(!program.TimerOn());
        // The start-up creates the cache folder even when there are no links.
        QVERIFY(std::filesystem::is_directory(program.base + "cache"));
        // Inputs answers the input boxes in order: the first entry is the title question, the
        // second the URL question.
        program.boxes.Inputs = {std::string("One"), std::string("http://x/one")};
        program.Click("cmdCreateNewLink");
        QVERIFY(!program.Find<QLabel>("lblNoLinks")->isVisible());
        // Removing the only link is expected to bring the no-links hint back.
        program.window->State().Links.Remove(1, *program.window);
        QVERIFY(program.Find<QLabel>("lblNoLinks")->isVisible());
        // Together with the Remove above, this puts the catalogue back to its first-start state.
        // The close below is then expected to write no catalogue file, while the options are still
        // saved.
        program.window->State().Links.LinkCount = 0;

        program.window->close();
        QVERIFY(!FileExists(program.base + "tarnwick.dat"));
        QCOMPARE(program.settings.Get("Cache", "Days", "x"), std::string("3"));
        QCOMPARE(program.settings.Get("Doradoza", "EnableScheduler", "x"), std::string("0"));
    }

    // Every option has its control, bound both ways: a change of the model shows in the control,
    // and what the user does in the control reaches the model.
    void everyOptionLivesInAControl()
    {
        WindowProgram program;
        QVERIFY(program.StartUp());
        OptionsModel& options = program.window->Options();
        // Walks every Option from 0 to OptionCount - 1. ControlNames.at throws std::out_of_range
        // for an option that has no entry, so each new option needs its control named in that map.
        for (int i = 0; i < OptionCount; ++i) {
            const auto option = static_cast<Option>(i);
            // The value is chosen so that a change can be seen. A ticked flag gets "0" and an
            // unticked one "1", so the check box must flip. A text option gets "an edit".
            const std::string value = IsFlag(option) ? (options.IsTicked(option) ? "0" : "1") : "an edit";
            options.Set(option, value);
            const char* name = ControlNames.at(option);
            if (IsFlag(option))
                QCOMPARE(program.Find<QCheckBox>(name)->isChecked(), value == "1");
            else
                QCOMPARE(program.Find<QLineEdit>(name)->text(), QString::fromStdString(value));
        }
        // The user's side: a click and a typed text reach the model.
        auto* schedule = program.Find<QCheckBox>("chkEnableSchedule");
        const bool before = options.IsTicked(Option::EnableSchedule);
        // The click lands at x = 2, halfway down, at the left end of the check box, instead of at
        // the widget's centre.
        QTest::mouseClick(schedule, Qt::LeftButton, {}, QPoint(2, schedule->height() / 2));
        QCOMPARE(options.IsTicked(Option::EnableSchedule), !before);
        // The schedule timer follows the flag: turning scheduling on starts the timer, and turning
        // it off stops it.
        QCOMPARE(program.TimerOn(), !before);
        auto* days = program.Find<QLineEdit>("tbxCacheDays");
        // Selecting the whole text first makes the typed "12" replace the old value instead of
        // adding to it.
        days->selectAll();
        QTest::keyClicks(days, QStringLiteral("12"));
        QCOMPARE(options.Get(Option::CacheDays), std::string("12"));
    }

    // The window opens on the tab that was in front when it was closed.
    void theTabInFrontIsKeptFromOneStartToTheNext()
    {
        const std::string catalogue = "<a href=\"http://x/one\">One</a>\r\n";
        {
            // First start: tab 1 is brought to the front and the window closed, and the stored
            // Window/Tab value must then read "1".
            WindowProgram program(catalogue);
            QVERIFY(program.StartUp());
            program.Find<QTabWidget>("Tabs")->setCurrentIndex(1);
            program.window->close();
            QCOMPARE(program.settings.Get("Window", "Tab", "x"), std::string("1"));
        }
        // Stored value against expected tab: "2" gives 2, "0" gives 0. Then "5", "9", "-1", "x"
        // and the empty text each give 4. Tab 5 is the help tab, which does not stay in front (see
        // the help test), so it falls back like the values out of range or not a number.
        for (const auto& [stored, shown] : std::vector<std::pair<std::string, int>>{
                 {"2", 2}, {"0", 0}, {"5", 4}, {"9", 4}, {"-1", 4}, {"x", 4}, {"", 4}}) {
            WindowProgram program(catalogue, {{{"Window", "Tab"}, stored}});
            QVERIFY(program.StartUp());
            QCOMPARE(program.Find<QTabWidget>("Tabs")->currentIndex(), shown);
            program.window->close();
        }
    }

    void startUpLoadsTheCatalogueAndTheOptions()
    {
        // Alpha is on a daily schedule at 8:00 and Beta has depth 9. The settings turn the
        // scheduler on and set the cache days to 7.
        WindowProgram program("<a href=\"http://a.example/\">Alpha</a><!frequency=1><!time=8>\r\n"
                              "<a href=\"http://b.example/b.htm\">Beta</a><!depth=9>\r\n",
            {{{"Doradoza", "EnableScheduler"}, "1"}, {{"Cache", "Days"}, "7"}});
        QVERIFY(program.StartUp());
        QCOMPARE(program.List()->count(), 2);
        QCOMPARE(program.List()->item(1)->text(), QStringLiteral("Beta"));
        QCOMPARE(program.List()->currentRow(), 0);
        QVERIFY(program.TimerOn());
        QCOMPARE(program.Find<QLineEdit>("tbxCacheDays")->text(), QStringLiteral("7"));
        const LinkRecord& alpha = program.window->State().Links.At(1);
        QCOMPARE(alpha.URL, std::string("http://a.example/index.html"));
        // The clock reads 10:30 on the 9th, so today's 8:00 has passed and the next download falls
        // on the 10th at 8:00.
        QCOMPARE(alpha.NextDownload, DayNumberOfDate(2026, 12, 10) + 8.0 / 24); // tomorrow 8:00
        // Row 0 is current after the load, so the details window is titled with Alpha.
        QCOMPARE(program.window->Details().windowTitle(), QStringLiteral("Information about \"Alpha\""));
    }

    // An address is completed as a browser's address bar completes it, refused at once when it
    // cannot be fetched, and one that another link has is added again only when the user says so.
    void newLinksAreCompletedRefusedOrAskedAbout()
    {
        WindowProgram program;
        QVERIFY(program.StartUp());
        // Clearing the record makes the box indexes below count from this test's own questions.
        program.boxes.Boxes.clear();
        // Three answers: the title, then "weather news", which is refused, then the corrected
        // address. So Boxes[2] is the URL question asked again, with the reason put in front of
        // it.
        program.boxes.Inputs = {std::string("Bare"), std::string("weather news"), std::string("x.example/bare")};
        program.Click("cmdCreateNewLink");
        QCOMPARE(program.boxes.Boxes.at(2).Text,
            std::string("weather news cannot be fetched: it is not a web address. Enter the URL of the new link"));
        QCOMPARE(program.window->State().Links.At(1).URL, std::string("http://x.example/bare"));
        // The same completed address again: the box names the link that already has it, and the No
        // answer below adds nothing.
        program.boxes.NextYesNo = Dialogs::Answer::No;
        program.boxes.Inputs = {std::string("Again"), std::string("x.example/bare")};
        program.Click("cmdCreateNewLink");
        QCOMPARE(program.boxes.Boxes.back().Text,
            std::string("http://x.example/bare is already in the list as \"Bare\". Add it again?"));
        QCOMPARE(program.List()->count(), 1);
        program.boxes.NextYesNo = Dialogs::Answer::Yes;
        program.boxes.Inputs = {std::string("Again"), std::string("x.example/bare")};
        program.Click("cmdCreateNewLink");
        QCOMPARE(program.List()->count(), 2);
        // A duplicate that is added anyway gets its own identity, not the first link's.
        QVERIFY(program.window->State().Links.At(2).Id != program.window->State().Links.At(1).Id);
    }

    void createDeleteAndRename()
    {
        WindowProgram program;
        QVERIFY(program.StartUp());
        // Turning scheduling on lets the WhileOpen hook show that the timer is stopped while each
        // box is open and started again afterwards.
        program.Find<QCheckBox>("chkEnableSchedule")->setChecked(true);
        bool timerWhileAsking = true;
        program.boxes.WhileOpen = [&] { timerWhileAsking = program.TimerOn(); };

        for (const char* title : {"One", "Two", "Three"}) {
            program.boxes.Inputs = {std::string(title), std::string("http://x/") + title};
            program.Click("cmdCreateNewLink");
        }
        QVERIFY(!timerWhileAsking);
        QVERIFY(program.TimerOn());
        QCOMPARE(program.List()->count(), 3);
        // Each new link becomes the current row, so after three links the current row is 2.
        QCOMPARE(program.List()->currentRow(), 2);
        QCOMPARE(program.window->State().Links.LinkCount, 3);
        QCOMPARE(program.boxes.Boxes[0].Title, std::string("New Link"));
        QCOMPARE(program.boxes.Boxes[0].Text, std::string("Enter the title of the new link"));
        QCOMPARE(program.boxes.Boxes[1].Title, std::string("New URL"));

        // Cancelling either question changes nothing.
        program.boxes.Inputs = {std::nullopt};
        // A nullopt answer cancels the title question, so the URL question is never asked.
        program.Click("cmdCreateNewLink");
        // A title with an empty URL is refused as well, and the list keeps 3 links.
        program.boxes.Inputs = {std::string("Four"), std::string()};
        program.Click("cmdCreateNewLink");
        QCOMPARE(program.List()->count(), 3);
        QVERIFY(program.TimerOn());

        // Deleting the middle link makes the last one current; the count is not lowered.
        program.List()->setCurrentRow(1);
        // Marking link 3 lets the test prove that the record moved up into slot 2 whole after the
        // delete, not just its title.
        program.window->State().Links.At(3).Depth = 4;
        program.Click("cmdDeleteCurrentLink");
        QCOMPARE(program.List()->count(), 2);
        QCOMPARE(program.List()->currentRow(), 1);
        QCOMPARE(program.window->State().Links.At(2).Title, std::string("Three"));
        QCOMPARE(program.window->State().Links.At(2).Depth, 4);
        QCOMPARE(program.window->State().Links.LinkCount, 3);

        // The right button renames the current link, wherever it is released.
        program.Find<QTabWidget>("Tabs")->setCurrentIndex(0);
        // The right button renames the link it is released over, which becomes the current one first,
        // and the box holds its title to edit.
        program.List()->setCurrentRow(0);
        program.boxes.Inputs = {std::string("Renamed")};
        // The second row's rectangle; its centre is where the right button is released.
        const QRect second = program.List()->visualItemRect(program.List()->item(1));
        QTest::mouseClick(program.List()->viewport(), Qt::RightButton, {}, second.center());
        QCOMPARE(program.List()->currentRow(), 1);
        QCOMPARE(program.List()->selectedItems().size(), 1);
        QCOMPARE(program.boxes.Boxes.back().Initial, std::string("Three"));
        QCOMPARE(program.List()->item(1)->text(), QStringLiteral("Renamed"));
        QCOMPARE(program.List()->item(0)->text(), QStringLiteral("One"));
        // Below the links, the current one.
        program.boxes.Inputs = {std::string("Renamed")};
        // The point is 2 px above the bottom of the viewport, below both rows, so no item is under
        // it and the current link is renamed.
        QTest::mouseClick(program.List()->viewport(), Qt::RightButton, {},
            QPoint(second.center().x(), program.List()->viewport()->height() - 2));
        QCOMPARE(program.List()->item(1)->text(), QStringLiteral("Renamed"));
        program.List()->setCurrentRow(0);
        program.boxes.Inputs = {std::string("Renamed")};
        QTest::keyClick(program.List(), Qt::Key_F2);
        QCOMPARE(program.window->State().Links.At(1).Title, std::string("Renamed"));

        program.window->close();
        std::string saved;
        QVERIFY(ReadWholeFile(program.base + "tarnwick.dat", saved).Ok());
        // Only the non-default depth is written after a link. Both links read "Renamed": the one
        // at row 1 by the right click, the other by F2.
        QCOMPARE(saved,
            std::string("<a href=\"http://x/One\">Renamed</a>\r\n<a href=\"http://x/Three\">Renamed</a>"
                        "<!depth=4>\r\n"));
    }

    // A program that is killed a moment after a change (a crash, a logout, a power cut) keeps it: the
    // links and the options are written soon after each change, not only at the close.
    void changesAreSavedSoonWithoutAClose()
    {
        WindowProgram program("<a href=\"http://x/old\">Old</a>\r\n");
        QVERIFY(program.StartUp());
        std::string saved;
        QVERIFY(ReadWholeFile(program.base + "tarnwick.dat", saved).Ok());
        const std::string before = saved;
        // 600 ms is long enough for a delayed save to run, yet the file must be unchanged, so the
        // load alone triggers no write.
        QTest::qWait(600);
        QVERIFY(ReadWholeFile(program.base + "tarnwick.dat", saved).Ok());
        QCOMPARE(saved, before); // the start-up itself writes nothing

        // A failed read gives an empty or partial text, which simply does not match. The QTRY
        // loops then read again until their 2000 ms run out.
        const auto savedNow = [&program] {
            std::string text;
            (void)ReadWholeFile(program.base + "tarnwick.dat", text);
            return text;
        };
        program.boxes.Inputs = {std::string("New"), std::string("http://x/new")};
        program.Click("cmdCreateNewLink");
        QTRY_VERIFY_WITH_TIMEOUT(savedNow().find("http://x/new") != std::string::npos, 2000);

        // An edit in the details window counts as a change too, and the saved line must then carry
        // <!depth=3>.
        program.window->Details().findChild<QLineEdit*>(QStringLiteral("tbxDepth"))->setText(QStringLiteral("3"));
        QTRY_VERIFY_WITH_TIMEOUT(
            savedNow().find("<a href=\"http://x/new\">New</a><!depth=3>") != std::string::npos, 2000);

        program.Find<QLineEdit>("tbxCacheDays")->setText(QStringLiteral("7"));
        program.Find<QCheckBox>("chkAutoLogon")->setChecked(true);
        QTRY_COMPARE_WITH_TIMEOUT(program.settings.Get("Cache", "Days", "x"), std::string("7"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(program.settings.Get("Doradoza", "AutoLogon", "x"), std::string("1"), 2000);

        // A save that fails is told once, not at every change.
        std::filesystem::create_directory(program.base + "tarnwick.dat.blocked");
        // The file is moved aside into a folder and a directory takes its name, so every later
        // write of the catalogue fails.
        std::filesystem::rename(program.base + "tarnwick.dat", program.base + "tarnwick.dat.blocked/x");
        std::filesystem::create_directory(program.base + "tarnwick.dat");
        // Boxes counted so far, so only what the two new links bring is counted below.
        const std::size_t warnings = program.boxes.Boxes.size();
        for (const char* title : {"A", "B"}) {
            program.boxes.Inputs = {std::string(title), std::string("http://x/") + title};
            program.Click("cmdCreateNewLink");
            // 600 ms after each link lets the delayed save try, and fail, before the next change.
            QTest::qWait(600);
        }
        QCOMPARE(program.boxes.Boxes.size(), warnings + 4 + 1); // two questions a link, one warning
        // With the empty directory gone, the save at the close can write the file again and must
        // hold link B.
        std::filesystem::remove(program.base + "tarnwick.dat");
        program.window->close();
        QVERIFY(savedNow().find("http://x/B") != std::string::npos);
    }

    // What cannot be done is said, not passed over in silence; Enter (or a double-click) on a link
    // opens its newest stored copy.
    void commandsThatCannotActSaySoAndALinkOpensItsCopy()
    {
        WindowProgram program("<a href=\"http://h.example/a.htm\">Alpha</a><!local=abcdefgh.htm>\r\n");
        QVERIFY(program.StartUp());
        // With nothing selected, Download must say so instead of doing nothing.
        program.List()->clearSelection();
        program.boxes.Boxes.clear();
        program.Click("cmdDownloadNow");
        // No download has run, so there is no log page for the browser command to open.
        program.Click("cmdLaunchBrowser");
        program.Find<QTabWidget>("Tabs")->setCurrentIndex(0);
        // NoUpdate makes row 0 current without selecting it, so Return acts on the current link
        // alone.
        program.List()->setCurrentRow(0, QItemSelectionModel::NoUpdate);
        program.List()->setFocus();
        QTest::keyClick(program.List(), Qt::Key_Return);
        QCOMPARE(program.boxes.Boxes.size(), std::size_t{3});
        QCOMPARE(program.boxes.Boxes[0].Text,
            std::string("No link is selected: select the links to download, or let \"Select Links To Be Downloaded "
                        "Today\" select them."));
        QCOMPARE(
            program.boxes.Boxes[1].Text, std::string("There is no log page yet: it is written by the first download."));
        QCOMPARE(program.boxes.Boxes[2].Text, std::string("\"Alpha\" has no stored copy yet: download it first."));
        QVERIFY(program.programs.Starts.empty());

        // A stored copy now exists under the link's local name, so Return starts the viewer.
        // FakePrograms only records the start.
        std::ofstream(program.base + "cache/abcdefgh.htm") << "<p>stored";
        program.window->Options().Set(Option::WebViewer, "/usr/bin/true");
        QTest::keyClick(program.List(), Qt::Key_Return);
        QCOMPARE(program.programs.Starts.size(), std::size_t{1});
        // Ctrl+I shows the details, Escape closes them.
        program.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(program.window.get()));
        // The window is made active first so that the shortcut reaches it.
        QTest::keyClick(program.List(), Qt::Key_I, Qt::ControlModifier);
        QVERIFY(program.window->Details().isVisible());
        program.window->Details().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&program.window->Details()));
        // Escape in the active details window hides it, and the toggle button's caption follows.
        QTest::keyClick(&program.window->Details(), Qt::Key_Escape);
        QVERIFY(!program.window->Details().isVisible());
        QCOMPARE(program.Find<QPushButton>("cmdLinkDetails")->text(), QStringLiteral("Show Link Details"));
        // The only start recorded is the one from Return, and it received the stored copy's full
        // path.
        QCOMPARE(
            program.programs.Starts.back().Arguments, std::vector<std::string>{program.base + "cache/abcdefgh.htm"});
    }

    // After a delete the link that moved into place is current, so a second press deletes its
    // neighbour, not a link far away; Ctrl+Z brings the deleted links back where they were, each with
    // its identity and so its history.
    void deletedLinksComeBackWithUndo()
    {
        std::string catalogue;
        for (const char* title : {"A", "B", "C", "D"})
            catalogue += std::string("<a href=\"http://h.example/") + title + "\">" + title + "</a>\r\n";
        WindowProgram program(catalogue);
        QVERIFY(program.StartUp());
        Catalogue& links = program.window->State().Links;
        // B's identity is kept so that the undo can be shown to restore the same record, with the
        // history tied to it.
        const std::int64_t b = links.At(2).Id;
        program.Find<QTabWidget>("Tabs")->setCurrentIndex(0);
        // Deleting B at row 1 leaves A, C, D. The row that moved into place, C, must now be
        // current.
        program.List()->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
        program.Click("cmdDeleteCurrentLink");
        QCOMPARE(program.List()->currentRow(), 1);
        QCOMPARE(program.List()->currentItem()->text(), QStringLiteral("C"));

        program.List()->clearSelection();
        // Rows 0 and 2 are A and D. Deleting both leaves only C.
        program.List()->item(0)->setSelected(true);
        program.List()->item(2)->setSelected(true);
        // Yes is needed because deleting more than one link asks first (see the keyboard test).
        program.boxes.NextYesNo = Dialogs::Answer::Yes;
        program.window->DeleteSelectedLinks();
        QCOMPARE(program.List()->count(), 1);

        auto* undo = program.window->findChild<QAction*>(QStringLiteral("actUndoDelete"));
        QVERIFY(undo != nullptr && undo->isEnabled());
        // Undo works newest first: this restores A and D around C, and selects both again.
        undo->trigger();
        QCOMPARE(program.List()->count(), 3);
        QCOMPARE(program.List()->item(0)->text(), QStringLiteral("A"));
        QCOMPARE(program.List()->item(2)->text(), QStringLiteral("D"));
        QCOMPARE(program.List()->selectedItems().size(), 2);
        // The second undo restores B between A and C, and with nothing left to undo the action is
        // disabled.
        undo->trigger();
        QVERIFY(!undo->isEnabled());
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(links.At(i).Title, std::string(1, static_cast<char>('A' + i - 1)));
        QCOMPARE(links.At(2).Id, b);
        QCOMPARE(program.List()->currentRow(), 1);
    }

    void aCloseDuringStartUpWaitsForTheLoad()
    {
        std::string catalogue;
        // 3000 links make the load run over several turns of the event loop, leaving room for a
        // close in the middle of it.
        for (int i = 0; i < 3000; ++i)
            catalogue += "<a href=\"http://h/" + std::to_string(i) + ".htm\">Link " + std::to_string(i) + "</a>\r\n";
        WindowProgram program(catalogue, {{{"Cache", "Days"}, "7"}});
        // The close arrives at the first event turn of the start-up, before the options are read.
        QTimer::singleShot(0, program.window.get(), [&] { program.window->close(); });
        QVERIFY(program.StartUp());
        QTRY_VERIFY(!program.window->isVisible());
        std::string saved;
        QVERIFY(ReadWholeFile(program.base + "tarnwick.dat", saved).Ok());
        // The saved catalogue equals the input byte for byte, which shows that the close waited
        // for the full load instead of saving a partial list.
        QCOMPARE(saved, catalogue);
        QCOMPARE(program.settings.Get("Cache", "Days", "x"), std::string("7"));
    }

    void aCloseDuringARunStopsItSavesAndClosesWhenItEnds()
    {
        test::ScriptedServer server;
        // Link 1 sends "one" and then holds the connection open, so the run stays in the middle of
        // its first file until it is stopped.
        server.Script("/1.htm", {ServerStep::Send("one"), ServerStep::Stall()});
        server.Serve("/2.htm", "two");
        const std::string host = "http://" + server.HostWithPort();
        const std::string catalogue
            = "<a href=\"" + host + "/1.htm\">One</a>\r\n<a href=\"" + host + "/2.htm\">Two</a>\r\n";
        WindowProgram program(catalogue, {{{"Cache", "Days"}, "7"}});
        QVERIFY(program.StartUp());
        program.List()->selectAll();
        bool closed = false;
        std::string savedDuringTheRun;
        QTimer poll;
        // Polls every 5 ms. The closed flag keeps the body to a single pass, made once link 1 has
        // begun to arrive.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!closed && program.Receiving()) {
                // While the run goes on, what could start or disturb one is not offered.
                for (const char* name : {"cmdDownloadNow", "cmdCreateNewLink", "cmdImportLinks", "cmdClearCache"})
                    QVERIFY2(!program.Find<QPushButton>(name)->isEnabled(), name);
                // The close asks first; No (the default) keeps the run going.
                program.boxes.NextYesNo = Dialogs::Answer::No;
                // The answer is No, so the close is refused and the transfer goes on.
                program.window->close();
                QCOMPARE(program.boxes.Boxes.back().Text, std::string("A download is running. Stop it and quit?"));
                QVERIFY(program.window->isVisible() && program.Receiving());
                program.boxes.NextYesNo = Dialogs::Answer::Yes;
                closed = true;
                // The answer is Yes. The window stays visible, and the run is expected to stop and
                // the window to close once the run has ended.
                program.window->close();
                // What the user has done is saved at the close, before the run winds down.
                (void)ReadWholeFile(program.base + "tarnwick.dat", savedDuringTheRun);
                QVERIFY(program.window->isVisible());
            }
        });
        poll.start(5);
        QVERIFY(program.DownloadAndWait());
        poll.stop();

        QVERIFY(closed);
        QVERIFY(!savedDuringTheRun.empty());
        // Only link 1 was ever requested, so the stop kept link 2 from starting.
        QCOMPARE(server.Requests().size(), size_t(1)); // the second link never ran
        QCOMPARE(program.window->State().Links.At(1).LastAttempt.Outcome, std::string("cancelled"));
        QCOMPARE(program.settings.Get("Cache", "Days", "x"), std::string("7"));
        QTRY_VERIFY(!program.window->isVisible());
    }

    void detailsToggleAndItsCloseButton()
    {
        WindowProgram program("<a href=\"http://a.example/a.htm\">Alpha</a>\r\n");
        QVERIFY(program.StartUp());
        auto* toggle = program.Find<QPushButton>("cmdLinkDetails");
        QCOMPARE(toggle->text(), QStringLiteral("Show Link Details"));
        program.Click("cmdLinkDetails");
        QVERIFY(program.window->Details().isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Hide Link Details"));
        // close() reports false even though the window hides. The details window is kept alive and
        // hidden, and the toggle's caption goes back.
        QVERIFY(!program.window->Details().close());
        QVERIFY(!program.window->Details().isVisible());
        QCOMPARE(toggle->text(), QStringLiteral("Show Link Details"));
        program.Click("cmdLinkDetails");
        QVERIFY(program.window->Details().isVisible());
        program.Click("cmdLinkDetails");
        QVERIFY(!program.window->Details().isVisible());
    }

    // The details window goes beside the main window where it fits on the screen, else over it, and
    // always within the screen's available area (at scale 2 the same screen has half the room).
    void detailsWindowPlacement_data()
    {
        QTest::addColumn<QRect>("main");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("placed");
        QTest::addColumn<QRect>("button"); // the download button, which the window must leave clear
        const QRect screen(0, 0, 1920, 1040);
        // The main window spans x 100 to 899, so the expected x is 908: the right edge 900 plus an
        // 8 px gap. The y matches the main window's top.
        QTest::newRow("right of it") << QRect(100, 100, 800, 600) << QSize(480, 200) << screen << QPoint(908, 100)
                                     << QRect();
        // Right of the main window there is no room, since 1900 + 8 + 480 is past 1920. So the
        // window goes to the left: 1400 - 8 - 480 = 912.
        QTest::newRow("at the right edge: left of it")
            << QRect(1400, 100, 500, 600) << QSize(480, 200) << screen << QPoint(912, 100) << QRect();
        // Neither side has 480 px free, so the window goes over the main window at (0, 0), away
        // from the download button at x 1600.
        QTest::newRow("no room beside it: over it")
            << QRect(0, 0, 1900, 1000) << QSize(480, 200) << screen << QPoint(0, 0) << QRect(1600, 40, 280, 30);
        // At scale 2 the available area is 960 x 520. The window goes over the main window at (0,
        // 0); its 480 px end short of the button at x 600.
        QTest::newRow("scale 2: over the list, not the buttons")
            << QRect(0, 0, 900, 500) << QSize(480, 200) << QRect(0, 0, 960, 520) << QPoint(0, 0)
            << QRect(600, 40, 290, 60);
        // An 800 px window at x 0 would cover the button, which spans x 600 to 889. The expected y
        // is the button's bottom, 40 + 60 = 100, plus 8, which gives 108. The x of 100 lines the
        // right edge up with the main window's: 900 - 800.
        QTest::newRow("scale 2, a wide window: below the button")
            << QRect(0, 0, 900, 500) << QSize(800, 200) << QRect(0, 0, 960, 520) << QPoint(100, 108)
            << QRect(600, 40, 290, 60);
        // The top of 900 plus a height of 200 would pass the bottom at 1040, so the expected y is
        // 1040 - 200 = 840.
        QTest::newRow("low on the screen: moved up")
            << QRect(100, 900, 800, 130) << QSize(480, 200) << screen << QPoint(908, 840) << QRect();
        // Right of the main window there is no room, since 2808 + 480 is past 3200, and the left
        // side would fall off the screen. The expected x lines the right edges up: 2800 - 480 =
        // 2320.
        QTest::newRow("a second screen on the right") << QRect(2000, 50, 800, 600) << QSize(480, 200)
                                                      << QRect(1920, 0, 1280, 1000) << QPoint(2320, 50) << QRect();
        // A window larger than the whole screen is expected at the area's top left corner.
        QTest::newRow("larger than the screen")
            << QRect(0, 0, 800, 600) << QSize(3000, 2000) << screen << QPoint(0, 0) << QRect(600, 40, 190, 30);
    }

    void detailsWindowPlacement()
    {
        QFETCH(QRect, main);
        QFETCH(QSize, window);
        QFETCH(QRect, available);
        QFETCH(QPoint, placed);
        QFETCH(QRect, button);
        // PlaceBeside is a pure function of the four rectangles, so every row checks it without
        // building a window.
        QCOMPARE(PlaceBeside(main, window, available, button), placed);
    }

    void detailsWindowStaysOnTheScreen()
    {
        WindowProgram program("<a href=\"http://a.example/a.htm\">Alpha</a>\r\n");
        QVERIFY(program.StartUp());
        const QRect available = program.window->screen()->availableGeometry();
        // QRect::right() is left + width - 1, so the + 1 places the main frame flush against the
        // right edge of the available area.
        program.window->move(available.right() - program.window->frameGeometry().width() + 1, available.top());
        program.Click("cmdLinkDetails");
        QTRY_VERIFY(program.window->Details().isVisible());
        // On failure, the message shows where the details window ended up.
        QVERIFY2(available.contains(program.window->Details().frameGeometry()),
            qPrintable(QStringLiteral("%1,%2 %3x%4")
                           .arg(program.window->Details().x())
                           .arg(program.window->Details().y())
                           .arg(program.window->Details().width())
                           .arg(program.window->Details().height())));
    }

    // After an import the current link (the one Delete acts on) need not be selected, and the list
    // need not have the focus: it is drawn apart from the others all the same.
    void theCurrentLinkIsDrawnApartWithoutSelectionOrFocus()
    {
        WindowProgram program;
        // The program is built only to confirm that the main list uses the frame delegate. The
        // drawing is then checked on a bare list.
        QVERIFY(qobject_cast<CurrentItemFrame*>(program.List()->itemDelegate()) != nullptr);

        QWidget window;
        auto* list = new QListWidget(&window);
        auto* other = new QLineEdit(&window);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(list);
        layout->addWidget(other);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setItemDelegate(new CurrentItemFrame(list));
        // Three identical titles make any pixel difference between the rows come from drawing the
        // current item alone.
        list->addItems({QStringLiteral("Same"), QStringLiteral("Same"), QStringLiteral("Same")});
        window.resize(320, 240);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The Clear flag makes row 1 current while leaving no item selected.
        list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::Clear);
        // The list loses the focus, so the focus frame cannot be what sets row 1 apart.
        other->setFocus();
        QVERIFY(list->selectedItems().isEmpty());

        const QImage shot = list->viewport()->grab().toImage();
        const auto row = [&](int i) { return shot.copy(list->visualItemRect(list->item(i))); };
        QCOMPARE(row(0), row(2)); // the same title, neither current: the same pixels
        QVERIFY(row(1) != row(0));
    }

    void theHelpTabOpensHelpAndStaysBehind()
    {
        WindowProgram program;
        // A help file with a "contents" anchor is written before the start-up.
        std::ofstream(program.base + "tarnwick.hlp") << "<html><body><a name=\"contents\"></a>Help</body></html>";
        QVERIFY(program.StartUp());
        auto* tabs = program.Find<QTabWidget>("Tabs");
        tabs->setCurrentIndex(1);
        // Choosing tab 5 opens the help window and puts the tab that was in front, 1, back in
        // front.
        tabs->setCurrentIndex(5);
        QCOMPARE(tabs->currentIndex(), 1);
        auto* help = program.window->findChild<QDialog*>(QStringLiteral("HelpWindow"));
        QVERIFY(help != nullptr && help->isVisible());
    }

    // The list answers the keys of a list of things, and no two controls share an Alt letter.
    void theKeyboardWorksTheList()
    {
        WindowProgram program(
            "<a href=\"http://x/a\">A</a>\r\n<a href=\"http://x/b\">B</a>\r\n<a href=\"http://x/c\">C</a>\r\n");
        std::ofstream(program.base + "tarnwick.hlp") << "<html><body><a name=\"contents\"></a>Help</body></html>";
        QVERIFY(program.StartUp());
        program.Find<QTabWidget>("Tabs")->setCurrentIndex(0);
        program.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(program.window.get()));
        QListWidget* list = program.List();
        list->setFocus();

        // A new link is the only one selected.
        list->selectAll();
        program.boxes.Inputs = {std::string("D"), std::string("http://x/d")};
        program.Click("cmdCreateNewLink");
        QCOMPARE(list->selectedItems().size(), 1);
        QCOMPARE(list->currentRow(), 3);

        // F2 renames the current link.
        list->setFocus();
        program.boxes.Inputs = {std::string("Dee")};
        QTest::keyClick(list, Qt::Key_F2);
        QCOMPARE(program.window->State().Links.At(4).Title, std::string("Dee"));

        // Delete with several selected asks first, naming them; No keeps them.
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        // Rows 0 and 2 are A and C. Both are selected, and the current row is 2.
        list->setCurrentRow(2, QItemSelectionModel::Select);
        const std::size_t asked = program.boxes.Boxes.size();
        program.boxes.NextYesNo = Dialogs::Answer::No;
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(program.boxes.Boxes.size(), asked + 1);
        // The question counts the selected links and lists their titles, each on its own line.
        QCOMPARE(program.boxes.Boxes.back().Text, std::string("Delete these 2 links?\n\nA\nC"));
        QCOMPARE(list->count(), 4);
        program.boxes.NextYesNo = Dialogs::Answer::Yes;
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(list->count(), 2);
        QCOMPARE(program.window->State().Links.At(1).Title, std::string("B"));
        QCOMPARE(program.window->State().Links.At(2).Title, std::string("Dee"));

        // One selected goes without a question.
        list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        // A single selected link is deleted without a question. asked + 2 counts the No and the
        // Yes boxes from above.
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(program.boxes.Boxes.size(), asked + 2);
        QCOMPARE(list->count(), 1);
        QCOMPARE(program.window->State().Links.At(1).Title, std::string("Dee"));

        // F1 opens the help.
        QTest::keyClick(program.window.get(), Qt::Key_F1);
        auto* help = program.window->findChild<QDialog*>(QStringLiteral("HelpWindow"));
        QVERIFY(help != nullptr && help->isVisible());

        // Every Alt letter of the main window leads to one control.
        std::map<QChar, QString> letters;
        const auto add = [&letters](const QString& caption) {
            // Takes the first '&' of a caption. A caption without one, or ending in it, has no Alt
            // letter and is skipped.
            const qsizetype at = caption.indexOf(QLatin1Char('&'));
            if (at < 0 || at + 1 >= caption.size())
                return;
            // Lower-casing makes "&A" and "&a" count as the same letter.
            const QChar letter = caption.at(at + 1).toLower();
            QVERIFY2(!letters.contains(letter),
                qPrintable(QStringLiteral("Alt+%1: %2 and %3").arg(letter, letters[letter], caption)));
            letters[letter] = caption;
        };
        auto* tabs = program.Find<QTabWidget>("Tabs");
        for (int i = 0; i < tabs->count(); ++i)
            add(tabs->tabText(i));
        // Buttons and labels throughout the window are scanned, tab pages included, and the tab
        // captions above as well.
        for (const auto* button : program.window->findChildren<QAbstractButton*>())
            add(button->text());
        for (const auto* label : program.window->findChildren<QLabel*>())
            add(label->text());
    }

    void commandsSwitchTheTimerOffWhileTheyRun()
    {
        WindowProgram program("<a href=\"http://a.example/a.htm\">Alpha</a>\r\n");
        QVERIFY(program.StartUp());
        // The timer must be on before the commands, so that each one can be seen to stop it and
        // start it again.
        program.Find<QCheckBox>("chkEnableSchedule")->setChecked(true);
        QVERIFY(program.TimerOn());

        program.Click("cmdImportLinks");
        // The import opened one file dialog, during which the timer was stopped, and the timer is
        // on again afterwards.
        QCOMPARE(program.fileDialogs, 1);
        QVERIFY(!program.timerDuringDialog);
        QVERIFY(program.TimerOn());

        program.Click("cmdBrowseViewer");
        QVERIFY(!program.timerDuringDialog);
        QVERIFY(program.TimerOn());

        // The access program's Browse only sets the timer at its end.
        program.Click("cmdInternetAccessSoftware");
        // This dialog opened while the timer was still running, so the flag stays true.
        QVERIFY(program.timerDuringDialog);
        QVERIFY(program.TimerOn());

        // With scheduling off, clearing the cache must not start the timer.
        program.Find<QCheckBox>("chkEnableSchedule")->setChecked(false);
        QVERIFY(!program.TimerOn());
        program.Click("cmdClearCache");
        QVERIFY(!program.TimerOn());
        program.Find<QCheckBox>("chkEnableSchedule")->setChecked(true);
        program.Click("cmdClearCache");
        QVERIFY(program.TimerOn());
        // Clearing the cache also clears the link's stored local name.
        QCOMPARE(program.window->State().Links.At(1).LocalFile, std::string());
    }

    // "Clear Cache Now" deletes every stored page: it asks first, with what it would delete.
    void clearingTheCacheAsksFirst()
    {
        WindowProgram program("<a href=\"http://a.example/a.htm\">Alpha</a><!local=abcdefgh.htm>\r\n");
        QVERIFY(program.StartUp());
        // The start-up has already made the cache folder, so this call changes nothing if the
        // folder exists.
        std::filesystem::create_directories(program.base + "cache");
        std::ofstream(program.base + "cache/abcdefgh.htm", std::ios::binary) << std::string(2000, 'a');
        // The log page is counted and deleted along with the stored pages.
        std::ofstream(program.base + "cache/tarnwick.htm", std::ios::binary) << std::string(1000, 'l');
        program.boxes.NextYesNo = Dialogs::Answer::No;
        program.Click("cmdClearCache");
        QCOMPARE(program.boxes.Boxes.size(), std::size_t(1));
        QCOMPARE(program.boxes.Boxes[0].Title, std::string("Clear Cache Now"));
        QCOMPARE(program.boxes.Boxes[0].Text,
            std::string("Delete 2 files (2.9 KB) from the cache, every stored page and the log page among them?"));
        QVERIFY(FileExists(program.base + "cache/abcdefgh.htm"));
        // After No, the file and the link's local name are both kept.
        QCOMPARE(program.window->State().Links.At(1).LocalFile, std::string("abcdefgh.htm"));

        program.boxes.NextYesNo = Dialogs::Answer::Yes;
        program.Click("cmdClearCache");
        QVERIFY(!FileExists(program.base + "cache/abcdefgh.htm"));
        QVERIFY(!FileExists(program.base + "cache/tarnwick.htm"));
        QCOMPARE(program.window->State().Links.At(1).LocalFile, std::string());
    }

    void aScheduledTickRunsTheDueLink()
    {
        test::ScriptedServer server;
        server.Serve("/a.htm", "<p>page</p>");
        WindowProgram program(
            "<a href=\"http://" + server.HostWithPort() + "/a.htm\">Alpha</a><!frequency=1><!time=8>\r\n");
        // At 7:00, today's 8:00 is still ahead, so the next download stays today.
        program.clock.Set(DayNumberOfDate(2026, 12, 9) + 7.0 / 24); // 7:00: due at 8:00 today
        QVERIFY(program.StartUp());
        QCOMPARE(program.window->State().Links.At(1).NextDownload, DayNumberOfDate(2026, 12, 9) + 8.0 / 24);

        // Runs one schedule tick at once instead of waiting for the timer.
        test::ScheduleTickNow(program.window->Runs());
        QVERIFY(server.Requests().empty()); // not yet due

        // 5.0 / 86400 of a day is five seconds, so the clock reads 8:00:05, just past the due
        // time.
        program.clock.Set(DayNumberOfDate(2026, 12, 9) + 8.0 / 24 + 5.0 / 86400);
        test::ScheduleTickNow(program.window->Runs());
        QCOMPARE(server.Requests().size(), size_t(1));
        QCOMPARE(program.boxes.Boxes.size(), size_t(1)); // the logon question
        QCOMPARE(program.boxes.Boxes[0].Title, std::string("Doradoza Logon"));
        QVERIFY(program.boxes.Boxes[0].Within > std::chrono::milliseconds(0)); // nobody may be there
        const LinkRecord& link = program.window->State().Links.At(1);
        // After the run, the next download moves on one day, to the 10th at 8:00.
        QCOMPARE(link.NextDownload, DayNumberOfDate(2026, 12, 10) + 8.0 / 24);
        QVERIFY(!link.LocalFile.empty());
        QVERIFY(!program.window->State().Session.LoggedOn); // the walk logs off
        QVERIFY(program.window->isEnabled());
    }

    // The logon question of a scheduled run closes itself when nobody answers it; an answer in time
    // is the answer.
    void theLogonQuestionClosesItselfUnanswered()
    {
        // These are real Qt boxes with no parent, not the scripted fakes.
        QtDialogs boxes(nullptr);
        QCOMPARE(
            boxes.OkCancel("Doradoza Logon", "Sign on", std::chrono::milliseconds(50)), Dialogs::Reply::Unanswered);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        // A zero-time single shot fires inside the box's modal loop and presses Escape there,
        // which gives Cancel. The next one presses Return, which gives Ok.
        QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
        QCOMPARE(
            boxes.OkCancel("Doradoza Logon", "Sign on", std::chrono::milliseconds(60'000)), Dialogs::Reply::Cancel);
        QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return); });
        QCOMPARE(boxes.OkCancel("Doradoza Logon", "Sign on", std::chrono::milliseconds(60'000)), Dialogs::Reply::Ok);
    }

    // A link on its daily schedule, run three times: the second finds nothing changed and is answered
    // without a body, the third finds the page that changed. The details window lists the three runs
    // with their changes and opens the start page of one; the log page links the changes page.
    void aLinkRunThreeTimesOnItsScheduleShowsItsHistoryAndChanges()
    {
        test::TempFolder site;
        // The start page links p.html and a.gif, so at depth 1 each run fetches three files.
        site.Write(
            "index.html", "<html><title>Start</title><body><p>Welcome<a href=\"p.html\">p</a><img src=\"a.gif\">");
        site.Write("p.html", "<html><title>News</title><body><p>Old news");
        site.Write("a.gif", "GIF89a");
        const test::NginxServer nginx(site.Path());
        QVERIFY2(nginx.Available(), nginx.Error().c_str());
        WindowProgram program(
            "<a href=\"http://" + nginx.HostWithPort() + "/index.html\">Daily</a><!frequency=1><!time=8><!depth=1>\r\n",
            {{{"Web", "Http11"}, "1"}});
        program.clock.Set(DayNumberOfDate(2026, 12, 9) + 7.0 / 24);
        QVERIFY(program.StartUp());

        // One run a day at 8:00:05 on the 9th, 10th and 11th. p.html gains "Fresh news" just
        // before the third run.
        for (int day : {9, 10, 11}) {
            if (day == 11)
                site.Write("p.html", "<html><title>News</title><body><p>Old news<p>Fresh news");
            program.clock.Set(DayNumberOfDate(2026, 12, day) + 8.0 / 24 + 5.0 / 86400);
            test::ScheduleTickNow(program.window->Runs());
            QCOMPARE(program.window->State().Links.At(1).LastAttempt.Outcome, std::string("completed"));
        }
        // 9 answers are 3 runs of 3 files. Answers 3 to 5 belong to the second run, each a 304
        // with 0 body bytes.
        const std::vector<std::string> answers = nginx.Answers(9);
        QCOMPARE(answers.size(), std::size_t(9));
        for (std::size_t i = 3; i < 6; ++i)
            QVERIFY2(answers[i].starts_with("304 0 "), answers[i].c_str());
        // The third run's second answer is p.html, fetched again in full with a 200 because it
        // changed.
        QVERIFY2(answers[7].starts_with("200 ") && answers[7].ends_with("GET /p.html HTTP/1.1"), answers[7].c_str());

        program.List()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        program.Click("cmdLinkDetails");
        QVERIFY(program.window->Details().isVisible());
        auto* history = program.window->Details().findChild<QListWidget*>(QStringLiteral("lstHistory"));
        QVERIFY(history != nullptr && history->isVisible());
        QCOMPARE(history->count(), 3);
        const std::string start = program.base + "cache/" + program.window->State().Links.At(1).LocalFile;
        // The newest run is listed first. The 1 counts p.html, compared against the run of the
        // 10th at 8:00, and the line ends with the start page's path.
        QCOMPARE(history->item(0)->text().toStdString(),
            "12-11-2026 08:00  completed  3 files  1 changed since 12-10 08:00  " + start);
        QVERIFY2(history->item(1)->text().contains(QStringLiteral("  3 files  nothing changed since 12-09 08:00  ")),
            qPrintable(history->item(1)->text()));
        QVERIFY2(history->item(2)->text().startsWith(QStringLiteral("12-09-2026 08:00  completed  3 files  ")),
            qPrintable(history->item(2)->text()));

        history->setFocus();
        history->setCurrentRow(0);
        // Return on a history row opens that run's start page in the viewer.
        QTest::keyClick(history, Qt::Key_Return);
        QVERIFY(!program.programs.Starts.empty());
        QCOMPARE(program.programs.Starts.back().Arguments, std::vector<std::string>{start});

        // The first entry returned by RunsOf for this link is the third run, whose ChangesFile the
        // log page must link to.
        const RunRecord third = program.window->State().History.RunsOf(program.window->State().Links.At(1).Id, 1).at(0);
        const auto read = [&](const std::string& name) {
            std::string text;
            (void)ReadWholeFile(program.base + "cache/" + name, text);
            return text;
        };
        const std::string log = read("tarnwick.htm");
        QVERIFY2(log.find("<a href=\"" + third.ChangesFile + "\">1 changed since 12-10 08:00</a>") != std::string::npos,
            log.c_str());
        const std::string changes = read(third.ChangesFile);
        // The changes page marks the added text with <ins> and links the changed page by its
        // title.
        QVERIFY2(changes.find("<ins>Fresh news</ins>") != std::string::npos, changes.c_str());
        QVERIFY(changes.find(">News</a>") != std::string::npos);
    }

    // A page stored by a run is found by words typed into the search box, by keyboard only: Ctrl+F
    // into the box, the words, the results a moment later, Enter opens the first with the desktop's
    // browser. The search of the selected link alone leaves the other link's pages out.
    void aSearchTypedInTheWindowFindsAStoredPageAndOpensIt()
    {
        test::TempFolder site;
        site.Write("a.html",
            "<html><title>Tide tables</title><body><h1>Tides</h1><p>The tides of the "
            "Kestrelmouth estuary.<a href=\"b.html\">b</a>");
        site.Write("b.html", "<html><title>Harbour</title><body><p>Boats wait for the Kestrelmouth tide.");
        site.Write("c.html", "<html><title>Other</title><body><p>Kestrelmouth tides are far from here.");
        const test::NginxServer nginx(site.Path());
        QVERIFY2(nginx.Available(), nginx.Error().c_str());
        const std::string origin = "http://" + nginx.HostWithPort() + "/";
        WindowProgram program(
            "<a href=\"" + origin + "a.html\">Tides</a><!depth=1>\r\n<a href=\"" + origin + "c.html\">Other</a>\r\n",
            {{{"Web", "Http11"}, "1"}});
        QVERIFY(program.StartUp());
        for (int row = 0; row < 2; ++row)
            program.List()->item(row)->setSelected(true);
        QVERIFY(program.DownloadAndWait());
        // The search index is filled in the background, so the search waits until the indexer is
        // idle.
        QTRY_VERIFY(program.window->Indexer().Idle());

        program.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(program.window.get()));
        // Starting from tab 2 shows that Ctrl+F brings tab 0 to the front as well as putting the
        // focus in the box.
        program.Find<QTabWidget>("Tabs")->setCurrentIndex(2);
        QTest::keyClick(program.window.get(), Qt::Key_F, Qt::ControlModifier);
        auto* box = program.Find<QLineEdit>("tbxSearch");
        QVERIFY(box->hasFocus());
        QCOMPARE(program.Find<QTabWidget>("Tabs")->currentIndex(), 0);
        // "tide*" also matches "tides", so all three pages are found.
        QTest::keyClicks(box, QStringLiteral("kestrelmouth tide*"));
        auto* results = program.Find<QListWidget>("lstSearchResults");
        QTRY_COMPARE(results->count(), 3);
        QVERIFY(results->isVisible());
        const QString first = results->item(0)->data(Qt::AccessibleTextRole).toString();
        QVERIFY2(first.startsWith(QStringLiteral("Tide tables, ") + QString::fromStdString(origin + "a.html")),
            qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral("Kestrelmouth estuary")), qPrintable(first));

        // Return in the box opens the first result with the desktop opener, given the stored
        // copy's path.
        QTest::keyClick(box, Qt::Key_Return);
        QCOMPARE(program.programs.Starts.size(), std::size_t(1));
        QCOMPARE(program.programs.Starts[0].Program, std::string(DesktopOpener));
        const std::string start = program.base + "cache/" + program.window->State().Links.At(1).LocalFile;
        QCOMPARE(program.programs.Starts[0].Arguments, std::vector<std::string>{start});

        // Down into the results, and Enter on the second.
        QTest::keyClick(box, Qt::Key_Down);
        QVERIFY(results->hasFocus());
        QTest::keyClick(results, Qt::Key_Down);
        QTest::keyClick(results, Qt::Key_Return);
        QCOMPARE(program.programs.Starts.size(), std::size_t(2));

        // The second link alone: its page only.
        program.List()->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
        // With only the second link searched, only c.html remains. Changing the current link to
        // the first gives a.html and b.html.
        program.Find<QCheckBox>("chkSearchThisLink")->setChecked(true);
        QCOMPARE(results->count(), 1);
        QVERIFY(results->item(0)->data(Qt::AccessibleTextRole).toString().startsWith(QStringLiteral("Other, ")));
        program.List()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QCOMPARE(results->count(), 2);

        // Words found nowhere, and Escape empties the box.
        box->setFocus();
        box->selectAll();
        // The quoted words must appear in that order. No page has "tide" followed by
        // "kestrelmouth": b.html has them the other way round.
        QTest::keyClicks(box, QStringLiteral("\"tide kestrelmouth\""));
        QTRY_VERIFY(!results->isVisible());
        QCOMPARE(program.Find<QLabel>("lblSearchSummary")->text(), QStringLiteral("No stored page holds these words."));
        // Escape empties the box and hides the summary line.
        QTest::keyClick(box, Qt::Key_Escape);
        QVERIFY(box->text().isEmpty());
        QVERIFY(!program.Find<QLabel>("lblSearchSummary")->isVisible());
    }

    // The end of a run is shown in the status bar; a scheduled run that failed is told on the
    // desktop as well, unless the user turned that off.
    void aRunsEndIsShownAndAFailedScheduledRunIsTold()
    {
        // A loopback port that was just free and then closed, so a connection to it is expected to
        // be refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const std::string peer = "127.0.0.1:" + std::to_string(probe.serverPort());
        probe.close();
        test::ScriptedServer server;
        server.Serve("/a.htm", "<p>page</p>");
        WindowProgram program("<a href=\"http://" + server.HostWithPort() + "/a.htm\">Alpha</a>\r\n<a href=\"http://"
            + peer + "/index.htm\">Closed</a><!frequency=1><!time=8>\r\n");
        // Alpha has no schedule. Closed is due at 8:00, which is still ahead at 7:00.
        program.clock.Set(DayNumberOfDate(2026, 12, 9) + 7.0 / 24); // the second link is due at 8:00
        QVERIFY(program.StartUp());
        auto* bar = program.window->findChild<QStatusBar*>(QStringLiteral("StatusBar"));
        QVERIFY(bar != nullptr);

        program.List()->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
        QVERIFY(program.DownloadAndWait());
        QCOMPARE(bar->currentMessage(), QStringLiteral("1 link downloaded"));
        // A run started by hand that succeeds shows only the status bar message, and nothing on
        // the desktop.
        QVERIFY(program.notifier.Shown.empty());
        QVERIFY(program.Find<QPushButton>("cmdDownloadNow")->isEnabled()); // offered again once the run is over

        program.clock.Set(DayNumberOfDate(2026, 12, 9) + 8.0 / 24 + 5.0 / 86400);
        QTimer& timer = program.window->ScheduleTimer();
        // A 1 ms interval makes the real timer tick at once, through the window's own schedule
        // path.
        timer.setInterval(1);
        timer.start();
        QTRY_VERIFY(!program.notifier.Shown.empty());
        timer.stop();
        QCOMPARE(bar->currentMessage(), QStringLiteral("0 links downloaded, 1 failed"));
        QCOMPARE(program.notifier.Shown[0].first, std::string("Doradoza Tarnwick: 0 links downloaded, 1 failed"));
        QCOMPARE(program.notifier.Shown[0].second, "Closed: failed: connection refused by " + peer);

        // The timer ticks on: the failed link waits five minutes before it is tried again, and its
        // failure, told once, is not told at every retry.
        const LinkAttempt& closed = program.window->State().Links.At(2).LastAttempt;
        const double before = closed.When;
        // 4.0 / 1440 of a day is four minutes, short of the five-minute wait, so for these 200 ms
        // of ticks no retry may run.
        program.clock.Set(before + 4.0 / 1440);
        timer.start();
        QTest::qWait(200);
        timer.stop();
        QCOMPARE(closed.When, before);
        // At five minutes the retry is due, and it fails again.
        program.clock.Set(before + 5.0 / 1440);
        timer.start();
        QTRY_VERIFY(closed.When > before); // it ran, and failed again
        timer.stop();
        QCOMPARE(closed.FailuresInARow, 2);
        // The second failure raises the count to 2 but shows no new notification.
        QCOMPARE(program.notifier.Shown.size(), std::size_t(1));
    }

    void httpsAndHttp11LinksAreFetchedFromNginx()
    {
        test::TempFolder keys;
        test::TempFolder site;
        // Makes a certificate authority and a certificate for "local". The test is skipped where
        // the tools for this are missing.
        const test::TestCertificates certificates(keys.Path());
        if (!certificates.Available())
            QSKIP(certificates.Error().c_str());
        site.Write("index.html", "<html><body><img src=\"a.gif\"></body></html>");
        site.Write("a.gif", "GIF89a");
        const test::NginxServer secure(
            site.Path(), {certificates.CertificateFile("local"), certificates.KeyFile("local")});
        const test::NginxServer plain(site.Path());
        QVERIFY2(secure.Available() && plain.Available(), secure.Error().c_str());

        WindowProgram program("<a href=\"https://" + secure.HostWithPort()
                + "/index.html\">Secure</a><!depth=1>\r\n"
                  "<a href=\"http://"
                + plain.HostWithPort() + "/index.html\">Plain</a><!depth=1>\r\n",
            {{{"Web", "Http11"}, "1"}}, certificates.Authority());
        QVERIFY(program.StartUp());
        QVERIFY(program.Find<QCheckBox>("chkHttp11")->isChecked());
        for (int row = 0; row < 2; ++row)
            program.List()->item(row)->setSelected(true);
        QVERIFY(program.DownloadAndWait());

        // The server logs show HTTP/2.0 over https and HTTP/1.1 over plain http, two requests
        // each: the page and its image.
        QCOMPARE(secure.Requests(2), (std::vector<std::string>{"GET /index.html HTTP/2.0", "GET /a.gif HTTP/2.0"}));
        QCOMPARE(plain.Requests(2), (std::vector<std::string>{"GET /index.html HTTP/1.1", "GET /a.gif HTTP/1.1"}));
        for (int i = 1; i <= 2; ++i) {
            const LinkRecord& link = program.window->State().Links.At(i);
            QCOMPARE(link.LastAttempt.Outcome, std::string("completed"));
            QVERIFY(link.LastDownload > 0);
            QVERIFY(FileExists(program.base + "cache/" + link.LocalFile));
        }

        program.Find<QCheckBox>("chkHttp11")->setChecked(false);
        // ShutDown saves the options without a close. The box that was just unticked must be
        // stored as "0".
        program.window->ShutDown();
        QCOMPARE(program.settings.Get("Web", "Http11", "?"), std::string("0"));
    }

    void aRefusedTransferShowsItsReasonInTheDetails()
    {
        // A port that was just free on loopback: nothing listens there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const int port = probe.serverPort();
        probe.close();
        const std::string peer = "127.0.0.1:" + std::to_string(port);
        WindowProgram program("<a href=\"http://" + peer + "/index.htm\">Closed</a>\r\n");
        QVERIFY(program.StartUp());
        program.List()->setCurrentRow(0);
        program.List()->item(0)->setSelected(true);
        QVERIFY(program.DownloadAndWait());

        // A refused transfer leaves LastDownload at 0, meaning never downloaded.
        QCOMPARE(program.window->State().Links.At(1).LastDownload, 0.0);
        program.Click("cmdLinkDetails");
        auto* line = program.window->Details().findChild<QLabel*>(QStringLiteral("lblLastAttempt"));
        QVERIFY(line != nullptr);
        QVERIFY(line->isVisible());
        // 10:30 comes from the fixed clock, and the reason names the host and port that refused
        // the connection.
        QCOMPARE(line->text().toStdString(), "Last attempt 10:30: failed: connection refused by " + peer);
        // The log page keeps its lines: the link is listed as never downloaded.
        std::string log;
        QVERIFY(ReadWholeFile(program.base + "cache/tarnwick.htm", log).Ok());
        QVERIFY(log.find("Closed") != std::string::npos);
    }

    // A link whose pages are built by scripts, ticked in its details and run from the window: its
    // pages hold what the scripts built and open offline whole, the details and the log say it was
    // rendered, and neither the run's end nor a Cancel amid a page leaves a browser behind.
    void aRenderedLinkIsRunFromTheWindowAndItsBrowserGoesWithTheRun()
    {
        if (ChromiumProcess::Program().empty())
            QSKIP("no chromium");
        QTemporaryDir site;
        // The script-built site is copied into a temporary folder, and busy.html is added to it.
        std::filesystem::copy(TARNWICK_SPA_FIXTURE, site.path().toStdString());
        // Never quiet: the run waits on it until it is cancelled.
        std::ofstream(site.path().toStdString() + "/busy.html")
            << "<p>busy</p><script>setInterval(() => fetch('index.json?' + Date.now()), 100)</script>";
        test::NginxServer nginx{site.path().toStdString()};
        QVERIFY2(nginx.Available(), nginx.Error().c_str());
        const std::string web = "http://" + nginx.HostWithPort() + "/";
        // Only the value after '=' is set in this process's environment, where processes started
        // from here inherit it. ProcessesMarked searches for the whole "NAME=VALUE" text.
        const std::string mark = "TARNWICK_TEST_MARK=" + std::to_string(::getpid()) + "-window";
        ::setenv("TARNWICK_TEST_MARK", mark.substr(mark.find('=') + 1).c_str(), 1);
        WindowProgram program("<a href=\"" + web + "index.html\">App</a><!depth=1>\r\n<a href=\"" + web
                + "busy.html\">Busy</a><!render=1>\r\n",
            {{{"Cache", "ValidExtensions"}, "htm html css png"}, {{"Rendering", "LongestWaitSeconds"}, "600"}});
        QVERIFY(program.StartUp());
        program.List()->setCurrentRow(0);
        program.List()->item(0)->setSelected(true);
        program.Click("cmdLinkDetails");
        auto* rendered = program.window->Details().findChild<QCheckBox*>(QStringLiteral("chkRendered"));
        QVERIFY(rendered != nullptr && !rendered->isChecked());
        // Ticking the box in the details window marks link 1 as rendered in the model at once.
        QTest::mouseClick(rendered, Qt::LeftButton);
        QVERIFY(program.window->State().Links.At(1).Rendered);

        program.Click("cmdDownloadNow");
        // Rendering is slow, so the wait is allowed up to 90 s.
        QVERIFY(QTest::qWaitFor([&] { return !program.window->State().Session.RunInProgress; }, 90'000));
        const LinkRecord& app = program.window->State().Links.At(1);
        QCOMPARE(app.LastAttempt.Outcome, std::string("completed, 2 pages rendered by Chromium"));
        // The run hid the details while it worked, and shows them again at its end.
        QVERIFY(program.window->Details().isVisible());
        auto* line = program.window->Details().findChild<QLabel*>(QStringLiteral("lblLastAttempt"));
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("Last attempt 10:30: completed, 2 pages rendered by Chromium"));
        program.Click("cmdLinkDetails");
        std::string start;
        QVERIFY(ReadWholeFile(program.base + "cache/" + app.LocalFile, start).Ok());
        // The stored start page holds the text the scripts built and no <script> tag.
        QVERIFY2(start.find("Built by its script") != std::string::npos && start.find("<script") == std::string::npos,
            start.c_str());
        // The offline check runs only where its tool is available. With no scripts, both images
        // and the built text must be present when the page is opened offline.
        if (test::OfflineCheckUnavailable().empty()) {
            const test::OfflineReport offline
                = test::CheckOffline(program.base + "cache/" + app.LocalFile, test::OfflineMode::Served);
            QVERIFY2(offline.ExitCode == 0, offline.Errors.c_str());
            QCOMPARE(offline.Report.value(QStringLiteral("scripts")).toInt(-1), 0);
            QCOMPARE(offline.Report.value(QStringLiteral("images")).toArray().size(), 2);
            QVERIFY(offline.Report.value(QStringLiteral("text"))
                        .toString()
                        .contains(QStringLiteral("Built by its script")));
        }
        std::string log;
        QVERIFY(ReadWholeFile(program.base + "cache/tarnwick.htm", log).Ok());
        QVERIFY(log.find("Its pages are rendered: their scripts run in a headless Chromium before they are stored.")
            != std::string::npos);
        // After the run, every marked process must be gone within 10 s.
        QVERIFY(QTest::qWaitFor([&] { return ProcessesMarked(mark).empty(); }, 10'000));

        // The busy page: cancelled once its browser runs, the browser goes with the run.
        program.List()->clearSelection();
        program.List()->setCurrentRow(1);
        program.List()->item(1)->setSelected(true);
        auto* cancel = program.window->StatusWindowRef().findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        bool browserSeen = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // More than one other marked process means the browser has started. From then on, each
            // poll clicks Cancel while it is enabled.
            browserSeen = browserSeen || ProcessesMarked(mark).size() > 1;
            if (browserSeen && cancel->isEnabled())
                QTest::mouseClick(cancel, Qt::LeftButton);
        });
        poll.start(50);
        program.Click("cmdDownloadNow");
        QVERIFY(QTest::qWaitFor([&] { return !program.window->State().Session.RunInProgress; }, 60'000));
        poll.stop();
        ::unsetenv("TARNWICK_TEST_MARK");
        QVERIFY(browserSeen);
        QCOMPARE(program.window->State().Links.At(2).LastAttempt.Outcome, std::string("cancelled"));
        // After the cancelled run, every marked process must be gone as well.
        QVERIFY(QTest::qWaitFor([&] { return ProcessesMarked(mark).empty(); }, 10'000));
    }

    void cancellingTheSecondOfThreeLinksStopsTheRun()
    {
        test::ScriptedServer server;
        server.Serve("/1.htm", "one");
        // Link 2 sends "two" and then stalls, so the cancel arrives in the middle of link 2.
        server.Script("/2.htm", {ServerStep::Send("two"), ServerStep::Stall()});
        server.Serve("/3.htm", "three");
        const std::string host = "http://" + server.HostWithPort();
        WindowProgram program("<a href=\"" + host + "/1.htm\">One</a>\r\n<a href=\"" + host
            + "/2.htm\">Two</a>\r\n<a href=\"" + host + "/3.htm\">Three</a>\r\n");
        QVERIFY(program.StartUp());
        program.List()->selectAll();
        auto* cancel = program.window->StatusWindowRef().findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            // Two requests, with bytes arriving, mean that link 2 has begun. Only then is Cancel
            // pressed.
            if (server.Requests().size() == 2 && program.Receiving() && cancel->isEnabled())
                QTest::mouseClick(cancel, Qt::LeftButton);
        });
        poll.start(5);
        // While the run waits (here in its logon question, before any connection), the catalogue
        // commands and a second download do nothing.
        bool detailsEditable = true;
        // Runs while the logon question is open, before any connection is made. None of these
        // commands may act.
        program.boxes.WhileOpen = [&] {
            program.Click("cmdCreateNewLink");
            program.Click("cmdDownloadNow");
            test::ScheduleTickNow(program.window->Runs());
            // Neither can the details be opened or edited, nor a program be started or chosen.
            program.Click("cmdLinkDetails");
            program.Click("cmdLaunchBrowser");
            program.Click("cmdBrowseViewer");
            program.Click("cmdInternetAccessSoftware");
            // The details count as editable when they are visible or enabled. After the hook, the
            // flag must be false.
            detailsEditable = program.window->Details().isVisible() || program.window->Details().isEnabled();
        };
        QVERIFY(program.DownloadAndWait());
        poll.stop();

        QCOMPARE(server.Requests().size(), size_t(2));
        // Only one box was asked, the logon question, so neither the second Download nor the tick
        // started a run.
        QCOMPARE(program.boxes.Boxes.size(), size_t(1)); // one logon question: no second run began
        QVERIFY(!detailsEditable);
        QCOMPARE(program.fileDialogs, 0);
        QVERIFY(program.programs.Starts.empty());
        QVERIFY(program.window->Details().isEnabled());
        const Catalogue& links = program.window->State().Links;
        QVERIFY(links.At(1).LastDownload > 0);
        QCOMPARE(links.At(2).LastDownload, 0.0);
        QCOMPARE(links.At(1).LastAttempt.Outcome, std::string("completed"));
        QCOMPARE(links.At(2).LastAttempt.Outcome, std::string("cancelled"));
        // Link 3 was never attempted: its attempt time stays 0.
        QCOMPARE(links.At(3).LastAttempt.When, 0.0);
        QCOMPARE(links.Count(), 3);
        QVERIFY(FileExists(program.base + "cache/tarnwick.htm"));
        // After the run, the status window is hidden again and the main window is enabled again.
        QVERIFY(!program.window->StatusWindowRef().isVisible());
        QVERIFY(program.window->isEnabled());
    }
};

} // namespace tarnwick

// QTEST_MAIN creates the application object that the widgets need and runs every private slot. The
// moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(tarnwick::MainWindowTest)
#include "MainWindowTest.moc"
