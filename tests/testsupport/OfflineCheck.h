#pragma once

// The offline checker (tests/pages/offline_check.py) run from a test: a stored page opened in
// headless Chromium, its report as JSON.

#include <QJsonObject>
#include <string>

namespace tarnwick::test {

struct OfflineReport
{
    int ExitCode = -1;
    QJsonObject Report;
    std::string Errors;
};

enum class OfflineMode
{
    Blocked, // every request blocked
    Loopback, // requests to 127.0.0.1 let through
    Served, // the page's folder served on loopback; every request of the page reported
    Dom, // the page opened alone, scripts run: its title and its elements with their attribute names
};

// Why the checker cannot run here ("" when it can): no Chromium, no python3.
std::string OfflineCheckUnavailable();

OfflineReport CheckOffline(const std::string& page, OfflineMode mode);

} // namespace tarnwick::test
