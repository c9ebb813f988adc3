/*
 * Tests how the option controls reach a settings store and come back. ReadIni fills an Options
 * from a SettingsStore, and WriteIni saves them in a fixed key order. ReadFetchLimits,
 * ReadRenderLimits and their Save partners turn stored text into bounded numbers. IniSettingsStore
 * writes a real INI file and reports failures. WindowOptions plays the main window, whose schedule
 * box switches a timer, and RecordingStore keeps the order of saves; MemoryOptions and
 * MemorySettingsStore hold plain values. A group of tests also covers the rules that decide which
 * stored text counts as a number or a ticked box.
 */
#include "settings/Settings.h"

#include "platform/SettingsStore.h"
#include "support/Files.h"
#include "testsupport/CaseName.h"
#include "testsupport/CoreFakes.h"
#include "testsupport/TempFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

using test::CaseName;
using test::TempFolder;

// The option controls as the main window holds them: every box starts at its design value, and
// setting the schedule box runs its click handler, which switches the schedule timer.
class WindowOptions final : public Options
{
public:
    // Reads straight from the in-memory values, so a test sees exactly what ReadIni last set.
    std::string Get(Option option) const override { return m_values.Get(option); }
    // Stores the value first, then reacts as the box's click handler would; only EnableSchedule
    // touches the timer flag.
    void Set(Option option, const std::string& value) override
    {
        m_values.Set(option, value);
        if (option == Option::EnableSchedule)
            ScheduleTimerOn = value == "1";
    }
    // Follows the last EnableSchedule value: true for exactly "1", false for anything else, so a
    // later "0" switches it off again.
    bool ScheduleTimerOn = false;

private:
    test::MemoryOptions m_values;
};

// Keeps the saves in their order.
class RecordingStore final : public SettingsStore
{
public:
    // Ignores section and key and hands back the caller's default, so this store only serves
    // WriteIni, where just the saves matter.
    std::string Get(const std::string&, const std::string&, const std::string& defaultValue) const override
    {
        return defaultValue;
    }
    void Save(const std::string& section, const std::string& key, const std::string& value) override
    {
        // One "section/key=value" string per call, appended in call order, so a test can compare
        // both the order and the values.
        Saves.push_back(section + "/" + key + "=" + value);
    }
    std::vector<std::string> Saves;
};

// The twelve options ValuesOf compares; an option left out of this list is never checked by the
// equality tests below.
const std::vector<Option> AllOptions = {
    Option::CacheDays,
    Option::ValidExtensions,
    Option::WebViewer,
    Option::AutoLaunchBrowser,
    Option::InternetAddress,
    Option::EnableSchedule,
    Option::AccessProgram,
    Option::AutoLogon,
    Option::LogonKeys,
    Option::LogoffKeys,
    Option::Http11,
    Option::NotifyFailures,
};

// Reads each listed option through Get, so two Options can be compared as maps regardless of how
// they store values.
std::map<Option, std::string> ValuesOf(const Options& options)
{
    std::map<Option, std::string> values;
    for (Option option : AllOptions)
        values[option] = options.Get(option);
    return values;
}

TEST(Settings, FirstStartShowsTheDefaultsAndLeavesTheStoreEmpty)
{
    const test::MemorySettingsStore store;
    WindowOptions options;
    // Set to "1" first so that ReadIni has to write "0"; the timer flag turning false shows the
    // value went through Set.
    options.Set(Option::EnableSchedule, "1"); // ReadIni must clear it, timer and all
    ReadIni(options, store);
    const std::map<Option, std::string> expected = {
        {Option::CacheDays, "3"},
        {Option::ValidExtensions, "txt gif bmp jpg jpeg htm html "},
        {Option::WebViewer, ""},
        {Option::AutoLaunchBrowser, "0"},
        {Option::InternetAddress, ""},
        {Option::EnableSchedule, "0"},
        {Option::AccessProgram, ""},
        {Option::AutoLogon, "0"},
        {Option::LogonKeys, ""},
        {Option::LogoffKeys, ""},
        {Option::Http11, "0"},
        {Option::NotifyFailures, "1"},
    };
    EXPECT_EQ(ValuesOf(options), expected);
    EXPECT_FALSE(options.ScheduleTimerOn);
    // ReadIni only reads: an empty store stays empty after the first start.
    EXPECT_EQ(store.Size(), 0u);
}

