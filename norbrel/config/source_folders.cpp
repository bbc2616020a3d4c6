#include "norbrel/config/source_folders.h"

#include "mcp_core/utils/paths.h"
#include "norbrel/config/app_preferences_service.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <optional>

namespace norbrel {

namespace {

// The folder with links resolved; empty when it does not exist.
QString canonicalFolder(const QString& folder) {
    if (folder.trimmed().isEmpty()) return {};
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    // The root holds everything, so it would allow everything.
    return canonical == QLatin1String("/") ? QString() : canonical;
}

// `file` below `folder`, as the part after the folder; none when outside.
std::optional<QString> below(const QString& file, const QString& folder) {
    if (folder.isEmpty() || !file.startsWith(folder + QLatin1Char('/'))) return std::nullopt;
    return file.mid(folder.size() + 1);
}

} // namespace

bool isAllowedSourceFile(const QString& path) {
    if (path.trimmed().isEmpty()) return false;
    // Links are followed first, so a link in ~/Documents to ~/.ssh/id_rsa is judged by its target.
    const QString file = QFileInfo(path).canonicalFilePath();
    if (file.isEmpty() || !QFileInfo(file).isFile()) return false;

    const QString outputFolders[] = {
        canonicalFolder(AppPreferencesService::instance().defaultOutputPath()),
        canonicalFolder(QDir(mcp_core::paths::documentsDir()).filePath(QStringLiteral("task_outputs"))),
    };
    for (const QString& folder : outputFolders)
        if (below(file, folder)) return true;

    const std::optional<QString> inHome = below(file, canonicalFolder(mcp_core::paths::homeDir()));
    if (!inHome) return false;
    for (const QString& component : inHome->split(QLatin1Char('/')))
        if (component.startsWith(QLatin1Char('.'))) return false;
    return true;
}

} // namespace norbrel
