/*
 * Tests the link details window, which edits the current record of a catalogue. The window is
 * given a function that returns the 1-based catalogue index of the list's current item, and a
 * clock for computing the next download. Each change to a control is written straight into that
 * record: frequency and hour are the item indexes of the two combo boxes, depth is kept between 0
 * and 5, and typed addresses are normalised. The tests drive the controls with the mouse, the
 * keyboard or setters, then compare both the controls and the stored record. The run history list
 * and its open button are checked as well.
 */
#include "ui/linkdetail/LinkDetail.h"

#include "catalogue/Catalogue.h"
#include "catalogue/CatalogueFile.h"
#include "support/Clock.h"
#include "support/DayNumber.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/TempFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <memory>
#include <string>

namespace tarnwick {

namespace {

// Functions, not constants: the day-number helpers must not run before their own file's statics.
// Wednesday 3 January 2024, 10:30 AM.
double WednesdayMorning()
{
    // Friday evening below is the next download expected when "Each Friday" at 6:00 PM is chosen
    // on this Wednesday morning: two days later at 18:00.
    return DayNumberOf({2024, 1, 3, 10, 30, 0});
}

double FridayEvening()
{
    return DayNumberOf({2024, 1, 5, 18, 0, 0});
}

// Only the title and the URL are set; the other fields keep LinkRecord's defaults.
LinkRecord Link(const std::string& title, const std::string& url)
{
    LinkRecord link;
    link.Title = title;
    link.URL = url;
    return link;
}

// A catalogue, its list and a details window editing the list's current record.
struct Fixture
{
    // Members are destroyed in reverse order, so the window, declared last, goes before the
    // catalogue, list and clock it refers to.
    Catalogue links;
    test::MemoryLinkList list;
    test::FixedClock clock{WednesdayMorning()};
    std::unique_ptr<LinkDetail> window;

    Fixture()
    {
        // The list position is 0-based and the catalogue index is 1-based, hence the + 1.
        window = std::make_unique<LinkDetail>(
            links, [this] { return list.CurrentPosition() + 1; }, clock);
    }

    // Adds a link and makes it current.
    int Add(const LinkRecord& link)
    {
        // Append returns the new record's 1-based index, and the list position i - 1 makes that
        // record the current one.
        const int i = links.Append(link, list);
        list.SetCurrentPosition(i - 1);
        return i;
    }

    // findChild looks the control up by object name and returns null when no child has that name.
    template <typename T> T* Find(const char* name) { return window->findChild<T*>(QString::fromLatin1(name)); }
    QLineEdit* Url() { return Find<QLineEdit>("txtURL"); }
    QComboBox* Update() { return Find<QComboBox>("lstUpdate"); }
    QComboBox* Time() { return Find<QComboBox>("lstTime"); }
    QLineEdit* Depth() { return Find<QLineEdit>("tbxDepth"); }
    QToolButton* Down() { return Find<QToolButton>("imgDepth0"); }
    QToolButton* Up() { return Find<QToolButton>("imgDepth1"); }
    QCheckBox* Outside() { return Find<QCheckBox>("chkOutsideHosts"); }
    QCheckBox* Rendered() { return Find<QCheckBox>("chkRendered"); }

