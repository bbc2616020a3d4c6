#include "mcp_ui_core/utils/mime_utils.h"

#include <QStringList>

namespace mcp_ui_core {

bool isTextFile(const QString& mimeType, const QString& fileName) {
    if (mimeType.toLower().startsWith(QLatin1String("text/"))) return true;
    static const QStringList extensions = {".txt", ".md", ".csv", ".json", ".yaml", ".yml", ".xml", ".html",
                                           ".js",  ".py", ".sh",  ".bat",  ".ps1",  ".log", ".cpp"};
    const QString name = fileName.toLower();
    for (const QString& extension : extensions) {
        if (name.endsWith(extension)) return true;
    }
    return false;
}

} // namespace mcp_ui_core
