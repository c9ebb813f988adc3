#include "retrieval/FileTransfer.h"

#include <QEventLoop>
#include <QTimer>
#include <optional>

namespace tarnwick {

TransferResult FileTransfer::Fetch(const TransferRequest& request)
{
    // A nested call from inside a wait (a click that starts another run) is refused at once.
    if (IsBusy())
        return TransferResult::Failure(TransferOutcome::Busy, "another transfer is in progress");
    std::optional<TransferResult> result;
    QEventLoop loop;
    Start(request, [&](TransferResult ended) {
        result = std::move(ended);
        loop.quit();
    });
    while (!result)
        loop.exec();
    return std::move(*result);
}

void FileTransfer::EndLater(QObject& context, TransferDone done, TransferOutcome outcome, std::string reason)
{
    QTimer::singleShot(0, &context, [done = std::move(done), outcome, reason = std::move(reason)]() mutable {
        done(TransferResult::Failure(outcome, std::move(reason)));
    });
}

} // namespace tarnwick
