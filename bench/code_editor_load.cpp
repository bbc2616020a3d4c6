// Setting a 10,000-line script into the code editor field as its host does
// (the host's controller changes, the field copies the text into its editor
// and the lexer styles it), next to a bare QsciScintilla::setText with the
// same Bash lexer and the same styling pass: what any code box must pay.
#include "widget_bench_main.h"
#include "mcp_ui_core/widgets/text_controller.h"
#include "norbrel/screens/scripts/code_editor_field.h"

#include <benchmark/benchmark.h>

#include "norbrel/screens/scripts/qsci_includes.h"

#include <QApplication>

namespace {

constexpr int kLines = 10000;

QString script(int variant) {
    QStringList lines;
    lines.reserve(kLines);
    lines << QStringLiteral("#!/bin/bash");
    for (int i = 1; i < kLines; ++i)
        lines << QStringLiteral("echo \"line %1 of run %2\" # step %1 && [ -d /tmp ] || exit $?").arg(i).arg(variant);
    return lines.join(QLatin1Char('\n'));
}

// Styles the whole text, as scrolling through it would.
void styleAll(QsciScintilla* editor) { editor->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0L, -1L); }

void BM_CodeEditorFieldSetScript(benchmark::State& state) {
    const QString texts[2] = {script(1), script(2)};
    mcp_ui_core::TextController controller;
    norbrel::CodeEditorField field(&controller, QStringLiteral("bash"), QStringLiteral("Script content"), 20);
    field.resize(900, 424);
    field.show();
    QApplication::processEvents();
    int next = 0;
    for (auto _ : state) {
        controller.setText(texts[next]);
        styleAll(qobject_cast<QsciScintilla*>(field.editor()));
        next ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_CodeEditorFieldSetScript)->Unit(benchmark::kMillisecond);

// Baseline: the bare editor with the same lexer.
void BM_BareScintillaSetText(benchmark::State& state) {
    const QString texts[2] = {script(1), script(2)};
    QsciScintilla editor;
    auto* lexer = new QsciLexerBash(&editor);
    editor.setLexer(lexer);
    editor.resize(900, 424);
    editor.show();
    QApplication::processEvents();
    int next = 0;
    for (auto _ : state) {
        editor.setText(texts[next]);
        styleAll(&editor);
        next ^= 1;
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BareScintillaSetText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return bench_support::runWidgetBenchmarks(argc, argv); }
