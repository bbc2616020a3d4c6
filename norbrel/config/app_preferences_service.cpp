/*
 * Keeps the settings as fields in memory and mirrors them to a preferences store. Loading reads
 * each key, falls back to a default where a value is absent, and replaces unsuitable numbers
 * before anyone reads them. A change goes the other way: the setter checks or adjusts its input,
 * updates the field at once, then waits for the write and emits the signal. Most setters share one
 * commit path that rewrites the common keys together; the private-network permission has its own.
 * Storage errors end in the log, so the fields can be ahead of what is stored.
 */
#include "norbrel/config/app_preferences_service.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/utils/app_logger.h"

#include <algorithm>

namespace norbrel {

using mcp_core::Json;

namespace {

// Returned by reference, so instance() fills and resetInstance() empties the same pointer.
std::shared_ptr<AppPreferencesService>& instanceSlot() {
    static std::shared_ptr<AppPreferencesService> slot;
    return slot;
}

QString key(const char* k) { return QString::fromLatin1(k); }

// Clamped while still 64 bits wide, so a huge value becomes 60 instead of wrapping when narrowed:
// 0 gives 1, 90 gives 60.
int clampDays(qint64 days) { return static_cast<int>(std::clamp<qint64>(days, 1, 60)); }

bool isImageDimension(qint64 v) { return v == 768 || v == 1024 || v == 1280 || v == 1600 || v == 2048; }

// A new style has to be added here and in AppTheme::build, which treats a name it doesn't know as
// modern.
bool isUiStyle(const QString& s) {
    return s == QLatin1String("modern") || s == QLatin1String("classic") || s == QLatin1String("fluent") ||
           s == QLatin1String("custom");
}

QString flagText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

AppPreferencesService::AppPreferencesService(std::shared_ptr<PreferencesStore> store) : _store(std::move(store)) {}

AppPreferencesService& AppPreferencesService::instance() {
    auto& slot = instanceSlot();
    // Shared ownership is what lets weak_from_this().lock() in the coroutines yield a reference
    // that keeps the object alive; on an object not held by a shared_ptr it yields null.
    if (!slot) slot = std::make_shared<AppPreferencesService>();
    return *slot;
}

// A reference taken from instance() earlier must not be used after this, unless something else
// still owns the object. A write under way holds its own share until it ends.
void AppPreferencesService::resetInstance() { instanceSlot().reset(); }

std::shared_ptr<PreferencesStore> AppPreferencesService::store() const {
    return _store ? _store : PreferencesStore::instance();
}

int AppPreferencesService::_parseInterval(qint64 minutes) {
    return (minutes == 5 || minutes == 10 || minutes == 15) ? static_cast<int>(minutes) : 10;
}

QString AppPreferencesService::themeModeText(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::light: return QStringLiteral("light");
    case ThemeMode::dark: return QStringLiteral("dark");
    case ThemeMode::system: break;
    }
    // Reached for system and for a value outside the enum, so each path returns a text.
    return QStringLiteral("system");
}

QString AppPreferencesService::colorText(const QColor& color) {
    // Padded to eight hex digits so a small alpha keeps its place; the default colour gives
    // Color(0xff00838f).
    return QStringLiteral("Color(0x%1)").arg(static_cast<quint32>(color.rgba()), 8, 16, QLatin1Char('0'));
}

// Nothing is awaited in the body, so the fields are filled and the signal has gone out by the time
// the call returns.
QCoro::Task<void> AppPreferencesService::load() {
    auto self = weak_from_this().lock(); // alive across the wait when shared
    try {
        const auto prefs = store();
        const std::optional<QString> theme = prefs->getString(key(kThemeModeKey));
        // A missing or unknown text compares unequal to both names and becomes system.
        _themeMode = theme == QStringLiteral("dark")    ? ThemeMode::dark
                     : theme == QStringLiteral("light") ? ThemeMode::light
                                                        : ThemeMode::system;
        _locale = prefs->getString(key(kLocaleKey)).value_or(QStringLiteral("de"));
        _defaultOutputPath = prefs->getString(key(kDefaultOutputPathKey)).value_or(QString());
        _outputRetentionDays = clampDays(prefs->getInt(key(kOutputRetentionDaysKey)).value_or(3));
        _backgroundCheckIntervalMinutes = _parseInterval(prefs->getInt(key(kBackgroundCheckIntervalKey)).value_or(10));
        _aiDataSharingConsent = prefs->getBool(key(kAiDataSharingConsentKey)).value_or(false);
        // Taken unchecked, unlike in the setter; an unknown name still gets a theme, because
        // AppTheme::build falls through to modern.
        _uiStyle = prefs->getString(key(kUiStyleKey)).value_or(QStringLiteral("modern"));
        // The low 32 bits are the ARGB value, whatever sign the number was stored with.
        _customThemeColor = QColor::fromRgba(
            static_cast<quint32>(prefs->getInt(key(kCustomThemeColorKey)).value_or(kDefaultThemeColor)));
        _autoReduceImageSize = prefs->getBool(key(kAutoReduceImageSizeKey)).value_or(true);
        const qint64 dim = prefs->getInt(key(kMaxImageDimensionKey)).value_or(1280);
        // A stored size outside the list, such as 1000, becomes 1280 rather than the nearest size.
        _maxImageDimension = isImageDimension(dim) ? static_cast<int>(dim) : 1280;
        _allowPrivateNetworkFetch = prefs->getBool(key(kAllowPrivateNetworkFetchKey)).value_or(false);

        // Logs the theme as the raw stored text, so an unknown name shows here although the mode
        // became system.
        log.info(QStringLiteral("[AppPrefs] Loaded themeMode=") + theme.value_or(QStringLiteral("system")) +
                 QStringLiteral(" locale=") + _locale + QStringLiteral(" outputPath=") + _defaultOutputPath +
                 QStringLiteral(" retentionDays=") + QString::number(_outputRetentionDays) +
                 QStringLiteral(" bgInterval=") + QString::number(_backgroundCheckIntervalMinutes) +
                 QStringLiteral(" aiConsent=") + flagText(_aiDataSharingConsent) + QStringLiteral(" uiStyle=") +
                 _uiStyle + QStringLiteral(" customColor=") + colorText(_customThemeColor) +
                 QStringLiteral(" autoReduceImage=") + flagText(_autoReduceImageSize) + QStringLiteral(" maxDim=") +
                 QString::number(_maxImageDimension));
    } catch (const std::exception& e) {
        log.error(QStringLiteral("[AppPrefs] load failed: ") + mcp_core::messageOf(e));
    }
    // Also set after a failure: loaded means the attempt is over. Fields read before the error
    // keep their new values, the rest what they held before.
    _loaded = true;
    Q_EMIT changed();
    co_return;
}

QCoro::Task<void> AppPreferencesService::_persist() {
    auto self = weak_from_this().lock();
    try {
        // The values are copied out of the fields before the wait, so a setter called meanwhile
        // doesn't alter this batch. The colour goes through an unsigned type to be stored as a
        // positive number: 0xFF00838F becomes 4278223759.
        std::vector<std::pair<QString, Json>> values = {
            {key(kThemeModeKey), mcp_core::json::text(themeModeText(_themeMode))},
            {key(kLocaleKey), mcp_core::json::text(_locale)},
            {key(kDefaultOutputPathKey), mcp_core::json::text(_defaultOutputPath)},
            {key(kOutputRetentionDaysKey), Json(_outputRetentionDays)},
            {key(kBackgroundCheckIntervalKey), Json(_backgroundCheckIntervalMinutes)},
            {key(kAiDataSharingConsentKey), Json(_aiDataSharingConsent)},
            {key(kUiStyleKey), mcp_core::json::text(_uiStyle)},
            {key(kCustomThemeColorKey),
             Json(static_cast<std::int64_t>(static_cast<quint32>(_customThemeColor.rgba())))},
            {key(kAutoReduceImageSizeKey), Json(_autoReduceImageSize)},
            {key(kMaxImageDimensionKey), Json(_maxImageDimension)},
        };
        const auto prefs = store();
        // Awaited inside the try block, so an exception from the write itself is caught here too.
        co_await prefs->setValues(std::move(values));
    } catch (const std::exception& e) {
        log.error(QStringLiteral("[AppPrefs] persist failed: ") + mcp_core::messageOf(e));
    }
}

QCoro::Task<void> AppPreferencesService::commitChange() {
    // _persist() gives up its own reference when it finishes, and the signal below still needs the
    // object.
    auto self = weak_from_this().lock();
    co_await _persist();
    // Sent whether or not the write succeeded, since the fields have changed either way.
    Q_EMIT changed();
}

QCoro::Task<void> AppPreferencesService::setDefaultOutputPath(QString path) {
    _defaultOutputPath = path.trimmed();
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::setOutputRetentionDays(qint64 days) {
    _outputRetentionDays = clampDays(days);
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::setBackgroundCheckInterval(qint64 minutes) {
    // Leaves before the field is touched: no write and no signal.
    if (minutes != 5 && minutes != 10 && minutes != 15) co_return;
    _backgroundCheckIntervalMinutes = static_cast<int>(minutes);
    co_await commitChange();
}

QCoro::Task<void> AppPreferencesService::setAiDataSharingConsent(bool consent) {
    _aiDataSharingConsent = consent;
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::setUiStyle(QString style) {
    if (!isUiStyle(style)) co_return;
    _uiStyle = style;
    co_await commitChange();
}

QCoro::Task<void> AppPreferencesService::setCustomThemeColor(QColor color) {
    _customThemeColor = color;
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::setAutoReduceImageSize(bool reduce) {
    _autoReduceImageSize = reduce;
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::setMaxImageDimension(qint64 pixels) {
    if (!isImageDimension(pixels)) co_return;
    _maxImageDimension = static_cast<int>(pixels);
    co_await commitChange();
}

QCoro::Task<void> AppPreferencesService::setAllowPrivateNetworkFetch(bool allow) {
    // Doesn't use commitChange(), because _persist() leaves this key out; the write, the logging
    // and the signal are therefore repeated here.
    auto self = weak_from_this().lock();
    _allowPrivateNetworkFetch = allow;
    try {
        const auto prefs = store();
        std::vector<std::pair<QString, Json>> values;
        values.emplace_back(key(kAllowPrivateNetworkFetchKey), Json(allow));
        co_await prefs->setValues(std::move(values));
    } catch (const std::exception& e) {
        log.error(QStringLiteral("[AppPrefs] persist failed: ") + mcp_core::messageOf(e));
    }
    Q_EMIT changed();
}

QCoro::Task<void> AppPreferencesService::toggleLocale() {
    // A loaded locale such as "fr" goes to "de" first, then alternates.
    _locale = _locale == QStringLiteral("de") ? QStringLiteral("en") : QStringLiteral("de");
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::restoreVaultValues(VaultValues values) {
    if (values.themeMode) _themeMode = *values.themeMode;
    if (values.locale) _locale = *values.locale;
    if (values.defaultOutputPath) _defaultOutputPath = values.defaultOutputPath->trimmed();
    if (values.outputRetentionDays) _outputRetentionDays = clampDays(*values.outputRetentionDays);
    if (values.uiStyle && isUiStyle(*values.uiStyle)) _uiStyle = *values.uiStyle;
    // An invalid colour is skipped and the current accent stays.
    if (values.customThemeColor && values.customThemeColor->isValid()) _customThemeColor = *values.customThemeColor;
    // _parseInterval() returns its input unchanged just for the allowed intervals, so comparing
    // serves as the check: 15 gives 15 and is taken, 7 gives 10 and is skipped.
    if (const auto& minutes = values.backgroundCheckIntervalMinutes; minutes && _parseInterval(*minutes) == *minutes)
        _backgroundCheckIntervalMinutes = static_cast<int>(*minutes);
    if (values.autoReduceImageSize) _autoReduceImageSize = *values.autoReduceImageSize;
    if (values.maxImageDimension && isImageDimension(*values.maxImageDimension))
        _maxImageDimension = static_cast<int>(*values.maxImageDimension);
    if (values.aiDataSharingConsent) _aiDataSharingConsent = *values.aiDataSharingConsent;
    // One commit for the whole set, so listeners hear a single change with every field in place;
    // it also runs when no value was given.
    return commitChange();
}

QCoro::Task<void> AppPreferencesService::cycleTheme() {
    _themeMode = _themeMode == ThemeMode::system  ? ThemeMode::light
                 : _themeMode == ThemeMode::light ? ThemeMode::dark
                                                  : ThemeMode::system;
    return commitChange();
}

} // namespace norbrel
