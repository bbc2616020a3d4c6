#pragma once
// The controls of a form bound to one struct of its fields, as both delivery
// editors (the task editor's Output and the agent editor's Output) build
// them: each control has its texts, set again on a change of language, a
// loader that shows the value of the fields, and a write that puts the
// user's value into the fields and calls the form's change handler
// (`redraw` true when what is shown may depend on it). Nothing is written
// while the form loads.
//
// Ownership: the controls are children of the widget of the layout they are
// added to; the form borrows its owner's fields and loading flag, which
// outlive it.

#include "mcp_ui_core/widgets/secret_field.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace norbrel {

template <class Fields>
class BoundForm {
public:
    using Text = std::function<QString(const L&)>;

    BoundForm(QWidget* owner, Fields& fields, bool& loading, std::function<void(bool redraw)> changed)
        : _owner(owner), _f(fields), _loading(loading), _changed(std::move(changed)) {}

    void addText(std::function<void(const L&)> text) { _texts.push_back(std::move(text)); }
    void addLoader(std::function<void()> loader) { _loaders.push_back(std::move(loader)); }
    void retranslate(const L& l) const {
        for (const auto& text : _texts) text(l);
    }
    // Shows the fields in every control; the caller holds the loading flag.
    void runLoaders() const {
        for (const auto& loader : _loaders) loader();
    }

    // A caption over a one-line field; `member` null: a field the owner binds itself.
    // `typed` runs after each write of the user's text.
    QLineEdit* line(QVBoxLayout* into, const char* name, Text label, Text hint, QString Fields::*member,
                    std::function<void(QLineEdit*)> typed = {}) {
        QWidget* parent = into->parentWidget();
        auto* caption = new QLabel(parent);
        auto* edit = new QLineEdit(parent);
        edit->setObjectName(QLatin1String(name));
        caption->setBuddy(edit);
        into->addWidget(caption);
        into->addWidget(edit);
        addText([caption, edit, label, hint](const L& l) {
            caption->setText(label(l));
            edit->setAccessibleName(label(l));
            if (hint) edit->setPlaceholderText(hint(l));
        });
        if (!member) return edit;
        addLoader([this, edit, member] { edit->setText(_f.*member); });
        QObject::connect(edit, &QLineEdit::textChanged, _owner, [this, edit, member, typed](const QString& text) {
            if (_loading || _f.*member == text) return;
            _f.*member = text;
            if (typed) typed(edit);
            _changed(false);
        });
        return edit;
    }

    // A check box or switch showing and setting `member`.
    void bindToggle(QAbstractButton* button, bool Fields::*member) {
        addLoader([this, button, member] { button->setChecked(_f.*member); });
        QObject::connect(button, &QAbstractButton::toggled, _owner, [this, member](bool on) {
            if (_loading || _f.*member == on) return;
            _f.*member = on;
            _changed(true);
        });
    }

    QCheckBox* check(QVBoxLayout* into, const char* name, Text label, bool Fields::*member) {
        auto* box = new QCheckBox(into->parentWidget());
        box->setObjectName(QLatin1String(name));
        into->addWidget(box);
        addText([box, label](const L& l) { box->setText(label(l)); });
        bindToggle(box, member);
        return box;
    }

    // A caption over a choice; the owner fills and binds the choice.
    QComboBox* choice(QVBoxLayout* into, const QString& name, Text label) {
        QWidget* parent = into->parentWidget();
        auto* caption = new QLabel(parent);
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        caption->setBuddy(box);
        into->addWidget(caption);
        into->addWidget(box);
        addText([caption, box, label](const L& l) {
            caption->setText(label(l));
            box->setAccessibleName(label(l));
        });
        return box;
    }

    // A caption over a secret that is never drawn (the field shows only that
    // one is stored). The value is kept as typed: blanks at its ends are part
    // of a password or a key.
    mcp_ui_core::SecretField* secret(QVBoxLayout* into, const char* name, Text label, QString Fields::*member) {
        QWidget* parent = into->parentWidget();
        auto* caption = new QLabel(parent);
        into->addWidget(caption);
        auto* controller = new mcp_ui_core::TextController(QString(), _owner);
        auto* field = new mcp_ui_core::SecretField(controller, parent);
        field->setObjectName(QLatin1String(name));
        caption->setBuddy(field->editor());
        into->addWidget(field);
        addText([caption, field, label](const L& l) {
            caption->setText(label(l));
            field->editor()->setAccessibleName(label(l));
        });
        addLoader([this, field, controller, member] {
            controller->setText(_f.*member);
            field->setController(controller);
        });
        QObject::connect(field, &mcp_ui_core::SecretField::changed, _owner, [this, controller, member] {
            if (_loading) return;
            _f.*member = controller->text();
            _changed(false);
        });
        return field;
    }

private:
    QWidget* _owner;
    Fields& _f;
    bool& _loading;
    std::function<void(bool)> _changed;
    std::vector<std::function<void(const L&)>> _texts;
    std::vector<std::function<void()>> _loaders;
};

} // namespace norbrel