TEST(Settings, DaysAreReadWholeAndAnUnreadableNumberKeepsTheDefault)
{
    // A value with 401 leading zeros still reads as 5, an exponent too large in either sign keeps
    // the default 3, and surrounding blanks are dropped.
    const std::vector<std::pair<std::string, std::string>> rows
        = {{std::string(401, '0') + "5", "5"}, {"1e999", "3"}, {"-1e999", "3"}, {" 7 ", "7"}};
    for (const auto& [stored, shown] : rows) {
        test::MemorySettingsStore store;
        store.Save("Cache", "Days", stored);
        WindowOptions options;
        ReadIni(options, store);
        // Only the first 20 characters go into a failure message, which keeps the 402-character
        // row readable.
        EXPECT_EQ(options.Get(Option::CacheDays), shown) << stored.substr(0, 20);
    }
}

// The limits of a file have no control; a hand edit that is not a plain number must not turn a
// limit off by reading as 0.
TEST(Settings, FileLimitsAreWholeNumbersOrKeepTheirDefaults)
{
    // Only whole numbers from 0 to 1000000, blanks around them allowed, are taken; everything else
    // keeps the default 1024. Zero counts as a value and is kept.
    const std::vector<std::pair<std::string, std::int64_t>> rows
        = {{"", 1024}, {"0", 0}, {" 512 ", 512}, {"1000000", 1000000}, {"1000001", 1024}, {"-1", 1024}, {"none", 1024},
            {"1e3", 1024}, {"2.5", 1024}, {std::string(401, '9'), 1024}};
    for (const auto& [stored, read] : rows) {
        test::MemorySettingsStore store;
        store.Save("Limits", "LargestFileMB", stored);
        store.Save("Limits", "LongestFileMinutes", stored);
        const FetchLimits limits = ReadFetchLimits(store);
        EXPECT_EQ(limits.LargestFileMB, read) << stored.substr(0, 20);
        // The same text is stored for both keys; a row whose size limit falls back to 1024 expects
        // the minutes default, 60. So 1024 marks "default" in these rows and cannot appear as a
        // stored value.
        EXPECT_EQ(limits.LongestFileMinutes, read == 1024 ? 60 : read) << stored.substr(0, 20);
    }
    // An empty store gives both defaults.
    test::MemorySettingsStore store;
    EXPECT_EQ(ReadFetchLimits(store).LargestFileMB, 1024);
    EXPECT_EQ(ReadFetchLimits(store).LongestFileMinutes, 60);
    // The braces give size, minutes and connections in that order, as the three Get checks show.
    SaveFetchLimits({0, 90, 3}, store);
    EXPECT_EQ(store.Get("Limits", "LargestFileMB", "?"), "0");
    EXPECT_EQ(store.Get("Limits", "LongestFileMinutes", "?"), "90");
    EXPECT_EQ(store.Get("Limits", "Connections", "?"), "3");
}

// The connections of a run: 6 unless the user wrote another number, always from 1 to 16.
TEST(Settings, ConnectionsAreWithinOneAndTheMost)
{
    // Zero is raised to 1 and anything above 16 is lowered to 16. A negative or non-numeric value
    // keeps the default 6 instead of being clamped.
    const std::vector<std::pair<std::string, int>> rows
        = {{"", 6}, {"1", 1}, {"0", 1}, {" 4 ", 4}, {"16", 16}, {"17", 16}, {"999", 16}, {"-2", 6}, {"many", 6}};
    for (const auto& [stored, read] : rows) {
        test::MemorySettingsStore store;
        store.Save("Limits", "Connections", stored);
        EXPECT_EQ(ReadFetchLimits(store).Connections, read) << stored;
    }
}

