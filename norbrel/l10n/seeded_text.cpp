#include "norbrel/l10n/seeded_text.h"

#include "norbrel/l10n/l.h"
#include "norbrel/l10n/l_seeded_texts.h"

#include <QHash>

namespace norbrel {

QString shownSeededText(const L& l, const QString& text) {
    static const QHash<QString, QString> german = [] {
        QHash<QString, QString> rows;
#define NORBREL_L_SEEDED_ROW(key, en, de) rows.insert(QStringLiteral(en), QStringLiteral(de));
        NORBREL_L_SEEDED_TEXTS(NORBREL_L_SEEDED_ROW)
#undef NORBREL_L_SEEDED_ROW
        return rows;
    }();
    const auto found = german.constFind(text);
    if (found == german.cend() || l.isEnglish()) return text;
    if (l.languageCode() == QLatin1String("qps")) return LPseudo::wrap(text);
    return *found;
}

} // namespace norbrel