    // The whole text at once, as a paste puts it.
    void TypeDepth(const QString& text) { Depth()->setText(text); }
};

} // namespace

class LinkDetailTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The update list has nine items, with On Demand at 0, Daily at 1 and Each Saturday at 8. The
    // time list has an item for each of the 24 hours, with midnight at index 0 and noon at 12.
    // HourItemText returns an empty string for any hour outside 0 to 23.
    void hasTheControlsOfItsThreeRows()
    {
        Fixture f;
        QCOMPARE(f.window->objectName(), QStringLiteral("LinkDetail"));
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Link Details"));
        QVERIFY(!f.window->isVisible());
        for (const char* name : {"lblURL", "lblUpdate", "lblAt", "lblDepth"})
            QVERIFY2(f.Find<QLabel>(name) != nullptr, name);
        QVERIFY(f.Url() && f.Update() && f.Time() && f.Depth() && f.Down() && f.Up() && f.Outside());
        QCOMPARE(f.Find<QLabel>("lblURL")->text(), QStringLiteral("URL"));
        QCOMPARE(f.Find<QLabel>("lblAt")->text(), QStringLiteral("at"));
        QCOMPARE(f.Outside()->text(), QStringLiteral("Download files from hosts outside link URL"));
        QVERIFY(!f.Outside()->isChecked());
        QCOMPARE(f.Down()->arrowType(), Qt::DownArrow);
        QCOMPARE(f.Up()->arrowType(), Qt::UpArrow);

        QCOMPARE(f.Update()->count(), 9);
        QCOMPARE(f.Update()->itemText(0), QStringLiteral("On Demand"));
        QCOMPARE(f.Update()->itemText(1), QStringLiteral("Daily"));
        QCOMPARE(f.Update()->itemText(8), QStringLiteral("Each Saturday"));
        QCOMPARE(f.Time()->count(), 24);
        QCOMPARE(f.Time()->itemText(0), QStringLiteral("12:00 AM"));
        QCOMPARE(f.Time()->itemText(12), QStringLiteral("12:00 PM"));
        QCOMPARE(f.Time()->itemText(23), QStringLiteral("11:00 PM"));
        QCOMPARE(f.Update()->currentIndex(), 0);
        QCOMPARE(f.Time()->currentIndex(), 0);
        QCOMPARE(f.window->HourItemText(18), QStringLiteral("6:00 PM"));
        QCOMPARE(f.window->HourItemText(24), QString());
        QCOMPARE(f.window->HourItemText(-1), QString());
    }

    void fridayEveningChosenOnWednesdayMorning()
    {
        Fixture f;
        const int i = f.Add(Link("News", "http://news.example/"));
        f.window->ShowLink(f.links.At(i));
        f.Update()->setCurrentIndex(f.Update()->findText(QStringLiteral("Each Friday")));
        f.Time()->setCurrentIndex(f.Time()->findText(QStringLiteral("6:00 PM")));
        // Choosing an item stores its index, so Each Friday stores 7 and 6:00 PM stores 18. The
        // next download becomes Friday 5 January at 18:00, counted from the clock's Wednesday 3
        // January at 10:30.
        QCOMPARE(f.links.At(i).Frequency, 7);
        QCOMPARE(f.links.At(i).Hour, 18);
        QCOMPARE(f.links.At(i).NextDownload, FridayEvening());

        f.Update()->setCurrentIndex(0); // "On Demand"
        // On Demand stores frequency 0 and clears the next download to 0.
        QCOMPARE(f.links.At(i).Frequency, 0);
        QCOMPARE(f.links.At(i).NextDownload, 0.0);
    }

    void showingALinkFillsTheControls()
    {
        Fixture f;
        LinkRecord link = Link("Weather", "http://weather.example/today");
        link.Frequency = 1;
        link.Hour = 8;
        link.Depth = 2;
        link.OutsideHosts = 1;
        link.Rendered = true;
        const int i = f.Add(link);
        // ShowLink sets each control, and each control's change handler writes its value back into
        // the current record.
        f.window->ShowLink(f.links.At(i));
        QVERIFY(f.Rendered()->isChecked());
        QCOMPARE(f.window->windowTitle(), QStringLiteral("Information about \"Weather\""));
        QCOMPARE(f.Url()->text(), QStringLiteral("http://weather.example/today"));
        QCOMPARE(f.Update()->currentIndex(), 1);
        QCOMPARE(f.Time()->currentIndex(), 8);
        // The depth is shown with a leading blank.
        QCOMPARE(f.Depth()->text(), QStringLiteral(" 2"));
        QVERIFY(f.Outside()->isChecked());
        // The handlers wrote the same values back; the schedule was recomputed: tomorrow 8:00 AM.
        QCOMPARE(f.links.At(i).URL, std::string("http://weather.example/today"));
        QCOMPARE(f.links.At(i).Depth, 2);
        // Daily at 8:00 AM, seen at 10:30 on Wednesday, is already past for that day, so the next
        // download falls on Thursday 4 January at 8:00.
        QCOMPARE(f.links.At(i).NextDownload, DayNumberOf({2024, 1, 4, 8, 0, 0}));
    }