// The tabs, the longest wait and the screens scrolled of rendering: their defaults unless the user wrote another whole
// number, always at least 1 (a wait of 0 would take every page before it loaded) and at most their
// most.
TEST(Settings, RenderLimitsAreWithinOneAndTheirMost)
{
    // Each row is the stored text, then the expected tabs, longest wait and screens. The tops are
    // 16, 600 and 1000, so "601" gives 16, 600 and 601. Zero is raised to 1, while a negative
    // number, a fraction or an overlong value keeps the defaults 4, 20 and 20.
    const std::vector<std::tuple<std::string, int, int, int>> rows = {{"", 4, 20, 20}, {"1", 1, 1, 1},
        {"0", 1, 1, 1}, {" 8 ", 8, 8, 8}, {"16", 16, 16, 16}, {"17", 16, 17, 17}, {"600", 16, 600, 600},
        {"601", 16, 600, 601}, {"1001", 16, 600, 1000}, {"-2", 4, 20, 20}, {"2.5", 4, 20, 20}, {"soon", 4, 20, 20},
        {std::string(401, '9'), 4, 20, 20}};
    for (const auto& [stored, tabs, wait, screens] : rows) {
        test::MemorySettingsStore store;
        store.Save("Rendering", "Tabs", stored);
        store.Save("Rendering", "LongestWaitSeconds", stored);
        store.Save("Rendering", "Screens", stored);
        const RenderLimits limits = ReadRenderLimits(store);
        EXPECT_EQ(limits.Tabs, tabs) << stored.substr(0, 20);
        EXPECT_EQ(limits.LongestWaitSeconds, wait) << stored.substr(0, 20);
        EXPECT_EQ(limits.Screens, screens) << stored.substr(0, 20);
    }
    test::MemorySettingsStore store;
    // Saves tabs, longest wait and screens in that order, as the checks below read them.
    SaveRenderLimits({2, 45, 7}, store);
    EXPECT_EQ(store.Get("Rendering", "Tabs", "?"), "2");
    EXPECT_EQ(store.Get("Rendering", "LongestWaitSeconds", "?"), "45");
    EXPECT_EQ(store.Get("Rendering", "Screens", "?"), "7");
}

TEST(Settings, WriteIniSavesEveryKeyInItsOrder)
{
    // The options not set here are expected with the first-start values shown above: extensions,
    // AutoLogon 0, Http11 0 and Failures 1.
    test::MemoryOptions options;
    options.Set(Option::CacheDays, "12");
    options.Set(Option::WebViewer, "/usr/bin/viewer");
    options.Set(Option::AutoLaunchBrowser, "1");
    options.Set(Option::InternetAddress, "user@example.com");
    options.Set(Option::EnableSchedule, "1");
    options.Set(Option::AccessProgram, "/usr/bin/dialer");
    options.Set(Option::LogonKeys, "secret{enter}");
    options.Set(Option::LogoffKeys, "%{F4}");
    RecordingStore store;
    WriteIni(options, store);
    // The internet address is saved in the Doradoza section between AutoLogon and LogonKeys, and
    // the schedule option's key is EnableScheduler. A change to either order or name fails this
    // list.
    const std::vector<std::string> expected = {
        "Cache/Days=12",
        "Cache/ValidExtensions=txt gif bmp jpg jpeg htm html ",
        "Browser/Viewer=/usr/bin/viewer",
        "Browser/AutoLaunch=1",
        "Doradoza/AccessProgram=/usr/bin/dialer",
        "Doradoza/AutoLogon=0",
        "Doradoza/InternetAddress=user@example.com",
        "Doradoza/LogonKeys=secret{enter}",
        "Doradoza/LogoffKeys=%{F4}",
        "Doradoza/EnableScheduler=1",
        "Web/Http11=0",
        "Notifications/Failures=1",
    };
    EXPECT_EQ(store.Saves, expected);
}

