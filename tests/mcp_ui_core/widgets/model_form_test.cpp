// The playground's model form over loopback peers: the endpoint's model
// list, the provider drop-down, the connection test with its Cancel, the
// stored key's field, and the price banner and badges.

#include "mcp_ui_core/services/embedded_llm/embedded_llm_driver.h"
#include "mcp_ui_core/widgets/llm_config_form.h"
#include "mcp_ui_core/widgets/secret_field.h"
#include "norbrel/widgets/snack_bar.h"
#include "tests/mcp_ui_core/playground_fixtures.h"
#include "tests/mcp_ui_core/widgets/model_form_fixtures.h"
#include "tests/support/fake_llm_provider.h"
#include "tests/support/screenshot.h"
#include "tests/support/ui_stall_meter.h"

#include <nlohmann/json.hpp>

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

using mcp_core::LlmProvider;
using mcp_ui_core::LlmConfigForm;
using mcp_ui_core::ModelPriceInfo;
using mcp_ui_core::SecretField;
using model_form_test::kCanary;
using test_support::FakeResponse;
using test_support::RecordedRequest;
using Json = nlohmann::ordered_json;

namespace {

// Checks the model-list request that starts by itself when a form is made with enough to go on.
// The fixture points the form's built-in endpoints at peer, so even a blank base ends up there.
class Ui_ModelFormFetch : public model_form_test::ModelFormFixture {
protected:
    // Four entries go out, but one has an empty name and one has no name at all, so two usable
    // names are left: "llama3:8b" and "qwen2". The counts of 2 in the tests below rest on this.
    void serveOllama(const QByteArray& path) {
        peer.route("GET", path, [](const RecordedRequest&) {
            return FakeResponse::json(Json{{"models", Json::array({Json{{"name", "llama3:8b"}}, Json{{"name", ""}},
                                                                   Json{{"size", 1}}, Json{{"name", "qwen2"}}})}});
        });
    }
    // Call it after peer.waitForRequests: a form that has not begun to fetch is also "not
    // fetching" and would pass at once. The null check covers a form already deleted, since form
    // is a QPointer.
    bool fetchDone() {
        return waitUntil([&] { return form && !form->isFetching(); });
    }
};

// Four spellings of the base must end in one and the same request path. For example, root plus
// "/api/" must not become "/api//tags", and the bare root must gain "/api".
TEST_F(Ui_ModelFormFetch, OllamaBasesAllReachTags) {
    struct Case {
        const char* name;
        QString base; // "{root}" is the peer
        QString model;
        QString modelAfter;
    };
    const QString root = peer.baseUrl();
    const Case cases[] = {
        {"trailing /api/", root + "/api/", "", "llama3:8b"},
        {"bare host", root, "", "llama3:8b"},
        {"ends with /api", root + "/api", "mine", "mine"},
        {"blank: the form's own endpoint", "", "", "llama3:8b"},
    };
    // One standing route serves all the cases, so a wrongly joined path shows up as a different
    // path in lastRequest.
    serveOllama("/api/tags");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer lives as long as the test, so its record is emptied to make requestCount of 1
        // hold for this case alone.
        peer.clearRequests();
        // The controllers are filled before the form exists, because making the form already
        // starts the fetch that reads them.
        base.setText(c.base);
        model.setText(c.model);
        makeForm(LlmProvider::ollama);
        ASSERT_TRUE(peer.waitForRequests(1));
        ASSERT_TRUE(fetchDone());
        EXPECT_EQ(peer.lastRequest().path, "/api/tags");
        EXPECT_EQ(peer.requestCount(), 1);
        EXPECT_EQ(form->fetchedModels(), QStringList({"llama3:8b", "qwen2"})) << "empty and missing names are dropped";
        EXPECT_EQ(model.text(), c.modelAfter) << "the first name fills only a blank model";
        if (c.base.isEmpty()) {
            EXPECT_EQ(base.text(), root + "/api") << "a blank base gets the local endpoint";
        }
        // The button carries the number of kept names, 2, not the 4 entries that were sent.
        EXPECT_EQ(child<QPushButton>("fetchModelsButton")->text(), "Refresh Models (2)");
        // The window and controllers are shared by the cases, so the old form has to go before the
        // next writes to them. Deleting it takes it out of the window's children and sets the
        // QPointer to null.
        delete form;
    }
}

