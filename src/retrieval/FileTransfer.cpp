#include "retrieval/FileTransfer.h"

#include <QTimer>

namespace tarnwick {

void FileTransfer::EndLater(QObject& context, TransferDone done, TransferOutcome outcome, std::string reason)
{
    QTimer::singleShot(0, &context, [done = std::move(done), outcome, reason = std::move(reason)]() mutable {
        done(TransferResult::Failure(outcome, std::move(reason)));
    });
}

} // namespace tarnwick
