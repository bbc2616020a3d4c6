#pragma once
// The cards of the tool server library screen: ServerCard for an entry of
// the curated catalogue (install with its log and Cancel, environment fields,
// the active switch, removal, discovery and hints) and MyServerCard for a
// server added by hand; the small labels both use, the discovery sheet and
// the dialog that follows a hint build.
//
// A card shows the definition its owner gives it and reports every change
// through its callback; the owner then gives it the new definition. Each
// action runs in its own AsyncAction, so a button is disabled while its work
// runs and the card never waits on the UI thread.
//
// Ownership: cards are children of the screen's lists; dialogs live in the
// window's dialog layer.

#include "norbrel/screens/tool_registry/registry_actions.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QFrame>
#include <QLabel>
#include <QPointer>

#include <functional>
#include <vector>

class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace mcp_ui_core {
class AsyncAction;
class TextController;
} // namespace mcp_ui_core

namespace norbrel {

class LogView;
class SwitchButton;

namespace tool_registry {

// A small framed label: the text at size 10, semi-bold, on a tint of `color`.
class RegistryChip : public QLabel {
    Q_OBJECT
public:
    RegistryChip(const QString& text, const QColor& color, bool framed, QWidget* parent = nullptr);
};

// The discovery result of one run: the tools, or the error.
class DiscoverSheet : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    DiscoverSheet(const QString& serverName, std::vector<McpToolDescriptor> tools, std::optional<QString> error,
                  QWidget* parent = nullptr);
    static void open(QWidget* context, const QString& serverName, Discovery discovery);

private:
    QString _serverName;
    std::vector<McpToolDescriptor> _tools;
};

// The two actions both cards share.
class ToolActions : public QObject {
    Q_OBJECT
public:
    ToolActions(QWidget* card, ModeSource mode, CardKind kind);
    void setDefinition(const Definition& definition) { _definition = definition; }
    QPushButton* discoverButton() const { return _discover; }
    QPushButton* hintsButton() const { return _hints; }
    void discover();
    void buildHints();

private:
    void refresh();

    QPointer<QWidget> _card;
    ModeSource _mode;
    CardKind _kind;
    Definition _definition;
    QPushButton* _discover = nullptr;
    QPushButton* _hints = nullptr;
    mcp_ui_core::AsyncAction* _discovering = nullptr;
    mcp_ui_core::AsyncAction* _building = nullptr;
};

class ServerCard : public QFrame {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(const Definition&)>;

    ServerCard(Definition definition, ModeSource mode, ChangeCallback onChange, QWidget* parent = nullptr);

    const Definition& definition() const { return _definition; }
    // The same id keeps the fields as typed; another id rebuilds them.
    void setDefinition(const Definition& definition);
    void setExpanded(bool expanded);
    bool isExpanded() const { return _expanded; }

    // The environment fields in order, each value trimmed.
    EnvVarList environmentValues() const;
    QStringList environmentNames() const;
    // The field of `name`: a secret field's editor, or the plain line edit.
    QLineEdit* environmentEditor(const QString& name) const;
    bool isSecretField(const QString& name) const;

    void install();
    void cancelInstall();
    void saveEnvironmentValues();
    void setActive(bool active);
    void remove();

    bool isInstalling() const;
    QString errorText() const;
    LogView* installLog() const { return _log; }
    ToolActions* tools() const { return _tools; }

private:
    void buildFields();
    void refresh();
    void report(const Definition& changed);

    Definition _definition;
    ModeSource _mode;
    ChangeCallback _onChange;
    bool _expanded = false;

    struct EnvField {
        QString name;
        QLineEdit* plain = nullptr;
        mcp_ui_core::TextController* secret = nullptr;
        QLineEdit* editor = nullptr;
    };
    std::vector<EnvField> _fields;

    QLabel* _avatar = nullptr;
    QLabel* _name = nullptr;
    QWidget* _chips = nullptr;
    QLabel* _description = nullptr;
    SwitchButton* _switch = nullptr;
    QToolButton* _expand = nullptr;
    QWidget* _lower = nullptr;
    QPushButton* _link = nullptr;
    QWidget* _fieldsBox = nullptr;
    QVBoxLayout* _fieldsLayout = nullptr;
    QPushButton* _saveSettings = nullptr;
    LogView* _log = nullptr;
    QLabel* _error = nullptr;
    QWidget* _installedActions = nullptr;
    QPushButton* _remove = nullptr;
    QPushButton* _install = nullptr;
    QPushButton* _cancel = nullptr;
    ToolActions* _tools = nullptr;
    mcp_ui_core::AsyncAction* _installing = nullptr;
    mcp_ui_core::AsyncAction* _acting = nullptr;
};

class MyServerCard : public QFrame {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const Definition&)> edit;
        std::function<void(const Definition&)> remove;
        std::function<void(const Definition&, bool)> activeChanged;
    };
    MyServerCard(Definition definition, ModeSource mode, Callbacks callbacks, QWidget* parent = nullptr);
    const Definition& definition() const { return _definition; }
    SwitchButton* activeSwitch() const { return _switch; }
    ToolActions* tools() const { return _tools; }

private:
    Definition _definition;
    SwitchButton* _switch = nullptr;
    ToolActions* _tools = nullptr;
};

// Where a server's own files are kept (shown before a removal); nothing is made.
QString serverFolderOf(const Definition& definition);

// The button reads `busy` while `action` runs and `idle` otherwise.
QPushButton* busyButton(mcp_ui_core::AsyncAction* action, QPushButton* button, QString idle, QString busy);

} // namespace tool_registry
} // namespace norbrel
