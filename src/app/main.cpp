/*
 * Reads the command line before any Qt application object exists. It then either prints help or
 * version at once, runs a windowless command (a run, a history or a search) under a
 * QCoreApplication, or opens the window under a QApplication. The window path takes the program
 * folder's lock first. If another process holds the lock, it asks that process's window to come
 * forward and only then shows the lock's reason. With the lock held, it calls the leftover
 * cleanups for the folder and its cache, builds the window, and wires it to shutdown signals and
 * second starts before the event loop runs.
 */
#include "app/HeadlessRun.h"
#include "app/SecondStart.h"
#include "catalogue/CatalogueFile.h"
#include "platform/ProgramLock.h"
#include "platform/RunningWindow.h"
#include "platform/SettingsStore.h"
#include "platform/ShutdownSignals.h"
#include "retrieval/FetchAhead.h"
#include "settings/Settings.h"
#include "support/Clock.h"
#include "ui/mainwindow/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>

namespace {

// It follows each usage error, and it comes first in the help output. Its own trailing newline
// plus the "\n" that main adds leaves one blank line before the help text.
constexpr char Usage[] = "Usage: tarnwick [--run-due | --run N | --history N | --search WORDS | --help | --version]\n";

// Status 2 for a wrong option is what UsageError returns. Status 0 or 1 comes from RunHeadless.
constexpr char HelpText[] = "Doradoza Tarnwick fetches web pages ahead of time, so they can be read off line.\n"
                            "\n"
                            "Without options it opens its window. Without windows:\n"
                            "  --run-due   run every link that is due, write the log page, save the links\n"
                            "  --run N     run link N (counted from 1) the same way, due or not\n"
                            "  --history N list the runs of link N, newest first: when, how each ended,\n"
                            "              its files, what changed, and its start page while it is kept\n"
                            "  --search WORDS  list the stored pages that hold every word, best first:\n"
                            "              when each was stored, its title, its address and its file;\n"
                            "              \"a phrase\" in quotes, and netw* for words that begin so\n"
                            "  --help      show this text\n"
                            "  --version   show the version\n"
                            "\n"
                            "A run without windows prints one line per link (title, result, files) and\n"
                            "ends with status 0 when every link completed, 1 otherwise, 2 on a wrong\n"
                            "option. It uses the links, cache and options of the window, and waits for\n"
                            "no question: it takes the machine as on line.\n";

// The program's folder keeps the catalogue, the alias map and the cache, as a build or a folder the
// program was copied into does. An installed program (bin/ beside share/tarnwick/) keeps them in the
// per-user data folder, as does one whose folder cannot be written, so nothing lands in a bin/.
std::string ChooseBaseFolder()
{
    // applicationDirPath needs the application object. Every call in main comes after one is built
    // and named, and the name also shapes AppDataLocation.
    const QString programFolder = QCoreApplication::applicationDirPath();
    // The installed help file decides, not a folder called bin. For example, /usr/bin/tarnwick
    // beside /usr/share/tarnwick/tarnwick.hlp counts as installed.
    const bool installed = QFileInfo::exists(programFolder + QStringLiteral("/../share/tarnwick/tarnwick.hlp"));
    if (!installed && QFileInfo(programFolder).isWritable())
        return (programFolder + QStringLiteral("/")).toStdString();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // This creates the folder and its parents when missing, so the lock and the cache have a place
    // to go.
    QDir().mkpath(data);
    // The trailing "/" lets callers append names such as "alias.dat" or "cache/" directly.
    return (data + QStringLiteral("/")).toStdString();
}

// This writes the parser's or the option check's message, then the usage, to standard error. The 2
// becomes main's exit status.
int UsageError(const QString& error)
{
    std::fprintf(stderr, "tarnwick: %s\n%s", error.toLocal8Bit().constData(), Usage);
    return 2;
}

// What the command line asks for.
struct Command
{
    enum class Kind
    {
        // This is the default when none of the options below is given.
        Window,
        Help,
        Version,
        Headless,
        History,
        Search,
    };
    Kind What = Kind::Window;
    tarnwick::HeadlessRequest Run;
    std::string Words; // of a search
    // main checks this before What, so a Kind set alongside an error is never acted on.
    QString Error; // a wrong command line: said with the usage, status 2
    // HasDisplay counts this as a display even when the environment names none.
    bool PlatformNamed = false; // -platform: the window goes where it says
};

// Whether the window has somewhere to go: a display in the environment, or a platform named on the
// command line or in QT_QPA_PLATFORM. Without one Qt would abort.
bool HasDisplay(const Command& command)
{
    // A variable that is set but empty counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return command.PlatformNamed;
}

Command ReadCommandLine(int argc, char** argv)
{
    // argv[0] is kept, because QCommandLineParser::parse takes the first element as the program
    // name.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // In this mode "-run-due" reads the same as "--run-due".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions); // "-platform", as Qt reads it
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, {});
    const QCommandLineOption runDue(QStringLiteral("run-due"), {});
    const QCommandLineOption runOne(QStringLiteral("run"), {}, QStringLiteral("N"));
    const QCommandLineOption history(QStringLiteral("history"), {}, QStringLiteral("N"));
    const QCommandLineOption search(QStringLiteral("search"), {}, QStringLiteral("words"));
    parser.addOptions({help, version, runDue, runOne, history, search});
    // The options every Qt program takes (QApplication reads them itself): known here, so that they
    // are no wrong option.
    const QCommandLineOption platform(QStringLiteral("platform"), {}, QStringLiteral("value"));
    parser.addOption(platform);
    // These values are accepted and dropped here. QApplication reads them itself from the
    // unchanged argc and argv.
    for (const char* name : {"display", "style", "stylesheet", "qwindowgeometry", "qwindowtitle"})
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), {}, QStringLiteral("value")));
    parser.addOption(QCommandLineOption(QStringLiteral("reverse")));
    Command command;
    // Unknown options and options missing their value fail here. The parser's text becomes the
    // usage error.
    if (!parser.parse(arguments)) {
        command.Error = parser.errorText();
        return command;
    }
    // For example, "tarnwick foo" is refused rather than ignored.
    if (!parser.positionalArguments().isEmpty()) {
        command.Error = QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().front());
        return command;
    }
    // This is read before the mode checks, so a window start with -platform gets past HasDisplay.
    command.PlatformNamed = parser.isSet(platform);
    // Help wins over everything, then version. "--help --run-due --search x" prints help and no
    // conflict error.
    if (parser.isSet(help)) {
        command.What = Command::Kind::Help;
    } else if (parser.isSet(version)) {
        command.What = Command::Kind::Version;
    } else if (static_cast<int>(parser.isSet(runDue)) + parser.isSet(runOne) + parser.isSet(history)
            + parser.isSet(search)
        > 1) {
        command.Error = QStringLiteral("--run-due, --run, --history and --search cannot go together");
    } else if (parser.isSet(search)) {
        command.What = Command::Kind::Search;
        // toStdString gives UTF-8. The words are passed on as they are, and PrintSearch judges
        // them.
        command.Words = parser.value(search).toStdString();
    } else if (parser.isSet(history)) {
        bool number = false;
        // toInt fails on "x" or "1.5", and "0" or "-3" fail the index < 1 test. What is still set,
        // but the Error set here stops main first.
        const int index = parser.value(history).toInt(&number);
        if (!number || index < 1)
            command.Error
                = QStringLiteral("--history needs a link number from 1 on, not \"%1\"").arg(parser.value(history));
        command.What = Command::Kind::History;
        command.Run.Index = index;
    } else if (parser.isSet(runDue)) {
        command.What = Command::Kind::Headless;
    } else if (parser.isSet(runOne)) {
        bool number = false;
        const int index = parser.value(runOne).toInt(&number);
        if (!number || index < 1)
            command.Error = QStringLiteral("--run needs a link number from 1 on, not \"%1\"").arg(parser.value(runOne));
        command.What = Command::Kind::Headless;
        // Only link Index runs, whether due or not.
        command.Run.AllDue = false;
        command.Run.Index = index;
    }
    return command;
}

} // namespace

