#include "norbrel/l10n/delivery_texts.h"

namespace norbrel {

const LDelivery& LDelivery::of(const L& l) {
    static const LDelivery en(Column::en);
    static const LDelivery de(Column::de);
    static const LDelivery pseudo(Column::pseudo);
    const QString code = l.languageCode();
    if (code == QLatin1String("de")) return de;
    if (code == QLatin1String("en")) return en;
    return pseudo;
}

QString LDelivery::pick(const QString& en, const QString& de) const {
    switch (_column) {
    case Column::de: return de;
    case Column::pseudo: return LPseudo::wrap(en);
    case Column::en: break;
    }
    return en;
}

} // namespace norbrel
