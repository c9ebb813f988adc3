#pragma once

// The one progress display of every long operation (the download status window). The core reports
// through this interface; the window implements it (and alone words what a transfer tells), tests
// record what was shown.

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick {

// Where a run of one link stands: the file it is at, of the files found so far, what it stored and
// how long it has taken.
struct RunProgress
{
    int File = 0; // from 1
    int Found = 0;
    std::int64_t Bytes = 0;
    std::chrono::seconds Elapsed{0};
};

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
    // Where the run stands, beside what the file in progress shows; only the window shows it.
    virtual void SetRunProgress(const RunProgress&) { }
    // A file's transfer reached its server: the window says which address goes into which file.
    virtual void ShowTransfer(const std::string& url, const std::string& savePath) = 0;
    // The bytes of the file in progress so far, of total when its answer said (-1 otherwise).
    virtual void ShowReceived(std::int64_t bytes, std::int64_t total) = 0;
};

} // namespace tarnwick