int main(int argc, char** argv)
{
    // Read before any application object: --help and --version need no display.
    Command command = ReadCommandLine(argc, argv);
    // A wrong line ends here with status 2, before any application object or display is needed.
    if (!command.Error.isEmpty())
        return UsageError(command.Error);
    if (command.What == Command::Kind::Help) {
        // Usage ends in a newline, so the extra "\n" puts a blank line before the help text.
        std::printf("%s\n%s", Usage, HelpText);
        return 0;
    }
    if (command.What == Command::Kind::Version) {
        std::printf("Doradoza Tarnwick %s\n", TARNWICK_VERSION);
        return 0;
    }
    if (command.What == Command::Kind::Headless) {
        // A QCoreApplication needs no display, so this path works from a timer or cron. The folder
        // is chosen only after the application object exists and has its name.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        command.Run.BaseFolder = ChooseBaseFolder();
        // RunHeadless runs this application's loop itself and returns once the walk is over.
        return tarnwick::RunHeadless(command.Run);
    }
    if (command.What == Command::Kind::History) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        return tarnwick::PrintHistory(ChooseBaseFolder(), command.Run.Index);
    }

    if (command.What == Command::Kind::Search) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
        return tarnwick::PrintSearch(ChooseBaseFolder(), command.Words);
    }

    // This check must come before QApplication, which would abort without a platform to show on.
    if (!HasDisplay(command)) {
        std::fprintf(stderr, "no display: set DISPLAY, or use --run-due / --run N\n");
        return 2;
    }
    // QApplication takes Qt's own options, such as -platform, out of argc and argv.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/tarnwick.svg")));

    tarnwick::SystemClock clock;
    tarnwick::IniSettingsStore settings;
    tarnwick::MainWindowSetup setup;
    setup.BaseFolder = ChooseBaseFolder();

    // One process per program folder: a second one would lose the first one's edits at its close
    // and share its run's files.
    tarnwick::ProgramLock lock(setup.BaseFolder);
    if (const tarnwick::LockResult locked = lock.Acquire(); !locked.Held) {
        // A window holds it: it comes forward, as a desktop program's second start does. A run from
        // the command line holds it: that is said.
        if (tarnwick::AskRunningWindowToShow(setup.BaseFolder, std::chrono::seconds(3)))
            return 0;
        // There is no window yet, so the box has no parent. Reason comes from the lock, such as a
        // run in progress.
        QMessageBox::critical(nullptr, QStringLiteral("Doradoza Tarnwick"), QString::fromStdString(locked.Reason));
        return 1;
    }
    // Only Base is filled here, and the listener below uses it after setup has been moved into the
    // window.
    tarnwick::Folders folders;
    folders.Base = setup.BaseFolder;
    // This runs only with the lock held, so no other process of the same folder can be in the
    // middle of the work being cleaned up.
    tarnwick::RemoveSaveLeftovers(folders);
    tarnwick::RemoveAheadLeftovers(setup.BaseFolder + "cache/");
    (void)tarnwick::SettleFirstStart(settings);
    setup.Settings = &settings;
    setup.Time = &clock;
    // A problem is shown on standard error now and is also handed to the window.
    tarnwick::ExtraAuthorities authorities = tarnwick::CaCertificatesFromEnvironment();
    if (!authorities.Problem.empty())
        std::fprintf(stderr, "tarnwick: %s\n", authorities.Problem.c_str());
    setup.ExtraCaCertificates = std::move(authorities.Certificates);
    setup.ExtraCaProblem = std::move(authorities.Problem);

    // setup is moved in here and must not be read again afterwards.
    tarnwick::MainWindow window(std::move(setup));
    // On a shutdown signal, the window closes without its usual question.
    tarnwick::ShutdownSignals signals([&window] { window.CloseWithoutAsking(); });
    // This answers the requests that AskRunningWindowToShow sends to a window on the same folder.
    tarnwick::RunningWindowListener listener(folders.Base);
    QObject::connect(&listener, &tarnwick::RunningWindowListener::showRequested, &window, [&window] {
        // showNormal restores a minimized window. raise and activateWindow then bring it in front
        // and give it focus.
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.StartUp();
    return app.exec();
}
