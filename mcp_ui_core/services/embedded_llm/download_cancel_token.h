#pragma once
// The cancel flag of one model download. The caller makes one per download,
// keeps a copy to cancel with, and reads isCancelled() after the download
// returned to tell a cancelled download from a completed one. Copies share
// the flag. Use it on the UI thread.

#include "mcp_core/utils/cancel_token.h"

namespace mcp_ui_core {

class DownloadCancelToken {
public:
    // Stops the transfer at once (the reply is aborted); nothing sets it back.
    void cancel() { _token.cancel(); }
    bool isCancelled() const { return _token.isCancelled(); }

    // The token the transfer listens on.
    const mcp_core::CancelToken& token() const { return _token; }

private:
    mcp_core::CancelToken _token;
};

} // namespace mcp_ui_core
