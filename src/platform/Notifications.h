#pragma once

// Telling the user something on the desktop when no window of ours is looked at: a run from the
// schedule or the command line that failed.

#include <string>

namespace tarnwick {

class Notifier
{
public:
    virtual ~Notifier() = default;
    // Shows summary (one line) and body. Nothing happens, and nothing is reported, where the
    // desktop shows no notifications.
    virtual void Notify(const std::string& summary, const std::string& body) = 0;
};

// Through the freedesktop notification service (org.freedesktop.Notifications) of the session bus.
// Without a session bus or without the service, nothing is shown.
class DesktopNotifier final : public Notifier
{
public:
    void Notify(const std::string& summary, const std::string& body) override;
};

} // namespace tarnwick
