#pragma once

// A second start of the window on a program folder that a window holds brings that window forward
// rather than refusing: the window listens on a local socket named after its folder (in the user's
// runtime folder), and the second start asks it to show itself, then ends.

#include <QObject>
#include <QString>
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

// The local socket of the window of baseFolder (in the user's runtime folder), and what a second
// start says to it and hears back: one line each.
QString RunningWindowSocketName(const std::string& baseFolder);
constexpr char RunningWindowShowRequest[] = "show\n";
constexpr char RunningWindowShown[] = "shown\n";

} // namespace tarnwick
