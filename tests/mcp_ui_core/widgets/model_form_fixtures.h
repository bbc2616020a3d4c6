#pragma once
// The model form's and the pickers' tests: a temporary home, the process-wide
// services at their defaults (the window kit installed as the dialogs' host),
// a manual clock, a window, the form's three host controllers, a loopback
// peer for model lists and one for prices that knows nothing unless a test
// routes it, and a log capture that no test may let see the key.

#include "mcp_core/utils/clock.h"
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/l10n/l.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/process_wide_services.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <memory>

namespace model_form_test {

inline const QString kCanary = QStringLiteral("sk-test-CANARY-7731");

class ModelFormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::make_unique<test_support::TempHome>();
        test_support::resetProcessWideServices();
        norbrel::L::setActiveLocale(QStringLiteral("en"));
        clock = std::make_shared<mcp_core::ManualClock>(*mcp_core::DateTime::fromFields(2026, 3, 5, 9, 7, 3));
        mcp_core::Clock::setInstance(clock);
        const QString root = prices.baseUrl();
        mcp_ui_core::ModelPricingService::setSources([root] {
            return mcp_ui_core::ModelPricingService::Sources{root, QStringLiteral("deepinfra.test"), root};
        });
        prices.setFallback(
            [](const test_support::RecordedRequest&) { return test_support::FakeResponse::text("", 404); });
        mcp_ui_core::LlmConfigFormEndpoints ends;
        ends.openAiBase = peer.baseUrl() + "/v1";
        ends.mistralBase = peer.baseUrl() + "/mistral/v1";
        ends.ollamaBase = peer.baseUrl() + "/api";
        mcp_ui_core::LlmConfigForm::setEndpoints(ends);
    }
    void TearDown() override {
        form = nullptr;
        window.reset();
        QCoreApplication::processEvents();
        for (const QString& line : log.lines()) EXPECT_FALSE(line.contains(kCanary)) << line.toStdString();
        mcp_ui_core::ModelPricingService::setSources(nullptr);
        test_support::resetProcessWideServices();
        clock.reset();
        home.reset();
    }

    QWidget& shownWindow(QSize size = QSize(1100, 800)) {
        if (!window) window = std::make_unique<QWidget>();
        window->resize(size);
        window->show();
        QCoreApplication::processEvents();
        return *window;
    }

    // A form in the window whose host keeps the provider it is told and places the form again.
    mcp_ui_core::LlmConfigForm* makeForm(mcp_core::LlmProvider provider, bool show = true) {
        QWidget& w = shownWindow();
        hostProvider = provider;
        form = new mcp_ui_core::LlmConfigForm(
            provider,
            [this](mcp_core::LlmProvider chosen) {
                told.push_back(chosen);
                hostProvider = chosen;
                if (form) form->update(chosen, &model, &key, &base);
            },
            &model, &key, &base, &w);
        form->resize(700, 600);
        if (show) {
            form->show();
            QCoreApplication::processEvents();
        }
        return form;
    }

    norbrel::AdaptiveDialogFrame* topDialog() {
        return window ? norbrel::DialogLayer::of(window.get()).topDialog() : nullptr;
    }
    static bool waitUntil(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }
    template <class T>
    T* child(const char* name) {
        return form ? form->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }

    std::unique_ptr<test_support::TempHome> home;
    std::shared_ptr<mcp_core::ManualClock> clock;
    test_support::LoopbackHttpServer peer;
    test_support::LoopbackHttpServer prices;
    test_support::LogCapture log;
    std::unique_ptr<QWidget> window;
    mcp_ui_core::TextController model;
    mcp_ui_core::TextController key;
    mcp_ui_core::TextController base;
    QPointer<mcp_ui_core::LlmConfigForm> form;
    mcp_core::LlmProvider hostProvider = mcp_core::LlmProvider::none;
    std::vector<mcp_core::LlmProvider> told;
};

} // namespace model_form_test
