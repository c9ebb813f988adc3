/*
 * Connects to the local socket of the window that holds baseFolder, sends the show request and
 * waits for a whole reply line. Any step that times out, or any other reply, gives false.
 */
#include "app/SecondStart.h"

#include "platform/RunningWindow.h"

#include <QLocalSocket>

namespace tarnwick {

bool AskRunningWindowToShow(const std::string& baseFolder, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(RunningWindowSocketName(baseFolder));
    const int ms = static_cast<int>(timeout.count());
    if (!socket.waitForConnected(ms))
        return false;
    socket.write(RunningWindowShowRequest);
    if (!socket.waitForBytesWritten(ms))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(ms))
            return false;
    }
    return socket.readLine() == RunningWindowShown;
}

} // namespace tarnwick
