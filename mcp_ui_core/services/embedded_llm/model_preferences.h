#pragma once
// What the on-device model stores need of the key-value preferences store:
// texts and whole numbers under text keys. The application supplies the
// implementation over its own store, so the application's model store and
// the playground's read and write the same values.

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace mcp_ui_core {

class ModelPreferences {
public:
    virtual ~ModelPreferences() = default;

    // nullopt when the key is absent; a value of another type throws.
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<qint64> getInt(const QString& key) const = 0;
    // Complete once the value is stored; a failing write throws.
    virtual QCoro::Task<void> setString(QString key, QString value) = 0;
    virtual QCoro::Task<void> setInt(QString key, qint64 value) = 0;
};

} // namespace mcp_ui_core
