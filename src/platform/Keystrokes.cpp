#include "platform/Keystrokes.h"

#include "support/Text.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <sys/types.h>
#include <utility>

namespace tarnwick {

namespace {

using namespace std::chrono_literals;

std::string ModifierText(unsigned modifiers)
{
    std::string text;
    if ((modifiers & CtrlModifier) != 0)
        text += "ctrl+";
    if ((modifiers & AltModifier) != 0)
        text += "alt+";
    if ((modifiers & ShiftModifier) != 0)
        text += "shift+";
    return text;
}

bool HasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

} // namespace

std::string Describe(const KeyAction& action)
{
    if (action.What == KeyAction::Kind::Type)
        return "type \"" + action.Text + "\"";
    std::string text = "key " + ModifierText(action.Modifiers) + action.Text;
    if (action.Count != 1)
        text += " x" + std::to_string(action.Count);
    return text;
}

std::string Describe(const std::vector<KeyAction>& actions)
{
    std::string text;
    for (const KeyAction& action : actions) {
        if (!text.empty())
            text += ", ";
        text += Describe(action);
    }
    return text;
}

std::string KeyNameOfCharacter(const std::string& character)
{
    // X key names of the ASCII punctuation, by range.
    static constexpr const char* BlankToSlash[] = {"space", "exclam", "quotedbl", "numbersign", "dollar", "percent",
        "ampersand", "apostrophe", "parenleft", "parenright", "asterisk", "plus", "comma", "minus", "period", "slash"};
    static constexpr const char* ColonToAt[] = {"colon", "semicolon", "less", "equal", "greater", "question", "at"};
    static constexpr const char* BracketToGrave[]
        = {"bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave"};
    static constexpr const char* BraceToTilde[] = {"braceleft", "bar", "braceright", "asciitilde"};

    std::size_t length = 0;
    const std::optional<char32_t> decoded = DecodeUtf8(character, 0, length);
    if (!decoded || length != character.size())
        return {}; // not exactly one character
    const char32_t c = *decoded;
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return character;
    if (c >= U' ' && c <= U'/')
        return BlankToSlash[c - U' '];
    if (c >= U':' && c <= U'@')
        return ColonToAt[c - U':'];
    if (c >= U'[' && c <= U'`')
        return BracketToGrave[c - U'['];
    if (c >= U'{' && c <= U'~')
        return BraceToTilde[c - U'{'];
    if (c == U'\t')
        return "Tab";
    if (c == U'\n' || c == U'\r')
        return "Return";
    if (c < 0xA0)
        return {}; // other control characters have no key
    // The X keyboard names every other character by its code point.
    char name[16];
    std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(c));
    return name;
}

bool ProcessIsRunning(long long processId)
{
    // 0 and negative ids would address process groups; never probe those.
    if (processId <= 0 || processId > std::numeric_limits<pid_t>::max())
        return false;
    if (::kill(static_cast<pid_t>(processId), 0) != 0 && errno != EPERM)
        return false;
    // An ended program whose parent has not collected it yet still has an id: read its state.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size())
        return true;
    const char state = line[nameEnd + 2];
    return state != 'Z' && state != 'X';
}

XdotoolWindowControl::XdotoolWindowControl()
    : XdotoolWindowControl(Timing{})
{ }

XdotoolWindowControl::XdotoolWindowControl(Timing timing, std::string xdotool)
    : m_timing(timing)
    , m_xdotool(std::move(xdotool))
    , m_context(std::make_unique<QObject>())
{ }

XdotoolWindowControl::~XdotoolWindowControl()
{
    // A tool still running is killed and collected with its QProcess, a child of the context.
    const QList<QProcess*> running = m_context->findChildren<QProcess*>();
    for (QProcess* process : running) {
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    }
}

void XdotoolWindowControl::Later(Answer done, bool answer)
{
    QTimer::singleShot(0, m_context.get(), [done = std::move(done), answer] { done(answer); });
}

void XdotoolWindowControl::Run(
    const std::vector<std::string>& arguments, std::chrono::milliseconds extraTime, ToolDone done)
{
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    auto* process = new QProcess(m_context.get());
    process->setProgram(QString::fromStdString(m_xdotool));
    process->setArguments(list);
    process->setStandardInputFile(QProcess::nullDevice());
    // Its complaints (such as a window manager refusing activation) are not shown anywhere.
    process->setStandardErrorFile(QProcess::nullDevice());

    // Told once: by its end, its failure to start or its time-out, whichever comes first.
    auto told = std::make_shared<ToolDone>(std::move(done));
    const auto tell = [process, told](ToolResult result) {
        if (!*told)
            return;
        ToolDone answer = std::exchange(*told, nullptr);
        process->disconnect();
        process->deleteLater();
        answer(std::move(result));
    };
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [process, tell] {
        process->kill(); // collected when the QProcess goes
        tell({});
    });
    QObject::connect(process, &QProcess::finished, process, [process, tell] {
        ToolResult result;
        if (process->exitStatus() == QProcess::NormalExit) {
            result.Ran = true;
            result.ExitCode = process->exitCode();
            result.Output = process->readAllStandardOutput().toStdString();
        }
        tell(std::move(result));
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [tell](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            tell({});
    });
    timer->start(m_timing.ToolTimeout + extraTime);
    process->start();
}

