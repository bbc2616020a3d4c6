/*
 * Turns the host's arguments into a combo box with one panel below it, and reports picks back
 * through the host's callbacks. An entry is one string, a prefix plus an id or key, kept as item
 * data; that string drives the list, the panel and the handling of a pick alike. rebuild() redraws
 * from _args: it works out the current value, refills the list, then switches between the summary
 * card and the host's form. A pick changes neither _args nor the panel by itself; they follow once
 * the host calls update().
 */
#include "norbrel/widgets/agent_llm_selector_widget.h"

#include "norbrel/l10n/l.h"
#include "norbrel/models/llm_provider.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/llm_settings_form_widget.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace norbrel {

namespace {

// The prefixes keep profile ids and provider keys apart in one string: a profile whose id is
// "gemini" becomes "profile:gemini" and cannot be taken for "provider:gemini". _onChosen() strips
// them again.
const QString kProfilePrefix = QStringLiteral("profile:");
const QString kProviderPrefix = QStringLiteral("provider:");

// The order here is the order in the list. Both rebuild() and shownValue() take their providers
// from this function, so a value is accepted as shown only if an entry is built for it.
std::vector<LlmProvider> offeredProviders(bool onDevice) {
    std::vector<LlmProvider> out = {LlmProvider::gemini,  LlmProvider::openai, LlmProvider::claude,
                                    LlmProvider::mistral, LlmProvider::ollama, LlmProvider::openaiCompatible};
    if (onDevice) out.push_back(LlmProvider::embedded);
    return out;
}

QString modelOrNone(const NamedLlmProfile& p) { return p.model().isEmpty() ? L::of().asdNoModel() : p.model(); }

QString profileLine(const NamedLlmProfile& p) {
    return QStringLiteral("*  ") + p.name() + QStringLiteral("  (") +
           LlmSettingsFormWidget::providerLabel(p.provider()) + QStringLiteral(" • ") + modelOrNone(p) +
           QStringLiteral(")");
}

// Chooses by the window background: lightness below 128 counts as a dark theme and gets the light
// blue, 128 and above the dark blue, so the tint keeps its contrast.
QColor accent(const QWidget* w) {
    return w->palette().color(QPalette::Window).lightness() < 128 ? QColor(0x90, 0xCA, 0xF9) : QColor(0x15, 0x65, 0xC0);
}

} // namespace

AgentLlmSelectorWidget::AgentLlmSelectorWidget(AgentLlmSelectorArgs args, QWidget* parent)
    : QWidget(parent), _args(std::move(args)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    _header = new QLabel(this);
    QFont f = _header->font();
    f.setBold(true);
    _header->setFont(f);
    root->addWidget(_header);
    _list = new QComboBox(this);
    _list->setObjectName(QStringLiteral("agentLlmSelector"));
    // The width hint comes from 12 characters and the icon, not from the longest entry, so a long
    // profile or model name does not widen the whole control.
    _list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _list->setMinimumContentsLength(12);
    _header->setBuddy(_list);
    root->addWidget(_list);
    _panel = new QVBoxLayout;
    _panel->setContentsMargins(0, 0, 0, 0);
    root->addLayout(_panel);
    // activated fires for the user's picks only. With currentIndexChanged, the setCurrentIndex()
    // in rebuild() would count as a pick as well.
    QObject::connect(_list, &QComboBox::activated, this,
                     [this](int index) { _onChosen(_list->itemData(index).toString()); });
    rebuild();
}

// Replaces all the arguments, callbacks included, so the host must pass a full set each time. The
// name hides QWidget::update(); a repaint asked for through this type needs the qualified call.
void AgentLlmSelectorWidget::update(AgentLlmSelectorArgs args) {
    _args = std::move(args);
    rebuild();
}

// An explicit profile id wins if the settings still know it, then a provider key given without a
// profile id. An unknown id does not fall to the key at once: with id "p7" deleted, key "openai"
// and "p2" selected in the settings, the result is "profile:p2". Only when the settings have no
// selected profile either does the key count, and "gemini" if the key is empty.
QString AgentLlmSelectorWidget::currentValue(const LlmSettingsService& settings,
                                             const std::optional<QString>& selectedProfileId,
                                             const QString& selectedProviderKey) {
    if (selectedProfileId && settings.getProfile(*selectedProfileId)) return kProfilePrefix + *selectedProfileId;
    if (!selectedProfileId && !selectedProviderKey.isEmpty()) return kProviderPrefix + selectedProviderKey;
    const std::optional<NamedLlmProfile> selected = settings.selectedProfile();
    if (!selected)
        return kProviderPrefix + (selectedProviderKey.isEmpty() ? QStringLiteral("gemini") : selectedProviderKey);
    return kProfilePrefix + selected->id();
}

