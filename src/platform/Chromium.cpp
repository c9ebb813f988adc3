/*
 * Runs a headless Chromium in its own process group and exchanges NUL-terminated JSON messages
 * with it over two pipes, which the child sees as descriptors 3 and 4. Start makes the pipes, sets
 * the child up between fork and exec, and installs non-blocking socket notifiers. Send queues
 * messages in m_unsent, and Writable drains that queue as the pipe takes it. Readable gathers
 * bytes, splits them at each NUL and passes each JSON object to the message handler. Ended is
 * reached from the process finishing, a failed write or a closed pipe, and calls the end handler
 * at most once.
 */
#include "platform/Chromium.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// Most of what a browser does on its own for a person, which a copy for reading offline never needs.
const char* const BrowserOptions[] = {
    "--headless",
    "--remote-debugging-pipe",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-sync",
    "--disable-breakpad",
    "--mute-audio",
    "--hide-scrollbars",
    "--password-store=basic",
    "--use-mock-keychain",
    // What a page may take: no windows of its own, and a script heap that ends its tab, not the
    // machine's memory, when the page allocates without end.
    "--block-new-web-contents",
    "--js-flags=--max-old-space-size=512",
};

void CloseQuietly(int& fd)
{
    // Setting -1 makes a second call do nothing.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

ChromiumProcess::ChromiumProcess() = default;

ChromiumProcess::~ChromiumProcess()
{
    // Handlers and notifiers go first, so nothing calls back into this object while it is being
    // destroyed.
    m_onMessage = {};
    m_onEnd = {};
    m_reading.reset();
    m_writing.reset();
    if (m_process && m_process->state() != QProcess::NotRunning) {
        // The child called setpgid(0, 0), so its process ID is also its group's ID.
        const auto group = static_cast<pid_t>(m_process->processId());
        // Keeps the finished signal from reaching Ended during destruction.
        QObject::disconnect(m_process.get(), nullptr, nullptr, nullptr);
        if (group > 0)
            ::kill(-group, SIGKILL); // the browser and every helper it started
        m_process->waitForFinished(2000); // a killed process ends at once; no events are handled
    }
    CloseQuietly(m_toBrowser);
    CloseQuietly(m_fromBrowser);
}

std::string ChromiumProcess::Program()
{
    // A set, non-empty variable replaces the PATH search; if it does not name an executable the
    // result is "", and Start fails rather than searching PATH.
    if (const char* chosen = std::getenv("TARNWICK_CHROMIUM"); chosen != nullptr && *chosen != '\0')
        return ::access(chosen, X_OK) == 0 ? chosen : "";
    return QStandardPaths::findExecutable(QStringLiteral("chromium")).toStdString();
}

std::string ChromiumProcess::Start(MessageHandler onMessage, EndHandler onEnd)
{
    const std::string program = Program();
    if (program.empty())
        return "rendering needs the chromium package";
    if (!m_profile.isValid())
        return "cannot make a profile for the browser: " + m_profile.errorString().toStdString();
    int toBrowser[2] = {-1, -1};
    int fromBrowser[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of the browser except for the copies placed at 3
    // and 4.
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) {
        const std::string why = std::strerror(errno);
        // One pipe may have been made before the other failed.
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return "cannot talk to the browser: " + why;
    }
    QStringList arguments;
    for (const char* option : BrowserOptions)
        arguments << QString::fromLatin1(option);
    arguments << QStringLiteral("--user-data-dir=") + m_profile.path();
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox"); // Chromium's sandbox refuses to run as root
    arguments << QStringLiteral("about:blank");

    m_process = std::make_unique<QProcess>();
    m_process->setProgram(QString::fromStdString(program));
    m_process->setArguments(arguments);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    const int browserReads = toBrowser[0];
    const int browserWrites = fromBrowser[1];
    // Read before fork, so the child can compare its parent against it.
    const pid_t parent = ::getpid();
    // In the child, between fork and exec: only async-signal-safe calls.
    m_process->setChildProcessModifier([browserReads, browserWrites, parent] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) // this program died before the line above
            ::_exit(1);
        // Out of the way of 3 and 4 first, then there (dup2 clears close-on-exec).
        const int reads = ::fcntl(browserReads, F_DUPFD_CLOEXEC, 10);
        const int writes = ::fcntl(browserWrites, F_DUPFD_CLOEXEC, 10);
        if (reads < 0 || writes < 0 || ::dup2(reads, 3) != 3 || ::dup2(writes, 4) != 4)
            ::_exit(1);
    });
    m_onMessage = std::move(onMessage);
    m_onEnd = std::move(onEnd);
    QObject::connect(
        m_process.get(), &QProcess::finished, m_process.get(), [this](int code, QProcess::ExitStatus status) {
            Ended(status == QProcess::CrashExit ? "the browser crashed"
                                                : "the browser ended with status " + std::to_string(code));
        });
    m_process->start();
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    m_toBrowser = toBrowser[1];
    m_fromBrowser = fromBrowser[0];
    if (!m_process->waitForStarted(10000)) {
        const std::string why = m_process->errorString().toStdString();
        // The process is destroyed before the descriptors are closed.
        m_process.reset();
        CloseQuietly(m_toBrowser);
        CloseQuietly(m_fromBrowser);
        return "cannot start " + program + ": " + why;
    }
    ::fcntl(m_toBrowser, F_SETFL, ::fcntl(m_toBrowser, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_fromBrowser, F_SETFL, ::fcntl(m_fromBrowser, F_GETFL) | O_NONBLOCK);
    m_reading = std::make_unique<QSocketNotifier>(m_fromBrowser, QSocketNotifier::Read);
    QObject::connect(m_reading.get(), &QSocketNotifier::activated, m_reading.get(), [this] { Readable(); });
    m_writing = std::make_unique<QSocketNotifier>(m_toBrowser, QSocketNotifier::Write);
    // Enabled only while m_unsent holds data; an empty pipe is almost always writable and would
    // fire without end.
    m_writing->setEnabled(false);
    QObject::connect(m_writing.get(), &QSocketNotifier::activated, m_writing.get(), [this] { Writable(); });
    return {};
}