namespace {

// The window ids xdotool's search printed, one a line.
std::vector<std::string> WindowIds(const std::string& output)
{
    std::vector<std::string> windows;
    std::string line;
    for (char c : output) {
        if (c >= '0' && c <= '9') {
            line += c;
        } else if (c == '\n') {
            if (!line.empty())
                windows.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        windows.push_back(line);
    return windows;
}

} // namespace

void XdotoolWindowControl::BringToFront(long long processId, Answer done)
{
    if (!HasDisplay() || !ProcessIsRunning(processId)) {
        Later(std::move(done), false);
        return;
    }
    SearchWindow(processId, std::chrono::steady_clock::now() + m_timing.WindowSearch, std::move(done));
}

void XdotoolWindowControl::SearchWindow(
    long long processId, std::chrono::steady_clock::time_point deadline, Answer done)
{
    Run({"search", "--onlyvisible", "--pid", std::to_string(processId)}, 0ms,
        [this, processId, deadline, done = std::move(done)](ToolResult found) mutable {
            const std::vector<std::string> windows = WindowIds(found.Output);
            if (!windows.empty()) {
                // Search lists windows from the bottom of the stack up: the last is the one on top.
                Front(windows.back(), std::move(done));
                return;
            }
            // A program that has just started may not have shown its window yet.
            if (!found.Ran || std::chrono::steady_clock::now() >= deadline || !ProcessIsRunning(processId)) {
                done(false);
                return;
            }
            QTimer::singleShot(100ms, m_context.get(), [this, processId, deadline, done = std::move(done)]() mutable {
                SearchWindow(processId, deadline, std::move(done));
            });
        });
}

void XdotoolWindowControl::Front(const std::string& window, Answer done)
{
    Run({"windowactivate", window}, 0ms, [this, window, done = std::move(done)](ToolResult activated) mutable {
        if (activated.Succeeded()) {
            done(true);
            return;
        }
        // Without a window manager activation is refused; raising and focusing does the same there.
        // A window that cannot be raised may still take the focus.
        Run({"windowraise", window}, 0ms, [this, window, done = std::move(done)](ToolResult) mutable {
            Run({"windowfocus", window}, 0ms,
                [done = std::move(done)](ToolResult focused) { done(focused.Succeeded()); });
        });
    });
}

// Actions being typed, one run of xdotool each.
struct XdotoolWindowControl::Typing
{
    std::vector<KeyAction> Actions;
    std::size_t Next = 0;
    Answer Done;
};

void XdotoolWindowControl::SendKeys(const std::vector<KeyAction>& actions, Answer done)
{
    if (!HasDisplay()) {
        Later(std::move(done), false);
        return;
    }
    auto typing = std::make_shared<Typing>();
    typing->Actions = actions;
    typing->Done = std::move(done);
    TypeFrom(std::move(typing));
}

void XdotoolWindowControl::TypeFrom(std::shared_ptr<Typing> typing)
{
    const std::string delay = std::to_string(m_timing.KeyDelay.count());
    while (typing->Next < typing->Actions.size()) {
        const KeyAction& action = typing->Actions[typing->Next++];
        std::vector<std::string> arguments;
        std::size_t keys = 0;
        if (action.What == KeyAction::Kind::Type) {
            if (action.Text.empty())
                continue;
            arguments = {"type", "--delay", delay, "--", action.Text};
            keys = action.Text.size();
        } else {
            const std::string key = action.Named ? action.Text : KeyNameOfCharacter(action.Text);
            if (key.empty() || action.Count <= 0)
                continue; // nothing that can be pressed
            arguments = {"key", "--delay", delay, "--"};
            const std::string chord = ModifierText(action.Modifiers) + key;
            for (int i = 0; i < action.Count; ++i)
                arguments.push_back(chord);
            keys = static_cast<std::size_t>(action.Count);
        }
        // Room for the keys themselves, twice over, on top of the fixed time-out.
        Run(arguments, 2 * m_timing.KeyDelay * static_cast<long long>(keys), [this, typing](ToolResult typed) {
            if (typed.Succeeded())
                TypeFrom(typing);
            else
                typing->Done(false);
        });
        return;
    }
    Later(std::move(typing->Done), true);
}

} // namespace tarnwick
