// The SFTP upload of a run's output files belongs with the SSH client; until
// it is built in, an upload fails plainly so the delivery logs it and goes on.
#include "norbrel/services/runner/task_runner_service.h"

#include <stdexcept>

namespace norbrel {

QCoro::Task<void> TaskRunnerService::uploadToSftp(std::vector<EmailAttachmentPayload>, norbrel_api::SftpOutputConfig,
                                                  WorkflowTask) {
    throw std::runtime_error("SFTP upload is not available yet");
    co_return;
}

} // namespace norbrel
