// The `ssh` server's override form offscreen: what each field stores, the
// key button before and after loading and clearing a key, and the hints
// taken from the global settings.
#include "norbrel/screens/workflow_edit/ssh_override_block.h"

#include "mcp_core/utils/json_read.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/workflow_edit/task_edit_state.h"
#include "tests/norbrel/widgets/ui_fixtures.h"
#include "tests/support/fake_zenity.h"
#include "tests/support/sshd_fixture.h"
#include "tests/support/temp_home.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using mcp_core::Json;
using norbrel::SshGlobals;
using norbrel::SshOverrideBlock;

namespace {

// `params` plays the stored entry: the block reads it through a getter and writes through a
// callback, so a new block shows what the previous one stored. `revealed` belongs to the fixture
// and outlives each block, which lets a typed password survive a redraw.
class Ui_SshOverrideForm : public ui_test::UiFixture {
protected:
    // Draws the form for `params`; a redraw draws it again, as its card does.
    SshOverrideBlock* draw(SshGlobals globals) {
        _globals = globals;
        QWidget& w = window(QSize(700, 500));
        if (!w.layout()) new QVBoxLayout(&w);
        // A QPointer is null before the first draw, and deleting null does nothing. After a second
        // draw, pointers from the first one dangle, so tests take the returned block again.
        delete block;
        block = new SshOverrideBlock(
            "e1", [this] { return params; }, _globals,
            [this](const QString& key, const Json& value, bool redraw) {
                params[key.toStdString()] = value;
                // Only noted here: rebuilding at once would delete the block while its own
                // callback is still running. The test calls redraw() afterwards.
                if (redraw) redrawPending = true;
            },
            &w, &revealed);
        w.layout()->addWidget(block);
        QCoreApplication::processEvents();
        return block;
    }
    SshOverrideBlock* redraw() {
        redrawPending = false;
        return draw(_globals);
    }

