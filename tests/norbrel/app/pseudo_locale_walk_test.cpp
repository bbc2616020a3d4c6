// Every screen the program registers, the home screen and the dialogs it
// opens, shown in the pseudo-locale: each text from the localisation tables
// reads "⟦English⟧", so a label, button, placeholder, tooltip, title, menu
// entry, column head or painted text that has letters outside the markers did
// not come from a table. Screens are walked by the registry's own list, so a
// screen registered later is walked too.
#include "mcp_core/models/llm_provider.h"
#include "mcp_ui_core/mcp_localizations.h"
#include "norbrel/app/app_screens.h"
#include "norbrel/l10n/l.h"
#include "norbrel/providers/app_scope.h"
#include "norbrel/screens/home/home_screen.h"
#include "norbrel/screens/skills/skill_gallery_dialog.h"
#include "norbrel/screens/external_tools/external_tools_settings_screen.h"
#include "norbrel/screens/playground/playground_screen.h"
#include "mcp_ui/mcp_playground.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/l10n/l_error_texts.h"
#include "norbrel/l10n/shown_error.h"
#include "mcp_core/utils/http_error.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/platform/ssh_connection.h"
#include "norbrel/services/conversation/failed_turn_output.h"
#include "norbrel/services/scripts/github_mcp_runtime_service.h"
#include "norbrel/screens/workflows/workflow_detail_screen.h"
#include "norbrel/screens/workflows/workflow_edit_screen.h"
#include "norbrel/config/service_endpoints.h"
#include "norbrel/services/scripts/github_mcp_registry_service.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "mcp_core/mcp/mcp_registry_query.h"
#include "mcp_ui_core/services/export_document_dialog.h"
#include "mcp_ui_core/widgets/embedded_llm/model_picker_view.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "mcp_ui_core/widgets/eval_benchmark_dialog.h"
#include "norbrel/widgets/navigator.h"
#include "norbrel/widgets/screen_registry.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/norbrel/screens/workflows/workflow_fixtures.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/coro.h"
#include "tests/support/dialogs_to_open.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkReply>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>

using namespace norbrel;

