/*
 * Turns the playground's picker options into the settings of the general picker view and presents
 * that view as a host dialog. Prices, badges and image support are folded into one decoration
 * callback, which the view's model calls by name. A choice runs the caller's callback and then
 * answers the dialog, while the close button only answers it. The open task completes once the
 * host's presentation does.
 */
#include "mcp_ui_core/widgets/model_search_picker.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QPointer>

namespace mcp_ui_core {

namespace {

QString l10n(const char* key) { return McpPlaygroundLocalizations::of().get(QString::fromLatin1(key)); }

ModelSearchSettings settingsOf(ModelSearchPickerOptions options, std::function<void()> onClose) {
    ModelSearchSettings s;
    s.models = std::move(options.models);
    s.currentModel = std::move(options.currentModel);
    s.onSelected = std::move(options.onSelected);
    s.onReload = std::move(options.onReload);
    s.onClose = std::move(onClose);
    // The three callbacks are moved into the closure, so the decoration keeps working after the
    // options are gone.
    s.decorate = [supportsImages = std::move(options.supportsImages), priceOf = std::move(options.priceOf),
                  badgeOf = std::move(options.badgeOf)](const QString& name) {
        ModelRowDecoration d;
        d.multimodal = supportsImages && supportsImages(name);
        // A missing price still reaches badgeOf as an empty optional; a missing badge becomes an
        // empty string, which the row painter skips.
        if (priceOf && badgeOf) d.badge = badgeOf(priceOf(name)).value_or(QString());
        return d;
    };
    return s;
}

} // namespace

ModelSearchTexts _ModelSearchPickerContent::texts() {
    ModelSearchTexts t;
    t.titleLoading = l10n("modelPickerTitleLoading");
    t.titleCount = l10n("modelPickerTitle");
    t.reloadTooltip = l10n("modelPickerReloadTooltip");
    t.closeTooltip = l10n("close");
    t.searchHint = l10n("modelPickerSearchHint");
    t.customTitle = l10n("modelPickerUseCustom");
    t.customSubtitle = l10n("modelPickerUseCustomSubtitle");
    t.loadingTitle = l10n("modelPickerLoading");
    t.loadingDetail = l10n("modelPickerLoadingDetail");
    t.noMatchTitle = l10n("modelPickerNoMatch");
    t.noMatchDetail = l10n("modelPickerNoMatchDetail");
    t.emptyTitle = l10n("modelPickerEmpty");
    t.emptyDetail = l10n("modelPickerEmptyDetail");
    t.reloadButton = l10n("modelPickerReloadButton");
    return t;
}

_ModelSearchPickerContent::_ModelSearchPickerContent(ModelSearchPickerOptions options, std::function<void()> onClose,
                                                     QWidget* parent)
    : ModelSearchPickerView(settingsOf(std::move(options), std::move(onClose)), &_ModelSearchPickerContent::texts,
                            parent) {}

QCoro::Task<void> _ModelSearchPickerDialog::open(QWidget* context, ModelSearchPickerOptions options,
                                                 std::function<void(_ModelSearchPickerContent*)> opened) {
    // Without a context or host the task completes at once, and neither opened nor onSelected is
    // called.
    if (!context || !PickerHost::isInstalled()) co_return;
    // The content closes its own dialog: on a choice and on the close button.
    auto holder = std::make_shared<QPointer<QWidget>>();
    // The content needs this callback in its constructor, before its own pointer exists, so the
    // shared holder is filled afterwards. Once the content is destroyed the pointer is null and
    // closing does nothing.
    auto close = [holder] {
        if (*holder && PickerHost::isInstalled()) PickerHost::current().answer(*holder, QVariant());
    };
    auto chosen = std::move(options.onSelected);
    // The caller hears of the choice before the dialog is answered.
    options.onSelected = [chosen, close](const QString& name) {
        if (chosen) chosen(name);
        close();
    };
    auto* content = new _ModelSearchPickerContent(std::move(options), close);
    *holder = content;
    // Called before presenting, so the caller has the content by the time the dialog starts.
    if (opened) opened(content);
    HostDialogShape shape;
    const QSize most = modelPickerMaxSize(context->window()->size());
    shape.maxWidth = most.width();
    shape.maxHeight = most.height();
    auto presenting = PickerHost::current().present(context, content, shape);
    co_await presenting;
}

} // namespace mcp_ui_core
