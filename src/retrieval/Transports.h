#pragma once

// The choice of transport for each address: every https:// address goes through HTTP/1.1 (the
// one-line request cannot fetch it), and http:// addresses too when the "Fetch with HTTP/1.1" box
// is ticked or the request asks for it; every other address keeps the one-line request, byte for
// byte.

#include "retrieval/FileTransfer.h"
#include "settings/Options.h"

namespace tarnwick {

// Whether url goes through the HTTP/1.1 transport under these options.
bool UsesHttp11(std::string_view url, const Options& options);

class Transports final : public FileTransfer
{
public:
    Transports(FileTransfer& oneLine, FileTransfer& http11, const Options& options);

    void Start(const TransferRequest& request, TransferDone done) override;
    bool IsBusy() const override { return m_oneLine.IsBusy() || m_http11.IsBusy(); }
    // Cancels both: only one is ever in progress.
    void Cancel() override;
    bool KnowsTypes(std::string_view url) const override;

private:
    FileTransfer& For(const TransferRequest& request) const;

    FileTransfer& m_oneLine;
    FileTransfer& m_http11;
    const Options& m_options;
};

} // namespace tarnwick
