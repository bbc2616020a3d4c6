#pragma once
// The playground library's string table, in English and German. No
// localisation scope of the UI installs a table for this class, so of() gives
// the English one and the library shows English texts in every UI language;
// a table made for "de" gives the German column.

#include <QString>
#include <QStringList>

class QObject;

namespace mcp_ui_core {

class McpPlaygroundLocalizations {
public:
    // `languageCode` is a locale name ("de", "de_DE", "iw"); only its language counts.
    explicit McpPlaygroundLocalizations(QString languageCode = QStringLiteral("en"));

    // The table installed for `context`; none is ever installed, so the English one.
    static const McpPlaygroundLocalizations& of(const QObject* context = nullptr);

    const QString& languageCode() const { return _language; }
    // The text of `key` in the table's language, else its English text, else the key itself.
    // Placeholders ("{provider}", "{tools}", ...) are left for the caller to fill.
    QString get(const QString& key) const;

    // The keys of a language's table in table order (empty for a language without one).
    static QStringList keys(const QString& languageCode);

private:
    QString _language;
};

} // namespace mcp_ui_core
