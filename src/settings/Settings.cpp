#include "settings/Settings.h"

#include "support/Files.h"
#include "support/Text.h"

#include <algorithm>

namespace tarnwick {

namespace {

// A stored check-box value ticks its box exactly when it reads as the number 1 (rounded half to
// even): "1", " 1 ", "01", "1.0" tick; "0", "", "2", "-1", "yes" and "true" leave the box clear. The
// program writes only "0" and "1", so anything else is a hand edit it cannot vouch for, and every
// one of these boxes lets the program act unattended (start the viewer, run the schedule, dial and
// type keystrokes), so a doubtful value keeps it from doing that. WriteIni then stores "0".
std::string CheckBoxState(const std::string& stored)
{
    return RoundHalfEven(ReadNumber(stored)) == 1.0 ? "1" : "0";
}

std::string StateText(const Options& options, Option box)
{
    return options.IsTicked(box) ? "1" : "0";
}

} // namespace

void ReadIni(Options& options, const SettingsStore& store)
{
    using namespace SettingsKey;
    // A number too large to read keeps the default rather than reading as 0 days, which would
    // purge the whole cache.
    const auto stored = [&store](const char* section, const char* key, Option option) {
        return store.Get(section, key, DefaultOf(option));
    };
    bool finite = true;
    const double days = ReadNumber(stored(Cache, Days, Option::CacheDays), &finite);
    options.Set(Option::CacheDays, finite ? NumberText(days) : std::string(DefaultOf(Option::CacheDays)));
    options.Set(Option::ValidExtensions, stored(Cache, ValidExtensions, Option::ValidExtensions));

    options.Set(Option::WebViewer, stored(Browser, Viewer, Option::WebViewer));
    if (FileExists(options.Get(Option::WebViewer)))
        options.Set(Option::AutoLaunchBrowser, CheckBoxState(stored(Browser, AutoLaunch, Option::AutoLaunchBrowser)));
    else
        options.Set(Option::AutoLaunchBrowser, "0");

    options.Set(Option::InternetAddress, stored(Doradoza, InternetAddress, Option::InternetAddress));
    options.Set(Option::EnableSchedule, CheckBoxState(stored(Doradoza, EnableScheduler, Option::EnableSchedule)));

    options.Set(Option::AccessProgram, stored(Doradoza, AccessProgram, Option::AccessProgram));
    if (FileExists(options.Get(Option::AccessProgram))) {
        options.Set(Option::AutoLogon, CheckBoxState(stored(Doradoza, AutoLogon, Option::AutoLogon)));
        options.Set(Option::LogonKeys, stored(Doradoza, LogonKeys, Option::LogonKeys));
        options.Set(Option::LogoffKeys, stored(Doradoza, LogoffKeys, Option::LogoffKeys));
    } else {
        options.Set(Option::AutoLogon, "0");
        options.Set(Option::LogonKeys, "");
        options.Set(Option::LogoffKeys, "");
    }
    options.Set(Option::Http11, CheckBoxState(stored(Web, Http11, Option::Http11)));
    options.Set(Option::NotifyFailures, CheckBoxState(stored(Notifications, Failures, Option::NotifyFailures)));
}

FileResult WriteIni(const Options& options, SettingsStore& store)
{
    using namespace SettingsKey;
    store.Save(Cache, Days, options.Get(Option::CacheDays));
    store.Save(Cache, ValidExtensions, options.Get(Option::ValidExtensions));
    store.Save(Browser, Viewer, options.Get(Option::WebViewer));
    store.Save(Browser, AutoLaunch, StateText(options, Option::AutoLaunchBrowser));
    store.Save(Doradoza, AccessProgram, options.Get(Option::AccessProgram));
    store.Save(Doradoza, AutoLogon, StateText(options, Option::AutoLogon));
    store.Save(Doradoza, InternetAddress, options.Get(Option::InternetAddress));
    store.Save(Doradoza, LogonKeys, options.Get(Option::LogonKeys));
    store.Save(Doradoza, LogoffKeys, options.Get(Option::LogoffKeys));
    store.Save(Doradoza, EnableScheduler, StateText(options, Option::EnableSchedule));
    store.Save(Web, Http11, StateText(options, Option::Http11));
    store.Save(Notifications, Failures, StateText(options, Option::NotifyFailures));
    return store.Flush();
}

bool SettleFirstStart(SettingsStore& store)
{
    if (!store.HoldsNothing())
        return false;
    store.Save(SettingsKey::Web, SettingsKey::Http11, "1");
    (void)store.Flush(); // a store that cannot be written is said when the options are written
    return true;
}

namespace {

std::int64_t ReadLimit(
    const SettingsStore& store, const char* key, std::int64_t fallback, const char* section = SettingsKey::Limits)
{
    // Digits only: a hand edit such as "none" or "-1" must not read as 0, which turns the limit off.
    const std::string stored = store.Get(section, key, {});
    const std::string_view text = TrimBlanks(stored);
    if (text.empty() || text.size() > 7
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return fallback;
    const std::int64_t value = std::stoll(std::string(text));
    return value <= 1'000'000 ? value : fallback;
}

} // namespace

FetchLimits ReadFetchLimits(const SettingsStore& store)
{
    const FetchLimits defaults;
    const std::int64_t connections = ReadLimit(store, SettingsKey::Connections, defaults.Connections);
    return {ReadLimit(store, SettingsKey::LargestFileMB, defaults.LargestFileMB),
        ReadLimit(store, SettingsKey::LongestFileMinutes, defaults.LongestFileMinutes),
        static_cast<int>(std::clamp<std::int64_t>(connections, 1, MostConnections))};
}

void SaveFetchLimits(const FetchLimits& limits, SettingsStore& store)
{
    store.Save(SettingsKey::Limits, SettingsKey::LargestFileMB, std::to_string(limits.LargestFileMB));
    store.Save(SettingsKey::Limits, SettingsKey::LongestFileMinutes, std::to_string(limits.LongestFileMinutes));
    store.Save(SettingsKey::Limits, SettingsKey::Connections, std::to_string(limits.Connections));
}

RenderLimits ReadRenderLimits(const SettingsStore& store)
{
    const RenderLimits defaults;
    const auto read = [&store](const char* key, int fallback, int most) {
        return static_cast<int>(
            std::clamp<std::int64_t>(ReadLimit(store, key, fallback, SettingsKey::Rendering), 1, most));
    };
    return {read(SettingsKey::Tabs, defaults.Tabs, MostTabs),
        read(SettingsKey::LongestWaitSeconds, defaults.LongestWaitSeconds, MostWaitSeconds),
        read(SettingsKey::Screens, defaults.Screens, MostScreens)};
}

void SaveRenderLimits(const RenderLimits& limits, SettingsStore& store)
{
    store.Save(SettingsKey::Rendering, SettingsKey::Tabs, std::to_string(limits.Tabs));
    store.Save(SettingsKey::Rendering, SettingsKey::LongestWaitSeconds, std::to_string(limits.LongestWaitSeconds));
    store.Save(SettingsKey::Rendering, SettingsKey::Screens, std::to_string(limits.Screens));
}

bool CacheDaysAcceptsChar(char32_t c)
{
    return c >= U'0' && c <= U'9';
}

std::string CacheDaysAfterKeyRelease(const std::string& text)
{
    return ReadNumber(text) == 0.0 ? std::string(DefaultOf(Option::CacheDays)) : text;
}

} // namespace tarnwick
