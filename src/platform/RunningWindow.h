#pragma once

// A second start of the window on a program folder that a window holds brings that window forward
// rather than refusing: the window listens on a local socket named after its folder (in the user's
// runtime folder), and the second start asks it to show itself, then ends.

#include <QObject>
#include <chrono>
#include <memory>
#include <string>

class QLocalServer;

namespace tarnwick {

class RunningWindowListener final : public QObject
{
    Q_OBJECT

public:
    // Listens for the program folder baseFolder, which this process holds (a socket left by a
    // killed window is taken over).
    explicit RunningWindowListener(const std::string& baseFolder, QObject* parent = nullptr);
    ~RunningWindowListener() override;
    bool Listening() const;

Q_SIGNALS:
    // A second start asked the window to come forward.
    void showRequested();

private:
    std::unique_ptr<QLocalServer> m_server;
};

// Asks the window that holds baseFolder to come forward; true when it answered within timeout.
// Blocks the caller for at most about twice timeout: for a start that ends at once.
bool AskRunningWindowToShow(const std::string& baseFolder, std::chrono::milliseconds timeout);

} // namespace tarnwick
