/*
 * Runs the offline checker script under python3 as a child process and packs its outcome into an
 * OfflineReport: the exit code, the JSON object parsed from standard output, and the standard
 * error text. Script() finds the script and Python() finds the interpreter, both once per call.
 * OfflineCheckUnavailable tells a test whether Chromium and python3 are present before it calls
 * CheckOffline.
 */
#include "testsupport/OfflineCheck.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace tarnwick::test {

namespace {

constexpr char Chromium[] = "/usr/bin/chromium";

std::string Script()
{
    // When TARNWICK_SOURCE_DIR is set it wins, so "/src" gives
    // "/src/tests/pages/offline_check.py".
    if (const char* source = std::getenv("TARNWICK_SOURCE_DIR"))
        return std::string(source) + "/tests/pages/offline_check.py";
    // __FILE__ ends in tests/testsupport/OfflineCheck.cpp, so two parent_path steps reach tests/,
    // then pages/offline_check.py is appended.
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "pages" / "offline_check.py").string();
}

std::string Python()
{
    // Empty when python3 is not on the search path, which OfflineCheckUnavailable reports as a
    // reason.
    return QStandardPaths::findExecutable(QStringLiteral("python3")).toStdString();
}

} // namespace

std::string OfflineCheckUnavailable()
{
    if (::access(Chromium, X_OK) != 0)
        return "Chromium is not installed (scripts/setup.sh installs it)";
    if (Python().empty())
        return "python3 is not installed";
    return {};
}

OfflineReport CheckOffline(const std::string& page, OfflineMode mode)
{
    QStringList arguments{QString::fromStdString(Script()), QString::fromStdString(page)};
    // Blocked adds no flag, so the script runs in its default mode.
    if (mode == OfflineMode::Loopback)
        arguments << QStringLiteral("--allow-loopback");
    else if (mode == OfflineMode::Served)
        arguments << QStringLiteral("--serve");
    else if (mode == OfflineMode::Dom)
        arguments << QStringLiteral("--dom");
    QProcess process;
    process.start(QString::fromStdString(Python()), arguments);
    OfflineReport result;
    // The script bounds Chromium itself (90 s); this only catches a script that hangs.
    if (!process.waitForFinished(150'000)) {
        process.kill();
        // The short wait after kill gives the killed process time to end before the QProcess goes
        // out of scope.
        process.waitForFinished(5000);
        result.Errors = "the offline check did not finish";
        return result;
    }
    result.ExitCode = process.exitCode();
    // Output that does not parse as a JSON object leaves Report empty.
    result.Report = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    result.Errors = process.readAllStandardError().toStdString();
    return result;
}

} // namespace tarnwick::test
