#pragma once
// The application's texts in English and German. `L` has one getter per row
// of l_texts.h; `LEn` and `LDe` answer from their column. Views read the
// object of the active locale through `L::of` while they (re)label, and
// relabel on QEvent::LanguageChange, which the root view sends to every
// window when the language preference changes.

#include "norbrel/l10n/l_texts.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

class QObject;

namespace norbrel {

class L {
public:
    virtual ~L() = default;

    // The object of the active locale. Every view sits below the root view,
    // which always installs one, so there is always a result.
    static const L& of(const QObject* context = nullptr);
    // Makes `languageCode` the active language: a supported code as it is,
    // anything else the first supported language (German).
    static void setActiveLocale(const QString& languageCode);
    static QString activeLanguage();
    // Tests: makes the pseudo-locale active, whose every text is its English
    // one between kPseudoOpen and kPseudoClose, so that a text on screen
    // without the markers did not come from this table.
    static void usePseudoLocale();
    static constexpr char16_t kPseudoOpen = u'\u27E6';  // ⟦
    static constexpr char16_t kPseudoClose = u'\u27E7'; // ⟧

    virtual QString languageCode() const = 0;
    bool isEnglish() const { return languageCode() == QLatin1String("en"); }

#define NORBREL_L_GETTER(key, en, de) virtual QString key() const = 0;
    NORBREL_L_TEXTS(NORBREL_L_GETTER)
#undef NORBREL_L_GETTER

    // "OAuth connected for <account>, token expires at <expiry>".
    virtual QString oauthTokenStatusReady(const QString& account, const QString& expiry) const = 0;
};

class LEn final : public L {
public:
    QString languageCode() const override { return QStringLiteral("en"); }
#define NORBREL_L_EN(key, en, de) \
    QString key() const override { return QStringLiteral(en); }
    NORBREL_L_TEXTS(NORBREL_L_EN)
#undef NORBREL_L_EN
    QString oauthTokenStatusReady(const QString& account, const QString& expiry) const override;
};

class LDe final : public L {
public:
    QString languageCode() const override { return QStringLiteral("de"); }
#define NORBREL_L_DE(key, en, de) \
    QString key() const override { return QStringLiteral(de); }
    NORBREL_L_TEXTS(NORBREL_L_DE)
#undef NORBREL_L_DE
    QString oauthTokenStatusReady(const QString& account, const QString& expiry) const override;
};

// The pseudo-locale (language code "qps", as the reserved pseudo-locale
// codes): each English text wrapped in the markers.
class LPseudo final : public L {
public:
    QString languageCode() const override { return QStringLiteral("qps"); }
#define NORBREL_L_PSEUDO(key, en, de) \
    QString key() const override { return wrap(QStringLiteral(en)); }
    NORBREL_L_TEXTS(NORBREL_L_PSEUDO)
#undef NORBREL_L_PSEUDO
    QString oauthTokenStatusReady(const QString& account, const QString& expiry) const override;
    static QString wrap(const QString& text) { return QChar(kPseudoOpen) + text + QChar(kPseudoClose); }
};

// Raised by lookupL for a language it has no texts for.
class UnsupportedLocaleError : public std::runtime_error {
public:
    explicit UnsupportedLocaleError(const QString& locale);
};

// The language code of a locale text ("de_AT" -> "de", "pt-BR" -> "pt"), in
// lower case, with the deprecated codes replaced ("iw" -> "he", "in" -> "id",
// "mo" -> "ro", "ji" -> "yi", "jw" -> "jv").
QString canonicalLanguageCode(const QString& locale);

// How the toolkit finds the texts for a locale.
class LDelegate {
public:
    static const QStringList& supportedLanguages(); // "de", then "en"
    static bool isSupported(const QString& locale);
    // lookupL of the locale; there is nothing to load from files.
    static std::unique_ptr<L> load(const QString& locale);
    static bool shouldReload() { return false; }
    // The language the application shows for a preferred locale: the locale's
    // own when supported, else the first supported one.
    static QString resolve(const QString& locale);
};

// A count-taking row ("%1 tool|%1 tools"): the form for `count`, the count in
// place of %1. Both languages say "1" with the first form and any other count
// with the second.
QString counted(const QString& forms, qsizetype count);

// A new LDe or LEn for the locale's language; UnsupportedLocaleError otherwise.
std::unique_ptr<L> lookupL(const QString& locale);

} // namespace norbrel