namespace {

// A paint engine that keeps the text it is asked to draw and nothing else.
class TextCatcher final : public QPaintEngine {
public:
    TextCatcher() : QPaintEngine(QPaintEngine::AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override { texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }

    QStringList texts;
};

class TextDevice final : public QPaintDevice {
public:
    explicit TextDevice(QSize size) : _size(size) {}
    QPaintEngine* paintEngine() const override { return &engine; }
    mutable TextCatcher engine;

protected:
    int metric(PaintDeviceMetric m) const override {
        switch (m) {
        case PdmWidth: return _size.width();
        case PdmHeight: return _size.height();
        case PdmWidthMM: return _size.width() * 254 / 960;
        case PdmHeightMM: return _size.height() * 254 / 960;
        case PdmNumColors: return 0x7FFFFFFF;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize _size;
};

// True when `text` has a letter outside the markers. An opened marker counts
// to the end, since an elided text loses its closing one. Three things with
// letters are values, not texts: a colour code ("#00838F"), the names of the
// installer programs ("npm", "pip", "uvx") that the tool library filters by,
// and a model provider's name after a label.
bool hasForeignText(QString text) {
    // Colours, tool names, a file name's extension, a host name and whole addresses or paths ("https://…", "/mcp") read the same in every language.
    static const QRegularExpression values(
        QStringLiteral("#[0-9A-Fa-f]{6}\\b"
                       "|^(npm|npx|pip|uvx)$|^\\.[a-z0-9]+$|^([a-z0-9-]+\\.)+[a-z]{2,6}(/\\S*)?$|^(https?://\\S+|/"
                       "[^\\s\u27E6]*)(?=$|\u27E6)"));
    text.remove(values);
    // The model providers' names ("None" when no model is set) are values too,
    // after a label or as a choice of their own.
    for (const mcp_core::LlmProvider p : mcp_core::kAllLlmProviders)
        if (text == mcp_core::displayName(p) || text.endsWith(QChar(L::kPseudoClose) + mcp_core::displayName(p)))
            text.chop(mcp_core::displayName(p).size());
    int depth = 0;
    for (const QChar c : text) {
        if (c == QChar(L::kPseudoOpen)) ++depth;
        else if (c == QChar(L::kPseudoClose)) depth = std::max(0, depth - 1);
        else if (depth == 0 && c.isLetter()) return true;
    }
    return false;
}

QString plain(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

// Labels that show data: a sub-agent's key, and its subtitle, which is the
// table's line with the agent's own description below.
bool showsData(const QWidget* w) {
    return w->objectName() == QLatin1String("subAgentKey") || w->objectName() == QLatin1String("subAgentSubtitle");
}

// A label's text without the data it shows.
QString ownText(const QLabel* label) {
    if (label->objectName() == QLatin1String("subAgentKey")) return QString();
    if (label->objectName() == QLatin1String("subAgentSubtitle")) return label->text().section(u'\n', 0, 0);
    return label->text();
}

// Widgets whose own text is what the user typed or the data shown.
bool holdsUserText(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        // The code editor's text is the script being edited.
        if (qobject_cast<const QLineEdit*>(p) || qobject_cast<const QTextEdit*>(p) ||
            qobject_cast<const QPlainTextEdit*>(p) || p->inherits("QsciScintilla")) {
            return true;
        }
    }
    return false;
}

bool inRunLog(const QWidget* w) {
    for (const QWidget* p = w; p; p = p->parentWidget())
        if (p->inherits("norbrel::LogView")) return true;
    return false;
}

class Ui_PseudoLocale : public ui_test::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        L::usePseudoLocale();
        mcp_ui_core::McpPlaygroundLocalizations::install(
            QString::fromLatin1(mcp_ui_core::McpPlaygroundLocalizations::kPseudoLanguage));
        scope = std::make_unique<AppScope>();
        ScreenRegistry::resetInstance();
        registerAppScreens(ScreenRegistry::instance());
        // The tool server library's catalogue is data: an empty one (the
        // remote copy down, the packaged copy empty), so what is walked is the
        // screen's own texts.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        _catalogueAddress.emplace(ServiceEndpoints::kGithubMcpRegistryEnv,
                                  QStringLiteral("http://127.0.0.1:%1/registry.json").arg(probe.serverPort()));
        probe.close();
        QFile empty(_catalogueDir.filePath(QStringLiteral("catalogue.json")));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
        empty.write(R"({"servers": []})");
        empty.close();
        GithubMcpRegistryService::instance()._setBundledCataloguePath(empty.fileName());
    }
    void TearDown() override {
        // What the walk opened, for its reader: the screens and dialogs it got to.
        const QString opened = QStringLiteral("%1 screens, %2 dialogs, %3 shown errors")
                                   .arg(_openedScreens.size())
                                   .arg(_openedDialogs.size())
                                   .arg(_openedErrors.size());
        RecordProperty("screens", static_cast<int>(_openedScreens.size()));
        RecordProperty("dialogs", static_cast<int>(_openedDialogs.size()));
        std::cout << "[walk] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": opened "
                  << opened.toStdString() << std::endl;
        rootView.reset();
        test_support::await(scope->taskList().reload());
        scope.reset();
        ScreenRegistry::resetInstance();
        GithubMcpRegistryService::resetInstance();
        _catalogueAddress.reset();
        mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));
        L::setActiveLocale(QStringLiteral("en"));
        UiFixture::TearDown();
    }

    // A navigator filling the window, `page` its first page.
    Navigator* showPage(QWidget* page) {
        QWidget& w = window(QSize(1160, 800));
        rootView = std::make_unique<Navigator>(&w);
        auto* navigator = static_cast<Navigator*>(rootView.get());
        if (page) navigator->setRootPage(page);
        navigator->setGeometry(QRect(QPoint(0, 0), w.size()));
        navigator->show();
        settle();
        return navigator;
    }
    // Lets the first loads of what was just shown come back.
    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    void note(const QString& where, const QWidget* w, const QString& what, const QString& text) {
        const QString shown = plain(text);
        if (!hasForeignText(shown)) return;
        const QString line = where + QStringLiteral(" / ") + QString::fromLatin1(w->metaObject()->className()) +
                             QLatin1Char('#') + w->objectName() + QStringLiteral(" ") + what + QStringLiteral(": \"") +
                             shown + QLatin1Char('"');
        if (!_seen.contains(line)) {
            _seen.insert(line);
            findings << line;
        }
    }

    void noteActions(const QString& where, const QWidget* w, const QList<QAction*>& actions) {
        for (QAction* a : actions) {
            note(where, w, QStringLiteral("action"), a->text());
            if (a->toolTip() != a->text()) note(where, w, QStringLiteral("action tooltip"), a->toolTip());
            if (QMenu* menu = a->menu()) noteActions(where, menu, menu->actions());
        }
    }

    // The texts of `top` and all below it, painted or held.
    void walk(const QString& where, QWidget* top) {
        opened(where, top);
        QList<QWidget*> all{top};
        all += top->findChildren<QWidget*>();
        for (QWidget* w : all) {
            note(where, w, QStringLiteral("tooltip"), w->toolTip());
            if (w->isWindow()) note(where, w, QStringLiteral("window title"), w->windowTitle());
            noteActions(where, w, w->actions());
            if (auto* label = qobject_cast<QLabel*>(w)) note(where, w, QStringLiteral("text"), ownText(label));
            if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                note(where, w, QStringLiteral("text"), button->text());
                if (auto* menu = button->findChild<QMenu*>()) noteActions(where, menu, menu->actions());
            }
            if (auto* edit = qobject_cast<QLineEdit*>(w)) {
                note(where, w, QStringLiteral("placeholder"), edit->placeholderText());
            }
            if (auto* edit = qobject_cast<QTextEdit*>(w)) {
                note(where, w, QStringLiteral("placeholder"), edit->placeholderText());
            }
            if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
                note(where, w, QStringLiteral("placeholder"), edit->placeholderText());
            }
            if (auto* box = qobject_cast<QGroupBox*>(w)) note(where, w, QStringLiteral("title"), box->title());
            if (auto* combo = qobject_cast<QComboBox*>(w)) {
                for (int i = 0; i < combo->count(); ++i) {
                    note(where, w, QStringLiteral("choice"), combo->itemText(i));
                }
            }
            if (auto* tabs = qobject_cast<QTabBar*>(w)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    note(where, w, QStringLiteral("tab"), tabs->tabText(i));
                    note(where, w, QStringLiteral("tab tooltip"), tabs->tabToolTip(i));
                }
            }
            if (auto* view = qobject_cast<QAbstractItemView*>(w); view && view->model()) {
                const QAbstractItemModel* model = view->model();
                for (int c = 0; c < model->columnCount(); ++c) {
                    note(where, w, QStringLiteral("column"), model->headerData(c, Qt::Horizontal).toString());
                }
            }
            // What the widget paints itself, children left out; one text, so
            // a marked text wrapped over lines stays marked.
            if (w->isVisibleTo(top->window()) && !w->size().isEmpty() && !holdsUserText(w) && !showsData(w) &&
                !(recordsKeepTheirLanguage && inRunLog(w))) {
                TextDevice device(w->size());
                w->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
                note(where, w, QStringLiteral("painted"), device.engine.texts.join(QLatin1Char(' ')));
            }
        }
    }

    // Both tables in English, as before a switch.
    static void useEnglish() {
        L::setActiveLocale(QStringLiteral("en"));
        mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));
    }
    // As the root view does when the language preference changes: both
    // tables, then the event to every window.
    void switchToPseudoLocale() {
        L::usePseudoLocale();
        mcp_ui_core::McpPlaygroundLocalizations::install(
            QString::fromLatin1(mcp_ui_core::McpPlaygroundLocalizations::kPseudoLanguage));
        QEvent change(QEvent::LanguageChange);
        for (QWidget* window : QApplication::topLevelWidgets()) QCoreApplication::sendEvent(window, &change);
        settle();
        // What a relabel replaced is gone before the walk.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // `dialog` shown over the window, walked, closed.
    void walkDialog(const QString& where, AdaptiveDialogFrame* dialog) {
        AdaptiveDialogFrame::present(_window.get(), dialog);
        settle();
        walk(where, dialog);
        dialog->done();
        settle();
    }

    std::unique_ptr<AppScope> scope;
    std::unique_ptr<QWidget> rootView;
    QStringList findings;
    // A run log's lines are a record of the run: those written before a
    // language change stay as they were written, the later ones follow it.
    bool recordsKeepTheirLanguage = false;

private:
    // `top`, walked under the name `where`, counted as a dialog (a frame over
    // the window, or what one holds), a shown error or a screen.
    void opened(const QString& where, const QWidget* top) {
        if (qobject_cast<const SnackBar*>(top)) {
            _openedErrors.insert(where);
            return;
        }
        for (const QWidget* w = top; w; w = w->parentWidget())
            if (qobject_cast<const AdaptiveDialogFrame*>(w) || qobject_cast<const QDialog*>(w)) {
                _openedDialogs.insert(where);
                return;
            }
        _openedScreens.insert(where);
    }

    QSet<QString> _seen;
    QSet<QString> _openedScreens;
    QSet<QString> _openedDialogs;
    QSet<QString> _openedErrors;
    QTemporaryDir _catalogueDir;
    std::optional<test_support::ScopedEnv> _catalogueAddress;
};

