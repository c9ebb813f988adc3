#pragma once

// The user's options. They live in the controls of the main window; the core reads and writes them
// through this interface, so it never sees a widget. Check boxes read "1" when ticked, "0" when clear.

#include <map>
#include <string>

namespace tarnwick {

enum class Option
{
    CacheDays, // tbxCacheDays
    ValidExtensions, // tbxValidExtensions
    WebViewer, // tbxWebViewer
    AutoLaunchBrowser, // chkAutoLaunchBrowser
    InternetAddress, // tbxInternetAddress
    EnableSchedule, // chkEnableSchedule
    AccessProgram, // tbxInternetAccessSoftware
    AutoLogon, // chkAutoLogon
    LogonKeys, // tbxLogonKeystrokes
    LogoffKeys, // tbxLogoffKeystrokes
    Http11, // chkHttp11: http:// addresses go through the HTTP/1.1 transport too
    NotifyFailures, // chkNotifyFailures: a scheduled or command-line run that fails says so on the desktop
};
constexpr int OptionCount = static_cast<int>(Option::NotifyFailures) + 1;

class Options
{
public:
    virtual ~Options() = default;
    virtual std::string Get(Option option) const = 0;
    // Setting a check box runs its click handler, as a user's click would.
    virtual void Set(Option option, const std::string& value) = 0;

    bool IsTicked(Option option) const { return Get(option) == "1"; }
};

// The options held in memory, without controls: a run from the command line reads them from the
// settings store into one of these. An option never set reads as "".
class OptionValues : public Options
{
public:
    std::string Get(Option option) const override
    {
        const auto found = m_values.find(option);
        return found == m_values.end() ? std::string() : found->second;
    }
    void Set(Option option, const std::string& value) override { m_values[option] = value; }

private:
    std::map<Option, std::string> m_values;
};

} // namespace tarnwick