    Json params = Json{{"host", ""}, {"port", 0}, {"username", ""}, {"password", ""}, {"privateKey", ""}};
    QPointer<SshOverrideBlock> block;
    norbrel::RevealedPasswordFields revealed; // the editor's, lives as long as it
    bool redrawPending = false;
    SshGlobals _globals;
};

TEST_F(Ui_SshOverrideForm, FieldsStoreWhatTheServerReads) {
    const norbrel::L& l = norbrel::L::of();
    // The two flags say whether a global password and a global key exist. The first one gives the
    // dots below; the value of the password itself is not passed.
    SshOverrideBlock* b = draw(SshGlobals{"10.0.0.5", 2200, "admin", true, false});
    EXPECT_EQ(b->hostField()->placeholderText(), "10.0.0.5");
    EXPECT_EQ(b->portField()->text(), "") << "port 0 shows empty";
    EXPECT_EQ(b->portField()->placeholderText(), "2200");
    EXPECT_EQ(b->passwordField()->editor()->placeholderText(), "••••••");
    struct Case {
        QString typed;
        int stored;
    };
    // QLineEdit signals a change only when the text differs, so the empty case comes last: after
    // "2222" it really clears the field and takes the stored number from 2222 back to 0.
    for (const Case& c : {Case{"0", 0}, Case{"x", 0}, Case{"2222", 2222}, Case{"", 0}}) {
        b->portField()->setText(c.typed);
        EXPECT_EQ(params["port"], Json(c.stored)) << c.typed.toStdString();
        // The JSON library compares 2222 and 2222.0 as equal, so the type needs a check of its
        // own.
        EXPECT_TRUE(params["port"].is_number_integer());
    }
    b->hostField()->setText("h.example");
    EXPECT_EQ(params["host"], "h.example");
    EXPECT_EQ(b->keyLabel(), l.sshLoadPrivateKey());
    // The accessor gives null while the entry has no key of its own.
    EXPECT_FALSE(b->clearKeyButton());

    // Without globals the hints say so.
    b = draw(SshGlobals{});
    EXPECT_EQ(b->passwordField()->editor()->placeholderText(), l.sshoNotSetGlobally());
    EXPECT_EQ(b->userField()->placeholderText(), "root");
}

TEST_F(Ui_SshOverrideForm, TheKeyButtonFollowsLoadingAndClearing) {
    const norbrel::L& l = norbrel::L::of();
    test_support::FakeZenity zenity;
    // The fake's folder stands first, so it is found before an installed zenity. The rest of PATH
    // stays for other programs.
    const test_support::ScopedEnv path("PATH", zenity.folder() + ":" + qEnvironmentVariable("PATH"));
    test_support::SshdFixture keys;
    ASSERT_TRUE(keys.start()) << keys.error().toStdString();
    const QString key = keys.privateKey(test_support::SshdFixture::KeyType::rsa);

    SshOverrideBlock* b = draw(SshGlobals{"10.0.0.5", 22, "admin", false, true});
    EXPECT_EQ(b->keyLabel(), l.sshoGlobalKeySet());
    // A file that is not UTF-8 changes nothing.
    {
        QFile f(home->path() + "/bad.pem");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes ff and fe never occur in UTF-8, so decoding fails although key-like text
        // follows.
        f.write("\xff\xfe-----BEGIN");
    }
    zenity.choose(home->path() + "/bad.pem");
    b->keyButton()->click();
    ASSERT_TRUE(waitUntil([&] { return b->keyError()->isVisible(); }));
    EXPECT_EQ(b->keyError()->text(), l.outNotAKey());
    EXPECT_EQ(params["privateKey"], "");

    {
        QFile f(home->path() + "/id_rsa");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(key.toUtf8());
    }
    zenity.choose(home->path() + "/id_rsa");
    b->keyButton()->click();
    // The file arrives after click() has returned. The next two checks read `params` without
    // waiting, so the redraw request must not come before the key and its file name are stored.
    ASSERT_TRUE(waitUntil([&] { return redrawPending; }));
    EXPECT_EQ(params["privateKey"], key.toStdString());
    EXPECT_EQ(params["_privateKeyFileName"], "id_rsa");
    b = redraw();
    EXPECT_EQ(b->keyLabel(), "id_rsa");
    ASSERT_TRUE(b->clearKeyButton());
    EXPECT_EQ(b->clearKeyButton()->toolTip(), l.sshoClearKey());
    // Clearing needs no wait: the stored key is empty when click() returns.
    b->clearKeyButton()->click();
    EXPECT_EQ(params["privateKey"], "");
    // The label falls back in steps: the entry's own file name, then the note about a global key,
    // then the plain load text once the globals are empty too.
    b = redraw();
    EXPECT_EQ(b->keyLabel(), l.sshoGlobalKeySet());
    EXPECT_FALSE(b->clearKeyButton());
    b = draw(SshGlobals{});
    EXPECT_EQ(b->keyLabel(), l.sshLoadPrivateKey());
}

TEST_F(Ui_SshOverrideForm, ARevealedPasswordBelongsToItsEntry) {
    QWidget& w = window(QSize(700, 600));
    auto* column = new QVBoxLayout(&w);
    Json first = Json::object();
    Json second = Json::object();
    // The closures hold a reference to the Json they were given, so each block writes into its own
    // object.
    const auto block = [&](const QString& id, Json& params) {
        auto* b = new SshOverrideBlock(
            id, [&params] { return params; }, SshGlobals{},
            [&params](const QString& key, const Json& value, bool) { params[key.toStdString()] = value; }, &w);
        column->addWidget(b);
        return b;
    };
    SshOverrideBlock* a = block("e1", first);
    SshOverrideBlock* b = block("e2", second);
    QCoreApplication::processEvents();
    EXPECT_EQ(a->passwordField()->objectName(), "ssh_pw_e1");
    EXPECT_EQ(b->passwordField()->objectName(), "ssh_pw_e2");
    QTest::keyClicks(a->passwordField()->editor(), "typed-secret");
    EXPECT_EQ(first["password"], "typed-secret");
    // `second` began as an empty object, so even an empty password written there would show up as
    // a key.
    EXPECT_FALSE(second.contains("password"));
    auto* show = a->passwordField()->findChild<QToolButton*>("secretShow");
    ASSERT_TRUE(show);
    show->click();
    EXPECT_EQ(a->passwordField()->editor()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(b->passwordField()->editor()->echoMode(), QLineEdit::Password) << "the other entry stays obscured";
}

// The key button redraws the form; what the user typed and chose to see
// stays as it was, while a saved password is never drawn, and an editor
// opened again starts obscured.
TEST_F(Ui_SshOverrideForm, ATypedPasswordKeepsItsShownStateThroughARedraw) {
    SshOverrideBlock* b = draw(SshGlobals{});
    QTest::keyClicks(b->passwordField()->editor(), "typed-secret");
    // The button is looked up again for each block, because a redraw destroys the former one along
    // with its block.
    auto show = [](SshOverrideBlock* on) { return on->passwordField()->findChild<QToolButton*>("secretShow"); };
    show(b)->click();

    b = redraw();
    EXPECT_EQ(b->passwordField()->editor()->text(), "typed-secret");
    EXPECT_EQ(b->passwordField()->editor()->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(show(b)->isChecked());

    show(b)->click(); // hidden again, still the user's typing
    b = redraw();
    EXPECT_EQ(b->passwordField()->editor()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(show(b)->isEnabled()) << "typed text can be shown again";
    // The key lands behind the kept text. Had the redrawn field been empty, "x" alone would have
    // been stored.
    QTest::keyClick(b->passwordField()->editor(), Qt::Key_X);
    EXPECT_EQ(params["password"], "typed-secretx");

    // Another editor: the same parameters are a saved password now.
    revealed = {};
    // With the same `params` but an empty `revealed`, the password counts as saved: the field
    // stays empty, there is nothing to show, and drawing must not store that empty text.
    b = redraw();
    EXPECT_EQ(b->passwordField()->editor()->text(), "");
    EXPECT_FALSE(show(b)->isEnabled());
    EXPECT_EQ(params["password"], "typed-secretx") << "kept, not drawn";
}

} // namespace
