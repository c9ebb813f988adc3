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

FileTransfer& Transports::For(const TransferRequest& request) const
{
    return request.Http11 || UsesHttp11(request.Url, m_options) ? m_http11 : m_oneLine;
}

void Transports::Start(const TransferRequest& request, TransferDone done)
{
    // One file at a time over both: while one transport is busy, it answers Busy for the other too.
    FileTransfer& busy = m_oneLine.IsBusy() ? m_oneLine : m_http11;
    (busy.IsBusy() ? busy : For(request)).Start(request, std::move(done));
}

void Transports::Cancel()
{
    m_oneLine.Cancel();
    m_http11.Cancel();
}

bool Transports::KnowsTypes(std::string_view url) const
{
    return (UsesHttp11(url, m_options) ? m_http11 : m_oneLine).KnowsTypes(url);
}

} // namespace tarnwick
