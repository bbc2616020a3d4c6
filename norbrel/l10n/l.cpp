/*
 * Keeps one L object for the whole program and replaces it when the language changes. A locale
 * text from outside is reduced to a bare language code, falls back to the first supported language
 * if there are no texts for it, and then selects the class to build. Replacing the object destroys
 * the previous one, so a reference from L::of must not be kept across a switch. The shared pointer
 * has no lock, so reading texts and switching the language must not overlap on different threads.
 * Switching sends no event from here; relabelling the views is up to the caller.
 */
#include "norbrel/l10n/l.h"

#include "mcp_ui_core/mcp_localizations.h"

#include <QHash>

namespace norbrel {

namespace {

// Owns the active object. As a static inside a function it is built at first use, so code that
// runs while other static objects are being initialised can already ask for texts. It starts with
// German, the language resolve also falls back to, and is not null afterwards either: the values
// assigned to it come from make_unique or from lookupL, which throws instead of returning null.
std::unique_ptr<L>& active() {
    static std::unique_ptr<L> current = std::make_unique<LDe>();
    return current;
}

} // namespace

// Dereferences without a check because active() holds an object from its first use on. The context
// is ignored: there is one language for the whole program, not one per window.
const L& L::of(const QObject*) { return *active(); }

// Leaves the choice of the form to the toolkit's own function, so that the application's rows and
// the toolkit's texts follow the same rule for counts.
QString counted(const QString& forms, qsizetype count) {
    return mcp_ui_core::McpPlaygroundLocalizations::counted(forms, count);
}

// With German active, "en_US" resolves to "en" and builds an LEn, while "fr" and an empty text
// both resolve to "de" and change nothing.
void L::setActiveLocale(const QString& languageCode) {
    // Resolving first means that load below receives a code that lookupL knows, so an unsupported
    // preference leads to German and not to an UnsupportedLocaleError.
    const QString language = LDelegate::resolve(languageCode);
    // Keeps the present object, and with it the references views may hold, when the language stays
    // the same. The pseudo-locale's code "qps" equals neither "de" nor "en", so this call also
    // leads back out of it.
    if (active()->languageCode() == language) return;
    // The new object is complete before the assignment destroys the old one; if building it
    // throws, the old language stays active.
    active() = LDelegate::load(language);
}

// The only way to the pseudo-locale: "qps" is not among the supported languages, so
// setActiveLocale would resolve it to German. It replaces the object at each call, even if the
// pseudo-locale is already active.
void L::usePseudoLocale() { active() = std::make_unique<LPseudo>(); }

QString L::activeLanguage() { return active()->languageCode(); }

// Joins the parts instead of filling placeholders, so an account that happens to contain "%1"
// appears exactly as it is. The word order is fixed per language, which is why each class has its
// own version.
QString LEn::oauthTokenStatusReady(const QString& account, const QString& expiry) const {
    return QStringLiteral("OAuth connected for ") + account + QStringLiteral(", token expires at ") + expiry;
}

QString LDe::oauthTokenStatusReady(const QString& account, const QString& expiry) const {
    return QStringLiteral("OAuth verbunden für ") + account + QStringLiteral(", Token läuft ab um ") + expiry;
}

// Wraps the two fixed parts separately and leaves the values outside the markers, since account
// and expiry do not come from the table. The result reads ⟦OAuth connected for ⟧, the account, ⟦,
// token expires at ⟧, the expiry.
QString LPseudo::oauthTokenStatusReady(const QString& account, const QString& expiry) const {
    return wrap(QStringLiteral("OAuth connected for ")) + account + wrap(QStringLiteral(", token expires at ")) +
           expiry;
}

// Quotes the locale as the caller passed it, not its shortened code: lookupL("pt-BR") names
// "pt-BR" in the message. The text goes to the base class as UTF-8, so what() can be read back
// with QString::fromUtf8.
UnsupportedLocaleError::UnsupportedLocaleError(const QString& locale)
    : std::runtime_error((QStringLiteral("L.delegate failed to load unsupported locale \"") + locale +
                          QStringLiteral("\". This is likely an issue with the localizations generation tool. "
                                         "Please file an issue on GitHub with a reproducible sample app and the "
                                         "gen-l10n configuration that was used."))
                             .toStdString()) {}

// "DE_at.UTF-8" becomes "de_at.utf-8" and is cut at the underscore to "de". An empty text stays
// empty, and a language without texts passes through as well ("fr" stays "fr"), so the caller has
// to check whether the result is supported.
QString canonicalLanguageCode(const QString& locale) {
    // The deprecated ISO 639 codes that locales still carry.
    static const QHash<QString, QString> deprecated = {
        {QStringLiteral("iw"), QStringLiteral("he")}, {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("mo"), QStringLiteral("ro")}, {QStringLiteral("ji"), QStringLiteral("yi")},
        {QStringLiteral("jw"), QStringLiteral("jv")},
    };
    // Lower case comes before the table lookup because the table's keys are in lower case;
    // otherwise "IW" would not be found there.
    QString code = locale.trimmed().toLower();
    // Cuts at the first separator, whichever it is: an underscore or hyphen before a region, a dot
    // before an encoding, an at sign before a modifier. For "de@euro" the cut is at index 2. A
    // text that begins with a separator becomes empty.
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('@')) {
            code.truncate(i);
            break;
        }
    }
    // The second argument is the value for a code that is not in the table, so a current code is
    // returned unchanged.
    return deprecated.value(code, code);
}

// The order matters: the first entry is the fallback of resolve, and active() starts with the same
// language. A code added here also needs its branch in lookupL, since resolve would otherwise let
// it through and lookupL would throw.
const QStringList& LDelegate::supportedLanguages() {
    static const QStringList languages = {QStringLiteral("de"), QStringLiteral("en")};
    return languages;
}

// Looks only at the language, so "en_GB" counts as supported although the list holds just "en".
bool LDelegate::isSupported(const QString& locale) {
    return supportedLanguages().contains(canonicalLanguageCode(locale));
}

// Throws for an unsupported locale, as lookupL does. A caller that wants the fallback passes the
// text through resolve first, as setActiveLocale does.
std::unique_ptr<L> LDelegate::load(const QString& locale) { return lookupL(locale); }

// Gives "en" for "en-GB" and "de" for "fr" or an empty text. The result is one of the supported
// codes in its bare form, so it can be compared directly with languageCode().
QString LDelegate::resolve(const QString& locale) {
    return isSupported(locale) ? canonicalLanguageCode(locale) : supportedLanguages().first();
}

// Strict where resolve is lenient: it has no fallback. The branches have to cover the codes in
// supportedLanguages().
std::unique_ptr<L> lookupL(const QString& locale) {
    const QString code = canonicalLanguageCode(locale);
    if (code == QLatin1String("de")) return std::make_unique<LDe>();
    if (code == QLatin1String("en")) return std::make_unique<LEn>();
    // Passes on the caller's own text, not the shortened code, so that the message shows what was
    // really asked for.
    throw UnsupportedLocaleError(locale);
}

} // namespace norbrel
