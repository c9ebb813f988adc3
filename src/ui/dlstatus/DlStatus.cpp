/*
 * Implements StatusDisplay as a non-modal top-level dialog that disables the main window while it
 * is shown. The status and progress calls only store text and flags and ask for a paint. Paint,
 * held to about one every 33 ms, either rewrites the whole text box or, when only the progress
 * changed, replaces the text from m_progressAt onward. Run progress goes to a separate label that
 * m_runClock refreshes each second. While m_receiving is enabled the window is held open:
 * closeEvent and reject refuse to close it until UnloadStatusWindow releases it.
 */
#include "ui/dlstatus/DlStatus.h"

#include "support/Text.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

namespace tarnwick {

namespace {

// Repaints of the status text are kept to about 30 a second; the last state is always painted.
constexpr int PaintIntervalMs = 33;

// A line longer than this (a hostile address, say) is shown with its middle left out; a text box
// that lays out megabytes on one line freezes the window.
constexpr qsizetype LongestShownLine = 2000;

QString Displayable(const std::string& text)
{
    // Carriage returns are removed, so a CR LF text shows one line break each time. A text of at
    // most 2000 characters can hold no overlong line; otherwise a 5000-character line, say, keeps
    // its first and last 1000 with an ellipsis between them.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    shown.remove(QLatin1Char('\r'));
    if (shown.size() <= LongestShownLine)
        return shown;
    QStringList lines = shown.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.size() > LongestShownLine)
            line = line.left(LongestShownLine / 2) + QChar(0x2026) + line.right(LongestShownLine / 2);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The dialog has no parent, so it is a window of its own, and the main window is disabled by hand
// instead.
DlStatus::DlStatus(QWidget* mainWindow)
    : QDialog(nullptr)
    , m_mainWindow(mainWindow)
    , m_receiving(new QPlainTextEdit(this))
    , m_cancel(new QPushButton(QStringLiteral("&Cancel"), this))
    , m_run(new QLabel(this))
{
    setObjectName(QStringLiteral("DlStatus"));
    setWindowTitle(QStringLiteral("Download Status"));
    setModal(false);
    m_receiving->setObjectName(QStringLiteral("tbxReceiving"));
    m_receiving->setReadOnly(true);
    m_receiving->setMinimumSize(420, 120);
    m_cancel->setObjectName(QStringLiteral("cmdCancel"));
    // Not auto-default, so pressing Enter in the window does not cancel.
    m_cancel->setAutoDefault(false);

    m_run->setObjectName(QStringLiteral("lblRunProgress"));
    m_run->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_receiving);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_run, 1);
    bottom->addWidget(m_cancel, 0, Qt::AlignRight);
    layout->addLayout(bottom);

    connect(m_cancel, &QPushButton::clicked, this, &DlStatus::OnCancelClicked);
    m_paintTimer.setSingleShot(true);
    connect(&m_paintTimer, &QTimer::timeout, this, &DlStatus::Paint);
    m_runClock.setInterval(1000);
    connect(&m_runClock, &QTimer::timeout, this, &DlStatus::ShowRunLine);
}

void DlStatus::StatusWindow(
    const std::string& caption, const std::string& status, const std::string& progress, bool button)
{
    m_receiving->setEnabled(true); // held open: the frame's close is refused
    if (!isVisible()) {
        show();
        // A window just shown paints at once instead of waiting out the interval left from an
        // earlier one.
        m_sincePaint.invalidate();
    }
    if (m_mainWindow != nullptr)
        m_mainWindow->setEnabled(false);
    setWindowTitle(QString::fromStdString(caption));
    m_status = status;
    m_progress = progress;
    m_hasProgress = true;
    m_statusChanged = true;
    m_cancel->setEnabled(button);
    SchedulePaint();
}

void DlStatus::SetReceivingText(const std::string& text)
{
    m_status = text;
    m_progress.clear();
    m_hasProgress = false;
    m_statusChanged = true;
    SchedulePaint();
}

void DlStatus::SetProgress(const std::string& progress)
{
    m_progress = progress;
    // A progress line where there was none changes the text's layout, so it needs the full paint.
    m_statusChanged = m_statusChanged || !m_hasProgress;
    m_hasProgress = true;
    SchedulePaint();
}

void DlStatus::ShowTransfer(const std::string& url, const std::string& savePath)
{
    StatusWindow(
        "Download Status", "Receiving" + std::string(CrLf) + url + CrLf + "Saving As" + CrLf + savePath, {}, true);
}