// Every option through a real INI file and back, with texts that INI files are apt to mangle.
TEST(Settings, RoundTripThroughAnIniFile)
{
    TempFolder folder;
    WindowOptions written;
    written.Set(Option::CacheDays, "7");
    // Semicolons, equals signs, commas and quotes are the characters an INI reader is apt to take
    // as syntax.
    written.Set(Option::ValidExtensions, "txt gif ; = , \"q\" html ");
    // The viewer and dial-up program are written as real files because ReadIni clears the options
    // that hang on a missing program, which would spoil the comparison.
    written.Set(Option::WebViewer, folder.Write("my viewer;v=2", "#!"));
    written.Set(Option::AutoLaunchBrowser, "1");
    // Leading blanks and the at-sign form that QSettings reads as a typed value must come back as
    // plain text.
    written.Set(Option::InternetAddress, "  @Variant(x) ");
    written.Set(Option::EnableSchedule, "1");
    written.Set(Option::AccessProgram, folder.Write("Einwähl-Programm \"neu\"", "#!"));
    written.Set(Option::AutoLogon, "1");
    written.Set(Option::LogonKeys, "name{tab}pass\\word{enter}{wait 5}");
    // A line break followed by a section header and a key line must stay inside the value and not
    // become new INI lines.
    written.Set(Option::LogoffKeys, "[Doradoza]\r\nLogoffKeys=x # not a comment");
    written.Set(Option::Http11, "1");
    written.Set(Option::NotifyFailures, "0");
    const std::string file = folder.File("Tarnwick.ini");
    {
        // The store lives only in this scope, so it is destroyed before a second store reads the
        // same file.
        IniSettingsStore store(file);
        WriteIni(written, store);
        ASSERT_TRUE(store.Sync());
    }
    // Checks the raw text for the section headers, proving the file really is sectioned INI and
    // not another format.
    const std::string ini = folder.Read("Tarnwick.ini");
    for (const char* section : {"[Cache]", "[Browser]", "[Doradoza]", "[Web]"})
        EXPECT_NE(ini.find(section), std::string::npos) << section;

    const IniSettingsStore store(file);
    WindowOptions read;
    ReadIni(read, store);
    EXPECT_EQ(ValuesOf(read), ValuesOf(written));
    // The schedule option read back as "1" went through Set, so the timer is on after the round
    // trip.
    EXPECT_TRUE(read.ScheduleTimerOn);
}

struct TextCase
{
    std::string name;
    std::string value;
};

class IniValue : public ::testing::TestWithParam<TextCase>
{
};

