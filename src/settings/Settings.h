#pragma once

// The options and their persistence: ReadIni fills the option controls from the settings store
// once at start-up, WriteIni writes them back once at shut-down. Also the guards of the days box.

#include "platform/SettingsStore.h"
#include "settings/Options.h"

#include <cstdint>
#include <string>

namespace tarnwick {

// Section and key names in the settings store.
namespace SettingsKey {
constexpr char Cache[] = "Cache";
constexpr char Days[] = "Days";
constexpr char ValidExtensions[] = "ValidExtensions";
constexpr char Browser[] = "Browser";
constexpr char Viewer[] = "Viewer";
constexpr char AutoLaunch[] = "AutoLaunch";
constexpr char Doradoza[] = "Doradoza";
constexpr char InternetAddress[] = "InternetAddress";
constexpr char EnableScheduler[] = "EnableScheduler";
constexpr char AccessProgram[] = "AccessProgram";
constexpr char AutoLogon[] = "AutoLogon";
constexpr char LogonKeys[] = "LogonKeys";
constexpr char LogoffKeys[] = "LogoffKeys";
constexpr char Web[] = "Web";
constexpr char Http11[] = "Http11";
constexpr char Notifications[] = "Notifications";
constexpr char Failures[] = "Failures";
constexpr char Limits[] = "Limits";
constexpr char LargestFileMB[] = "LargestFileMB";
constexpr char LongestFileMinutes[] = "LongestFileMinutes";
constexpr char Connections[] = "Connections";
constexpr char Rendering[] = "Rendering";
constexpr char Tabs[] = "Tabs";
constexpr char LongestWaitSeconds[] = "LongestWaitSeconds";
constexpr char Screens[] = "Screens";
constexpr char Window[] = "Window";
constexpr char Tab[] = "Tab";
} // namespace SettingsKey

// Fills the options from the store, in the order of the table of options; what the store does not
// hold takes its default (DefaultOf). The auto-launch box is read only while the web viewer file exists, the auto-logon
// box and both keystroke texts only while the access program file exists; otherwise they are cleared.
void ReadIni(Options& options, const SettingsStore& store);

// A user's first start (the store holds nothing yet) fetches http:// addresses with HTTP/1.1, as a
// browser does, and the store says so from now on. A store that holds anything keeps what it says:
// the one-line request stays for those who have it. True on a first start.
bool SettleFirstStart(SettingsStore& store);

// Writes every option to the store, changed or not; check boxes as "0" or "1". Then makes the store
// durable (SettingsStore::Flush): the failure and its reason when the settings could not be written.
FileResult WriteIni(const Options& options, SettingsStore& store);

// What a run may spend, kept in the store without a control. A file beyond a limit of one file
// fails (0 turns the limit off), so that an endless or dripping answer can neither fill the disk
// nor hold a run for ever.
struct FetchLimits
{
    std::int64_t LargestFileMB = 1024;
    std::int64_t LongestFileMinutes = 60;
    // The connections that fetch at once, the walk's own among them; 1 fetches one file after the
    // other.
    int Connections = 6;
};

constexpr int MostConnections = 16;

// A stored value that is not a whole number from 0 to a million keeps its default; Connections is
// then brought within 1 to MostConnections.
FetchLimits ReadFetchLimits(const SettingsStore& store);
// Saved with the options, so that the user finds the keys to edit; made durable by WriteIni.
void SaveFetchLimits(const FetchLimits& limits, SettingsStore& store);

// How pages built by scripts are rendered, kept in the store without a control as the limits above:
// the pages a headless browser renders at once, each in a tab of its own, and the longest it waits
// for a page whose network never falls quiet before taking what the page shows, and how many screens
// down it scrolls a page for what shows as it is scrolled (a page that grows as it is read).
struct RenderLimits
{
    int Tabs = 4;
    int LongestWaitSeconds = 20;
    int Screens = 20;
};

constexpr int MostTabs = 16;
constexpr int MostWaitSeconds = 600;
constexpr int MostScreens = 1000;

// A stored value that is not a whole number keeps its default; one out of range is brought within
// 1 to MostTabs, 1 to MostWaitSeconds, or 1 to MostScreens.
RenderLimits ReadRenderLimits(const SettingsStore& store);
void SaveRenderLimits(const RenderLimits& limits, SettingsStore& store);

// Whether a typed character may enter the days box: the digits "0" to "9" only (no backspace,
// Enter or control characters either).
bool CacheDaysAcceptsChar(char32_t c);

// The days box's text after a key is released: a text that reads as the number 0 ("", "0", "00")
// becomes "3"; any other text stays as it is.
std::string CacheDaysAfterKeyRelease(const std::string& text);

} // namespace tarnwick
