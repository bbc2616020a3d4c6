#pragma once
// The control with which the user picks the model an agent talks to: a
// saved LLM profile, or a bare provider configured in a form the host
// supplies. It keeps no choice of its own: the host hands in the current
// profile id and provider key, hears every pick through two callbacks,
// stores it and places the control again (update()).
//
// Picking a provider first tells the host to drop its profile (the profile
// callback with no value), then names the provider. The separator does
// nothing. While a profile is chosen a read-only summary of it shows under
// the list; while a provider is chosen, the host's form.
//
// The control never writes to the settings service. The host's form
// becomes the control's child while it is shown; the host keeps only a
// QPointer to it. UI thread only.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace norbrel {

class LlmSettingsService;

struct AgentLlmSelectorArgs {
    std::shared_ptr<LlmSettingsService> settings;
    std::optional<QString> selectedProfileId;
    QString selectedProviderKey;
    std::function<void(std::optional<QString>)> onProfileChanged;
    std::function<void(const QString&)> onProviderChanged;
    QWidget* customProviderForm = nullptr;
    bool offerOnDevice = true;
};

class AgentLlmSelectorWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kDivider = "__divider__";

    explicit AgentLlmSelectorWidget(AgentLlmSelectorArgs args, QWidget* parent = nullptr);
    void update(AgentLlmSelectorArgs args);

    // The selected entry worked out from the inputs: "profile:<id>" or "provider:<key>".
    static QString currentValue(const LlmSettingsService& settings, const std::optional<QString>& selectedProfileId,
                                const QString& selectedProviderKey);
    // What the list shows for that value: the value when it names an entry,
    // else the first profile, else "provider:gemini".
    static QString shownValue(const LlmSettingsService& settings, const QString& currentValue,
                              bool offerOnDevice = true);

    // What a pick of `value` does (also the list's own handler).
    void _onChosen(const QString& value);

    QComboBox* list() const { return _list; }
    // The summary card while a profile is chosen (null otherwise).
    QFrame* summary() const { return _summary; }
    QString value() const { return _current; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void relayoutSummary();

    AgentLlmSelectorArgs _args;
    QString _current;
    QLabel* _header = nullptr;
    QComboBox* _list = nullptr;
    QVBoxLayout* _panel = nullptr;
    QFrame* _summary = nullptr;
    QWidget* _summaryFields = nullptr;
    QPointer<QWidget> _form;
};

} // namespace norbrel