// Each value is written by one store, which is then dropped, and read by a fresh store from the
// same file.
TEST_P(IniValue, ComesBackExactly)
{
    TempFolder folder;
    const std::string file = folder.File("Tarnwick.ini");
    {
        IniSettingsStore store(file);
        store.Save("Doradoza", "LogonKeys", GetParam().value);
    }
    const IniSettingsStore store(file);
    // The default "absent" is a value no row holds, so a lost key cannot pass as the expected
    // empty string.
    EXPECT_EQ(store.Get("Doradoza", "LogonKeys", "absent"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Settings, IniValue,
    ::testing::Values(TextCase{"trailing blank", "txt gif bmp jpg jpeg htm html "},
        TextCase{"blanks at both ends", "  a  "}, TextCase{"empty", ""}, TextCase{"quotes", "say \"hi\" 'there'"},
        TextCase{"semicolon", "a;b ; c"}, TextCase{"equals", "a=b=c"}, TextCase{"commas", "txt, gif,jpg"},
        TextCase{"hash", "# x"}, TextCase{"leading at", "@ByteArray(abc)"},
        TextCase{"backslashes", "C:\\Programs\\dial.exe \\n"}, TextCase{"line breaks and tab", "a\r\nb\nc\td"},
        TextCase{"non ASCII", "Zürich 東京 ✓ €"}, TextCase{"section look alike", "[Cache]"}),
    CaseName());

// A settings file that cannot be written is a failure the caller sees, with the file and the reason.
struct UnwritableCase
{
    std::string name;
    std::string iniPath; // inside the temporary folder
    bool readOnlyFolder; // "locked" is made read-only (root writes into it anyway)
    std::string reasonEnd;
};

class UnwritableSettings : public ::testing::TestWithParam<UnwritableCase>
{
};

TEST_P(UnwritableSettings, AreReportedNotDropped)
{
    const UnwritableCase& row = GetParam();
    // As root the chmod below would not stop the write, so the expected failure could not happen.
    if (row.readOnlyFolder && ::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    TempFolder folder;
    folder.Write("plain", "not a folder");
    const std::string locked = folder.File("locked");
    // The locked folder is created writable in every case and made read-only only for the row that
    // asks for it.
    ASSERT_EQ(::mkdir(locked.c_str(), 0755), 0);
    if (row.readOnlyFolder) {
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    }
    const std::string file = folder.File(row.iniPath);

    FileResult written;
    std::string synced;
    bool syncedOk = true;
    {
        IniSettingsStore store(file);
        test::MemoryOptions options;
        options.Set(Option::CacheDays, "9");
        written = WriteIni(options, store);
        // The string overload fills in the failure text, which must match the one WriteIni
        // returned.
        syncedOk = store.Sync(synced); // as the main window does at shut-down
    }
    ::chmod(locked.c_str(), 0755);

    // WriteIni reports the failure itself instead of leaving it to the later Sync: an error number
    // and a reason naming the file.
    EXPECT_FALSE(written.Ok());
    EXPECT_NE(written.Error, 0);
    EXPECT_EQ(written.Reason, "Cannot write the settings file " + file + ": " + row.reasonEnd);
    EXPECT_FALSE(syncedOk);
    EXPECT_EQ(synced, written.Reason);
    // A failed write leaves no settings file behind.
    EXPECT_FALSE(FileExists(file));
}

INSTANTIATE_TEST_SUITE_P(Settings, UnwritableSettings,
    ::testing::Values(UnwritableCase{"parent is a file", "plain/Tarnwick.ini", false, "Not a directory"},
        UnwritableCase{"below a file", "plain/config/Tarnwick.ini", false, "Not a directory"},
        UnwritableCase{"read only folder", "locked/Tarnwick.ini", true, "Permission denied"}),
    CaseName());

TEST(Settings, WriteIniToAWritableFileSucceeds)
{
    TempFolder folder;
    // The config subfolder does not exist yet; the store creates it when it writes.
    IniSettingsStore store(folder.File("config/Tarnwick.ini"));
    test::MemoryOptions options;
    options.Set(Option::CacheDays, "9");
    const FileResult written = WriteIni(options, store);
    EXPECT_TRUE(written.Ok()) << written.Reason;
    EXPECT_NE(folder.Read("config/Tarnwick.ini").find("Days=9"), std::string::npos);
}

// A user's first start fetches http:// with HTTP/1.1 and writes so; a settings file that holds
// anything keeps what it says, so the one-line request stays for everyone who has it.
TEST(Settings, AFirstStartTicksHttp11AndAnExistingFileKeepsItsChoice)
{
    TempFolder folder;
    {
        IniSettingsStore store(folder.File("first/Tarnwick.ini"));
        // For a file that is not there yet, SettleFirstStart returns true and writes Http11=1,
        // which ReadIni then reads back.
        EXPECT_TRUE(SettleFirstStart(store));
        test::MemoryOptions options;
        ReadIni(options, store);
        EXPECT_EQ(options.Get(Option::Http11), "1");
    }
    // The exact text "[Web]\nHttp11=1\n" must be in the file.
    EXPECT_NE(folder.Read("first/Tarnwick.ini").find("[Web]\nHttp11=1\n"), std::string::npos);
    IniSettingsStore again(folder.File("first/Tarnwick.ini"));
    // A second store on the now-written file returns false, so the first-start step happens once
    // per file.
    EXPECT_FALSE(SettleFirstStart(again));

    for (const char* existing : {"[Cache]\nDays=3\n", "[Web]\nHttp11=0\n"}) {
        SCOPED_TRACE(existing);
        IniSettingsStore store(folder.Write("Tarnwick.ini", existing));
        // Any existing file counts as settled and is left byte for byte unchanged, so a file
        // without an Http11 key still reads "0".
        EXPECT_FALSE(SettleFirstStart(store));
        test::MemoryOptions options;
        ReadIni(options, store);
        EXPECT_EQ(options.Get(Option::Http11), "0");
        EXPECT_EQ(folder.Read("Tarnwick.ini"), existing);
    }
}

TEST(Settings, AnAbsentKeyGivesItsDefault)
{
    TempFolder folder;
    const IniSettingsStore store(folder.File("none.ini"));
    EXPECT_EQ(store.Get("Cache", "Days", "3"), "3");
    // Get on an absent file falls back to the given default and creates nothing.
    EXPECT_FALSE(FileExists(folder.File("none.ini"))) << "reading must not create the file";
}

// A hand-edited line with unquoted commas is a list to QSettings: its items come back joined by ", ".
TEST(Settings, HandEditedCommasReadAsWritten)
{
    TempFolder folder;
    const IniSettingsStore store(folder.Write("Tarnwick.ini", "[Cache]\nValidExtensions=txt, gif,jpg\n"));
    // The three items come back joined by comma and blank, whatever spacing the hand edit used.
    EXPECT_EQ(store.Get("Cache", "ValidExtensions", ""), "txt, gif, jpg");
}

TEST(Settings, TheUsersStoreIsTarnwickIniInTheConfigFolder)
{
    TempFolder folder;
    const std::string config = folder.File("config"); // not there yet, as on a fresh system
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1); // each test runs in its own process
    {
        IniSettingsStore store;
        // The file name is fixed even though its folder does not exist yet; Sync creates both.
        EXPECT_EQ(store.FileName(), config + "/Tarnwick.ini");
        store.Save("Cache", "Days", "9");
        EXPECT_TRUE(store.Sync());
    }
    EXPECT_NE(folder.Read("config/Tarnwick.ini").find("Days=9"), std::string::npos);
}

// The options that hang on a program file are read only while that file exists; otherwise they
// are cleared, and that is what the end of the run saves.
struct DependentCase
{
    std::string name;
    bool viewerExists;
    bool accessProgramExists;
};

class DependentOptions : public ::testing::TestWithParam<DependentCase>
{
};

TEST_P(DependentOptions, FollowTheirProgramFile)
{
    const DependentCase& row = GetParam();
    TempFolder folder;
    // With no program, File only names a path without writing it, so the option points at a file
    // that is missing.
    const std::string viewer = row.viewerExists ? folder.Write("viewer", "#!") : folder.File("viewer");
    const std::string dialer = row.accessProgramExists ? folder.Write("dialer", "#!") : folder.File("dialer");
    test::MemorySettingsStore store;
    store.Save("Browser", "Viewer", viewer);
    store.Save("Browser", "AutoLaunch", "1");
    store.Save("Doradoza", "AccessProgram", dialer);
    store.Save("Doradoza", "AutoLogon", "1");
    store.Save("Doradoza", "LogonKeys", "on{enter}");
    store.Save("Doradoza", "LogoffKeys", "off{enter}");

    WindowOptions options;
    ReadIni(options, store);
    EXPECT_EQ(options.Get(Option::WebViewer), viewer);
    EXPECT_EQ(options.Get(Option::AccessProgram), dialer);
    // The program paths are always kept, while the options that depend on them are cleared. A
    // missing viewer clears AutoLaunch; a missing dialer clears AutoLogon and both key sequences.
    EXPECT_EQ(options.Get(Option::AutoLaunchBrowser), row.viewerExists ? "1" : "0");
    EXPECT_EQ(options.Get(Option::AutoLogon), row.accessProgramExists ? "1" : "0");
    EXPECT_EQ(options.Get(Option::LogonKeys), row.accessProgramExists ? "on{enter}" : "");
    EXPECT_EQ(options.Get(Option::LogoffKeys), row.accessProgramExists ? "off{enter}" : "");

    // Writing back into the same store replaces the stored ticks and keys with the cleared values.
    WriteIni(options, store);
    EXPECT_EQ(store.Get("Browser", "Viewer", "?"), viewer);
    EXPECT_EQ(store.Get("Browser", "AutoLaunch", "?"), row.viewerExists ? "1" : "0");
    EXPECT_EQ(store.Get("Doradoza", "AccessProgram", "?"), dialer);
    EXPECT_EQ(store.Get("Doradoza", "AutoLogon", "?"), row.accessProgramExists ? "1" : "0");
    EXPECT_EQ(store.Get("Doradoza", "LogonKeys", "?"), row.accessProgramExists ? "on{enter}" : "");
    EXPECT_EQ(store.Get("Doradoza", "LogoffKeys", "?"), row.accessProgramExists ? "off{enter}" : "");
}

INSTANTIATE_TEST_SUITE_P(Settings, DependentOptions,
    ::testing::Values(DependentCase{"both programs present", true, true}, DependentCase{"viewer removed", false, true},
        DependentCase{"access program removed", true, false}, DependentCase{"both removed", false, false}),
    CaseName());

TEST(Settings, AFolderIsNoProgramFile)
{
    TempFolder folder;
    test::MemorySettingsStore store;
    // A directory path does not count as an existing viewer, so AutoLaunch is cleared as for a
    // missing file.
    store.Save("Browser", "Viewer", folder.Path());
    store.Save("Browser", "AutoLaunch", "1");
    WindowOptions options;
    ReadIni(options, store);
    EXPECT_EQ(options.Get(Option::AutoLaunchBrowser), "0");
}

struct DaysCase
{
    std::string name;
    std::string stored;
    std::string shown;
};

class StoredDays : public ::testing::TestWithParam<DaysCase>
{
};

TEST_P(StoredDays, ShowAsTheirNumberAndAreSavedAsShown)
{
    test::MemorySettingsStore store;
    store.Save("Cache", "Days", GetParam().stored);
    WindowOptions options;
    ReadIni(options, store);
    EXPECT_EQ(options.Get(Option::CacheDays), GetParam().shown);
    WriteIni(options, store);
    EXPECT_EQ(store.Get("Cache", "Days", "?"), GetParam().shown);
}

// Days are shown as the number the text reads as. Blanks inside are dropped, text after the number
// is ignored, and exponents and fractions are worked out, so "1e2" gives 100. Unreadable or empty
// text gives 0, and a negative value is kept.
INSTANTIATE_TEST_SUITE_P(Settings, StoredDays,
    ::testing::Values(DaysCase{"plain", "7", "7"}, DaysCase{"not a number", "abc", "0"}, DaysCase{"empty", "", "0"},
        DaysCase{"leading zero", "05", "5"}, DaysCase{"fraction", "2.50", "2.5"},
        DaysCase{"blanks inside", " 1 0 ", "10"}, DaysCase{"number then text", "14 days", "14"},
        DaysCase{"exponent", "1e2", "100"}, DaysCase{"negative", "-2", "-2"}),
    CaseName());

// Which stored check-box values tick the boxes (see CheckBoxState in Settings.cpp for the reason).
struct CheckBoxCase
{
    std::string name;
    std::string stored;
    bool ticked;
};

class StoredCheckBox : public ::testing::TestWithParam<CheckBoxCase>
{
};

TEST_P(StoredCheckBox, TicksExactlyWhenItReadsAsOne)
{
    const CheckBoxCase& row = GetParam();
    TempFolder folder;
    test::MemorySettingsStore store;
    // Both program files exist, so AutoLaunch and AutoLogon are not cleared for a missing program;
    // the test sees only how the text is read.
    store.Save("Browser", "Viewer", folder.Write("viewer", "#!"));
    store.Save("Doradoza", "AccessProgram", folder.Write("dialer", "#!"));
    for (const char* key : {"AutoLogon", "EnableScheduler"})
        store.Save("Doradoza", key, row.stored);
    store.Save("Browser", "AutoLaunch", row.stored);
    store.Save("Web", "Http11", row.stored);

    WindowOptions options;
    ReadIni(options, store);
    const std::string state = row.ticked ? "1" : "0";
    EXPECT_EQ(options.Get(Option::AutoLaunchBrowser), state);
    EXPECT_EQ(options.Get(Option::EnableSchedule), state);
    EXPECT_EQ(options.Get(Option::AutoLogon), state);
    EXPECT_EQ(options.Get(Option::Http11), state);
    EXPECT_EQ(options.ScheduleTimerOn, row.ticked);

    WriteIni(options, store);
    EXPECT_EQ(store.Get("Browser", "AutoLaunch", "?"), state);
    EXPECT_EQ(store.Get("Doradoza", "EnableScheduler", "?"), state);
    EXPECT_EQ(store.Get("Doradoza", "AutoLogon", "?"), state);
    EXPECT_EQ(store.Get("Web", "Http11", "?"), state);
}

// A box is ticked when the text reads as a number that rounds to 1, so 0.7 ticks. Halves go to the
// even neighbour: 1.5 becomes 2 and 0.5 becomes 0, both unticked. Words such as "yes" and "true"
// never tick.
INSTANTIATE_TEST_SUITE_P(Settings, StoredCheckBox,
    ::testing::Values(CheckBoxCase{"one", "1", true}, CheckBoxCase{"one with blanks", " 1 ", true},
        CheckBoxCase{"leading zero", "01", true}, CheckBoxCase{"one point zero", "1.0", true},
        CheckBoxCase{"rounds to one", "0.7", true}, CheckBoxCase{"zero", "0", false}, CheckBoxCase{"empty", "", false},
        CheckBoxCase{"two", "2", false}, CheckBoxCase{"minus one", "-1", false},
        CheckBoxCase{"one and a half rounds to two", "1.5", false}, CheckBoxCase{"half rounds to zero", "0.5", false},
        CheckBoxCase{"yes", "yes", false}, CheckBoxCase{"true", "true", false}),
    CaseName());

struct CharCase
{
    std::string name;
    char32_t c;
    bool accepted;
};

class CacheDaysKey : public ::testing::TestWithParam<CharCase>
{
};

TEST_P(CacheDaysKey, OnlyDigitsEnter)
{
    // Only the ten ASCII digits are accepted. Editing keys such as backspace, enter, copy and
    // paste are refused here, and so are digits from other scripts.
    EXPECT_EQ(CacheDaysAcceptsChar(GetParam().c), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Settings, CacheDaysKey,
    ::testing::Values(CharCase{"zero", U'0', true}, CharCase{"five", U'5', true}, CharCase{"nine", U'9', true},
        CharCase{"letter", U'a', false}, CharCase{"backspace", U'\b', false}, CharCase{"enter", U'\r', false},
        CharCase{"copy", U'\x03', false}, CharCase{"paste", U'\x16', false}, CharCase{"minus", U'-', false},
        CharCase{"point", U'.', false}, CharCase{"blank", U' ', false},
        CharCase{"arabic indic three", U'\u0663', false}, CharCase{"fullwidth five", U'\uFF15', false}),
    CaseName());

TEST(Settings, CacheDaysAfterKeyRelease)
{
    // Text that is empty, all zeros or not a number becomes the default "3". Any other number
    // stays exactly as typed, leading zero included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "3"},
        {"0", "3"},
        {"00", "3"},
        {"abc", "3"},
        {"05", "05"},
        {"10", "10"},
        {"1", "1"},
    };
    for (const auto& [typed, shown] : cases)
        EXPECT_EQ(CacheDaysAfterKeyRelease(typed), shown) << '"' << typed << '"';
}

} // namespace
} // namespace tarnwick