QString AgentLlmSelectorWidget::shownValue(const LlmSettingsService& settings, const QString& value,
                                           bool offerOnDevice) {
    const auto& profiles = settings.profiles();
    for (const auto& p : profiles)
        if (value == kProfilePrefix + p.id()) return value;
    for (LlmProvider p : offeredProviders(offerOnDevice))
        if (value == kProviderPrefix + configKey(p)) return value;
    if (!profiles.empty()) return kProfilePrefix + profiles.front().id();
    return kProviderPrefix + QStringLiteral("gemini");
}

// Empty data and the divider are ignored, and so is a string with neither prefix. Either callback
// may be unset.
void AgentLlmSelectorWidget::_onChosen(const QString& value) {
    if (value.isEmpty() || value == QLatin1String(kDivider)) return;
    if (value.startsWith(kProfilePrefix)) {
        if (_args.onProfileChanged) _args.onProfileChanged(value.mid(kProfilePrefix.size()));
        return;
    }
    if (value.startsWith(kProviderPrefix)) {
        const QString key = value.mid(kProviderPrefix.size());
        // Copies: the host may place the control again from inside either call.
        const auto onProfile = _args.onProfileChanged;
        const auto onProvider = _args.onProviderChanged;
        if (onProfile) onProfile(std::nullopt);
        if (onProvider) onProvider(key);
    }
}

