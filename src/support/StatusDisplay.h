#pragma once

// The one progress display of every long operation (the download status window). The core reports
// through this interface; the window implements it, tests record what was shown.

#include <string>

namespace tarnwick {

class StatusDisplay
{
public:
    virtual ~StatusDisplay() = default;
    // Shows the window if needed (disabling the main window) and replaces its whole content:
    // the caption, the text Status + CR LF + Progress, and Cancel enabled exactly when button.
    virtual void StatusWindow(
        const std::string& caption, const std::string& status, const std::string& progress, bool button)
        = 0;
    // Closes the window and gives the main window back to the user.
    virtual void UnloadStatusWindow() = 0;
    // Sets the status text alone, without touching caption or button.
    virtual void SetReceivingText(const std::string& text) = 0;
    // Replaces the Progress part alone, keeping the caption, the status and the button: for a caller
    // that reports many times while its status (which may be long) stays the same.
    virtual void SetProgress(const std::string& progress) = 0;
};

} // namespace tarnwick