// The base controller is left empty, so the form falls back on openAiBase, which SetUp set to the
// peer's "/v1"; the list request adds "/models".
TEST_F(Ui_ModelFormFetch, OpenAiBlankBaseAsksThePublicBaseWithTheKey) {
    peer.route("GET", "/v1/models", [](const RecordedRequest&) {
        return FakeResponse::json(Json{{"data", Json::array({Json{{"id", "gpt-x"}}, Json{{"id", "gpt-y"}}})}});
    });
    key.setText(kCanary);
    model.setText("gpt-4o");
    makeForm(LlmProvider::openai);
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_TRUE(fetchDone());
    const RecordedRequest r = peer.lastRequest();
    EXPECT_EQ(r.path, "/v1/models");
    // The key belongs in this header and nowhere in the log: TearDown searches every captured log
    // line for it.
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kCanary.toUtf8());
    EXPECT_EQ(r.header("Accept"), "application/json");
    // Once names were fetched, the offer is exactly those names, with no built-in suggestions
    // mixed in, not even the model already typed.
    EXPECT_EQ(form->offeredModels(), QStringList({"gpt-x", "gpt-y"}));
    EXPECT_EQ(model.text(), "gpt-4o") << "a model already named stays";
}

// Covers both ways to start a fetch, the form's own at creation and the direct call. Each must
// finish with an empty list and no request, leaving the built-in suggestions as the offer.
TEST_F(Ui_ModelFormFetch, ClaudeAndGeminiAskNothingAndOfferTheirSuggestions) {
    for (LlmProvider p : {LlmProvider::claude, LlmProvider::gemini}) {
        SCOPED_TRACE(mcp_core::memberName(p).toStdString());
        key.setText(kCanary); // a key alone starts a fetch at the start
        auto fetching = makeForm(p)->_fetchAvailableModels();
        const QStringList got = test_support::await(std::move(fetching));
        EXPECT_TRUE(got.isEmpty());
        // Read after the await, so a request sent during the fetch would have been counted.
        EXPECT_EQ(peer.requestCount(), 0);
        EXPECT_EQ(form->offeredModels(), LlmConfigForm::_getModelsForProvider(p));
        // isVisibleTo asks whether the button would show if the form did, so the answer does not
        // depend on the state of the window itself.
        EXPECT_FALSE(child<QWidget>("fetchModelsButton")->isVisibleTo(form)) << "no fetch button";
        delete form;
    }
}

// Names fetched from one endpoint say nothing about another, so a single typed character must drop
// them and put the button and help text back to their unfetched wording.
TEST_F(Ui_ModelFormFetch, TypingInTheBaseFieldClearsTheFetchedNames) {
    serveOllama("/api/tags");
    makeForm(LlmProvider::ollama);
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_TRUE(fetchDone());
    ASSERT_EQ(form->fetchedModels().size(), 2);
    QTest::keyClicks(child<QLineEdit>("baseUrlEdit"), "x");
    EXPECT_TRUE(form->fetchedModels().isEmpty());
    // The base was blank at the start and the form wrote the peer's "/api" into it; the typed "x"
    // lands at the end, giving "/apix".
    EXPECT_EQ(base.text(), peer.baseUrl() + "/apix") << "the field writes the host's controller";
    EXPECT_EQ(child<QPushButton>("fetchModelsButton")->text(), "Fetch Available Models");
    EXPECT_EQ(child<QLabel>("modelHelp")->text(),
              "Tap reload to fetch models from endpoint, or tap to search/enter custom name.");
}

// An HTTP error is a normal outcome of asking for a list: it goes into the note beside the field,
// not into a snack. The status in the note also proves that a base ending in "/v1/" reached the
// route.
TEST_F(Ui_ModelFormFetch, RefusedListIsEmptyWithANote) {
    peer.route("GET", "/v1/models", [](const RecordedRequest&) { return FakeResponse::text("busy", 503); });
    base.setText(peer.baseUrl() + "/v1/");
    makeForm(LlmProvider::openaiCompatible);
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_TRUE(fetchDone());
    EXPECT_TRUE(form->fetchedModels().isEmpty());
    EXPECT_EQ(form->modelListNote(), "Endpoint answered HTTP 503; showing suggestions");
    EXPECT_TRUE(child<QLabel>("modelListNote")->isVisibleTo(form));
    EXPECT_EQ(norbrel::SnackBar::of(window.get()).currentText(), "") << "a refusal is no failure";
}

