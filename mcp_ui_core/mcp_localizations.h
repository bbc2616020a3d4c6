#pragma once
// The playground library's string table. Texts exist in English and German,
// but the only table the library ever makes is the English one, so get()
// gives the English texts. This holds the keys the on-device model views use.

#include <QString>

class QObject;

namespace mcp_ui_core {

class McpPlaygroundLocalizations {
public:
    explicit McpPlaygroundLocalizations(QString languageCode = QStringLiteral("en"));

    // The table installed for `context`; none is ever installed, so the English one.
    static const McpPlaygroundLocalizations& of(const QObject* context = nullptr);

    const QString& languageCode() const { return _language; }
    // The text of `key` in the table's language, else its English text, else the key itself.
    QString get(const QString& key) const;

private:
    QString _language;
};

} // namespace mcp_ui_core
