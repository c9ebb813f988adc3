#include "retrieval/Transports.h"

#include "support/Text.h"

namespace tarnwick {

bool UsesHttp11(std::string_view url, const Options& options)
{
    return StartsWithIgnoreCase(url, "https://")
        || (StartsWithIgnoreCase(url, "http://") && options.IsTicked(Option::Http11));
}

Transports::Transports(FileTransfer& oneLine, FileTransfer& http11, const Options& options)
    : m_oneLine(oneLine)
    , m_http11(http11)
    , m_options(options)
{ }

FileTransfer& Transports::For(std::string_view url) const
{
    return UsesHttp11(url, m_options) ? m_http11 : m_oneLine;
}

TransferResult Transports::Fetch(const TransferRequest& request)
{
    // Either transport refuses a second transfer of its own; this refuses one of the other kind.
    if (m_inProgress)
        return TransferResult::Failure(TransferOutcome::Busy, "another transfer is in progress");
    m_inProgress = true;
    TransferResult result = For(request.Url).Fetch(request);
    m_inProgress = false;
    return result;
}

void Transports::Cancel()
{
    m_oneLine.Cancel();
    m_http11.Cancel();
}

bool Transports::KnowsTypes(std::string_view url) const
{
    return For(url).KnowsTypes(url);
}

} // namespace tarnwick
