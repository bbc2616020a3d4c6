#pragma once
// Application-wide preferences that are not secrets (theme, language, output
// folder and retention, background check interval, AI data-sharing consent,
// UI style and colour, image reduction), kept in the plain preferences store
// under "app_pref_" keys. One process-wide instance; it announces `changed`
// after every load and after every accepted change.

#include "norbrel/platform/preferences_store.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace norbrel {

enum class ThemeMode { system, light, dark };

class AppPreferencesService : public QObject, public std::enable_shared_from_this<AppPreferencesService> {
    Q_OBJECT

public:
    static constexpr const char* kThemeModeKey = "app_pref_theme_mode";
    static constexpr const char* kLocaleKey = "app_pref_locale";
    static constexpr const char* kDefaultOutputPathKey = "app_pref_default_output_path";
    static constexpr const char* kOutputRetentionDaysKey = "app_pref_output_retention_days";
    static constexpr const char* kBackgroundCheckIntervalKey = "app_pref_background_check_interval";
    static constexpr const char* kAiDataSharingConsentKey = "app_pref_ai_data_sharing_consent";
    static constexpr const char* kUiStyleKey = "app_pref_ui_style";
    static constexpr const char* kCustomThemeColorKey = "app_pref_custom_theme_color";
    static constexpr const char* kAutoReduceImageSizeKey = "app_pref_auto_reduce_image_size";
    static constexpr const char* kMaxImageDimensionKey = "app_pref_max_image_dimension";
    // Opens the local network (loopback, private, link-local addresses) to the
    // addresses agents choose (OutboundUrlPolicy); off unless the user says so.
    static constexpr const char* kAllowPrivateNetworkFetchKey = "app_pref_allow_private_network_fetch";

    static constexpr quint32 kDefaultThemeColor = 0xFF00838Fu;

    // Over `store`; without one, over PreferencesStore::instance() as it is at
    // the time of each read or write.
    explicit AppPreferencesService(std::shared_ptr<PreferencesStore> store = nullptr);

    // The process-wide instance, made on first use with the defaults.
    static AppPreferencesService& instance();
    // Drops the process-wide instance (tests); the next instance() starts
    // again from the defaults.
    static void resetInstance();

    bool isLoaded() const { return _loaded; }
    ThemeMode themeMode() const { return _themeMode; }
    QString locale() const { return _locale; }
    QString defaultOutputPath() const { return _defaultOutputPath; }
    int outputRetentionDays() const { return _outputRetentionDays; }
    int backgroundCheckIntervalMinutes() const { return _backgroundCheckIntervalMinutes; }
    bool aiDataSharingConsent() const { return _aiDataSharingConsent; }
    QString uiStyle() const { return _uiStyle; }
    QColor customThemeColor() const { return _customThemeColor; }
    bool autoReduceImageSize() const { return _autoReduceImageSize; }
    int maxImageDimension() const { return _maxImageDimension; }
    bool allowPrivateNetworkFetch() const { return _allowPrivateNetworkFetch; }

    // Reads the stored values; never fails (errors are logged).
    QCoro::Task<void> load();

    QCoro::Task<void> setDefaultOutputPath(QString path);         // trimmed
    QCoro::Task<void> setOutputRetentionDays(qint64 days);        // clamped to 1..60
    QCoro::Task<void> setBackgroundCheckInterval(qint64 minutes); // 5, 10 or 15; others ignored
    QCoro::Task<void> setAiDataSharingConsent(bool consent);
    QCoro::Task<void> setUiStyle(QString style); // "modern", "classic", "fluent", "custom"; others ignored
    QCoro::Task<void> setCustomThemeColor(QColor color);
    QCoro::Task<void> setAutoReduceImageSize(bool reduce);
    QCoro::Task<void> setMaxImageDimension(qint64 pixels); // 768, 1024, 1280, 1600, 2048; others ignored
    // Writes its own key alone (it is not one of the ten the other setters write).
    QCoro::Task<void> setAllowPrivateNetworkFetch(bool allow);
    QCoro::Task<void> toggleLocale(); // "de" -> "en", anything else -> "de"

    // The values a settings vault carries, every one the settings page shows;
    // each one given is taken as its setter takes it (the days clamped, an
    // interval, style or size the setter ignores left as it is), then all are
    // written and announced once. One not given stays as it is, so a vault
    // written before a value was carried leaves that value alone.
    struct VaultValues {
        std::optional<ThemeMode> themeMode;
        std::optional<QString> locale;
        std::optional<QString> defaultOutputPath;
        std::optional<qint64> outputRetentionDays;
        std::optional<QString> uiStyle;
        std::optional<QColor> customThemeColor;
        std::optional<qint64> backgroundCheckIntervalMinutes;
        std::optional<bool> autoReduceImageSize;
        std::optional<qint64> maxImageDimension;
        std::optional<bool> aiDataSharingConsent;
    };
    QCoro::Task<void> restoreVaultValues(VaultValues values);
    QCoro::Task<void> cycleTheme(); // system -> light -> dark -> system

    // The interval when it is 5, 10 or 15, else 10.
    static int _parseInterval(qint64 minutes);

    static QString themeModeText(ThemeMode mode);
    // "Color(0xaarrggbb)", as the log line shows a colour.
    static QString colorText(const QColor& color);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> store() const;
    // Writes all ten keys from the fields; a failure is logged, not raised.
    QCoro::Task<void> _persist();
    QCoro::Task<void> commitChange();

    std::shared_ptr<PreferencesStore> _store;
    bool _loaded = false;
    ThemeMode _themeMode = ThemeMode::system;
    QString _locale = QStringLiteral("de");
    QString _defaultOutputPath;
    int _outputRetentionDays = 3;
    int _backgroundCheckIntervalMinutes = 10;
    bool _aiDataSharingConsent = false;
    QString _uiStyle = QStringLiteral("modern");
    QColor _customThemeColor = QColor::fromRgba(kDefaultThemeColor);
    bool _autoReduceImageSize = true;
    int _maxImageDimension = 1280;
    bool _allowPrivateNetworkFetch = false;
};

} // namespace norbrel
