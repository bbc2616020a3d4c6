#include "mcp_ui_core/utils/file_checks.h"

#include <QFileInfo>

namespace mcp_ui_core {

bool fileExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

std::int64_t fileLengthSync(const QString& path) {
    if (!fileExists(path)) return 0;
    const QFileInfo info(path);
    return info.isReadable() ? info.size() : 0;
}

} // namespace mcp_ui_core
