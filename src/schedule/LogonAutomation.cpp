#include "schedule/LogonAutomation.h"

#include "schedule/KeystrokeScript.h"
#include "support/Files.h"
#include "support/Text.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>

namespace tarnwick {

namespace {

constexpr std::string_view PauseStart = "{wait";

} // namespace

CommandLine SplitAccessProgram(const std::string& text)
{
    if (FileExists(text))
        return {text, {}};
    const QStringList words = QProcess::splitCommand(QString::fromStdString(text));
    if (words.isEmpty())
        return {};
    CommandLine command{words.front().toStdString(), {}};
    for (qsizetype i = 1; i < words.size(); ++i)
        command.Arguments.push_back(words[i].toStdString());
    return command;
}

int PauseSeconds(std::string_view token)
{
    // The number stands from the 7th character to the one before the closing brace: "{wait" and
    // the character after it are skipped.
    const std::string_view number = token.size() > 7 ? Mid(token, 7, token.size() - 7) : std::string_view();
    const double seconds = RoundHalfEven(ReadNumber(number));
    return static_cast<int>(std::clamp(seconds, 0.0, static_cast<double>(MaxPauseSeconds)));
}

std::vector<ScriptPiece> SplitScript(std::string_view script)
{
    std::vector<ScriptPiece> pieces;
    std::size_t at = 0;
    while (at < script.size()) {
        std::size_t pause = script.find(PauseStart, at);
        if (pause == at) {
            const std::size_t close = script.find('}', at);
            if (close != std::string_view::npos) {
                pieces.push_back({{}, PauseSeconds(script.substr(at, close + 1 - at))});
                at = close + 1;
                continue;
            }
            pause = std::string_view::npos; // a pause that never closes is no pause: the rest is typed
        }
        const std::size_t end = pause == std::string_view::npos ? script.size() : pause;
        pieces.push_back({script.substr(at, end - at), 0});
        at = end;
    }
    return pieces;
}

LogonAutomation::LogonAutomation(
    Options& settings, SessionState& session, Programs& programs, WindowControl& windows, Waiter& waiter)
    : m_settings(settings)
    , m_session(session)
    , m_programs(programs)
    , m_windows(windows)
    , m_waiter(waiter)
    , m_context(std::make_unique<QObject>())
{ }

LogonAutomation::~LogonAutomation() = default;

void LogonAutomation::LogonToInternet(std::function<void()> done)
{
    const CommandLine command = SplitAccessProgram(m_settings.Get(Option::AccessProgram));
    m_session.AccessTaskId = command.Program.empty() ? 0 : m_programs.Start(command.Program, command.Arguments);
    m_waiter.After(AccessProgramStartSeconds, [this, done = std::move(done)]() mutable {
        // On line as far as the program knows, whatever the dial-up program does with the keys.
        m_session.LoggedOn = true;
        auto settle = [this, done = std::move(done)]() mutable { m_waiter.After(AfterLogonSeconds, std::move(done)); };
        // Without the program the keys (a password, often) would go to whatever window has the focus.
        if (m_session.AccessTaskId > 0)
            SendKeystrokes(m_settings.Get(Option::LogonKeys), std::move(settle));
        else
            settle();
    });
}

void LogonAutomation::LogoffInternet(std::function<void()> done)
{
    // Without a program started by us (the user went on line by hand) or a script there is
    // nothing to type; a program that has ended cannot be brought to the front.
    const std::string script = m_settings.Get(Option::LogoffKeys);
    const auto offLine = [this](std::function<void()> then) {
        m_session.LoggedOn = false;
        then();
    };
    if (m_session.AccessTaskId <= 0 || script.empty()) {
        m_session.LoggedOn = false;
        QTimer::singleShot(0, m_context.get(), std::move(done));
        return;
    }
    m_windows.BringToFront(m_session.AccessTaskId, [this, script, offLine, done = std::move(done)](bool front) mutable {
        if (!front) {
            offLine(std::move(done));
            return;
        }
        m_waiter.After(BeforeLogoffSeconds, [this, script, offLine, done = std::move(done)]() mutable {
            SendKeystrokes(script, [offLine, done = std::move(done)]() mutable { offLine(std::move(done)); });
        });
    });
}

// A script being typed: its pieces view Script.
struct LogonAutomation::Typing
{
    std::string Script;
    std::vector<ScriptPiece> Pieces;
    std::size_t Next = 0;
    std::function<void()> Done;
};

void LogonAutomation::SendKeystrokes(const std::string& keysToSend, std::function<void()> done)
{
    auto typing = std::make_shared<Typing>();
    typing->Script = ToLower(keysToSend);
    typing->Pieces = SplitScript(typing->Script);
    typing->Done = std::move(done);
    TypeFrom(std::move(typing));
}

void LogonAutomation::TypeFrom(std::shared_ptr<Typing> typing)
{
    while (typing->Next < typing->Pieces.size()) {
        const ScriptPiece& piece = typing->Pieces[typing->Next++];
        if (piece.Keys.empty()) {
            m_waiter.After(piece.PauseSeconds, [this, typing] { TypeFrom(typing); });
            return;
        }
        const std::vector<KeyAction> actions = ParseKeystrokes(piece.Keys);
        // Typing failures are not reported: nothing checks what the dial-up program receives.
        if (!actions.empty()) {
            m_windows.SendKeys(actions, [this, typing](bool) { TypeFrom(typing); });
            return;
        }
    }
    QTimer::singleShot(0, m_context.get(), std::move(typing->Done));
}

} // namespace tarnwick
