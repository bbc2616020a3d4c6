/*
 * Feeds the kit's model search view with this application's names, prices and texts, and shows it
 * through the picker host. What open() is given travels through settingsOf() into the view. A
 * choice comes back through a wrapped callback that tells the caller first and then answers the
 * host, which ends open()'s wait.
 */
#include "norbrel/widgets/model_search_picker.h"

#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/settings/llm_settings_service.h"
#include "norbrel/services/settings/model_pricing.h"

#include <QPointer>

namespace norbrel {

namespace {

// A free function, because the constructor needs the settings before its base class exists. The
// callbacks and the list are moved through, not copied again.
mcp_ui_core::ModelSearchSettings settingsOf(QStringList models, QString currentModel,
                                            std::function<void(const QString&)> onSelected,
                                            std::function<QCoro::Task<QStringList>()> onReload, LlmProvider provider,
                                            std::function<void()> onClose) {
    mcp_ui_core::ModelSearchSettings s;
    s.models = std::move(models);
    s.currentModel = std::move(currentModel);
    s.onSelected = std::move(onSelected);
    s.onReload = std::move(onReload);
    s.onClose = std::move(onClose);
    // Runs per row name after settingsOf() has returned, so it captures the provider by value.
    s.decorate = [provider](const QString& name) {
        mcp_ui_core::ModelRowDecoration d;
        d.subtitle = _ModelSearchPickerContent::priceSubtitle(name, provider);
        d.multimodal = LlmSettingsService::detectDefaultMultiModal(provider, name);
        return d;
    };
    return s;
}

} // namespace

QString _ModelSearchPickerContent::priceSubtitle(const QString& name, LlmProvider provider) {
    const std::optional<ModelTokenPrice> price = getModelTokenPrice(name, configKey(provider));
    if (!price) return {};
    const QString context = price->formattedContextWindow();
    // A known price without a context window gives no subtitle at all, not a line with the prices
    // alone.
    if (context.isEmpty()) return {};
    // Two fixed decimals keep the rows alike: 0.5 reads 0.50, and 0.004 reads 0.00.
    return context + QStringLiteral(" • in $") + QString::number(price->inputUsdPerMillion(), 'f', 2) +
           QStringLiteral(" / out $") + QString::number(price->outputUsdPerMillion(), 'f', 2);
}

mcp_ui_core::ModelSearchTexts _ModelSearchPickerContent::texts() {
    const L& l = L::of();
    mcp_ui_core::ModelSearchTexts t;
    t.titleLoading = l.modelSearchTitleLoading();
    t.titleCount = l.modelSearchTitle();
    t.reloadTooltip = l.modelSearchReloadTooltip();
    t.closeTooltip = l.close();
    t.searchHint = l.modelSearchHint();
    t.customTitle = l.modelSearchUseCustom();
    t.customSubtitle = l.modelSearchUseCustomSubtitle();
    t.loadingTitle = l.modelSearchLoading();
    t.loadingDetail = l.modelSearchLoadingDetail();
    t.noMatchTitle = l.modelSearchNoMatch();
    t.noMatchDetail = l.modelSearchNoMatchDetail();
    t.emptyTitle = l.modelSearchEmpty();
    t.emptyDetail = l.modelSearchEmptyDetail();
    t.reloadButton = l.modelSearchReloadButton();
    return t;
}

_ModelSearchPickerContent::_ModelSearchPickerContent(QStringList models, QString currentModel,
                                                     std::function<void(const QString&)> onSelected,
                                                     std::function<QCoro::Task<QStringList>()> onReload,
                                                     LlmProvider provider, std::function<void()> onClose,
                                                     QWidget* parent)
    : ModelSearchPickerView(settingsOf(std::move(models), std::move(currentModel), std::move(onSelected),
                                       std::move(onReload), provider, std::move(onClose)),
                            &_ModelSearchPickerContent::texts, parent) {}

QCoro::Task<void> _ModelSearchPickerContent::open(QWidget* context, QStringList models, QString currentModel,
                                                  std::function<void(const QString&)> onSelected,
                                                  std::function<QCoro::Task<QStringList>()> onReload,
                                                  LlmProvider provider) {
    // Without a window to cover or a host to show it, the task finishes at once and onSelected is
    // never called.
    if (!context || !mcp_ui_core::PickerHost::isInstalled()) co_return;
    // The content needs close in its constructor, and close needs the content. The shared holder
    // breaks that circle: it is empty at first and filled right after construction. As a QPointer
    // it turns null when the content is deleted, so a late close does nothing.
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto close = [holder] {
        if (*holder && mcp_ui_core::PickerHost::isInstalled())
            mcp_ui_core::PickerHost::current().answer(*holder, QVariant());
    };
    // The caller hears the name before the picker is answered, so its callback has run by the time
    // open() completes. Without a callback a choice still closes the picker.
    auto chosen = [onSelected = std::move(onSelected), close](const QString& name) {
        if (onSelected) onSelected(name);
        close();
    };
    auto* content = new _ModelSearchPickerContent(std::move(models), std::move(currentModel), std::move(chosen),
                                                  std::move(onReload), provider, close);
    *holder = content;
    mcp_ui_core::HostDialogShape shape;
    const QSize window = context->window()->size();
    if (window.width() < 600) {
        // Narrow: a sheet from the bottom edge that leaves the form above it in sight.
        shape.bottomSheet = true;
        // Multiplied before dividing, since 3 / 4 alone is 0 in integers: a height of 701 gives
        // 525.
        shape.maxHeight = window.height() * 3 / 4;
    } else {
        const QSize most = mcp_ui_core::modelPickerMaxSize(window);
        shape.maxWidth = most.width();
        shape.maxHeight = most.height();
    }
    // The answer is dropped, as the choice has already gone out through the callback. A caller
    // cannot tell a choice from a plain close by this task.
    auto presenting = mcp_ui_core::PickerHost::current().present(context, content, shape);
    co_await presenting;
}

} // namespace norbrel
