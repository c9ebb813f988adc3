#pragma once

// The user's options: one value per option, with one default each. The core reads them through the
// Options interface; the program's one set of them is an OptionsModel, which the windows bind their
// controls to both ways, so the core never sees a widget. Flags read "1" when on, "0" when off, as
// the settings store keeps them.

#include <QObject>
#include <array>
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

// Whether an option is on or off (a check box), or a text.
bool IsFlag(Option option);

// The value an option has until the user or the settings store gives it another.
const char* DefaultOf(Option option);

class Options
{
public:
    virtual ~Options() = default;
    virtual std::string Get(Option option) const = 0;
    // A flag takes "1" as on and any other text as off.
    virtual void Set(Option option, const std::string& value) = 0;

    bool IsTicked(Option option) const { return Get(option) == "1"; }
    void SetTicked(Option option, bool on) { Set(option, on ? "1" : "0"); }
};

// The options held in memory, each at its default until set: what a run from the command line, the
// tests and the benchmarks read. A flag is kept as "1" or "0" whatever it was set to.
class OptionValues : public Options
{
public:
    OptionValues();
    std::string Get(Option option) const override;
    void Set(Option option, const std::string& value) override;

protected:
    // Stores value as the option holds it; true when that changed the option.
    bool Store(Option option, const std::string& value);

private:
    std::array<std::string, OptionCount> m_values;
};

// The program's options, whose changes are announced: the windows show them in their controls and
// put what the user types back here; the schedule timer follows its flag.
class OptionsModel final : public QObject, public OptionValues
{
    Q_OBJECT

public:
    explicit OptionsModel(QObject* parent = nullptr);
    void Set(Option option, const std::string& value) override;

Q_SIGNALS:
    // After the option took another value.
    void changed(tarnwick::Option option);
};

} // namespace tarnwick