TEST_F(Ui_PseudoLocale, EveryRegisteredScreenShowsOnlyTextsFromTheTables) {
    const QStringList names = ScreenRegistry::instance().names();
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        Navigator* navigator = showPage(nullptr);
        QWidget* made = ScreenRegistry::instance().create(name, ScreenArgs{scope.get(), {}}, navigator);
        if (!made) {
            ADD_FAILURE() << name.toStdString() << " was not made with a scope";
            continue;
        }
        if (auto* dialog = qobject_cast<AdaptiveDialogFrame*>(made)) {
            walkDialog(name, dialog);
        } else {
            navigator->setRootPage(made);
            settle();
            walk(name, made);
        }
        rootView.reset();
        settle();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts outside the tables:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

// Each registered screen shown in English while the language changes, then
// walked: a text a screen keeps from its first build is found here.
TEST_F(Ui_PseudoLocale, EveryRegisteredScreenRelabelsWhenTheLanguageChangesWhileShown) {
    const QStringList names = ScreenRegistry::instance().names();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        useEnglish();
        Navigator* navigator = showPage(nullptr);
        QWidget* made = ScreenRegistry::instance().create(name, ScreenArgs{scope.get(), {}}, navigator);
        ASSERT_NE(made, nullptr);
        if (auto* dialog = qobject_cast<AdaptiveDialogFrame*>(made)) {
            AdaptiveDialogFrame::present(_window.get(), dialog);
            settle();
            switchToPseudoLocale();
            walk(name, dialog);
            dialog->done();
            settle();
        } else {
            navigator->setRootPage(made);
            settle();
            switchToPseudoLocale();
            walk(name, made);
        }
        rootView.reset();
        settle();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts left in the old language:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Ui_PseudoLocale, TheHomeScreenAndTheDialogsShowOnlyTextsFromTheTables) {
    auto* home = new HomeScreen(*scope, nullptr, false);
    showPage(home);
    walk(QStringLiteral("HomeScreen"), home);

    using workflow_test::makeTask;
    // A task whose own texts hold no letters, so what is walked is the program's.
    const auto task = makeTask({.id = QStringLiteral("t1"),
                                .name = QStringLiteral("1"),
                                .cron = QStringLiteral("0 9 * * *"),
                                .prompt = QStringLiteral("2")});
    const test_support::DialogContext context{
        .texts = test_support::SampleTexts::digits, .window = _window.get(), .scope = scope.get(), .task = task};
    const auto dialogs = test_support::homeTaskAndVaultDialogs(context);
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name.toStdString());
        walkDialog(name, make());
    }

    // The task pages the list pushes.
    auto* detail = new WorkflowDetailScreen(task, false, scope.get());
    showPage(detail);
    walk(QStringLiteral("WorkflowDetailScreen"), detail);
    auto* edit = new WorkflowEditScreen(std::nullopt, &scope->taskList());
    showPage(edit);
    walk(QStringLiteral("WorkflowEditScreen"), edit);

    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts outside the tables:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Ui_PseudoLocale, TheEditorSkillAssistantAndExportDialogsAndTheModelPickersShowOnlyTextsFromTheTables) {
    auto* home = new HomeScreen(*scope, nullptr, false);
    showPage(home);
    // The skill catalogue is not reached: its dialog shows its own texts only.
    SkillGalleryDialog::setEndpointForTests(QStringLiteral("http://127.0.0.1:9/skills.json"));
    mcp_ui_core::PlaygroundController controller(mcp_core::McpLocalToolList{}, std::nullopt,
                                                 std::make_shared<test_support::RecordingDelegate>());
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }));
    const test_support::DialogContext context{
        .texts = test_support::SampleTexts::digits, .window = _window.get(), .controller = &controller};
    const auto dialogs = test_support::scriptSkillAndToolServerDialogs(context);
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name.toStdString());
        walkDialog(name, make());
    }
    SkillGalleryDialog::setEndpointForTests(QString());
    // The model pickers, and the export of an answer.
    QWidget& window = this->window(QSize(1160, 800));
    auto pickers = test_support::modelPickers({.texts = test_support::SampleTexts::digits, .window = &window});
    // The title and the text are data.
    pickers.emplace_back(QStringLiteral("ExportDocumentDialog"), [&window] {
        return new mcp_ui_core::ExportDocumentDialog(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("pdf"),
                                                     QStringLiteral("/tmp"), &window);
    });
    for (const auto& [name, make] : pickers) {
        SCOPED_TRACE(name.toStdString());
        std::unique_ptr<QWidget> picker(make());
        picker->setGeometry(0, 0, 640, 600);
        picker->show();
        if (auto* onDevice = qobject_cast<mcp_ui_core::ModelPickerView*>(picker.get())) {
            ASSERT_TRUE(waitUntil([onDevice] { return !onDevice->isLoading(); }));
        }
        settle();
        walk(name, picker.get());
    }
    // The closed dialogs are deleted later; the assistant settings one holds the controller.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    controller.dispose();

    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts outside the tables:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