// Safe to repeat: the list and the card are made anew each time, while the host's form is only
// moved, shown or hidden. Without settings just the header and the list's labels are refreshed.
void AgentLlmSelectorWidget::rebuild() {
    const L& l = L::of();
    _header->setText(l.asdSelectorHeader());
    _list->setToolTip(l.asdSelectorLabel());
    _list->setAccessibleName(l.asdSelectorLabel());
    _list->setPlaceholderText(l.asdSelectorLabel());
    if (!_args.settings) return;
    const LlmSettingsService& settings = *_args.settings;
    _current = currentValue(settings, _args.selectedProfileId, _args.selectedProviderKey);
    const QString shown = shownValue(settings, _current, _args.offerOnDevice);

    {
        // Clearing and refilling moves the current index several times; the blocker keeps those
        // steps from anyone connected to the list, which list() hands out.
        const QSignalBlocker block(_list);
        _list->clear();
        const QColor tint = accent(this);
        auto* model = qobject_cast<QStandardItemModel*>(_list->model());
        const auto& profiles = settings.profiles();
        for (const auto& p : profiles) {
            _list->addItem(glyphIcon(Glyph::sparkle, tint, 16), profileLine(p), kProfilePrefix + p.id());
            _list->setItemData(_list->count() - 1, tint, Qt::ForegroundRole);
        }
        if (!profiles.empty()) {
            _list->insertSeparator(_list->count());
            // The separator carries the divider string as its data, by which the loop below finds
            // and disables it and _onChosen() ignores it.
            _list->setItemData(_list->count() - 1, QString::fromLatin1(kDivider), Qt::UserRole);
        }
        for (LlmProvider p : offeredProviders(_args.offerOnDevice)) {
            const QString value = kProviderPrefix + configKey(p);
            QString text = QStringLiteral("    ") + LlmSettingsFormWidget::providerLabel(p);
            // The provider on show loses its indent and gains the suffix, since this text also
            // appears in the closed combo box.
            if (value == shown) text = LlmSettingsFormWidget::providerLabel(p) + l.asdCustomInline();
            _list->addItem(text, value);
        }
        if (model)
            for (int i = 0; i < model->rowCount(); ++i)
                if (_list->itemData(i).toString() == QLatin1String(kDivider)) model->item(i)->setEnabled(false);
        // If no entry matches, findData() gives -1, and the list shows its placeholder instead of
        // a selection.
        _list->setCurrentIndex(_list->findData(shown));
    }
    _list->setObjectName(QStringLiteral("agentLlmSelector"));
    _list->setProperty("identityKey", QStringLiteral("agent_llm_selector_") + shown);

    // The panel: the summary of the profile, or the host's form.
    if (_summary) {
        // Deletion waits for the event loop, so the card is hidden at once and still valid when
        // taken from the layout. _summaryFields is its child and must be cleared with it, or
        // relayoutSummary() would reach into a card about to vanish.
        _summary->hide();
        _summary->deleteLater();
        _panel->removeWidget(_summary);
        _summary = nullptr;
        _summaryFields = nullptr;
    }
    if (_current.startsWith(kProfilePrefix)) {
        // The host's form too while it is not yet placed in the panel: made as
        // the host's child, it would be drawn over this control, outside any layout.
        if (_form) _form->hide();
        if (_args.customProviderForm) _args.customProviderForm->hide();
        std::optional<NamedLlmProfile> p = settings.getProfile(_current.mid(kProfilePrefix.size()));
        // If the profile cannot be found, the first one is summarised; with no profiles there is
        // no card.
        if (!p && !settings.profiles().empty()) p = settings.profiles().front();
        if (!p) return;
        const QColor tint = accent(this);
        _summary = new QFrame(this);
        _summary->setObjectName(QStringLiteral("profileSummary"));
        _summary->setFrameShape(QFrame::StyledPanel);
        QColor fill = tint;
        fill.setAlpha(28);
        _summary->setStyleSheet(
            QStringLiteral("#profileSummary { background: %1; border: 1px solid %2; border-radius: 8px; }")
                .arg(fill.name(QColor::HexArgb), tint.name()));
        auto* column = new QVBoxLayout(_summary);
        auto* top = new QHBoxLayout;
        auto* lock = new QLabel(_summary);
        lock->setPixmap(glyphIcon(Glyph::lock, tint, 16).pixmap(16, 16));
        top->addWidget(lock);
        auto* title = new QLabel(l.asdReadOnly(), _summary);
        title->setObjectName(QStringLiteral("readOnlyTitle"));
        top->addWidget(title, 1);
        auto* name = new QLabel(p->name(), _summary);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        top->addWidget(name);
        column->addLayout(top);
        _summaryFields = new QWidget(_summary);
        auto* grid = new QGridLayout(_summaryFields);
        grid->setContentsMargins(0, 0, 0, 0);
        auto field = [&](const QString& label, const QString& value, const QString& key) {
            auto* box = new QWidget(_summaryFields);
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            auto* caption = new QLabel(label, box);
            auto* edit = new QLineEdit(value, box);
            edit->setReadOnly(true);
            edit->setObjectName(key);
            caption->setBuddy(edit);
            v->addWidget(caption);
            v->addWidget(edit);
            return box;
        };
        // The provider must be added before the model: relayoutSummary() tells them apart by their
        // index in the grid.
        grid->addWidget(field(l.asdProvider(), LlmSettingsFormWidget::providerLabel(p->provider()),
                              QStringLiteral("ro_provider_") + p->id()),
                        0, 0);
        grid->addWidget(field(l.asdModel(), p->model().isEmpty() ? l.asdNoneModel() : p->model(),
                              QStringLiteral("ro_model_") + p->id()),
                        0, 1);
        column->addWidget(_summaryFields);
        auto* hint = new QLabel(l.asdEditHint().arg(QLatin1Char('"') + p->name() + QLatin1Char('"')), _summary);
        hint->setWordWrap(true);
        QFont small = hint->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        hint->setFont(small);
        column->addWidget(hint);
        _panel->addWidget(_summary);
        // The new card may get no resize event of its own, so the columns are fitted here.
        relayoutSummary();
        return;
    }
    // Reached only while a provider is current, so a form handed in along with a profile is not
    // adopted until then. The earlier form is hidden, not deleted, and remains a child.
    if (_form != _args.customProviderForm) {
        if (_form) {
            _panel->removeWidget(_form);
            _form->hide();
        }
        _form = _args.customProviderForm;
        if (_form) {
            _form->setParent(this);
            _panel->addWidget(_form);
        }
    }
    // setParent() hides a widget, and the profile branch hides the form too, so it has to be shown
    // explicitly.
    if (_form) _form->show();
}

// Puts the model under the provider when the window is narrower than 600 or this control narrower
// than 460, else beside it. In a window of 1000 a control 450 wide stacks them; one 500 wide does
// not. Both pointers are fetched before either is removed, because removal shifts the indexes, and
// the provider goes back first to keep index 0.
void AgentLlmSelectorWidget::relayoutSummary() {
    if (!_summaryFields) return;
    auto* grid = qobject_cast<QGridLayout*>(_summaryFields->layout());
    if (!grid || grid->count() < 2) return;
    const QWidget* top = window();
    const bool stacked = (top && top->width() < 600) || width() < 460;
    QWidget* provider = grid->itemAt(0)->widget();
    QWidget* model = grid->itemAt(1)->widget();
    grid->removeWidget(provider);
    grid->removeWidget(model);
    grid->addWidget(provider, 0, 0);
    grid->addWidget(model, stacked ? 1 : 0, stacked ? 0 : 1);
}

void AgentLlmSelectorWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayoutSummary();
}

void AgentLlmSelectorWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The card's captions and the entry texts are fixed when built, so a new language needs a full
    // rebuild.
    if (event->type() == QEvent::LanguageChange) rebuild();
}

} // namespace norbrel