// The counterpart of the refusal: status 200 with a body that is not JSON counts as a failure, so
// a snack appears and the names from the earlier fetch survive.
TEST_F(Ui_ModelFormFetch, UnreadableAnswerIsASnackAndKeepsTheList) {
    serveOllama("/api/tags");
    makeForm(LlmProvider::ollama);
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_TRUE(fetchDone());
    ASSERT_EQ(form->fetchedModels().size(), 2);
    // The queued answer is taken before the standing route, so the first fetch got the good list
    // and this second one gets the broken page.
    peer.enqueue("GET", "/api/tags", FakeResponse::text("<html>", 200));
    auto fetching = form->_fetchAvailableModels();
    const QStringList got = test_support::await(std::move(fetching));
    // The awaited result is the old list as well, so a caller that uses the return value and one
    // that reads fetchedModels see the same names.
    EXPECT_EQ(got, QStringList({"llama3:8b", "qwen2"}));
    EXPECT_EQ(form->fetchedModels(), got);
    EXPECT_FALSE(norbrel::SnackBar::of(window.get()).currentText().isEmpty());
}

TEST_F(Ui_ModelFormFetch, CancelEndsTheRequestAndChangesNothing) {
    test_support::FakeResponse hang;
    // The peer takes the request but holds back any answer, which keeps the fetch running for as
    // long as the test needs to find and click Cancel.
    hang.noResponse = true;
    peer.enqueue("GET", "/v1/models", hang);
    model.setText("kept");
    base.setText(peer.baseUrl() + "/v1");
    makeForm(LlmProvider::openaiCompatible);
    ASSERT_TRUE(peer.waitForRequests(1));
    auto* cancel = child<QPushButton>("fetchModelsCancel");
    ASSERT_TRUE(cancel->isVisibleTo(form));
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(fetchDone());
    // Seen from the server's side: had the form just ignored the answer, the connection would
    // still be open.
    EXPECT_TRUE(peer.waitForClosedConnections(1)) << "the request itself was aborted";
    EXPECT_EQ(model.text(), "kept");
    EXPECT_TRUE(form->fetchedModels().isEmpty());
    EXPECT_EQ(norbrel::SnackBar::of(window.get()).currentText(), "");
    EXPECT_FALSE(cancel->isVisibleTo(form));
}

class Ui_ModelFormProvider : public model_form_test::ModelFormFixture {
protected:
    // setCurrentIndex does not emit activated, which Qt reserves for a choice by the user, so the
    // signal is sent by hand after the index has moved. ASSERT_GE needs a function that returns
    // void.
    void choose(LlmProvider p) {
        auto* box = child<QComboBox>("providerBox");
        const int at = box->findData(static_cast<int>(p));
        ASSERT_GE(at, 0);
        box->setCurrentIndex(at);
        Q_EMIT box->activated(at);
    }
};