// A dialog that is open while the language changes relabels with the window:
// each is opened in English, the language switched to the pseudo-locale, and
// then walked, so any text it built once on opening shows up in English.
TEST_F(Ui_PseudoLocale, TheLibraryDialogsRelabelWhenTheLanguageChangesWhileOpen) {
    auto* home = new HomeScreen(*scope, nullptr, false);
    showPage(home);
    SkillGalleryDialog::setEndpointForTests(QStringLiteral("http://127.0.0.1:9/skills.json"));
    // The execution flow runs a task whose own texts hold no letters; the
    // assistant settings work on a controller with no tools.
    mcp_ui_core::PlaygroundController controller(mcp_core::McpLocalToolList{}, std::nullopt,
                                                 std::make_shared<test_support::RecordingDelegate>());
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }));
    const test_support::DialogContext context{.texts = test_support::SampleTexts::digits,
                                              .window = _window.get(),
                                              .scope = scope.get(),
                                              .task = workflow_test::makeTask({.id = QStringLiteral("t1"),
                                                                               .name = QStringLiteral("1"),
                                                                               .cron = QStringLiteral("0 9 * * *"),
                                                                               .prompt = QStringLiteral("2")}),
                                              .controller = &controller};
    recordsKeepTheirLanguage = true;
    auto dialogs = test_support::homeTaskAndVaultDialogs(context);
    const auto more = test_support::scriptSkillAndToolServerDialogs(context);
    dialogs.insert(dialogs.end(), more.begin(), more.end());
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name.toStdString());
        useEnglish();
        AdaptiveDialogFrame* dialog = make();
        AdaptiveDialogFrame::present(_window.get(), dialog);
        settle();
        switchToPseudoLocale();
        walk(name, dialog);
        dialog->done();
        settle();
    }
    SkillGalleryDialog::setEndpointForTests(QString());
    // The model pickers, whose texts their opener gives, with no model
    // listed (the names are data).
    const auto pickers = test_support::modelPickers(context);
    for (const auto& [name, make] : pickers) {
        SCOPED_TRACE(name.toStdString());
        useEnglish();
        std::unique_ptr<QWidget> picker(make());
        picker->setGeometry(0, 0, 640, 600);
        picker->show();
        if (auto* onDevice = qobject_cast<mcp_ui_core::ModelPickerView*>(picker.get())) {
            ASSERT_TRUE(waitUntil([onDevice] { return !onDevice->isLoading(); }));
        }
        settle();
        switchToPseudoLocale();
        walk(name, picker.get());
    }
    // The closed dialogs are deleted later; the assistant settings one holds the controller.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    controller.dispose();
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts left in the old language:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

// The same for the playground library's own dialogs, drawn over the window by
// the application's kit as the Assistant page opens them. Their data (a
// server's or a skill's name) holds no letters, so what is walked is the
// dialogs' own texts.
TEST_F(Ui_PseudoLocale, ThePlaygroundLibraryDialogsRelabelWhenTheLanguageChangesWhileOpen) {
    auto* home = new HomeScreen(*scope, nullptr, false);
    showPage(home);
    // Nothing listens there: the catalogue's search fails at once, and its error is walked too.
    mcp_core::setMcpRegistryBase([] { return QStringLiteral("http://127.0.0.1:9"); });
    mcp_ui_core::PlaygroundController controller(mcp_core::McpLocalToolList{}, std::nullopt,
                                                 std::make_shared<test_support::RecordingDelegate>());
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }));
    QWidget* window = _window.get();
    const auto dialogs = test_support::playgroundLibraryDialogs(
        {.texts = test_support::SampleTexts::digits, .window = window, .controller = &controller});
    for (const auto& [name, make] : dialogs) {
        SCOPED_TRACE(name.toStdString());
        useEnglish();
        QWidget* content = make();
        mcp_ui_core::HostDialogShape shape;
        shape.maxWidth = 900;
        auto presenting = mcp_ui_core::PickerHost::current().present(window, content, shape);
        settle();
        switchToPseudoLocale();
        walk(name, content);
        mcp_ui_core::PickerHost::current().answer(content, QVariant());
        settle();
    }
    // The export of an answer is a window of its own.
    useEnglish();
    auto* exporting = new mcp_ui_core::ExportDocumentDialog(QStringLiteral("1"), QStringLiteral("2"),
                                                            QStringLiteral("pdf"), QStringLiteral("/tmp"), window);
    exporting->show();
    settle();
    switchToPseudoLocale();
    walk(QStringLiteral("ExportDocumentDialog"), exporting);
    exporting->reject();
    exporting->deleteLater();
    settle();
    // A question the library asks, open while the language changes.
    useEnglish();
    const mcp_ui_core::ShownText text([] {
        return mcp_ui_core::McpPlaygroundLocalizations::text("deleteNamedConfirm")
            .replace(QStringLiteral("{name}"), QStringLiteral("1"));
    });
    auto asking =
        mcp_ui_core::PickerHost::current().confirm(window, mcp_ui_core::tableText("deleteSkill"), text,
                                                   mcp_ui_core::tableText("cancel"), mcp_ui_core::tableText("delete"));
    settle();
    switchToPseudoLocale();
    ConfirmDialog* question = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* found = qobject_cast<ConfirmDialog*>(w)) question = found;
    ASSERT_NE(question, nullptr);
    walk(QStringLiteral("PickerHost::confirm"), question);
    question->cancelButton()->click();
    settle();
    mcp_core::setMcpRegistryBase({});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    controller.dispose();
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts left in the old language:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

