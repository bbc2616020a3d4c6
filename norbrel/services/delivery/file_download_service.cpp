// Until the download service is built in, a conversation has none and its
// downloads fail with a plain error.
#include "norbrel/services/delivery/file_download_service.h"

namespace norbrel {

std::shared_ptr<FileDownloadService> FileDownloadService::create(std::shared_ptr<MultiMCPManager>) { return nullptr; }

} // namespace norbrel
