// A window of the playground's prompt editor and its dialogs over a real
// playground controller and the application's window kit, for the desktop
// flows under Xvfb until the Assistant page shows them. The model is whatever
// OpenAI-style server NORBREL_TEST_LLM_URL names (a loopback fake in the
// tests). It logs to stderr what a flow driven from outside follows: the
// keyboard focus, the prompt text and the benchmark's end.

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"
#include "mcp_ui_core/services/eval_controller.h"
#include "mcp_ui_core/widgets/eval_benchmark_dialog.h"
#include "mcp_ui_core/widgets/skill_wizard_dialog.h"
#include "mcp_ui_core/widgets/skills_manager_dialog.h"
#include "mcp_ui_core/widgets/sub_prompt_list_editor.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "mcp_ui_core/widgets/workflow_save_dialog.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"
#include "tests/mcp_ui_core/playground_fixtures.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Writes one line and flushes it at once, so a reader on a pipe sees it without delay. The text is
// passed as an argument to "%s" and never as the format, because the percent-encoded lines contain
// sequences such as %20.
void say(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

// Sets up the texts and the picker host first, then the controller, then the widgets, and connects
// the logging before the window is shown. The labels are looked up while the widgets are built, so
// the language has to be installed by then.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    norbrel::installPickerHost();
    mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));

    mcp_core::LlmConfig::Fields f;
    f.provider = mcp_core::LlmProvider::openaiCompatible;
    f.model = QStringLiteral("bench-model");
    // An unset variable gives an empty base URL; the window still opens, and nothing here reports
    // it.
    f.baseUrl = qEnvironmentVariable("NORBREL_TEST_LLM_URL");
    auto delegate = std::make_shared<test_support::RecordingDelegate>();
    // A fixed moment instead of the clock, so both skills carry the same times in every run.
    const auto when = mcp_core::DateTime::fromMillisSinceEpoch(1772700000000);
    // The two skills differ on purpose in what they fill in: the first has all its texts, the
    // second leaves two of them empty and has a description only in the header of its content.
    delegate->skills = {
        mcp_ui_core::SkillDef(QStringLiteral("s1"), QStringLiteral("Log Analyzer"), QStringLiteral("Read logs"),
                              QStringLiteral("Reads the logs of a folder and reports errors."),
                              QStringLiteral("---\nname: log-analyzer\n---\nRead."), {QStringLiteral("read_file")},
                              when, when),
        mcp_ui_core::SkillDef(QStringLiteral("s2"), QStringLiteral("Disk Report"), QString(), QString(),
                              QStringLiteral("---\nname: disk-report\ndescription: Disk usage per folder\n---\n"), {},
                              when, when)};
    // Declared before the window, so it is destroyed after it: the click handlers below hold the
    // controller by reference.
    mcp_ui_core::PlaygroundController controller({}, mcp_core::LlmConfig(f), delegate);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Playground Dialogs"));
    window.resize(900, 640);
    auto* column = new QVBoxLayout(&window);
    mcp_ui_core::TextController prompt;
    // Percent-encoding keeps a prompt of several lines on one log line: "a b" followed by a
    // newline and "c" is logged as a%20b%0Ac.
    QObject::connect(&prompt, &mcp_ui_core::TextController::changed, [&prompt] {
        say(QStringLiteral("[UI] Prompt: ") + QString::fromLatin1(prompt.text().toUtf8().toPercentEncoding()));
    });
    auto* editor = new mcp_ui_core::SubPromptListEditor(
        &prompt, false, {{QStringLiteral("Files"), {QStringLiteral("read"), QStringLiteral("write")}}}, 1, 6,
        mcp_ui_core::McpPlaygroundLocalizations::of().get(QStringLiteral("sendMessagePlaceholder")), {});
    column->addWidget(editor);
    auto* benchmark =
        new QPushButton(mcp_ui_core::McpPlaygroundLocalizations::of().get(QStringLiteral("runBenchmark")));
    // The focus log prints object names, so this name and those of the other buttons are what a
    // flow sees and waits for. Renaming one changes the log.
    benchmark->setObjectName(QStringLiteral("benchmarkButton"));
    QObject::connect(benchmark, &QPushButton::clicked, &window,
                     [&window, &controller] { mcp_ui_core::EvalBenchmarkDialog::show(&window, controller); });
    column->addWidget(benchmark);
    auto* skills = new QPushButton(QStringLiteral("Skills"));
    skills->setObjectName(QStringLiteral("skillsManagerButton"));
    QObject::connect(skills, &QPushButton::clicked, &window,
                     [&window, &controller] { mcp_ui_core::SkillsManagerDialog::show(&window, controller); });
    column->addWidget(skills);
    auto* wizard = new QPushButton(QStringLiteral("Skill Wizard"));
    wizard->setObjectName(QStringLiteral("skillWizardButton"));
    QObject::connect(wizard, &QPushButton::clicked, &window, [&window, &controller] {
        mcp_ui_core::SkillWizardDialog::show(&window, controller);
        // The flow follows the skill text as the model writes it.
        QTimer::singleShot(0, &window, [&window] {
            // The search runs once the event loop is reached again after show(), and covers the
            // window's whole tree of children. If no such field is found, nothing is connected.
            // The field itself is the context object, so the connection ends with it.
            if (auto* text = window.findChild<QPlainTextEdit*>(QStringLiteral("skillText")))
                QObject::connect(text, &QPlainTextEdit::textChanged, text, [text] {
                    say(QStringLiteral("[UI] Skill text: ") +
                        QString::fromLatin1(text->toPlainText().toUtf8().toPercentEncoding()));
                });
        });
    });
    column->addWidget(wizard);
    auto* save = new QPushButton(QStringLiteral("Save Workflow"));
    save->setObjectName(QStringLiteral("saveWorkflowButton"));
    // The prompt is read at the click, so the dialog gets the text as it is then and not as it was
    // when the button was made.
    QObject::connect(save, &QPushButton::clicked, &window, [&window, &controller, &prompt] {
        mcp_ui_core::WorkflowSaveDialog::show(&window, controller, prompt.text());
    });
    column->addWidget(save);
    column->addStretch(1);

    // The listener is also called while a run is in progress, so it stays silent until the run has
    // stopped and a report exists. Each later notification in that state logs the result again,
    // for example "[UI] Eval: 3/5".
    controller.evalController().addListener([&controller] {
        auto& eval = controller.evalController();
        if (eval.isRunning() || !eval.lastReport()) return;
        say(QStringLiteral("[UI] Eval: %1/%2").arg(eval.lastReport()->passedTasks).arg(eval.lastReport()->totalTasks));
    });
    // The new widget is null when the focus leaves the application's widgets, and such a change is
    // not logged. A widget without an object name is logged by its class name, such as
    // QPushButton.
    QObject::connect(&app, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
        if (!now) return;
        say(QStringLiteral("[UI] Focus: ") +
            (now->objectName().isEmpty() ? QString::fromLatin1(now->metaObject()->className()) : now->objectName()));
    });
    window.show();
    // Set after the focus handler is connected, so the first move into the editor is logged as
    // well.
    editor->stepField()->setFocus();
    const int code = app.exec();
    // Disposed once the event loop has ended but before the locals are destroyed, which is why the
    // exit code is kept in a variable first.
    controller.dispose();
    return code;
}