bool ChromiumProcess::Running() const
{
    // After Ended this is false even while the process is still alive.
    return m_process && !m_ended && m_process->state() != QProcess::NotRunning;
}

long long ChromiumProcess::ProcessId() const
{
    return Running() ? m_process->processId() : 0;
}

void ChromiumProcess::Send(int id, const QString& method, const QJsonObject& params, const QString& session)
{
    if (!Running())
        return;
    QJsonObject message{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    if (!session.isEmpty())
        message.insert(QStringLiteral("sessionId"), session);
    m_unsent += QJsonDocument(message).toJson(QJsonDocument::Compact);
    // Each message ends in one NUL byte, which is how Readable splits them.
    m_unsent += '\0';
    Writable();
}

void ChromiumProcess::Writable()
{
    while (!m_unsent.isEmpty()) {
        // After a partial write only the bytes written are removed; the rest waits for the write
        // notifier.
        const ssize_t wrote = ::write(m_toBrowser, m_unsent.constData(), static_cast<std::size_t>(m_unsent.size()));
        if (wrote > 0) {
            m_unsent.remove(0, wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            Ended(std::string("the browser's pipe closed: ") + std::strerror(errno));
            return;
        }
    }
    if (m_writing)
        m_writing->setEnabled(!m_unsent.isEmpty());
}

void ChromiumProcess::Readable()
{
    char buffer[64 * 1024];
    bool closed = false;
    for (;;) {
        const ssize_t got = ::read(m_fromBrowser, buffer, sizeof buffer);
        if (got > 0) {
            m_received.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Only a return of 0 counts as closed; other errors just stop reading until the next
        // notification.
        closed = got == 0;
        break; // EAGAIN: all there is for now
    }
    // The messages that came, then the end that followed them.
    qsizetype end = 0;
    // A message with no NUL yet stays in m_received until the rest arrives. Text that is not a
    // JSON object is passed on as an empty object. Once ended, no further messages are delivered.
    while (!m_ended && (end = m_received.indexOf('\0')) >= 0) {
        const QJsonObject message = QJsonDocument::fromJson(m_received.left(end)).object();
        m_received.remove(0, end + 1);
        if (m_onMessage)
            m_onMessage(message);
    }
    // The end is reported only after every message that came before it has been delivered.
    if (closed)
        Ended("the browser closed its pipe");
}

void ChromiumProcess::Ended(const std::string& why)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_writing)
        m_writing->setEnabled(false);
    if (m_reading)
        m_reading->setEnabled(false);
    // The handler is cleared before it runs, so it runs at most once even if it leads back here.
    if (EndHandler onEnd = std::exchange(m_onEnd, {}))
        onEnd(why);
}

} // namespace tarnwick
