/*
 * Ends a never-begun transfer from the event loop, and turns transfer events into what the status
 * display shows.
 */
#include "retrieval/FileTransfer.h"

#include "support/StatusDisplay.h"

#include <QTimer>

namespace tarnwick {

void FileTransfer::EndLater(QObject& context, TransferDone done, TransferOutcome outcome, std::string reason)
{
    // A zero-delay single shot runs from the event loop, so done never runs inside Start.
    QTimer::singleShot(0, &context, [done = std::move(done), outcome, reason = std::move(reason)]() mutable {
        done(TransferResult::Failure(outcome, std::move(reason)));
    });
}

TransferWatch ShownOn(StatusDisplay& display)
{
    return [&display](const TransferEvent& event) {
        // Any kind other than Connected or Rendering is shown as bytes received.
        if (event.What == TransferEvent::Kind::Connected)
            display.ShowTransfer(std::string(event.Url), std::string(event.SavePath));
        else if (event.What == TransferEvent::Kind::Rendering)
            display.SetProgress(
                "rendering " + std::to_string(event.Bytes) + (event.Bytes == 1 ? " page" : " pages") + " in Chromium");
        else
            display.ShowReceived(event.Bytes, event.Total);
    };
}

} // namespace tarnwick
