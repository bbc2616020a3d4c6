#pragma once
// The playground library's string table, in English and German. The
// application installs the table of its interface language (install()), so
// the library's texts follow it; until one is installed of() gives the
// English table.

#include <QString>
#include <QStringList>

class QObject;

namespace mcp_ui_core {

class McpPlaygroundLocalizations {
public:
    // `languageCode` is a locale name ("de", "de_DE", "iw"); only its language counts.
    explicit McpPlaygroundLocalizations(QString languageCode = QStringLiteral("en"));

    // The installed table (the English one until install() was called).
    static const McpPlaygroundLocalizations& of(const QObject* context = nullptr);
    // Makes the table of `languageCode` the one of() gives; on the UI thread.
    static void install(const QString& languageCode);

    const QString& languageCode() const { return _language; }
    // The text of `key` in the table's language, else its English text, else the key itself.
    // Placeholders ("{provider}", "{tools}", ...) are left for the caller to fill.
    QString get(const QString& key) const;
    // The installed table's text of `key`: of().get(key).
    static QString text(const char* key);

    // Tests: the pseudo-locale's table gives each English text between the
    // markers, so that a text on screen without them did not come from here.
    static constexpr const char* kPseudoLanguage = "qps";
    static constexpr char16_t kPseudoOpen = u'\u27E6';  // ⟦
    static constexpr char16_t kPseudoClose = u'\u27E7'; // ⟧

    // A count-taking text: `forms` holds the form for one and the form for
    // any other count, split by "|" ("{count} tool|{count} tools"); the count
    // fills "{count}" and "%1". A text without "|" is its only form. The
    // pseudo-locale's markers around the whole stay around the chosen form.
    static QString counted(const QString& forms, qsizetype count);

    // The controller keeps its stop note in English (a model reads it back)
    // and a cancelled turn may end in a cancel error: either is shown as the
    // installed table's "stopped" text. Null for any other content.
    static QString stopNoteShown(const QString& content);

    // The keys of a language's table in table order (empty for a language without one).
    static QStringList keys(const QString& languageCode);

private:
    QString _language;
};

} // namespace mcp_ui_core
