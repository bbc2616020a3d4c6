#include "mcp_ui_core/mcp_localizations.h"

#include <QHash>

namespace mcp_ui_core {

namespace {

struct Row {
    const char* key;
    const char* en;
    const char* de;
};

constexpr Row kRows[] = {
    {"cancel", "Cancel", "Abbrechen"},
    {"clear", "Clear", "Löschen"},
    {"onDeviceModels", "On-device models", "Lokale Modelle auf dem Gerät"},
    {"refresh", "Refresh", "Aktualisieren"},
    {"loadModelFailed", "Load model failed", "Modell laden fehlgeschlagen"},
    {"modelLoadedInApp", "Model loaded", "Modell geladen"},
    {"unloadModel", "Unload model", "Modell entladen"},
    {"loadModelIntoApp", "Load into app", "In App laden"},
    {"loadingModelIntoApp", "Loading model into app...", "Modell wird geladen..."},
    {"discoverPopular", "Discover popular", "Beliebte entdecken"},
    {"removeAll", "Remove all", "Alle entfernen"},
    {"selectDownloadedModelHint", "Select a downloaded model above to activate it.",
     "Wählen Sie ein heruntergeladenes Modell aus, um es zu aktivieren."},
    {"downloadModelHint", "Download a model to use on-device inference.",
     "Laden Sie ein Modell herunter, um die lokale Inferenz zu nutzen."},
};

const QHash<QString, const Row*>& table() {
    static const QHash<QString, const Row*> rows = [] {
        QHash<QString, const Row*> out;
        for (const Row& row : kRows) out.insert(QString::fromLatin1(row.key), &row);
        return out;
    }();
    return rows;
}

// Deprecated language codes and the current ones.
QString currentCode(const QString& code) {
    static const QHash<QString, QString> renamed = {{QStringLiteral("iw"), QStringLiteral("he")},
                                                    {QStringLiteral("in"), QStringLiteral("id")},
                                                    {QStringLiteral("ji"), QStringLiteral("yi")},
                                                    {QStringLiteral("jw"), QStringLiteral("jv")},
                                                    {QStringLiteral("mo"), QStringLiteral("ro")}};
    return renamed.value(code, code);
}

} // namespace

McpPlaygroundLocalizations::McpPlaygroundLocalizations(QString languageCode)
    : _language(currentCode(std::move(languageCode))) {}

const McpPlaygroundLocalizations& McpPlaygroundLocalizations::of(const QObject*) {
    static const McpPlaygroundLocalizations english;
    return english;
}

QString McpPlaygroundLocalizations::get(const QString& key) const {
    const Row* row = table().value(key, nullptr);
    if (!row) return key;
    if (_language == QLatin1String("de")) return QString::fromUtf8(row->de);
    return QString::fromUtf8(row->en);
}

} // namespace mcp_ui_core