void DlStatus::ShowReceived(std::int64_t bytes, std::int64_t total)
{
    // Whole percent only: 512 of 2048 bytes gives 25%. A total of 0 or -1 shows the bytes alone.
    if (total > 0)
        SetProgress(std::to_string(bytes) + " of " + std::to_string(total) + " bytes downloaded ("
            + std::to_string(bytes * 100 / total) + "%)");
    else
        SetProgress(std::to_string(bytes) + " bytes downloaded");
}

void DlStatus::SetRunProgress(const RunProgress& progress)
{
    m_lastRun = progress;
    // Elapsed time counts on from this report: on each tick of the one-second clock, ShowRunLine
    // adds the whole seconds since.
    m_sinceRunProgress.start();
    if (!m_runClock.isActive())
        m_runClock.start();
    ShowRunLine();
}

void DlStatus::ShowRunLine()
{
    RunProgress progress = m_lastRun;
    // An Elapsed of 65 s with 10 s since the report shows as 1:15.
    progress.Elapsed += std::chrono::seconds(m_sinceRunProgress.isValid() ? m_sinceRunProgress.elapsed() / 1000 : 0);
    const auto seconds = progress.Elapsed.count();
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%lld:%02lld", static_cast<long long>(seconds / 60),
        static_cast<long long>(seconds % 60));
    m_run->setText(
        QString::fromStdString("File " + std::to_string(progress.File) + " of " + std::to_string(progress.Found)
            + " found so far, " + SizeText(static_cast<std::uint64_t>(progress.Bytes)) + " stored in " + elapsed));
    m_run->show();
}

std::string DlStatus::RunProgressText() const
{
    // Empty while the label is hidden, which is before any run progress and after
    // UnloadStatusWindow.
    return m_run->isVisible() ? m_run->text().toStdString() : std::string();
}

void DlStatus::UnloadStatusWindow()
{
    // The hold is released first so hiding is not refused, and the run clock and pending paint
    // stop so nothing repaints the closed window.
    m_receiving->setEnabled(false);
    m_run->clear();
    m_run->hide();
    m_runClock.stop();
    m_paintTimer.stop();
    hide();
    QCoreApplication::processEvents();
    if (m_mainWindow != nullptr)
        m_mainWindow->setEnabled(true);
}

void DlStatus::SchedulePaint()
{
    // Paints now if the interval has passed or nothing was painted since the window opened.
    // Otherwise one timer fires at the end of the interval, and calls in between only update the
    // stored text, which that paint then shows. Ten ms after a paint, the timer is set for 23 ms.
    if (!m_sincePaint.isValid() || m_sincePaint.elapsed() >= PaintIntervalMs) {
        Paint();
    } else if (!m_paintTimer.isActive()) {
        m_paintTimer.start(PaintIntervalMs - static_cast<int>(m_sincePaint.elapsed()));
    }
}

void DlStatus::Paint()
{
    m_paintTimer.stop();
    if (m_statusChanged) {
        const QString status = Displayable(m_status);
        m_receiving->setPlainText(m_hasProgress ? status + QLatin1Char('\n') + Displayable(m_progress) : status);
        // The progress begins just after the status and its line break: a status "Receiving" puts
        // it at 10.
        m_progressAt = static_cast<int>(status.size()) + 1;
        m_statusChanged = false;
    } else {
        // Only the progress changed: the lines above it are neither replaced nor laid out again.
        QTextCursor cursor(m_receiving->document());
        // Kept below the document's character count, which includes a final separator, so the
        // cursor position stays valid.
        cursor.setPosition(std::min(m_progressAt, m_receiving->document()->characterCount() - 1));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.insertText(Displayable(m_progress));
    }
    m_sincePaint.start();
}

void DlStatus::OnCancelClicked()
{
    if (m_cancelAction)
        m_cancelAction();
    // The button stays disabled until a later StatusWindow enables it, so one click is all it
    // takes.
    m_cancel->setEnabled(false);
    setWindowTitle(QStringLiteral("Cancelling Download"));
}

void DlStatus::closeEvent(QCloseEvent* event)
{
    // While the window is held open, closing from the frame is refused; Escape goes through reject
    // and is refused the same way.
    if (m_receiving->isEnabled())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void DlStatus::reject()
{
    if (!m_receiving->isEnabled())
        QDialog::reject();
}

} // namespace tarnwick