// No model list is routed on the peer here, so whatever fills the model is the form's own default
// for the provider. Ollama and the compatible endpoint have none and leave it empty.
TEST_F(Ui_ModelFormProvider, ChoosingFillsOnlyAnEmptyModel) {
    struct Case {
        LlmProvider to;
        QString before;
        QString after;
    };
    const Case cases[] = {
        {LlmProvider::openai, "", "gpt-4o-mini"},
        {LlmProvider::openai, "mine", "mine"},
        {LlmProvider::openai, " ", " "}, // not trimmed: a blank is not empty
        {LlmProvider::claude, "", "claude-3-5-sonnet-latest"},
        {LlmProvider::gemini, "", "gemini-2.5-flash"},
        {LlmProvider::mistral, "", "mistral-large-latest"},
        {LlmProvider::ollama, "", ""},
        {LlmProvider::openaiCompatible, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(mcp_core::memberName(c.to).toStdString() + " from \"" + c.before.toStdString() + "\"");
        model.setText(c.before);
        base.setText("");
        // told gathers across forms, so it is emptied to let each case expect exactly one entry.
        told.clear();
        makeForm(LlmProvider::none);
        choose(c.to);
        // The host answers the callback by calling update with the same provider. One entry shows
        // that this update does not report the choice a second time.
        EXPECT_EQ(told, std::vector<LlmProvider>{c.to});
        EXPECT_EQ(model.text(), c.after);
        EXPECT_EQ(form->provider(), c.to);
        EXPECT_EQ(child<QWidget>("baseUrlEdit")->isVisibleTo(form), LlmConfigForm::showBaseUrl(c.to));
        delete form;
    }
}

// With no driver the form cannot keep the provider it was given: it displays "None" and asks the
// host to switch. The request may come after the constructor, hence the wait.
TEST_F(Ui_ModelFormProvider, EmbeddedWithoutADriverShowsNoneAndAsksOnce) {
    model.setText("tiny.gguf");
    makeForm(LlmProvider::embedded);
    EXPECT_TRUE(waitUntil([&] { return !told.empty(); }));
    // Leaves time for a repeated request to arrive; without the pause the check for a single entry
    // could pass too early.
    QTest::qWait(50);
    EXPECT_EQ(told, std::vector<LlmProvider>{LlmProvider::none});
    auto* box = child<QComboBox>("providerBox");
    EXPECT_EQ(box->currentText(), "None");
    EXPECT_EQ(box->findData(static_cast<int>(LlmProvider::embedded)), -1) << "not offered without a driver";
    EXPECT_FALSE(child<QWidget>("apiKeyField")->isVisibleTo(form));
    EXPECT_FALSE(child<QWidget>("embeddedBox")->isVisibleTo(form));
}

TEST_F(Ui_ModelFormProvider, EmbeddedWithADriverOffersTheDevicePicker) {
    test_support::RecordingDriver driver;
    // The driver is a local object registered process-wide, so it is set before the form looks for
    // it. At the end the form is deleted and the registration cleared before the driver goes out
    // of scope.
    mcp_ui_core::EmbeddedLlmDriver::setCurrent(&driver);
    makeForm(LlmProvider::embedded);
    // Gives an unwanted request to switch providers time to show up before told is checked for
    // being empty.
    QTest::qWait(20);
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(child<QComboBox>("providerBox")->currentText(), "Embedded / Local GGUF (.gguf)");
    EXPECT_TRUE(child<QWidget>("embeddedBox")->isVisibleTo(form));
    EXPECT_FALSE(child<QWidget>("apiKeyField")->isVisibleTo(form));
    delete form;
    mcp_ui_core::EmbeddedLlmDriver::setCurrent(nullptr);
}

// Checks the connection test against a fake provider with its own server, apart from peer.
// TearDown destroys the window and form before the members go, so the server outlives the form's
// requests.
class Ui_ModelFormTest : public model_form_test::ModelFormFixture {
protected:
    // Call it before makeForm, so the form starts out with the fake server's base, the key and the
    // model.
    void configure() {
        base.setText(fake.url("/v1"));
        key.setText(kCanary);
        model.setText("fake-model");
    }
    // The form's own model-list request comes first; this is the test's.
    RecordedRequest chatRequest() const {
        // The model list is asked with GET and the chat with POST, so the method tells them apart
        // whatever else the server has recorded.
        for (const RecordedRequest& r : fake.requests())
            if (r.method == "POST") return r;
        // An empty method stands for "not arrived yet"; chatArrived polls for it to change.
        return {};
    }
    bool chatArrived() const {
        return waitUntil([&] { return !chatRequest().method.isEmpty(); });
    }
    test_support::FakeLlmProvider fake;
};

// Success means that the provider replied, not that it obeyed the prompt: an apology passes just
// like "OK". The outer blanks of the reply are trimmed before it is quoted.
TEST_F(Ui_ModelFormTest, AnyReplyIsASuccess) {
    namespace openai = test_support::openai;
    openai::Reply apology;
    apology.content = "  I'm sorry, but I can't say OK.  ";
    fake.enqueue(openai::completionResponse(apology));
    configure();
    makeForm(LlmProvider::openaiCompatible);
    QTest::mouseClick(child<QPushButton>("testConnectionButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    auto* title = topDialog()->findChild<QLabel*>("connectionTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Connection Successful");
    EXPECT_EQ(topDialog()->findChild<QLabel*>("connectionText")->text(),
              "Provider responded! Model reply:\n\n\"I'm sorry, but I can't say OK.\"");
    EXPECT_TRUE(waitUntil([&] { return !form->isTesting(); })) << "the flag goes off with the dialog open";
    const Json sent = chatRequest().json();
    EXPECT_EQ(sent["max_tokens"], 10);
    EXPECT_EQ(sent["messages"].back()["content"], "Respond with the single word \"OK\" if you can hear me.");
    test_support::Screenshot::save(window.get(), "connection_successful", QSize(1100, 800));
}

// The server puts the key into its own error message. The dialog must cut the key out and still
// show the rest, so that the user learns why the test failed.
TEST_F(Ui_ModelFormTest, AFailureQuotesNoKey) {
    fake.enqueue(test_support::openai::errorResponse(401, "Incorrect API key provided: " + kCanary.toStdString()));
    configure();
    makeForm(LlmProvider::openaiCompatible);
    QTest::mouseClick(child<QPushButton>("testConnectionButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->findChild<QLabel*>("connectionTitle")->text(), "Connection Failed");
    const QString text = topDialog()->findChild<QLabel*>("connectionText")->text();
    EXPECT_TRUE(text.contains("Incorrect API key provided")) << text.toStdString();
    EXPECT_FALSE(text.contains(kCanary)) << text.toStdString();
}

// The limit runs on the manual clock. waitUntil gives up after 30 seconds of real time, so a form
// that counted 60 real seconds would fail here.
TEST_F(Ui_ModelFormTest, TheLimitEndsAHungTestWithItsOwnText) {
    fake.enqueueHang();
    configure();
    makeForm(LlmProvider::openaiCompatible);
    QTest::mouseClick(child<QPushButton>("testConnectionButton"), Qt::LeftButton);
    // The request must have reached the server before the clock is moved, so that the limit is
    // passed by a test already under way.
    ASSERT_TRUE(chatArrived());
    // The model-list request may have closed its own connection by now, so the check asks for one
    // more than this count rather than for a fixed number.
    const int closedBefore = fake.server().closedConnections();
    clock->advance(LlmConfigForm::endpoints().testLimit);
    ASSERT_TRUE(waitUntil([&] { return topDialog() != nullptr; }));
    EXPECT_EQ(topDialog()->findChild<QLabel*>("connectionText")->text(),
              "The provider did not answer within 60 seconds.");
    EXPECT_TRUE(fake.server().waitForClosedConnections(closedBefore + 1));
}

// Three things are measured: how fast the test state ends after Cancel, how long the UI thread was
// ever blocked, and whether the connection was really dropped.
TEST_F(Ui_ModelFormTest, CancelEndsAHeldAnswerAtOnceWithoutAFrozenWindow) {
    namespace openai = test_support::openai;
    openai::Reply ok;
    ok.content = "OK";
    FakeResponse held = openai::completionResponse(ok);
    // Five seconds is far above the 200 ms allowed for Cancel, so a cancel that waited for the
    // answer could not pass.
    held.delayMs = 5000;
    fake.enqueue(held);
    configure();
    makeForm(LlmProvider::openaiCompatible);
    // Started before the click, so a block while the request is being sent counts too, not just
    // one during the cancel.
    test_support::UiStallMeter meter;
    meter.start();
    QTest::mouseClick(child<QPushButton>("testConnectionButton"), Qt::LeftButton);
    ASSERT_TRUE(chatArrived());
    const int closedBefore = fake.server().closedConnections();
    auto* cancel = child<QPushButton>("testConnectionCancel");
    ASSERT_TRUE(cancel->isVisibleTo(form));
    EXPECT_FALSE(child<QPushButton>("testConnectionButton")->isEnabled());
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !form->isTesting(); }));
    EXPECT_LT(took.elapsed(), 200);
    meter.stop();
    EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    EXPECT_TRUE(fake.server().waitForClosedConnections(closedBefore + 1)) << "the request itself was aborted";
    // A dialog or snack might still be on its way when isTesting turns false; the pause lets it
    // appear before the checks for nothing.
    QTest::qWait(50);
    EXPECT_EQ(topDialog(), nullptr) << "a cancelled test shows nothing";
    EXPECT_EQ(norbrel::SnackBar::of(window.get()).currentText(), "");
}

class Ui_ModelFormSecret : public model_form_test::ModelFormFixture {};

// Follows one field through its states: keep with a stored key, replace while typing, keep again
// after erasing, remove after Clear. The key controller is checked along the way, because the host
// reads its value there.
TEST_F(Ui_ModelFormSecret, AStoredKeyIsNeverDrawnOrCopied) {
    key.setText(kCanary);
    makeForm(LlmProvider::openai);
    auto* field = child<SecretField>("apiKeyField");
    ASSERT_NE(field, nullptr);
    QLineEdit* edit = field->editor();
    EXPECT_EQ(edit->placeholderText(), QString::fromUtf8("Saved ••••7731"));
    // Goes through every line edit in the window, not just the key field, so a copy of the key in
    // another field would be found.
    for (QLineEdit* any : window->findChildren<QLineEdit*>()) {
        EXPECT_FALSE(any->text().contains(kCanary)) << any->objectName().toStdString();
        EXPECT_FALSE(any->placeholderText().contains(kCanary));
    }
    // A known marker on the clipboard: if it is still there after Ctrl+A and Ctrl+C, nothing was
    // copied.
    QGuiApplication::clipboard()->setText("before");
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

    // "Show" reveals what is typed here, and nothing else.
    auto* show = field->findChild<QToolButton*>("secretShow");
    EXPECT_FALSE(show->isEnabled()) << "nothing typed, nothing to show";
    QTest::keyClicks(edit, "sk-new");
    // Typing is written to the host's controller at once, without a save step, so the stored key
    // now lives on only in the field, which must be able to put it back.
    EXPECT_EQ(key.text(), "sk-new");
    EXPECT_EQ(field->change(), SecretField::Change::replace);
    QTest::mouseClick(show, Qt::LeftButton);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(edit->text(), "sk-new");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << "copy is off even for typed text";

    // Erasing the typing brings the stored value back; "Clear" marks it for removal.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(key.text(), kCanary);
    EXPECT_EQ(field->change(), SecretField::Change::keep);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    std::vector<SecretField::Change> reported;
    // Connected after the earlier edits, so the first entry recorded is the one from Clear.
    QObject::connect(field, &SecretField::changed, [&](SecretField::Change c) { reported.push_back(c); });
    QTest::mouseClick(field->findChild<QToolButton*>("secretClear"), Qt::LeftButton);
    EXPECT_EQ(reported, std::vector<SecretField::Change>{SecretField::Change::remove});
    EXPECT_EQ(key.text(), "");
    EXPECT_EQ(field->change(), SecretField::Change::remove);
    EXPECT_FALSE(edit->placeholderText().contains("7731"));
    // The same type-and-erase as above now ends in remove instead of keep: erasing returns to the
    // state before the typing, and Clear has changed what that state is.
    QTest::keyClicks(edit, "x");
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(field->change(), SecretField::Change::remove) << "a cleared value stays cleared";
    EXPECT_EQ(key.text(), "");
    test_support::Screenshot::save(window.get(), "secret_field", QSize(1100, 800));
}

// Pins the length at which the tail is shown: seven characters give just the dots, eight give the
// last four. Of a short value, four characters would reveal too much.
TEST_F(Ui_ModelFormSecret, PlaceholderNamesOnlyTheTailOfLongValues) {
    struct Case {
        QString stored;
        QString placeholder;
    };
    const Case cases[] = {
        {"abcdefg", QString::fromUtf8("Saved ••••")},
        {"abcdefgh", QString::fromUtf8("Saved ••••efgh")},
        {kCanary, QString::fromUtf8("Saved ••••7731")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        // Declared before the field that holds a pointer to it, so it is destroyed after the
        // field.
        mcp_ui_core::TextController stored(c.stored);
        SecretField field(&stored);
        EXPECT_EQ(field.editor()->placeholderText(), c.placeholder);
        EXPECT_EQ(field.editor()->text(), "");
    }
    mcp_ui_core::TextController none;
    SecretField field(&none);
    field.setPlaceholderText("sk-...");
    EXPECT_EQ(field.editor()->placeholderText(), "sk-...");
    // The placeholder follows the controller: a stored value replaces the hint "sk-...". As the
    // host wrote it and not the user, the change stays at keep.
    none.setText(kCanary); // the host wrote a stored value later
    EXPECT_EQ(field.editor()->placeholderText(), QString::fromUtf8("Saved ••••7731"));
    EXPECT_EQ(field.change(), SecretField::Change::keep);
}

class Ui_ModelFormPrices : public model_form_test::ModelFormFixture {};

TEST_F(Ui_ModelFormPrices, BannerTexts) {
    // The arguments in order are input price, output price, context window, live, free, and a last
    // flag that is false for the failed lookup below.
    const auto paid = ModelPriceInfo(3, 15, 131072, true, false, true);
    const auto banner = LlmConfigForm::bannerText(paid, "live · just now");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->title, QString::fromUtf8("Price / 1M tokens (live · just now) · Context: 131k"));
    // The euro figures are the dollar prices times 0.92: 3 gives 2.76 and 15 gives 13.80.
    EXPECT_EQ(banner->detail, QString::fromUtf8("Input:   $3.00  /  €2.76\nOutput: $15.00  /  €13.80"));
    const auto free = LlmConfigForm::bannerText(ModelPriceInfo(0, 0, 131072, false, true, true), "local");
    ASSERT_TRUE(free);
    EXPECT_EQ(free->title, QString::fromUtf8("Free / Local Model (local) · Context: 131k"));
    EXPECT_EQ(free->detail, "Input: Free ($0.00)  /  Output: Free ($0.00)");
    // Both prices are 0 but the free flag is off, so this must read as "price unknown"; the banner
    // may not infer a free model from a zero.
    const auto contextOnly = LlmConfigForm::bannerText(ModelPriceInfo(0, 0, 8000, false, false, true), "cached");
    ASSERT_TRUE(contextOnly);
    EXPECT_EQ(contextOnly->title, "Context window: 8k (cached)");
    EXPECT_EQ(contextOnly->detail, "Price information not available for this model");
    EXPECT_FALSE(LlmConfigForm::bannerText(ModelPriceInfo(0, 0, std::nullopt, false, false, false), "cached"))
        << "a failed lookup shows no banner";
}

// Ages are cut down to whole units, not rounded: 3599 seconds stay 59m, 90 minutes are 1h and 30
// hours are 1d. The free row is also marked live, and still its label is "local".
TEST_F(Ui_ModelFormPrices, SourceLabelCountsWholeUnits) {
    const mcp_core::DateTime at = *mcp_core::DateTime::fromFields(2026, 3, 5, 9, 0, 0);
    const auto later = [&](std::int64_t seconds) {
        return mcp_core::DateTime::fromMicrosSinceEpoch(at.microsSinceEpoch() + seconds * 1'000'000);
    };
    const auto live = ModelPriceInfo(1, 2, std::nullopt, true, false, true);
    struct Case {
        const char* name;
        ModelPriceInfo price;
        std::optional<mcp_core::DateTime> fetched;
        std::int64_t after;
        QString label;
    };
    const Case cases[] = {
        {"30 s", live, at, 30, QString::fromUtf8("live · just now")},
        {"59 min", live, at, 59 * 60 + 59, QString::fromUtf8("live · 59m ago")},
        {"90 min", live, at, 90 * 60, QString::fromUtf8("live · 1h ago")},
        {"30 h", live, at, 30 * 3600, QString::fromUtf8("live · 1d ago")},
        {"never loaded", live, std::nullopt, 0, "live"},
        {"free", ModelPriceInfo(0, 0, 131072, true, true, true), at, 0, "local"},
        {"not live", ModelPriceInfo(1, 2, std::nullopt, false, false, true), at, 0, "cached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LlmConfigForm::priceSourceLabel(c.price, c.fetched, later(c.after)), c.label);
    }
}

// Context sizes are rounded to thousands, unlike the ages above: 32768 becomes 33k and 131072
// becomes 131k. An empty badge means that there is nothing to show, whether the price is missing
// or knows nothing.
TEST_F(Ui_ModelFormPrices, Badges) {
    struct Case {
        const char* name;
        std::optional<ModelPriceInfo> price;
        std::optional<QString> badge;
    };
    const Case cases[] = {
        {"none", std::nullopt, std::nullopt},
        {"free with context", ModelPriceInfo(0, 0, 131072, false, true, true), QString::fromUtf8("Free · 131k")},
        {"free", ModelPriceInfo(0, 0, std::nullopt, false, true, true), "Free"},
        {"paid with context", ModelPriceInfo(3, 15, 200000, true, false, true),
         QString::fromUtf8("200k · $3.00 / $15.00")},
        {"paid", ModelPriceInfo(0.15, 0.6, std::nullopt, true, false, true), "$0.15 / $0.60"},
        {"context only", ModelPriceInfo(0, 0, 32768, false, false, true), "33k ctx"},
        {"nothing known", ModelPriceInfo(0, 0, std::nullopt, false, false, false), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LlmConfigForm::_formatDropdownBadge(c.price), c.badge);
    }
}

TEST_F(Ui_ModelFormPrices, AnOllamaModelShowsTheFreeBannerAndAnEmptyModelNone) {
    // Any request gets an empty list, so the fetch at the start brings no names that could disturb
    // the model set below.
    peer.setFallback([](const RecordedRequest&) { return FakeResponse::json(Json{{"models", Json::array()}}); });
    model.setText("llama3:8b");
    makeForm(LlmProvider::ollama);
    ASSERT_TRUE(waitUntil([&] { return child<QWidget>("priceBanner")->isVisibleTo(form); }));
    EXPECT_EQ(child<QLabel>("priceBannerTitle")->text(),
              QString::fromUtf8("Free / Local Model (local) · Context: 131k"));
    // "qwen2" is not the current model, and its price is there on the first call, without a wait:
    // value() would throw if the lookup were still pending.
    EXPECT_EQ(form->_getPriceForOption("qwen2").value().formattedContextWindow(), "131k");
    EXPECT_EQ(LlmConfigForm::_formatDropdownBadge(form->_getPriceForOption("qwen2")), QString::fromUtf8("Free · 131k"));
    test_support::Screenshot::save(window.get(), "free_banner", QSize(1100, 800));
    model.setText("");
    // Checked without running the event loop, so the banner has to go in the same call that
    // empties the text.
    EXPECT_FALSE(child<QWidget>("priceBanner")->isVisibleTo(form)) << "an empty model removes the banner";
    for (const RecordedRequest& r : prices.requests())
        EXPECT_EQ(r.path, "/api/v1/models") << "local models cost no lookup; only the catalogue is loaded";
}

// The form may use a price only if the model it was asked for is still the current one when the
// answer comes.
TEST_F(Ui_ModelFormPrices, AnAnswerForAModelChangedMeanwhileIsDropped) {
    // The host's list answers slowly with a price for "slow"; "quick" is then typed.
    const QString hostBase = QStringLiteral("http://127.1:%1/v1").arg(peer.port());
    peer.route("GET", "/v1/models", [](const RecordedRequest&) {
        // The list quotes prices per token: 0.000003 for the prompt makes 3 per million, and
        // 0.000015 makes 15.
        FakeResponse r = FakeResponse::json(
            Json{{"data", Json::array({Json{{"id", "slow"},
                                            {"pricing", {{"prompt", "0.000003"}, {"completion", "0.000015"}}},
                                            {"context_length", 8192}}})}});
        // The delay keeps the answer for "slow" on its way while the name is changed to "quick".
        r.delayMs = 300;
        return r;
    });
    base.setText(hostBase);
    model.setText("slow");
    makeForm(LlmProvider::openaiCompatible, false);
    // The order matters: the refresh reads "slow" when it starts, the name changes next, and only
    // then does the await let the answer in.
    auto refreshing = form->_refreshCurrentPriceAsync();
    model.setText("quick"); // its own refresh starts (and finds nothing)
    test_support::await(std::move(refreshing));
    // The late answer still goes into the shared cache under its own name. This proves that it
    // arrived, so the check on currentPrice is not passed by a lookup that failed.
    const auto slow = mcp_ui_core::ModelPricingService::getCachedPrice(LlmProvider::openaiCompatible, "slow", hostBase);
    ASSERT_TRUE(slow && slow->inputPricePerMillion() > 0) << "the host's answer was read";
    EXPECT_NE(form->currentPrice(), slow) << "the answer for the old name was dropped";
}

// With a peer that never answers, the first lookups keep their places for good, so the number of
// requests shows the limit directly.
TEST_F(Ui_ModelFormPrices, OptionLookupsRunFourAtATimeAndOncePerName) {
    test_support::FakeResponse hang;
    hang.noResponse = true;
    peer.route("GET", "/v1/models", [hang](const RecordedRequest&) { return hang; });
    // The host is a short spelling of the loopback address, so the lookups still reach peer on its
    // port.
    base.setText(QStringLiteral("http://127.1:%1/v1").arg(peer.port()));
    makeForm(LlmProvider::openaiCompatible, false);
    QStringList names;
    for (int i = 0; i < 10; ++i) names << QStringLiteral("model-%1").arg(i);
    // The call returns empty at once and leaves the lookup to run in the background, so ten calls
    // in a row do not wait for one another.
    for (const QString& n : names) EXPECT_FALSE(form->_getPriceForOption(n));
    ASSERT_TRUE(peer.waitForRequests(LlmConfigForm::kParallelPriceLookups));
    // waitForRequests returns as soon as enough requests are in; the pause gives one too many the
    // time to arrive before the exact count is checked.
    QTest::qWait(300);
    EXPECT_EQ(peer.requestCount(), LlmConfigForm::kParallelPriceLookups);
    for (const QString& n : names) EXPECT_FALSE(form->_getPriceForOption(n));
    QTest::qWait(100);
    EXPECT_EQ(peer.requestCount(), LlmConfigForm::kParallelPriceLookups) << "a pending name is not asked again";
    // Pending covers both the lookups already sent and those waiting for a place. The second round
    // of calls adds nothing, so ten names stay ten and not twenty.
    EXPECT_EQ(form->pendingPriceLookups(), 10);
}

} // namespace
