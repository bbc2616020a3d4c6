// A window of the playground's model form over the application's window
// kit, for the desktop flow under Xvfb until the Assistant page shows the
// form. The provider is Ollama at whatever NORBREL_TEST_OLLAMA_URL names (a
// loopback fake in the tests). It logs to stderr what a flow driven from
// outside follows: the keyboard focus, the fetched names and the model.

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"

#include <QApplication>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    norbrel::installPickerHost();
    mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));

    mcp_ui_core::TextController model;
    mcp_ui_core::TextController key;
    mcp_ui_core::TextController base(qEnvironmentVariable("NORBREL_TEST_OLLAMA_URL"));
    QObject::connect(&model, &mcp_ui_core::TextController::changed,
                     [&model] { say(QStringLiteral("[UI] Model: ") + model.text()); });

    QWidget window;
    window.setWindowTitle(QStringLiteral("Model Form"));
    window.resize(900, 640);
    auto* column = new QVBoxLayout(&window);
    mcp_ui_core::LlmConfigForm* form = nullptr;
    form = new mcp_ui_core::LlmConfigForm(
        mcp_core::LlmProvider::ollama,
        [&](mcp_core::LlmProvider chosen) {
            if (form) form->update(chosen, &model, &key, &base);
        },
        &model, &key, &base);
    column->addWidget(form);
    QObject::connect(form, &mcp_ui_core::LlmConfigForm::fetchEnded, form,
                     [form] { say(QStringLiteral("[UI] Models: %1").arg(form->fetchedModels().size())); });
    QObject::connect(&app, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
        if (!now) return;
        say(QStringLiteral("[UI] Focus: ") +
            (now->objectName().isEmpty() ? QString::fromLatin1(now->metaObject()->className()) : now->objectName()));
    });
    window.show();
    return app.exec();
}
