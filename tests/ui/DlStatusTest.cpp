/*
 * Tests the download status window, which shows a caption, a status text with an optional progress
 * line and a Cancel button, and disables its parent while shown. StatusWindow sets all of these at
 * once. SetProgress replaces only the progress line, SetReceivingText replaces the status, and
 * SetRunProgress adds a line about the whole run. ReceivingText and RunProgressText return the
 * stored text, and QTRY checks wait for the painted text. Each test ends with UnloadStatusWindow,
 * which hides the window and enables the parent again.
 */
#include "ui/dlstatus/DlStatus.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

namespace tarnwick {

class DlStatusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showsTextsAndDisablesTheMainWindow()
    {
        QWidget main;
        main.show();
        DlStatus status(&main);
        // A first report is followed by a second one, so the checks below see that each call
        // replaces caption, text and button state rather than adding to them.
        status.StatusWindow("Loading Links", "Loading Link Data", "", false);
        status.StatusWindow("Download Status", "Receiving", "12 bytes downloaded", true);
        QVERIFY(status.isVisible());
        // The parent passed to the constructor stays disabled for as long as the status window is
        // shown.
        QVERIFY(!main.isEnabled());
        QCOMPARE(status.windowTitle(), QStringLiteral("Download Status"));
        QCOMPARE(status.ReceivingText(), std::string("Receiving\r\n12 bytes downloaded"));
        auto* cancel = status.findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        QVERIFY(cancel != nullptr && cancel->isEnabled());
        // The ampersand marks the button's keyboard mnemonic, so it belongs to the expected text.
        QCOMPARE(cancel->text(), QStringLiteral("&Cancel"));

        status.StatusWindow("Download Status", "Creating Log", "", false);
        QCOMPARE(status.ReceivingText(), std::string("Creating Log\r\n")); // ends with CR LF when Progress is ""
        // The last argument of StatusWindow enables or disables Cancel; false here turns it off on
        // a window already shown.
        QVERIFY(!cancel->isEnabled());
        auto* text = status.findChild<QPlainTextEdit*>(QStringLiteral("tbxReceiving"));
        QTRY_COMPARE(text->toPlainText(), QStringLiteral("Creating Log\n")); // the last state is painted

        status.UnloadStatusWindow();
        QVERIFY(!status.isVisible());
        QVERIFY(main.isEnabled());
    }

    // A transfer reports its progress many times under one status that may hold a huge address:
    // only the progress line changes, and a line too long to lay out is shown cut in the middle.
    void progressAloneChangesUnderALongStatus()
    {
        DlStatus status(nullptr);
        const std::string address = "http://h/" + std::string(16 << 20, 'a') + "z";
        // The status already holds four lines joined by CR LF, and the progress argument is left
        // empty.
        status.StatusWindow("Download Status", "Receiving\r\n" + address + "\r\nSaving As\r\n/c/x.htm", {}, true);
        // 2000 updates of 1024-byte steps end at 2000 * 1024 = 2,048,000, the only progress the
        // final text should hold.
        for (int chunk = 1; chunk <= 2000; ++chunk)
            status.SetProgress(std::to_string(chunk * 1024) + " bytes downloaded");
        QCOMPARE(status.ReceivingText(),
            "Receiving\r\n" + address + "\r\nSaving As\r\n/c/x.htm\r\n2048000 bytes downloaded");
        auto* text = status.findChild<QPlainTextEdit*>(QStringLiteral("tbxReceiving"));
        QTRY_VERIFY(text->toPlainText().endsWith(QStringLiteral("\nSaving As\n/c/x.htm\n2048000 bytes downloaded")));
        const QStringList lines = text->toPlainText().split(QLatin1Char('\n'));
        // The five lines are the status, the address, "Saving As", the path and the progress line.
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[1].startsWith(QStringLiteral("http://h/aaa")));
        QVERIFY(lines[1].endsWith(QStringLiteral("aaaz")));
        QVERIFY(lines[1].contains(QChar(0x2026)));
        // Only the painted line is shortened; ReceivingText above still returns the full address.
        QVERIFY(lines[1].size() < 3000);

        // A new status drops all of the old lines, and the next SetProgress is added below the new
        // status.
        status.SetReceivingText("Creating Log");
        status.SetProgress("1 file");
        QCOMPARE(status.ReceivingText(), std::string("Creating Log\r\n1 file"));
        QTRY_COMPARE(text->toPlainText(), QStringLiteral("Creating Log\n1 file"));
        status.UnloadStatusWindow();
    }

    // Beside the file in progress, where the run stands; nothing of it outlives the run.
    void theRunStandsBelowTheFile()
    {
        QWidget main;
        DlStatus status(&main);
        status.StatusWindow("Download Status", "Receiving", "", true);
        QCOMPARE(status.RunProgressText(), std::string());
        // The fields are the file number, the files found, the bytes stored and the elapsed time.
        status.SetRunProgress({12, 40, 1'258'291, std::chrono::seconds(74)});
        // 1,258,291 bytes divided by 1,048,576 is 1.2, so megabytes here are binary; 74 seconds
        // are shown as 1:14.
        QCOMPARE(status.RunProgressText(), std::string("File 12 of 40 found so far, 1.2 MB stored in 1:14"));
        // A long file does not stop the run's clock.
        QTRY_COMPARE_WITH_TIMEOUT(
            status.RunProgressText(), std::string("File 12 of 40 found so far, 1.2 MB stored in 1:15"), 3000);
        status.UnloadStatusWindow();
        // After an unload, a new report starts with no run line, even though SetRunProgress is not
        // called again.
        status.StatusWindow("Compacting File Cache", "Each time ...", "", false);
        QCOMPARE(status.RunProgressText(), std::string());
        status.UnloadStatusWindow();
    }

    void frameCloseIsRefusedWhileShown()
    {
        DlStatus status(nullptr);
        status.StatusWindow("Download Status", "Receiving", "", true);
        // close() returns false because the close is refused, and Escape is ignored as well; only
        // UnloadStatusWindow hides the window.
        QVERIFY(!status.close());
        QVERIFY(status.isVisible());
        QTest::keyClick(&status, Qt::Key_Escape);
        QVERIFY(status.isVisible());
        status.UnloadStatusWindow();
        QVERIFY(!status.isVisible());
    }

    void cancelRunsTheActionAndShowsItIsCancelling()
    {
        DlStatus status(nullptr);
        int cancels = 0;
        // The action is called once for each click on Cancel.
        status.SetCancelAction([&] { ++cancels; });
        status.StatusWindow("Download Status", "Receiving", "", true);
        auto* cancel = status.findChild<QPushButton*>(QStringLiteral("cmdCancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancels, 1);
        // After a click, the button stays disabled and the caption reports the cancel until the
        // next StatusWindow call.
        QVERIFY(!cancel->isEnabled());
        QCOMPARE(status.windowTitle(), QStringLiteral("Cancelling Download"));
        // The next report sets caption and button again.
        status.StatusWindow("Download Status", "Creating Log", "", true);
        // The later StatusWindow call restores both the caption and the button state given in its
        // arguments.
        QVERIFY(cancel->isEnabled());
        QCOMPARE(status.windowTitle(), QStringLiteral("Download Status"));
        status.UnloadStatusWindow();
    }
};

} // namespace tarnwick

// QTEST_MAIN builds the QApplication that the widgets need and runs every private slot as a test.
QTEST_MAIN(tarnwick::DlStatusTest)
#include "DlStatusTest.moc"