    void showingADepthOfNineStoresFive()
    {
        Fixture f;
        LinkRecord link = Link("Deep", "http://deep.example/");
        link.Depth = 9;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        // The upper limit of 5 is applied when the link is shown, and the handler stores the
        // limited value.
        QCOMPARE(f.Depth()->text(), QStringLiteral(" 5"));
        QCOMPARE(f.links.At(i).Depth, 5);
    }

    void aControlSetToItsOwnValueRunsNothing()
    {
        Fixture f;
        LinkRecord link = Link("Same", "http://same.example/");
        link.Frequency = 3;
        link.Hour = 9;
        link.Depth = 1;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        // Nothing changes when the link is shown again, so nothing recomputes the schedule.
        f.links.At(i).NextDownload = 123.0;
        f.window->ShowLink(f.links.At(i));
        QCOMPARE(f.links.At(i).NextDownload, 123.0);
        // Qt emits no change signal when a combo box is set to the index it already has, so the
        // handlers do not run and the marker survives.
        f.Update()->setCurrentIndex(3);
        f.Time()->setCurrentIndex(9);
        QCOMPARE(f.links.At(i).NextDownload, 123.0);
    }

    void aListPositionOutsideTheListChoosesNoItem()
    {
        Fixture f;
        LinkRecord link = Link("Odd", "http://odd.example/");
        link.Frequency = 12; // hand-edited catalogue file
        link.Hour = 30;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        // A frequency of 12 or an hour of 30 has no item, so neither list has a current item. The
        // odd values stay stored until the user picks something.
        QCOMPARE(f.Update()->currentIndex(), -1);
        QCOMPARE(f.Time()->currentIndex(), -1);
        QCOMPARE(f.links.At(i).Frequency, 12);
        QCOMPARE(f.links.At(i).Hour, 30);
        f.Time()->setCurrentIndex(6);
        // Picking an hour replaces only the hour; the frequency is still 12.
        QCOMPARE(f.links.At(i).Hour, 6);
    }

    void arrows_data()
    {
        QTest::addColumn<int>("start");
        // Element 0 is the down arrow and 1 is the up arrow; text is the box afterwards, and depth
        // is the stored value.
        QTest::addColumn<int>("element");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("depth");
        QTest::newRow("up from 2") << 2 << 1 << QStringLiteral(" 3") << 3;
        QTest::newRow("down from 2") << 2 << 0 << QStringLiteral(" 1") << 1;
        // At either limit a click changes neither the box nor the record.
        QTest::newRow("up at the upper limit") << 5 << 1 << QStringLiteral(" 5") << 5;
        QTest::newRow("down at the lower limit") << 0 << 0 << QStringLiteral(" 0") << 0;
        QTest::newRow("down from 1") << 1 << 0 << QStringLiteral(" 0") << 0;
        QTest::newRow("up from 4") << 4 << 1 << QStringLiteral(" 5") << 5;
    }

    void arrows()
    {
        QFETCH(int, start);
        QFETCH(int, element);
        QFETCH(QString, text);
        QFETCH(int, depth);
        Fixture f;
        LinkRecord link = Link("Arrows", "http://arrows.example/");
        link.Depth = start;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        // The window is shown and exposed before the click so the mouse event reaches a visible
        // button.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        QTest::mouseClick(element == 0 ? f.Down() : f.Up(), Qt::LeftButton);
        QCOMPARE(f.Depth()->text(), text);
        QCOMPARE(f.links.At(i).Depth, depth);
    }

    void theDepthIsOneControlToTheKeyboard()
    {
        Fixture f;
        LinkRecord link = Link("Keys", "http://keys.example/");
        link.Depth = 2;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        f.window->show();
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.Depth()->setFocus();
        // In the depth box, Up and Down act like the arrow buttons.
        QTest::keyClick(f.Depth(), Qt::Key_Up);
        QCOMPARE(f.Depth()->text(), QStringLiteral(" 3"));
        QCOMPARE(f.links.At(i).Depth, 3);
        // Five presses from 3 would reach -2, but the depth stops at the lower limit of 0.
        for (int press = 0; press < 5; ++press)
            QTest::keyClick(f.Depth(), Qt::Key_Down);
        QCOMPARE(f.Depth()->text(), QStringLiteral(" 0"));
        QCOMPARE(f.links.At(i).Depth, 0);
        // Typing still works, and the arrows are not stops of their own on the way through the window.
        f.Depth()->selectAll();
        QTest::keyClicks(f.Depth(), QStringLiteral("4"));
        QCOMPARE(f.links.At(i).Depth, 4);
        // Tab goes from the depth box straight to the outside-hosts box, and Backtab comes
        // straight back.
        QTest::keyClick(f.Depth(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Outside()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.Depth()));
    }

