// "Import Links" from the kinds of files users import: a browser's bookmarks export, a saved web
// page, a file that names one address twice.

#include "ImportFixtures.h"
#include "ScriptedDialogs.h"
#include "platform/SettingsStore.h"
#include "support/DayNumber.h"
#include "testsupport/CoreFakes.h"
#include "ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <utility>

namespace tarnwick {

// Each test builds a MainWindow over a temporary base folder, with scripted message boxes,
// in-memory settings, a fixed clock and a file dialog callback. The callback records the request
// and returns a file chosen in advance.
class ImportTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindow> MakeWindow(const std::string& base, const std::string& chosen)
    {
        // The scripted boxes are shared by all tests, so each window starts with no recorded boxes
        // and the answer Yes.
        m_boxes.Boxes.clear();
        m_boxes.NextYesNo = Dialogs::Answer::Yes;
        MainWindowSetup setup;
        setup.BaseFolder = base;
        setup.Settings = &m_settings;
        setup.Time = &m_clock;
        setup.Boxes = &m_boxes;
        // The callback stands in for the file dialog. It keeps a copy of the request for later
        // checks, records whether the schedule timer was running while the dialog was open, and
        // answers with chosen. An empty chosen path makes the dialog act as cancelled.
        setup.ShowFileDialog = [this, chosen](FileDialogRequest& request) {
            m_request = request;
            m_timerDuringDialog = m_window->ScheduleTimer().isActive();
            request.Path = chosen;
        };
        auto window = std::make_unique<MainWindow>(std::move(setup));
        // The dialog callback and the helpers below reach the window through m_window.
        m_window = window.get();
        window->StartUp();
        // qWaitFor runs the event loop until loading ends, for at most 30 seconds. A timeout only
        // prints a warning, and the checks that follow then report what is wrong.
        if (!QTest::qWaitFor([&] { return !window->Loading(); }, 30'000))
            qWarning("the start-up did not end");
        return window;
    }

    std::vector<std::string> Urls() const
    {
        std::vector<std::string> urls;
        // The URLs come out in catalogue order, so the comparisons also check the order of the
        // import.
        for (const LinkRecord& link : m_window->State().Links.Records())
            urls.push_back(link.URL);
        return urls;
    }

    std::string Write(const QTemporaryDir& folder, const char* name, const char* text)
    {
        const std::string path = folder.path().toStdString() + "/" + name;
        // Binary mode writes the fixture bytes with no line-ending translation.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A click on "Import Links", and the wait for the load's end: it runs in steps of the event loop.
    void Import()
    {
        m_window->findChild<QPushButton*>(QStringLiteral("cmdImportLinks"))->click();
        // The import runs in steps of the event loop, so the click returns before it ends; the
        // wait uses the same 30-second limit as start-up.
        if (!QTest::qWaitFor([this] { return !m_window->Loading(); }, 30'000))
            qWarning("the import did not end");
    }

    test::MemorySettingsStore m_settings;
    // A fixed clock makes the schedule independent of the real time.
    test::FixedClock m_clock{DayNumberOfDate(2026, 12, 9) + 0.5};
    test::ScriptedDialogs m_boxes;
    MainWindow* m_window = nullptr;
    FileDialogRequest m_request;
    // The flag starts as true, so the check that the timer was stopped fails if the dialog
    // callback never runs.
    bool m_timerDuringDialog = true;

private Q_SLOTS:
    void bookmarksExportIntoAnEmptyCatalogue()
    {
        QTemporaryDir folder;
        const std::string file = Write(folder, "bookmarks.html", Bookmarks);
        // The base folder ends with a slash, and the bookmarks file is the answer to the dialog.
        auto window = MakeWindow(folder.path().toStdString() + "/", file);
        // The schedule is switched on so the test can see the timer stop for the dialog and run
        // again afterwards.
        m_window->findChild<QCheckBox*>(QStringLiteral("chkEnableSchedule"))->setChecked(true);
        Import();
        // These are the request's values as the window set them, before the callback replaced Path
        // with the chosen file. The filter lists description and pattern pairs separated by bars.
        QCOMPARE(m_request.Path, std::string("*.htm"));
        QCOMPARE(m_request.Filter, std::string("Hypertext (*.htm)|*.htm|All Files(*.*)|*.*"));
        QVERIFY(!m_timerDuringDialog);
        QVERIFY(m_window->ScheduleTimer().isActive());
        QVERIFY(m_boxes.Boxes.empty()); // an empty catalogue is added to without a question
        QCOMPARE(Urls(),
            (std::vector<std::string>{"http://news.example/index.html", "https://secure.example/index.html",
                "http://weather.example/today.html", "http://www.example.org/docs/start.htm"}));
        // At takes a 1-based index, so At(1) is the first URL listed above.
        QCOMPARE(m_window->State().Links.At(1).Title, std::string("News Example"));
        QCOMPARE(m_window->State().Links.At(2).Title, std::string("Secure only"));
        QCOMPARE(m_window->State().Links.At(3).Title, std::string("Café weather")); // references decoded
        QCOMPARE(m_window->State().Links.LinkCount, 4);
        auto* list = m_window->findChild<QListWidget*>(QStringLiteral("lstLinks"));
        // The visible list matches the catalogue, and its first row is selected.
        QCOMPARE(list->count(), 4);
        QCOMPARE(list->currentRow(), 0);
    }

    void savedPageAnsweringNoAddsOnlyNewAddresses()
    {
        QTemporaryDir folder;
        const std::string base = folder.path().toStdString() + "/";
        // A catalogue file already holds one link whose depth and frequency markers are 3 and 2.
        // Those values must survive the import.
        std::ofstream(base + "tarnwick.dat", std::ios::binary)
            << "<a href=\"http://images.example/logo.gif\">Logo</a><!depth=3><!frequency=2>\r\n";
        const std::string file = Write(folder, "page.htm", SavedPage);
        auto window = MakeWindow(base, file);
        // No is the "Add to the list" button, so new addresses are appended and the existing link
        // is kept.
        m_boxes.NextYesNo = Dialogs::Answer::No;
        Import();
        QCOMPARE(m_boxes.Boxes.size(), size_t(1));
        QCOMPARE(m_boxes.Boxes[0].Title, std::string("Import Links"));
        // The question names the chosen file by its full path.
        QCOMPARE(m_boxes.Boxes[0].Text, "Overwrite the current list with links from " + file + "?");
        QCOMPARE(m_boxes.Boxes[0].Buttons.Yes, std::string("Replace the list"));
        QCOMPARE(m_boxes.Boxes[0].Buttons.No, std::string("Add to the list"));
        // Relative, single-quoted and unquoted addresses are passed over; a capital HREF and a
        // capital scheme are read; the address already kept stays with its fields.
        QCOMPARE(Urls(), (std::vector<std::string>{"http://images.example/logo.gif", "HTTP://UPPER.EXAMPLE/Page.htm"}));
        // The link that was already kept still has the depth and frequency from the catalogue
        // file.
        QCOMPARE(m_window->State().Links.At(1).Depth, 3);
        QCOMPARE(m_window->State().Links.At(1).Frequency, 2);
    }

    // Enter on the real question keeps the links (No is the default); Escape imports nothing. Its
    // buttons say what they do.
    void theQuestionKeepsTheLinksUnlessAskedOtherwise()
    {
        // These are the real dialogs, not the scripted ones, so the default button and the Escape
        // behaviour are checked as a user would meet them.
        QtDialogs boxes(nullptr);
        // Return must give No because No is the default button, and Escape must give Cancel.
        for (const auto& [key, expected] :
            {std::pair{Qt::Key_Return, Dialogs::Answer::No}, std::pair{Qt::Key_Escape, Dialogs::Answer::Cancel}}) {
            QStringList shown;
            // A zero-delay timer fires once the modal box's own event loop is running, when the
            // box is the active modal widget and can be inspected and answered.
            QTimer::singleShot(0, [key = key, &shown] {
                QWidget* box = QApplication::activeModalWidget();
                QVERIFY(box != nullptr);
                for (const QPushButton* button : box->findChildren<QPushButton*>())
                    shown.push_back(button->text().remove(QLatin1Char('&')));
                QTest::keyClick(box, key);
            });
            QCOMPARE(boxes.YesNoKeeping(
                         "Import Links", "Overwrite?", true, {.Yes = "Replace the list", .No = "Add to the list"}),
                expected);
            // Sorting makes the comparison independent of the order of the buttons in the box.
            shown.sort();
            QCOMPARE(shown,
                (QStringList{
                    QStringLiteral("Add to the list"), QStringLiteral("Cancel"), QStringLiteral("Replace the list")}));
        }

        QTemporaryDir folder;
        const std::string base = folder.path().toStdString() + "/";
        std::ofstream(base + "tarnwick.dat", std::ios::binary) << "<a href=\"http://old.example/o.htm\">Old</a>\r\n";
        auto window = MakeWindow(base, Write(folder, "twice.htm", Twice));
        // Cancel on the question leaves the catalogue exactly as the file on disk had it.
        m_boxes.NextYesNo = Dialogs::Answer::Cancel;
        Import();
        QCOMPARE(m_boxes.Boxes.size(), size_t(1));
        QCOMPARE(Urls(), std::vector<std::string>{"http://old.example/o.htm"});
    }

    void answeringYesReplacesTheCatalogue()
    {
        QTemporaryDir folder;
        const std::string base = folder.path().toStdString() + "/";
        std::ofstream(base + "tarnwick.dat", std::ios::binary) << "<a href=\"http://old.example/o.htm\">Old</a>\r\n";
        const std::string file = Write(folder, "twice.htm", Twice);
        auto window = MakeWindow(base, file);
        // Yes replaces the whole list with the file's links.
        m_boxes.NextYesNo = Dialogs::Answer::Yes;
        Import();
        // The file names one address twice, and it is kept only once.
        QCOMPARE(Urls(), std::vector<std::string>{"http://twice.example/a.htm"});
        // Of the two entries, the first one's title is kept.
        QCOMPARE(m_window->State().Links.At(1).Title, std::string("First"));
        QCOMPARE(m_window->State().Links.LinkCount, 1);
    }

    void aCancelledDialogImportsNothingAndAsksNothing()
    {
        QTemporaryDir folder;
        const std::string base = folder.path().toStdString() + "/";
        std::ofstream(base + "tarnwick.dat", std::ios::binary) << "<a href=\"http://old.example/o.htm\">Old</a>\r\n";
        // An empty chosen path makes the dialog callback report a cancel.
        auto window = MakeWindow(base, "");
        Import();
        QVERIFY(m_boxes.Boxes.empty());
        QCOMPARE(Urls(), std::vector<std::string>{"http://old.example/o.htm"});
        // The schedule box is never checked in this test, and the import leaves the timer off.
        QVERIFY(!m_window->ScheduleTimer().isActive());
    }
};

} // namespace tarnwick

// QTEST_MAIN builds the QApplication and runs the private slots in turn.
QTEST_MAIN(tarnwick::ImportTest)
#include "ImportTest.moc"
