/*
 * Computes each folder anew from the environment or Qt, unless an override is set. g_mutex guards
 * only the two overrides and is released before homeDir or Qt is asked.
 */
#include "mcp_core/utils/paths.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace mcp_core::paths {

namespace {
QMutex g_mutex;
QString g_appSupport;
QString g_documents;

QString env(const char* name) { return qEnvironmentVariable(name); }
} // namespace

QString homeDir() {
    QString h = env("HOME");
    // An empty variable counts as unset, so HOME="" falls through to USERPROFILE.
    if (h.isEmpty()) h = env("USERPROFILE");
    if (h.isEmpty()) h = QDir::homePath();
    return QDir::cleanPath(h);
}

QString applicationSupportDir() {
    {
        QMutexLocker l(&g_mutex);
        if (!g_appSupport.isEmpty()) return g_appSupport;
    }
    QString base = env("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one: "data" gives ~/.local/share/norbrel,
    // while "/srv/data" gives /srv/data/norbrel.
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = homeDir() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/norbrel"));
}

QString documentsDir() {
    {
        QMutexLocker l(&g_mutex);
        if (!g_documents.isEmpty()) return g_documents;
    }
    QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (d.isEmpty()) d = homeDir() + QStringLiteral("/Documents");
    return QDir::cleanPath(d);
}

QString temporaryDir() { return QDir::cleanPath(QDir::tempPath()); }

QString userDataDir() { return homeDir() + QStringLiteral("/.norbrel"); }

// Passing an empty text restores the computed folder, because the getter takes emptiness to mean
// no override.
void setApplicationSupportOverride(const QString& dir) {
    QMutexLocker l(&g_mutex);
    g_appSupport = dir;
}
void setDocumentsOverride(const QString& dir) {
    QMutexLocker l(&g_mutex);
    g_documents = dir;
}

} // namespace mcp_core::paths