    void anArrowAfterTextThatIsNoNumberStartsFromZero()
    {
        Fixture f;
        const int i = f.Add(Link("Text", "http://text.example/"));
        // Text that is no number counts as depth 0, so Up gives 1.
        f.TypeDepth(QStringLiteral("x"));
        f.Up()->click();
        QCOMPARE(f.Depth()->text(), QStringLiteral(" 1"));
        QCOMPARE(f.links.At(i).Depth, 1);
        f.TypeDepth(QStringLiteral("x"));
        // Down from 0 stays at the lower limit, so the text is not rewritten and still reads "x".
        f.Down()->click();
        QCOMPARE(f.Depth()->text(), QStringLiteral("x")); // at the lower limit the text is left alone
        QCOMPARE(f.links.At(i).Depth, 0);
    }

    void typedDepth_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("depth");
        // Out-of-range input is rewritten to the limit, but in two formats: "0" with no blank
        // below and " 5" with a blank above. Fractions keep their text and store the depth rounded
        // half to even, so 2.5 stores 2 and 3.5 stores 4. Surrounding blanks are ignored. A value
        // too large for a double, such as 1e999, is treated like text that is no number: the text
        // stays, and the depth is 0.
        QTest::newRow("below the lower limit") << QStringLiteral("-4") << QStringLiteral("0") << 0;
        QTest::newRow("above the upper limit") << QStringLiteral("7") << QStringLiteral(" 5") << 5;
        QTest::newRow("fraction stays, rounded half to even") << QStringLiteral("2.5") << QStringLiteral("2.5") << 2;
        QTest::newRow("fraction rounded up to even") << QStringLiteral("3.5") << QStringLiteral("3.5") << 4;
        QTest::newRow("no number") << QStringLiteral("x") << QStringLiteral("x") << 0;
        QTest::newRow("blanks ignored") << QStringLiteral(" 3 ") << QStringLiteral(" 3 ") << 3;
        QTest::newRow("beyond 16 bits") << QStringLiteral("99999999999") << QStringLiteral(" 5") << 5;
        QTest::newRow("far below 16 bits") << QStringLiteral("-1e300") << QStringLiteral("0") << 0;
        QTest::newRow("beyond any double") << QStringLiteral("1e999") << QStringLiteral("1e999") << 0;
    }

    void typedDepth()
    {
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(int, depth);
        Fixture f;
        LinkRecord link = Link("Typed", "http://typed.example/");
        link.Depth = 1;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        // The whole text is set at once, so only the final value is handled, not each keystroke.
        f.TypeDepth(typed);
        QCOMPARE(f.Depth()->text(), text);
        QCOMPARE(f.links.At(i).Depth, depth);
    }

    void typingMinusFourLeavesZero()
    {
        Fixture f;
        LinkRecord link = Link("Typed", "http://typed.example/");
        link.Depth = 3;
        const int i = f.Add(link);
        f.window->ShowLink(f.links.At(i));
        f.Depth()->clear();
        // Typed one key at a time, "-" comes first and then "4". The end result is the same text,
        // "0", as when the whole value is set at once.
        QTest::keyClicks(f.Depth(), QStringLiteral("-4"));
        QCOMPARE(f.Depth()->text(), QStringLiteral("0"));
        QCOMPARE(f.links.At(i).Depth, 0);
    }

    void editsGoIntoTheCurrentRecord()
    {
        Fixture f;
        f.Add(Link("First", "http://first.example/"));
        const int second = f.Add(Link("Second", "http://second.example/"));
        f.window->ShowLink(f.links.At(second));
        f.Url()->clear();
        // Each keystroke stores the normalised address, so the final text is stored with
        // "index.html" added after the trailing slash.
        QTest::keyClicks(f.Url(), QStringLiteral("http://changed.example/"));
        QCOMPARE(f.links.At(second).URL, std::string("http://changed.example/index.html"));
        f.Url()->clear();
        // Clearing the box stores an empty address.
        QCOMPARE(f.links.At(second).URL, std::string()); // stored as the next start loads it, empty or not
        f.Outside()->click();
        // The outside-hosts box is stored as 1 or 0, and the rendered box as a bool.
        QCOMPARE(f.links.At(second).OutsideHosts, 1);
        f.Outside()->click();
        QCOMPARE(f.links.At(second).OutsideHosts, 0);
        f.Rendered()->click();
        QVERIFY(f.links.At(second).Rendered);
        f.Rendered()->click();
        QVERIFY(!f.links.At(second).Rendered);
        // Only the current record, the second one, received the edits.
        QCOMPARE(f.links.At(1).URL, std::string("http://first.example/"));
    }

    // A typed address is stored as the next start will load it, so the link is fetched the same way
    // before and after a restart; once the user leaves the box, it shows the stored address.
    void typedAddressesAreStoredAsTheyWillLoad_data()
    {
        // Typed is the text entered key by key, and stored is the record's URL right afterwards.
        // Marked tells whether the cannot-fetch label is showing, and kept is the URL and box text
        // after Return.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("marked");
        QTest::addColumn<QString>("kept"); // once the edit ends
        // A trailing slash gets "index.html", and a fragment is dropped.
        QTest::newRow("trailing slash") << "http://www.example.com/"
                                        << "http://www.example.com/index.html" << false
                                        << "http://www.example.com/index.html";
        QTest::newRow("fragment") << "https://h.example/a.htm#top"
                                  << "https://h.example/a.htm" << false << "https://h.example/a.htm";
        // An address that redirects to another one through a "to=" parameter is stored as its
        // target.
        QTest::newRow("redirecting address") << "http://r.example/go?to=http://t.example/"
                                             << "http://t.example/index.html" << false << "http://t.example/index.html";
        QTest::newRow("blanks around") << "  http://h.example/a.htm "
                                       << "http://h.example/a.htm" << false << "http://h.example/a.htm";
        QTest::newRow("scheme in capitals") << "HTTP://h.example/"
                                            << "HTTP://h.example/index.html" << false << "HTTP://h.example/index.html";
        // Completed as a browser's address bar completes it.
        QTest::newRow("no scheme") << "www.example.com"
                                   << "www.example.com" << true << "http://www.example.com";
        QTest::newRow("no scheme, a port and a path")
            << "localhost:8080/news/"
            << "localhost:8080/news/index.html" << true << "http://localhost:8080/news/index.html";
        // Refused at once: the link keeps the address it had.
        QTest::newRow("another scheme") << "ftp://f.example/x.zip"
                                        << "ftp://f.example/x.zip" << true << "http://old.example/a.htm";
        QTest::newRow("no host") << "http://"
                                 << "http://index.html" << false << "http://old.example/a.htm";
        QTest::newRow("words") << "weather news"
                               << "weather news" << true << "http://old.example/a.htm";
    }

    void typedAddressesAreStoredAsTheyWillLoad()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, marked);
        QFETCH(QString, kept);
        Fixture f;
        const int i = f.Add(Link("Typed", "http://old.example/a.htm"));
        f.window->show();
        f.window->ShowLink(f.links.At(i));
        auto* mark = f.Find<QLabel>("lblCannotFetch");
        QVERIFY(mark != nullptr);
        QVERIFY(mark->isHidden());
        f.Url()->clear();
        QTest::keyClicks(f.Url(), typed);
        QCOMPARE(QString::fromStdString(f.links.At(i).URL), stored);
        // Normalising the stored address again changes nothing, so a restart loads the same
        // address.
        QCOMPARE(NormaliseLoadedAddress(f.links.At(i).URL), f.links.At(i).URL);
        QCOMPARE(!mark->isHidden(), marked);
        if (marked)
            QCOMPARE(
                mark->text(), QStringLiteral("This address cannot be fetched: it must start with http:// or https://"));
        // Enter ends the edit: the address is kept as it will be fetched, or refused, and the box
        // shows what is stored.
        QTest::keyClick(f.Url(), Qt::Key_Return);
        QCOMPARE(QString::fromStdString(f.links.At(i).URL), kept);
        QCOMPARE(f.Url()->text(), kept);
        // A refusal is recognised by the record falling back to the old address, and the label
        // then starts with the trimmed typed text.
        const bool refused = kept == QStringLiteral("http://old.example/a.htm");
        QCOMPARE(!mark->isHidden(), refused);
        if (refused)
            QVERIFY2(mark->text().startsWith(QStringLiteral("The link keeps its address: ") + typed.trimmed()),
                qPrintable(mark->text()));
    }

    // An edited address that another link has is kept only when the user says so.
    void anAddressOfAnotherLinkIsKeptOnlyWhenTheUserSaysSo()
    {
        Fixture f;
        f.Add(Link("First", "http://same.example/a.htm"));
        const int i = f.Add(Link("Second", "http://other.example/b.htm"));
        std::vector<std::string> asked;
        bool answer = false;
        // The callback gets the normalised address and the title of the link that already has it.
        // Its answer decides whether the edited record takes that address.
        f.window->SetDuplicateQuestion([&](const std::string& address, const std::string& title) {
            asked.push_back(address + " / " + title);
            return answer;
        });
        f.window->show();
        // The question is asked once per Return, first answered No and then Yes.
        for (const bool yes : {false, true}) {
            answer = yes;
            f.window->ShowLink(f.links.At(i));
            f.Url()->clear();
            QTest::keyClicks(f.Url(), QStringLiteral("same.example/a.htm"));
            QTest::keyClick(f.Url(), Qt::Key_Return);
            QCOMPARE(asked.back(), std::string("http://same.example/a.htm / First"));
            QCOMPARE(f.links.At(i).URL, yes ? std::string("http://same.example/a.htm") : "http://other.example/b.htm");
        }
        QCOMPARE(asked.size(), std::size_t{2});
    }

    // Alt+A pressed in the address box once turned "index.html" into "index.htmla". A key with Alt,
    // Ctrl or Meta held types nothing; the boxes' own commands still work, and so does plain typing.
    void keysWithAltCtrlOrMetaTypeNoText()
    {
        Fixture f;
        const int i = f.Add(Link("Keys", "http://h.example/index.html"));
        f.window->show();
        f.window->ShowLink(f.links.At(i));
        f.Url()->setFocus();
        f.Url()->end(false);
        // Each of these combinations holds Alt, Meta or Ctrl with Alt, and none of them may add
        // "a" or "7" to the box.
        for (const Qt::KeyboardModifiers held :
            {Qt::KeyboardModifiers(Qt::AltModifier), Qt::KeyboardModifiers(Qt::MetaModifier),
                Qt::AltModifier | Qt::ShiftModifier, Qt::ControlModifier | Qt::AltModifier}) {
            QTest::keyClick(f.Url(), Qt::Key_A, held);
            QTest::keyClick(f.Url(), Qt::Key_7, held);
        }
        QCOMPARE(f.Url()->text(), QStringLiteral("http://h.example/index.html"));
        QCOMPARE(f.links.At(i).URL, std::string("http://h.example/index.html"));

        // Ctrl alone still reaches the box's own commands, such as select all.
        QTest::keyClick(f.Url(), Qt::Key_A, Qt::ControlModifier); // select all
        QCOMPARE(f.Url()->selectedText(), QStringLiteral("http://h.example/index.html"));
        QTest::keyClick(f.Url(), Qt::Key_End);
        // keyClicks types the capital Y with Shift, and Shift alone does type text.
        QTest::keyClicks(f.Url(), QStringLiteral("xY"));
        QCOMPARE(f.Url()->text(), QStringLiteral("http://h.example/index.htmlxY"));
    }

    void aLongAddressIsKeptWhole()
    {
        Fixture f;
        // 40,000 characters is more than QLineEdit's default maximum length of 32,767, so the box
        // would cut the address if that limit were left in place.
        const std::string url = "http://long.example/" + std::string(40000, 'a');
        const int i = f.Add(Link("Long", url));
        f.window->ShowLink(f.links.At(i));
        // Showing another link also writes its URL into the current record, so the long URL is put
        // back before it is shown again.
        f.window->ShowLink(Link("Other", "http://other.example/")); // changes the box and the record
        f.links.At(i).URL = url;
        f.window->ShowLink(f.links.At(i));
        QCOMPARE(f.links.At(i).URL, url);
        QCOMPARE(f.Url()->text().size(), static_cast<qsizetype>(url.size()));
    }

    void editsWithoutACurrentLinkStoreNothing()
    {
        // With no current record, edits of every kind must leave the catalogue empty.
        Fixture f; // empty catalogue: nothing is current
        f.window->ShowLink(Link("Ghost", "http://ghost.example/"));
        QTest::keyClicks(f.Url(), QStringLiteral("/more"));
        f.Update()->setCurrentIndex(4);
        f.Time()->setCurrentIndex(5);
        f.TypeDepth(QStringLiteral("9"));
        f.Up()->click();
        f.Down()->click();
        f.Outside()->click();
        f.window->ResetLists(true);
        QCOMPARE(f.links.Count(), 0);

        // A link exists but no item is current, or the index names no record: it stays untouched.
        LinkRecord untouched = Link("Kept", "http://kept.example/");
        untouched.Id = f.links.NextId;
        f.links.Append(untouched, f.list);
        // A position of -1 means no list item is current, so the edits below must not reach the
        // appended record.
        f.list.SetCurrentPosition(-1);
        f.Update()->setCurrentIndex(2);
        f.TypeDepth(QStringLiteral("3"));
        QTest::keyClicks(f.Url(), QStringLiteral("x"));
        QVERIFY(f.links.At(1) == untouched);
        // This window's index function always returns 7, past the only record.
        LinkDetail beyond(
            f.links, [] { return 7; }, f.clock);
        beyond.findChild<QComboBox*>(QStringLiteral("lstTime"))->setCurrentIndex(3);
        beyond.findChild<QCheckBox*>(QStringLiteral("chkOutsideHosts"))->click();
        QVERIFY(f.links.At(1) == untouched);
    }

    void resetListsGoesBackToTheFirstItems()
    {
        Fixture f;
        f.Update()->setCurrentIndex(5);
        f.Time()->setCurrentIndex(7);
        f.Url()->setText(QStringLiteral("http://left.example/"));
        // ResetLists(false) moves both lists back to their first items but leaves the address
        // text.
        f.window->ResetLists(false);
        QCOMPARE(f.Update()->currentIndex(), 0);
        QCOMPARE(f.Time()->currentIndex(), 0);
        QCOMPARE(f.Url()->text(), QStringLiteral("http://left.example/"));
        // ResetLists(true) also clears the address box.
        f.window->ResetLists(true);
        QCOMPARE(f.Url()->text(), QString());
    }

    // A long reason (a certificate's, several lines) wraps and is shown whole: the window grows.
    void aLongReasonWrapsAndIsShownWhole()
    {
        Fixture f;
        f.window->show();
        LinkRecord link = Link("Secure", "https://self-signed.example/");
        link.LastAttempt = {WednesdayMorning(),
            "failed: the server's certificate is not trusted: The issuer certificate of a locally looked up "
            "certificate could not be found; The root CA certificate is not trusted for this purpose; The "
            "certificate is self-signed, and untrusted; The host name did not match any of the valid hosts for "
            "this certificate; The certificate has expired (self-signed.example:443)"};
        f.window->ShowLink(link);
        auto* line = f.Find<QLabel>("lblLastAttempt");
        QVERIFY(line->isVisible());
        QVERIFY(line->wordWrap());
        // QTRY waits for the layout to settle; the wrapped label must be at least as tall as its
        // text needs at its width.
        QTRY_VERIFY2(line->height() >= line->heightForWidth(line->width()),
            qPrintable(QStringLiteral("%1 of %2").arg(line->height()).arg(line->heightForWidth(line->width()))));
        // The label must fit inside the window, which has to grow for it.
        QVERIFY(f.window->rect().contains(line->geometry()));
    }

    void closingFromTheFrameHidesAndTellsTheMainWindow()
    {
        Fixture f;
        const int i = f.Add(Link("Shown", "http://shown.example/"));
        QSignalSpy hidden(f.window.get(), &LinkDetail::hiddenByUser);
        f.window->show();
        f.window->ShowLink(f.links.At(i));
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        // close() returns false because the close is refused, yet the window is hidden and
        // hiddenByUser is emitted once.
        QVERIFY(!f.window->close()); // refused
        QVERIFY(!f.window->isVisible());
        QCOMPARE(hidden.count(), 1);
        // Shown again, it still holds its lists and the link.
        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        // Hiding keeps the window's content, so its lists and the link are still there when it is
        // shown again.
        QCOMPARE(f.Update()->count(), 9);
        QCOMPARE(f.Url()->text(), QStringLiteral("http://shown.example/"));
    }

    // The link's runs, newest first, by keyboard: the list, then Open Run on a run whose start page
    // the cache still holds.
    void theRunsOfTheLinkAreListedAndTheirStartPagesOpen()
    {
        Fixture f;
        test::TempFolder base;
        const Folders folders{base.Path(), base.Path() + "cache/"};
        std::filesystem::create_directories(folders.Cache);
        // Only the newer run's start page exists in the cache; the older one's file is never
        // written.
        base.Write("cache/newnewne.htm", "<p>now");
        std::vector<std::string> opened;
        f.window->SetStartPageOpener([&opened](const std::string& path) { opened.push_back(path); });
        const double day = DayNumberOf({2026, 12, 13, 9, 30, 0});
        // Runs are passed newest first and listed in that order.
        const std::vector<RunRecord> runs{{.Id = 2,
                                              .Started = day,
                                              .Outcome = "completed",
                                              .Completed = true,
                                              .StartFile = "newnewne.htm",
                                              .Files = 3,
                                              .ComparedWith = 1,
                                              .Since = day - 1,
                                              .Changed = 1},
            {.Id = 1,
                .Started = day - 1,
                .Outcome = "completed",
                .Completed = true,
                .StartFile = "oldoldol.htm",
                .Files = 1}};
        // The history list stays hidden until there are runs to show.
        QVERIFY(!f.Find<QListWidget>("lstHistory")->isVisibleTo(f.window.get()));
        f.window->ShowHistory(runs, folders);
        auto* list = f.Find<QListWidget>("lstHistory");
        auto* open = f.Find<QPushButton>("cmdOpenRun");
        QVERIFY(list->isVisibleTo(f.window.get()));
        QCOMPARE(list->count(), 2);
        // A run shows its start date and time, outcome and file count. A compared run adds how
        // many files changed since the earlier run's date and time, and the full cache path of the
        // start page when that file exists.
        QCOMPARE(list->item(0)->text(),
            QStringLiteral("12-13-2026 09:30  completed  3 files  1 changed since 12-12 09:30  ")
                + QString::fromStdString(folders.Cache) + QStringLiteral("newnewne.htm"));
        // The file count is singular for one file, and a start page missing from the cache is
        // reported instead of a path.
        QCOMPARE(
            list->item(1)->text(), QStringLiteral("12-12-2026 09:30  completed  1 file  (no longer in the cache)"));

        f.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
        list->setFocus();
        QVERIFY(open->isEnabled());
        // Return on the list opens the current run's start page through the opener callback, with
        // the full cache path.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(opened, std::vector<std::string>{folders.Cache + "newnewne.htm"});
        QTest::keyClick(list, Qt::Key_Down);
        // Open Run is disabled for a run whose start page is not in the cache, and Return then
        // opens nothing.
        QVERIFY(!open->isEnabled());
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(opened.size(), std::size_t(1));

        // An empty history hides the list again.
        f.window->ShowHistory({}, folders);
        QVERIFY(!list->isVisibleTo(f.window.get()));
    }
};

} // namespace tarnwick

// QTEST_MAIN builds the QApplication and runs the private slots, the data functions feeding arrows
// and typedDepth.
QTEST_MAIN(tarnwick::LinkDetailTest)
#include "LinkDetailTest.moc"
