/*
 * Takes the place of the kit's window host while a test runs, so that what a widget asks for lands
 * in vectors and the replies come from fields set beforehand. A ScopedRecordingHost makes the
 * RecordingPickerHost current, and its arrow operator gives the test access to those vectors and
 * fields. Replies are read when the widget asks, so a test sets them before it triggers the
 * request. Dialog content is really shown, and it is deleted with the host.
 */
#pragma once
// What the chat widgets' tests share: a window host that records what the
// widgets ask of it (links opened, questions, snack bars, save dialogs,
// dialogs shown) and answers as the test chose.

#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"
#include "norbrel/widgets/embedded_llm/kit_picker_host.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace test_support {

class RecordingPickerHost : public mcp_ui_core::PickerHost {
public:
    struct Snack {
        QString text;
        mcp_ui_core::SnackTone tone;
        int seconds;
    };
    struct Question {
        QString title, text, cancel, confirm;
    };

    std::vector<QUrl> opened;
    std::vector<Snack> snacks;
    std::vector<Question> questions;
    std::vector<QString> saveNames;
    std::vector<QPointer<QWidget>> presented;
    bool confirmAnswer = true;
    std::optional<QString> saveAnswer;          // none: the user cancelled
    QList<mcp_ui_core::PickedFile> filesAnswer; // empty: the user cancelled

    ~RecordingPickerHost() override {
        // The pointers turn null when a widget has already been deleted elsewhere, and deleting
        // null does nothing, so content freed earlier is not freed twice.
        for (auto& p : presented) delete p.data();
    }

    void showSnack(QWidget*, const QString& text, mcp_ui_core::SnackTone tone, int seconds) override {
        snacks.push_back({text, tone, seconds});
    }
    void showSnack(QWidget* c, const QString& text, mcp_ui_core::SnackTone tone, int seconds,
                   mcp_ui_core::SnackAction) override {
        // The action is dropped: a snack bar with a button is recorded like a plain one.
        showSnack(c, text, tone, seconds);
    }
    QCoro::Task<mcp_ui_core::UnsavedChoice> askUnsavedChanges(QWidget*) override {
        co_return mcp_ui_core::UnsavedChoice::keepEditing;
    }
    QCoro::Task<void> openUrl(QWidget*, QUrl url) override {
        opened.push_back(url);
        co_return;
    }
    QCoro::Task<std::optional<QString>> pickSaveFile(QWidget*, QString, QString name) override {
        saveNames.push_back(name);
        const std::optional<QString> answer = saveAnswer;
        co_return answer;
    }
    QCoro::Task<bool> confirm(QWidget*, mcp_ui_core::ShownText title, mcp_ui_core::ShownText text,
                              mcp_ui_core::ShownText cancel, mcp_ui_core::ShownText confirmLabel) override {
        questions.push_back({title(), text(), cancel(), confirmLabel()});
        const bool answer = confirmAnswer;
        co_return answer;
    }
    QCoro::Task<QVariant> present(QWidget*, QWidget* content, mcp_ui_core::HostDialogShape) override {
        presented.emplace_back(content);
        content->resize(900, 700);
        content->show();
        // The task ends at once with an empty value while the content stays on screen, so code
        // that awaits the dialog goes on before any answer.
        co_return QVariant();
    }
    // The value is dropped, because present() has already returned; hiding is the one visible
    // effect.
    void answer(QWidget* content, QVariant) override { content->hide(); }
    QCoro::Task<std::optional<mcp_ui_core::PickedFile>> pickFile(QWidget*, QString, QStringList) override {
        co_return std::nullopt;
    }
    QCoro::Task<QList<mcp_ui_core::PickedFile>> pickFiles(QWidget*, QString, QStringList) override {
        const QList<mcp_ui_core::PickedFile> answer = filesAnswer;
        co_return answer;
    }
    QIcon icon(mcp_ui_core::PickerIcon, const QColor&, int) override { return {}; }

    // The newest dialog content shown.
    QWidget* lastPresented() const { return presented.empty() ? nullptr : presented.back().data(); }
};

// Installs a fresh recording host for one test; the kit's host comes back after it.
struct ScopedRecordingHost {
    std::shared_ptr<RecordingPickerHost> host = std::make_shared<RecordingPickerHost>();
    // The member initialiser has made the host before this body runs, so a live host is installed.
    ScopedRecordingHost() { mcp_ui_core::PickerHost::setCurrent(host); }
    ~ScopedRecordingHost() { norbrel::installPickerHost(); }
    RecordingPickerHost* operator->() const { return host.get(); }
};

} // namespace test_support
