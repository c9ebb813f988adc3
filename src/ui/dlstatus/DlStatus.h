#pragma once

#include "support/StatusDisplay.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tarnwick {

// The download status window: the one progress display of every long operation. While it is shown
// the main window is disabled, so the user can do nothing but cancel.
class DlStatus final : public QDialog, public StatusDisplay
{
    Q_OBJECT

public:
    explicit DlStatus(QWidget* mainWindow);

    // What the Cancel button does to the transfer (closing it, marking the run cancelled).
    void SetCancelAction(std::function<void()> action) { m_cancelAction = std::move(action); }

    void StatusWindow(
        const std::string& caption, const std::string& status, const std::string& progress, bool button) override;
    void UnloadStatusWindow() override;
    void SetReceivingText(const std::string& text) override;
    void SetProgress(const std::string& progress) override;
    void SetRunProgress(const RunProgress& progress) override;
    // "Receiving", the address, "Saving As" and the file, as the window's status.
    void ShowTransfer(const std::string& url, const std::string& savePath) override;
    // "1234 bytes downloaded", or "1234 of 3000 bytes downloaded (41%)" when the whole is known.
    void ShowReceived(std::int64_t bytes, std::int64_t total) override;
    // "File 12 of 40 found so far, 1.2 MB stored in 0:14"; "" outside a run.
    std::string RunProgressText() const;

    // The status text exactly as last set (line ends CR LF), whether or not it is painted yet.
    std::string ReceivingText() const { return m_hasProgress ? m_status + "\r\n" + m_progress : m_status; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Escape: refused like the frame's close while the window is held open

private:
    void OnCancelClicked();
    void Paint();
    void SchedulePaint();

    QWidget* m_mainWindow;
    QPlainTextEdit* m_receiving;
    QPushButton* m_cancel;
    QLabel* m_run;
    std::function<void()> m_cancelAction;
    // The text is the status and, below it, the progress, which changes often and is repainted alone.
    std::string m_status;
    std::string m_progress;
    bool m_hasProgress = false;
    bool m_statusChanged = false; // since the last paint; else only the progress may have changed
    int m_progressAt = 0; // where the progress begins in the painted text
    QElapsedTimer m_sincePaint;
    QTimer m_paintTimer;
    // The run's line keeps its clock going between files: a long file does not stop the time.
    RunProgress m_lastRun{};
    QElapsedTimer m_sinceRunProgress;
    QTimer m_runClock;
    void ShowRunLine();
};

} // namespace tarnwick