// The Assistant page, shown while the language changes: its top bar, mode
// chip, menu, conversation or welcome, input row and tooltips follow without
// the page being opened again. A wide window with a conversation (whose
// messages hold no letters) and a narrow one, whose top bar differs, with none.
TEST_F(Ui_PseudoLocale, TheAssistantPageRelabelsWhenTheLanguageChangesWhileShown) {
    const struct {
        QSize size;
        bool conversation;
    } cases[] = {{QSize(1160, 800), true}, {QSize(560, 800), false}};
    for (const auto& [size, conversation] : cases) {
        SCOPED_TRACE(size.width());
        useEnglish();
        Navigator* navigator = showPage(nullptr);
        auto* page = qobject_cast<PlaygroundScreen*>(ScreenRegistry::instance().create(
            QString::fromLatin1(screens::kPlaygroundScreen), ScreenArgs{scope.get(), {}}, navigator));
        ASSERT_NE(page, nullptr);
        navigator->setRootPage(page);
        _window->resize(size);
        navigator->setGeometry(QRect(QPoint(0, 0), size));
        ASSERT_TRUE(waitUntil([page] { return !page->controller().isLoading(); }));
        if (conversation) {
            page->controller().loadMessages(
                {mcp_core::ChatMessage::user(QStringLiteral("1")),
                 mcp_core::ChatMessage(QStringLiteral("m2"), QStringLiteral("2"), mcp_core::ChatRole::assistant,
                                       mcp_core::DateTime::now())});
            ASSERT_TRUE(waitUntil([page] { return page->view()->bubbles().size() == 2; }));
        }
        settle();
        const auto* title = page->findChild<QLabel*>(QStringLiteral("playgroundTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(),
                  mcp_ui_core::McpPlaygroundLocalizations(QStringLiteral("en")).get(QStringLiteral("playground")));
        switchToPseudoLocale();
        walk(QStringLiteral("PlaygroundScreen/") + QString::number(size.width()), page);
        rootView.reset();
        settle();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts left in the old language:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

// What failing services put on screen, each through the one mapping: as a
// snack bar's error over the home screen and as the text of the data-sources
// page's SSH test detail, walked in the pseudo-locale. A text no row of the
// table knows would show its English words outside the markers; the peer's
// own words stand inside them, in the sentence.
TEST_F(Ui_PseudoLocale, TheTextsOfFailingServicesOnScreenComeFromTheTables) {
    const QUrl peer(QStringLiteral("http://127.0.0.1:9/v1"));
    const QString failures[] = {
        QStringLiteral("Exception: Could not connect to 127.0.0.1:2: Connection refused"),
        QStringLiteral("Exception: Cannot open file for writing /srv/a.txt: Permission denied"),
        mcp_core::errorText(
            mcp_core::HttpError::fromNetwork(QNetworkReply::HostNotFoundError, QString(), QUrl("https://r.test/"))),
        failedTurnOutput(QStringLiteral("Exception: OpenAI-compatible provider generation failed: ") +
                         mcp_core::errorText(mcp_core::HttpError::fromStatus(500, "{\"error\":\"down\"}"))),
        QStringLiteral("Exception: Claude generation failed: ") +
            mcp_core::errorText(mcp_core::HttpError::fromNetwork(QNetworkReply::ConnectionRefusedError, {}, peer)),
        QStringLiteral("⚠️ Execution error: CancelledException: Generation cancelled"),
        mcp_core::errorText(mcp_core::HttpError::timeout(std::chrono::seconds(10), peer)),
        QStringLiteral("Checking for Node.js 18+..."),
        GithubMcpRuntimeService::nodeMissingForInstall(),
        QStringLiteral("npm install failed:\nnpm ERR! 404"),
        QStringLiteral("Exception: Could not read file content."),
        QStringLiteral("The first item is not an object."),
        QStringLiteral("Unexpected type of \"name\": expected text, got a number"),
        QStringLiteral("Exception: Not a valid base URL"),
        QStringLiteral("Test run failed: Exception: SSH command failed: channel closed"),
        QStringLiteral("SMTP send failed: Authentication failed (535: 5.7.8 no)"),
        QStringLiteral("xdg-open could not be started: No such file or directory"),
    };
    auto* home = new HomeScreen(*scope, nullptr, false);
    showPage(home);
    for (const QString& failure : failures) {
        SCOPED_TRACE(failure.toStdString());
        SnackBar::of(home).dismiss();
        SnackBar::show(home, failure, SnackKind::error);
        settle();
        auto* bar = _window->findChild<SnackBar*>();
        ASSERT_NE(bar, nullptr);
        ASSERT_TRUE(bar->isShowing());
        EXPECT_FALSE(bar->currentText().contains(QLatin1String("Exception"))) << bar->currentText().toStdString();
        walk(QStringLiteral("SnackBar: ") + failure.left(40), bar);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " texts outside the tables:\n"
                                    << findings.join(QLatin1Char('\n')).toStdString();
}

// A service's English error is shown in the interface language with its values
// kept; what stands before it stays, the error's type name goes in every
// language, and an unknown text keeps its own words.
TEST(ShownError, AServiceErrorAtTheEndOfAShownTextIsInTheInterfaceLanguage) {
    const LDe de;
    const LEn en;
    const LPseudo pseudo;
    const struct {
        const char* text;
        const char* german;
        const char* english; // null: the text as it stands
    } cases[] = {
        {"Wrong password or corrupted vault file.", "Falsches Passwort oder beschädigte Tresordatei.", nullptr},
        {"VaultException: Not a Norbrel vault file.", "Keine Norbrel-Tresordatei.", "Not a Norbrel vault file."},
        {"Import fehlgeschlagen: Invalid vault file (too short).",
         "Import fehlgeschlagen: Ungültige Tresordatei (zu kurz).", nullptr},
        {"File dialog not available. Please install zenity:\n  sudo apt install zenity",
         "Dateidialog nicht verfügbar. Bitte installieren Sie zenity:\n  sudo apt install zenity", nullptr},
        {"SocketException: Connection refused (127.0.0.1:9)", "Verbindung abgelehnt (127.0.0.1:9)",
         "Connection refused (127.0.0.1:9)"},
        {"TimeoutException after 10s: No response from http://127.0.0.1:9/v1",
         "Keine Antwort von http://127.0.0.1:9/v1", "No response from http://127.0.0.1:9/v1"},
        // Two values, the second itself a service's error.
        {"PyToolError: Tool \"a%2b\" returned error: SocketException: Connection refused (h:1)",
         "Werkzeug „a%2b“ meldete einen Fehler: Verbindung abgelehnt (h:1)",
         "Tool \"a%2b\" returned error: Connection refused (h:1)"},
        {"Tool \"x\" timed out after 30s", "Werkzeug „x“ hat nach 30 s das Zeitlimit überschritten", nullptr},
        // A multi-line value stays one value, and a Python error name in it is the tool's own words.
        {"Tool \"t\" returned error: Traceback (most recent call last):\nValueError: bad",
         "Werkzeug „t“ meldete einen Fehler: Traceback (most recent call last):\nValueError: bad", nullptr},
        // The SMTP client: the server's own reply lines are kept; of two rows
        // that fit from the same place, the more particular one comes first.
        {"SMTP send failed: Authentication failed (535: 5.7.8 Authentication credentials invalid)",
         "SMTP-Versand fehlgeschlagen: Anmeldung fehlgeschlagen (535: 5.7.8 Authentication credentials invalid)",
         nullptr},
        {"SMTP send failed: Recipient address rejected: a@b.test (550: 5.1.1 unknown; 550: no)",
         "SMTP-Versand fehlgeschlagen: Empfängeradresse abgelehnt: a@b.test (550: 5.1.1 unknown; 550: no)", nullptr},
        {"SMTP send failed: Invalid address: (empty)", "SMTP-Versand fehlgeschlagen: Ungültige Adresse: (leer)",
         nullptr},
        // The IMAP tool's failure: the command and the server's reply are kept;
        // the command's row fits only after a command word, so another
        // "… failed: " is left alone.
        {"IMAP read error: SELECT failed: [NONEXISTENT] Unknown Mailbox: Spam (Failure)",
         "IMAP-Lesefehler: SELECT fehlgeschlagen: [NONEXISTENT] Unknown Mailbox: Spam (Failure)", nullptr},
        {"The login failed: try again", "The login failed: try again", nullptr},
        // A delivery's failures, one way of sending a line, each turned.
        {"Test-E-Mail fehlgeschlagen: [SMTP] SMTP delivery failed: SocketException: Connection refused (127.0.0.1:9)\n"
         "[Gmail] Email delivery failed: TimeoutException after 60s: No response from https://g.test/send\n"
         "[IMAP/SMTP] SMTP username or password is missing.",
         "Test-E-Mail fehlgeschlagen: [SMTP] SMTP-Zustellung fehlgeschlagen: Verbindung abgelehnt "
         "(127.0.0.1:9)\n[Gmail] E-Mail-Zustellung fehlgeschlagen: Keine Antwort von "
         "https://g.test/send\n[IMAP/SMTP] SMTP-Benutzername oder -Passwort fehlt.",
         "Test-E-Mail fehlgeschlagen: [SMTP] SMTP delivery failed: Connection refused (127.0.0.1:9)\n"
         "[Gmail] Email delivery failed: No response from https://g.test/send\n"
         "[IMAP/SMTP] SMTP username or password is missing."},
        {"Gmail send failed (403): Insufficient Permission",
         "Gmail-Versand fehlgeschlagen (403): „Insufficient Permission“", nullptr},
        {"Slack-Test fehlgeschlagen: Slack webhook returned 404: no_team",
         "Slack-Test fehlgeschlagen: Der Slack-Webhook antwortete 404: „no_team“", nullptr},
        {"Could not write /tmp/a b.txt: Permission denied",
         "/tmp/a b.txt konnte nicht geschrieben werden: Permission denied", nullptr},
        // Google sign-in.
        {"Unauthorized. Check Google OAuth client type (Desktop App), ensure Gmail API is enabled, and use redirect "
         "URI http://127.0.0.1:8085 exactly.",
         "Nicht autorisiert. Prüfen Sie den Typ des Google-OAuth-Clients (Desktop-App), stellen Sie sicher, dass die "
         "Gmail API aktiviert ist, und verwenden Sie genau die Weiterleitungs-URI http://127.0.0.1:8085.",
         nullptr},
        {"Google token refresh failed (500).", "Google-Token-Aktualisierung fehlgeschlagen (500).", nullptr},
        // The task server's client, after the error's type name.
        {"FormatException: the answer is not valid JSON: [json.exception.parse_error.101] x",
         "die Antwort ist kein gültiges JSON: [json.exception.parse_error.101] x",
         "the answer is not valid JSON: [json.exception.parse_error.101] x"},
        {"ApiException(404): File not found: out/a.txt", "Datei nicht gefunden: out/a.txt",
         "File not found: out/a.txt"},
        // Script tools' test runs.
        {"Script too large (300001 bytes). Max allowed is 200000 bytes.",
         "Skript zu groß (300001 Bytes). Erlaubt sind höchstens 200000 Bytes.", nullptr},
        {"Sandbox execution timed out.", "Zeitüberschreitung bei der Sandbox-Ausführung.", nullptr},
        {"chmod failed (exit 1)", "chmod fehlgeschlagen (Exit-Code 1)", nullptr},
        {"Local script execution failed: No space left on device",
         "Ausführung des lokalen Skripts fehlgeschlagen: No space left on device", nullptr},
        // A known text that is not at the end, and an unknown one, whose type name still goes.
        {"Not a Norbrel vault file. Try again", "Not a Norbrel vault file. Try again", nullptr},
        {"Exception: disk full", "disk full", "disk full"},
        // A fixed word of a row ("HTTP ") in another text does not make it that row's.
        {"ClientException: HTTP client is closed", "HTTP client is closed", "HTTP client is closed"},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(shownError(de, text), QString::fromUtf8(c.german));
        EXPECT_EQ(shownError(en, text), c.english ? QString::fromUtf8(c.english) : text);
    }
    EXPECT_EQ(shownError(pseudo, QStringLiteral("SocketException: Connection refused (h:1)")),
              QStringLiteral("\u27E6Connection refused (h:1)\u27E7"));
    EXPECT_EQ(shownError(pseudo, QStringLiteral("LOGIN failed: [AUTHENTICATIONFAILED] no")),
              QStringLiteral("\u27E6LOGIN failed: [AUTHENTICATIONFAILED] no\u27E7"));
}

// Each kind of error a service puts on a screen, as the service itself makes
// it where that is cheap to reach (the HTTP layer, the SSH client against a
// closed port, a failed model turn, the installer, the desktop's opener):
// the sentence of what failed in each language, the peer's own words quoted,
// no type name, and a cancel as the one word for it.
TEST(ShownError, EachServiceErrorKindReadsAsTheSentenceOfWhatFailedWithThePeersWordsQuoted) {
    test_support::TempHome home;
    const LDe de;
    const LEn en;
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();
    QString sshFailure;
    try {
        SshLimits limits;
        test_support::await(SshConnection::open(
            SshEndpoint{QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("u"), QStringLiteral("p"), QString()},
            limits));
    } catch (const std::exception& e) {
        sshFailure = mcp_core::errorText(e);
    }
    ASSERT_FALSE(sshFailure.isEmpty());
    const QString where = QStringLiteral("127.0.0.1:") + QString::number(closedPort);
    // libssh's own words for a refused connection, as it gives them.
    const QString sshWords = sshFailure.section(where + QStringLiteral(": "), 1);
    ASSERT_FALSE(sshWords.isEmpty()) << sshFailure.toStdString();

    Launcher::setProgram(QStringLiteral("/nonexistent/opener"));
    const std::optional<QString> openerFailure =
        test_support::await(Launcher::open(QUrl(QStringLiteral("https://example.test/"))));
    Launcher::setProgram(QString());
    ASSERT_TRUE(openerFailure.has_value());
    const QString openerWords = openerFailure->section(QStringLiteral("could not be started: "), 1);

    const QString body = QStringLiteral("{\"error\":\"upstream down\"}");
    const QUrl provider(QStringLiteral("http://127.0.0.1:9/v1"));
    const struct {
        const char* kind;
        QString text;
        QString german;
        QString english;
    } cases[] = {
        {"ssh, refused", sshFailure, QStringLiteral("SSH-Verbindung fehlgeschlagen: „%1“ (%2)").arg(sshWords, where),
         QStringLiteral("SSH connection failed: “%1” (%2)").arg(sshWords, where)},
        {"ssh, behind the test's prefix", QStringLiteral("SSH-Fehler: ") + sshFailure,
         QStringLiteral("SSH-Fehler: SSH-Verbindung fehlgeschlagen: „%1“ (%2)").arg(sshWords, where),
         QStringLiteral("SSH-Fehler: SSH connection failed: “%1” (%2)").arg(sshWords, where)},
        {"sftp", QStringLiteral("Exception: Cannot open file for writing /srv/a.txt: Permission denied"),
         QStringLiteral("Die Datei /srv/a.txt konnte nicht zum Schreiben geöffnet werden: „Permission denied“"),
         QStringLiteral("The file /srv/a.txt could not be opened for writing: “Permission denied”")},
        {"ssh tool's test run", QStringLiteral("Test run failed: Exception: SSH command failed: channel closed"),
         QStringLiteral("Der Testlauf ist fehlgeschlagen: Der SSH-Befehl ist fehlgeschlagen: „channel closed“"),
         QStringLiteral("The test run failed: The SSH command failed: “channel closed”")},
        {"catalogue, no network",
         QStringLiteral("Katalog konnte nicht geladen werden: ") +
             mcp_core::errorText(mcp_core::HttpError::fromNetwork(QNetworkReply::HostNotFoundError, QString(),
                                                                  QUrl(QStringLiteral("https://r.test/x.json")))),
         QStringLiteral("Katalog konnte nicht geladen werden: Hostname nicht gefunden: 'r.test'"),
         QStringLiteral("Katalog konnte nicht geladen werden: Failed host lookup: 'r.test'")},
        // A failed turn keeps the message of the provider's JSON error body, not the body.
        {"provider, HTTP 500",
         failedTurnOutput(QStringLiteral("Exception: OpenAI-compatible provider generation failed: ") +
                          mcp_core::errorText(mcp_core::HttpError::fromStatus(500, body.toUtf8()))),
         QStringLiteral("Der OpenAI-kompatible Anbieter lieferte keine Antwort: Der Server antwortete mit HTTP 500 "
                        "(InternalServerError): „upstream down“"),
         QStringLiteral("The OpenAI-compatible provider gave no answer: The server answered HTTP 500 "
                        "(InternalServerError): “upstream down”")},
        {"provider, refused",
         QStringLiteral("Exception: Claude generation failed: ") +
             mcp_core::errorText(
                 mcp_core::HttpError::fromNetwork(QNetworkReply::ConnectionRefusedError, QString(), provider)),
         QStringLiteral("Claude lieferte keine Antwort: Verbindung abgelehnt (127.0.0.1:9)"),
         QStringLiteral("Claude gave no answer: Connection refused (127.0.0.1:9)")},
        {"on-device answer cancelled",
         QStringLiteral("⚠️ Execution error: CancelledException: Generation cancelled"),
         QStringLiteral("Abgebrochen"), QStringLiteral("Cancelled")},
        {"request cancelled", mcp_core::errorText(mcp_core::HttpError::cancelled()), QStringLiteral("Abgebrochen"),
         QStringLiteral("Cancelled")},
        {"installer, progress", QStringLiteral("Checking for Node.js 18+..."),
         QStringLiteral("Suche nach Node.js 18+…"), QStringLiteral("Checking for Node.js 18+…")},
        {"installer, npx ready", QStringLiteral("Fetch ready — package is fetched on first launch via npx."),
         QStringLiteral("Fetch ist bereit — das Paket wird beim ersten Start mit npx geladen."),
         QStringLiteral("Fetch is ready — the package is fetched with npx on its first start.")},
        {"installer, npm's own words", QStringLiteral("npm install failed:\nnpm ERR! 404 Not Found"),
         QStringLiteral("npm install fehlgeschlagen:\n„npm ERR! 404 Not Found“"),
         QStringLiteral("npm install failed:\n“npm ERR! 404 Not Found”")},
        {"installer, no node", GithubMcpRuntimeService::nodeMissingForLaunch(),
         QStringLiteral("Node.js 18+ wurde nicht gefunden. Installieren Sie Node.js und starten Sie das Programm neu."),
         QStringLiteral("Node.js 18+ was not found. Install Node.js and restart the app.")},
        {"skill wizard", QStringLiteral("Exception: Could not read file content."),
         QStringLiteral("Der Inhalt der Datei konnte nicht gelesen werden."),
         QStringLiteral("The file's content could not be read.")},
        {"skill gallery", QStringLiteral("The first item is not an object."),
         QStringLiteral("Der erste Eintrag der Galerie ist kein Objekt."),
         QStringLiteral("The first entry of the gallery is not an object.")},
        {"catalogue record", QStringLiteral("Unexpected type of \"name\": expected text, got a number"),
         QStringLiteral("Das Katalogfeld „name“ enthält a number statt text"),
         QStringLiteral("The catalogue's field \"name\" holds a number instead of text")},
        {"model list", QStringLiteral("Modelle nicht erreichbar: Exception: Not a valid base URL"),
         QStringLiteral("Modelle nicht erreichbar: Keine gültige Basis-URL"),
         QStringLiteral("Modelle nicht erreichbar: Not a valid base URL")},
        {"opener's own words", QStringLiteral("Could not open https://example.test/: no method available"),
         QStringLiteral("https://example.test/ konnte nicht geöffnet werden: „no method available“"),
         QStringLiteral("https://example.test/ could not be opened: “no method available”")},
        {"opener", *openerFailure,
         QStringLiteral("/nonexistent/opener konnte nicht gestartet werden: „%1“").arg(openerWords),
         QStringLiteral("/nonexistent/opener could not be started: “%1”").arg(openerWords)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(shownError(de, c.text), c.german);
        EXPECT_EQ(shownError(en, c.text), c.english);
        for (const QString& shown : {shownError(de, c.text), shownError(en, c.text)})
            EXPECT_FALSE(shown.contains(QLatin1String("Exception"))) << shown.toStdString();
    }
    // A peer's words that no row knows are quoted, after what failed.
    EXPECT_EQ(shownPeerError(de, QStringLiteral("xdg-open: no method available for opening 'x'")),
              QStringLiteral("„xdg-open: no method available for opening 'x'“"));
    EXPECT_EQ(shownPeerError(en, QStringLiteral("xdg-open ended with code 4")),
              QStringLiteral("xdg-open ended with code 4"));
    EXPECT_TRUE(isCancellation(mcp_core::errorText(mcp_core::HttpError::cancelled())));
    EXPECT_FALSE(isCancellation(QStringLiteral("Tool \"x\" was cancelled by its own error: disk full\nmore")));
}

// Every row of the error table turns its own English text, its values filled
// in, with or without a type name before it: a row is only tried on a text
// that holds its fixed pieces, and none of its own texts may be passed over.
TEST(ShownError, EveryRowOfTheTableTurnsItsOwnText) {
    const LDe de;
    const struct {
        const char* english;
        const char* german;
    } rows[] = {
#define NORBREL_L_ERROR_ROW(key, en, de) {en, de},
        NORBREL_L_ERROR_TEXTS(NORBREL_L_ERROR_ROW)
#undef NORBREL_L_ERROR_ROW
    };
    int tried = 0;
    for (const auto& row : rows) {
        // A command word where the row takes one, a plain value elsewhere.
        QString text = QString::fromUtf8(row.english);
        for (int n = 1; n <= 9; ++n) {
            text.replace(QStringLiteral("%C%1").arg(n), QStringLiteral("SELECT"));
            text.replace(QStringLiteral("%%1").arg(n), QStringLiteral("v%1").arg(n));
        }
        if (QString::fromUtf8(row.english) == QString::fromUtf8(row.german)) continue;
        SCOPED_TRACE(row.english);
        ++tried;
        EXPECT_NE(shownError(de, text), text);
        // The type name before it goes.
        EXPECT_EQ(shownError(de, QStringLiteral("SocketException: ") + text), shownError(de, text));
    }
    EXPECT_GT(tried, 0);
    // The sentences: each service text reads as its German and its English sentence.
    const LEn en;
    const struct {
        const char* service;
        const char* english;
        const char* german;
    } sentences[] = {
#define NORBREL_L_ERROR_SENTENCE(key, service, en, de) {service, en, de},
        NORBREL_L_ERROR_SENTENCES(NORBREL_L_ERROR_SENTENCE)
#undef NORBREL_L_ERROR_SENTENCE
    };
    for (const auto& row : sentences) {
        SCOPED_TRACE(row.service);
        QString text = QString::fromUtf8(row.service);
        QString german = QString::fromUtf8(row.german);
        QString english = QString::fromUtf8(row.english);
        for (int n = 1; n <= 9; ++n) {
            const QString value = QStringLiteral("v%1").arg(n);
            // A number where the row takes one.
            const QString number = QString::number(500 + n);
            const bool numeric = text.contains(QStringLiteral("%D%1").arg(n));
            // A peer's words that are no service error of the table are quoted.
            const bool peer = text.contains(QStringLiteral("%P%1").arg(n));
            text.replace(QStringLiteral("%D%1").arg(n), number)
                .replace(QStringLiteral("%W%1").arg(n), value)
                .replace(QStringLiteral("%P%1").arg(n), value)
                .replace(QStringLiteral("%%1").arg(n), value);
            german.replace(QStringLiteral("%%1").arg(n), numeric ? number
                                                         : peer  ? QStringLiteral("„%1“").arg(value)
                                                                 : value);
            english.replace(QStringLiteral("%%1").arg(n), numeric ? number
                                                          : peer  ? QStringLiteral("“%1”").arg(value)
                                                                  : value);
        }
        const QString typed = QStringLiteral("Exception: ") + text;
        // "Generation cancelled" is the one word of every cancel.
        EXPECT_EQ(shownError(de, typed), german);
        EXPECT_EQ(shownError(en, typed), english);
        // A run's line is turned where it is made and shown by its dialog, which turns its lines too.
        EXPECT_EQ(shownError(de, german), german);
        EXPECT_EQ(shownError(en, english), english);
    }
}

TEST(Ui_PseudoLocaleMarkers, ATextCountsAsTheTablesOnlyInsideTheMarkers) {
    const struct {
        const char* text;
        bool foreign;
    } cases[] = {
        {"", false},
        {"12:30 · 3 / 4", false},
        {"\u27E6Save\u27E7", false},
        {"\u27E6Last\u27E7: 05.03.2026", false},
        {"\u27E6Pick a predefined ex\u2026", false}, // elided
        {"Save", true},
        {"\u27E6Save\u27E7 now", true},
        {"Configuring LLM\u2026", true},
        {"npm", false},                                             // an installer's name alone
        {"npm install", true},                                      // not inside a text
        {"/home/a/.norbrel/sessions\u27E6 (Default)\u27E7", false}, // a path, then a text
        {"/home/a\u27E6 (Default)\u27E7 more", true},
        {".pdf", false},           // an extension
        {"Ollama (Local)", false}, // a provider's name as a choice
        {"Ollama (Local) here", true},
        {"SocketException: \u27E6Connection refused (h:1)\u27E7", true}, // an error's type name is not shown
        {"\u27E6No response from h\u27E7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hasForeignText(QString::fromUtf8(c.text)), c.foreign);
    }
    L::usePseudoLocale();
    EXPECT_EQ(L::of().close(), QStringLiteral("\u27E6Close\u27E7"));
    EXPECT_FALSE(hasForeignText(L::of().oauthTokenStatusReady(QStringLiteral("1"), QStringLiteral("2"))));
    L::setActiveLocale(QStringLiteral("en"));
    EXPECT_EQ(L::of().close(), QStringLiteral("Close"));
    const mcp_ui_core::McpPlaygroundLocalizations pseudo(
        QString::fromLatin1(mcp_ui_core::McpPlaygroundLocalizations::kPseudoLanguage));
    EXPECT_EQ(pseudo.get(QStringLiteral("close")), QStringLiteral("\u27E6Close\u27E7"));
    EXPECT_EQ(pseudo.get(QStringLiteral("noSuchKey")), QStringLiteral("noSuchKey"));
}

} // namespace
