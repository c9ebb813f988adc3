/*
 * Gives each option its kind and its default, keeps the values in memory starting from the
 * defaults, and stores them through one path, Store, which turns any flag value into "1" or "0"
 * and reports whether the held value changed; OptionsModel's Set emits changed only on that
 * report.
 */
#include "settings/Options.h"

namespace tarnwick {

bool IsFlag(Option option)
{
    switch (option) {
    case Option::AutoLaunchBrowser:
    case Option::EnableSchedule:
    case Option::AutoLogon:
    case Option::Http11:
    case Option::NotifyFailures:
        return true;
    case Option::CacheDays:
    case Option::ValidExtensions:
    case Option::WebViewer:
    case Option::InternetAddress:
    case Option::AccessProgram:
    case Option::LogonKeys:
    case Option::LogoffKeys:
        return false;
    }
    return false;
}

const char* DefaultOf(Option option)
{
    // Every option, with no default case: an option added without its default fails to compile.
    switch (option) {
    case Option::CacheDays:
        return "3";
    case Option::ValidExtensions:
        return "txt gif bmp jpg jpeg htm html "; // the trailing blank matters
    case Option::NotifyFailures:
        return "1";
    case Option::AutoLaunchBrowser:
    case Option::EnableSchedule:
    case Option::AutoLogon:
    case Option::Http11:
        return "0";
    case Option::WebViewer:
    case Option::InternetAddress:
    case Option::AccessProgram:
    case Option::LogonKeys:
    case Option::LogoffKeys:
        return "";
    }
    return "";
}

OptionValues::OptionValues()
{
    // Walks the enumerators 0 to OptionCount-1, which holds because they run contiguously from
    // CacheDays to NotifyFailures, the last.
    for (int i = 0; i < OptionCount; ++i)
        m_values[static_cast<std::size_t>(i)] = DefaultOf(static_cast<Option>(i));
}

std::string OptionValues::Get(Option option) const
{
    return m_values[static_cast<std::size_t>(option)];
}

void OptionValues::Set(Option option, const std::string& value)
{
    (void)Store(option, value); // nobody to tell
}

bool OptionValues::Store(Option option, const std::string& value)
{
    std::string& held = m_values[static_cast<std::size_t>(option)];
    // For example Set(Http11, "yes") stores "0", while "1" stays "1"; a text option keeps value
    // unchanged, blanks included.
    const std::string next = IsFlag(option) ? (value == "1" ? "1" : "0") : value;
    if (held == next)
        return false;
    held = next;
    return true;
}

OptionsModel::OptionsModel(QObject* parent)
    : QObject(parent)
{ }

void OptionsModel::Set(Option option, const std::string& value)
{
    // Setting an option to what it already holds emits nothing.
    if (Store(option, value))
        Q_EMIT changed(option);
}

} // namespace tarnwick
