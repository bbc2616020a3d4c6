// The rules a chat bubble reads a message by: quick replies, base64 images
// and files, HTML, the content panel, tool titles, sizes and link targets.
#include "mcp_ui_core/utils/chat_content.h"

#include "mcp_ui_core/mcp_localizations.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using mcp_core::ChatMessage;
using mcp_core::ChatRole;
using mcp_core::Json;
using mcp_core::MessageType;
namespace cc = mcp_ui_core::chat_content;

namespace {

// The text comes from whichever language is installed at the moment of the call, so expected
// titles follow the wording of the localizations instead of repeating it.
QString l(const char* key) { return mcp_ui_core::McpPlaygroundLocalizations::text(key); }

// A PNG's base64 of `n` characters (the signature, then filler of the alphabet).
QString pngRun(int n) { return QStringLiteral("iVBORw0KGgo") + QString(n - 11, QLatin1Char('A')); }

// The message text stays empty, so a title can come only from the type, the tool name, the
// arguments or the result.
ChatMessage toolMessage(MessageType type, std::optional<QString> name, std::optional<Json> args = std::nullopt,
                        std::optional<mcp_core::MCPToolResult> result = std::nullopt) {
    return ChatMessage("m1", "", ChatRole::assistant, mcp_core::DateTime::now(), type, std::move(name), std::move(args),
                       std::move(result));
}

} // namespace

TEST(Ui_ChatBubbleRules, QuickRepliesComeFromTheLastPassingChoiceList) {
    struct Case {
        const char* text;
        QStringList options;
    };
    // Commas, bars and slashes separate options, and the later of two lists wins. Nothing is
    // offered for a list in code, a link's label, a single entry, addresses, seven options, an
    // overlong option or one with parentheses. Quotes come off in pairs: in [', no] the lone quote
    // is both first and last character of its option, and it must survive as the option itself.
    const Case cases[] = {
        {"Do you want me to continue? [yes, no]", {"yes", "no"}},
        {"Pick a format: [PDF | Word | Markdown]", {"PDF", "Word", "Markdown"}},
        {"Options: [red, green] ... Shall I go on? [yes, no]", {"yes", "no"}},
        {"We could use [a, b] here", {}},
        {"Choose: [a, b, c, d, e, f, g]", {}},
        {"Choose: [a, bbbbbbbbbbbbbbbbbbbbbbbbbb]", {}},
        {"Choose: [a, b(c)]", {}},
        {"```\nReply [yes, no]\n```", {}},
        {"Reply `[yes, no]` in code", {}},
        {"See [yes, no](https://example.com)", {}},
        {"Which? [42]", {}},
        {"Which? [L17]", {}},
        {"Open: [https://a.example, https://b.example]", {}},
        {"Answer? ['Yes', 'No']", {"Yes", "No"}},
        {"Answer? [', no]", {"'", "no"}},
        {"Go on [proceed / cancel]", {"proceed", "cancel"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cc::extractOptions(c.text), c.options) << c.text;

    // A tone needs more than a matching start: "no thanks" begins with a refusal yet stays
    // neutral, while the single letter "N" is a full answer.
    const std::pair<const char*, cc::OptionTone> tones[] = {
        {"yes", cc::OptionTone::accept},    {"Approve all", cc::OptionTone::accept}, {"N", cc::OptionTone::reject},
        {"Denied", cc::OptionTone::reject}, {"no thanks", cc::OptionTone::neutral},  {"PDF", cc::OptionTone::neutral},
    };
    for (const auto& [option, tone] : tones) EXPECT_EQ(cc::optionTone(option), tone) << option;
}

TEST(Ui_ChatBubbleRules, Base64IsFoundByPrefixAndAlphabetAndStrippedFromWhatIsShown) {
    // Three characters replace three, so the length stays 128. Every hex digit is also in the
    // base64 alphabet, which is why a digest passes the test and is cut from JSON further down.
    const QString digest = QString(128, QLatin1Char('a')).replace(5, 3, QStringLiteral("f09"));
    EXPECT_TRUE(cc::looksLikeBase64String(digest));
    EXPECT_FALSE(cc::looksLikeBase64String(QStringLiteral("short")));

    // Plain text: a run of 100 is an image, of 80 is cut but no image, of 60 stays.
    struct Run {
        // The two flags are separate because the limits differ: a run can be long enough to be
        // hidden from the text and still too short to be offered as an image.
        int length;
        bool image;
        bool cut;
    };
    for (const Run& r : {Run{100, true, true}, Run{80, false, true}, Run{60, false, false}}) {
        // The full stop is outside the base64 alphabet, so it ends the run and the length tested
        // is exactly r.length.
        const QString text = QStringLiteral("Chart: ") + pngRun(r.length) + QStringLiteral(".");
        EXPECT_EQ(cc::extractBase64Images(text).size(), r.image ? 1 : 0) << r.length;
        EXPECT_EQ(cc::stripBase64Images(text).contains(QStringLiteral("iVBOR")), !r.cut) << r.length;
    }
    // Words joined to the run by nothing but its alphabet and spaces are taken into it.
    EXPECT_EQ(cc::stripBase64Images(QStringLiteral("x ") + pngRun(120) + QStringLiteral(" and more words.")),
              QStringLiteral("x ."));

    // A bare PNG is all image and no text; a JSON member holding one leaves nothing.
    const QString png = pngRun(200);
    EXPECT_EQ(cc::extractBase64Images(png), QStringList{png});
    EXPECT_EQ(cc::stripBase64Images(png), QString());
    // Dropping the only member leaves an empty object, and that is shown as no text at all, not as
    // "{}". The extracted image is the bare member value, without JSON quotes.
    const QString onlyImage = QString::fromStdString(Json{{"image", png.toStdString()}}.dump());
    EXPECT_EQ(cc::extractBase64Images(onlyImage), QStringList{png});
    EXPECT_EQ(cc::stripBase64Images(onlyImage), QString());

    // Status plus a data URI: the status stays, pretty-printed; nulls and empties go.
    const QString uri = QStringLiteral("data:image/jpeg;base64,") + QString(150, QLatin1Char('B'));
    // Of the six members only status survives stripping: img and digest go as base64, none as
    // null, empty and list as containers with nothing in them.
    const Json mixed = {{"status", "ok"},          {"img", uri.toStdString()}, {"none", nullptr},
                        {"empty", Json::object()}, {"list", Json::array()},    {"digest", digest.toStdString()}};
    // The digest is long base64 too, but without an image prefix it is not listed. The data URI
    // comes back whole, its type included.
    EXPECT_EQ(cc::extractBase64Images(QString::fromStdString(mixed.dump())), QStringList{uri});
    EXPECT_EQ(cc::stripBase64Images(QString::fromStdString(mixed.dump())),
              QStringLiteral("{\n  \"status\": \"ok\"\n}"));
    // The clone puts the placeholder where the digest was; leaving such members out altogether is
    // done by stripBase64Images.
    EXPECT_EQ(cc::cloneAndStripBase64(mixed)["digest"], cc::kBase64Placeholder);
    EXPECT_EQ(cc::cloneAndStripBase64(mixed)["none"], nullptr);
}

TEST(Ui_ChatBubbleRules, HtmlIsRecognisedAndItsDocumentTakenOut) {
    // A lone opening html tag is not enough, but a missing closing html tag does no harm. A
    // doctype counts even after other text, and a fence marked html or xml counts by its label.
    const std::pair<const char*, bool> detect[] = {
        {"<html> alone", false},          {"<html><body>x</body>", true}, {"Page: <!DOCTYPE html><p>", true},
        {"```html\n<p>x</p>\n```", true}, {"```xml\n<a/>\n```", true},    {"<head> without html", false},
    };
    for (const auto& [text, html] : detect) EXPECT_EQ(cc::isHtmlContent(text), html) << text;
    // A html fence gives its inside without the prose around it. Without a fence the text is taken
    // from the doctype on and trimmed at the end. A fence of another language keeps its language
    // word as the first line.
    EXPECT_EQ(cc::extractHtmlCode("Here:\n```html\n<p>inner</p>\n```\nbye"), "<p>inner</p>");
    EXPECT_EQ(cc::extractHtmlCode("Intro <!DOCTYPE html><html></html> "), "<!DOCTYPE html><html></html>");
    EXPECT_EQ(cc::extractHtmlCode("```python\nprint(1)\n```"), "python\nprint(1)");
}

TEST(Ui_ChatBubbleRules, TheContentPanelShowsJsonHtmlAndLongTextCut) {
    // A bare number is a complete JSON value, so it takes the JSON path although it has no braces.
    const auto json = cc::contentPanel("42");
    EXPECT_TRUE(json.json);
    EXPECT_EQ(json.shownText, "42");
    EXPECT_FALSE(json.truncated);

    QStringList lines;
    // Sixteen lines are one more than the panel shows. The cut keeps 15 and adds the dots, while
    // lineCount still reports the 16 of the whole text.
    for (int i = 1; i <= 16; ++i) lines << QStringLiteral("line %1").arg(i);
    const auto sixteen = cc::contentPanel(lines.join('\n'));
    EXPECT_TRUE(sixteen.truncated);
    EXPECT_EQ(sixteen.lineCount, 16);
    EXPECT_EQ(sixteen.shownText, lines.mid(0, 15).join('\n') + "\n...");

    // One line of 3001 characters passes the line limit, so here the character limit cuts: 2000
    // are kept, and the line count stays 1.
    const auto wide = cc::contentPanel(QString(3000, QLatin1Char('x')) + QStringLiteral("!"));
    EXPECT_TRUE(wide.truncated);
    EXPECT_EQ(wide.lineCount, 1);
    EXPECT_EQ(wide.shownText, QString(2000, QLatin1Char('x')) + "\n...");

    const auto html = cc::contentPanel("<!DOCTYPE html><p>hi</p>");
    EXPECT_TRUE(html.html);
    // HTML ends in the dots even when it is one short line, so they do not depend on the two
    // limits above.
    EXPECT_TRUE(html.shownText.endsWith("\n..."));

    // A file in a JSON result: the card gets the payload, the text shows the placeholder.
    const QString payload = QString(120, QLatin1Char('Q'));
    const Json file = {{"fileName", "report.pdf"}, {"mimeType", "application/pdf"}, {"content", payload.toStdString()}};
    const auto withFile = cc::contentPanel(QString::fromStdString(file.dump()));
    // The file is optional and the next lines dereference it, so the test has to stop here when
    // there is none.
    ASSERT_TRUE(withFile.file);
    EXPECT_EQ(withFile.file->fileName, "report.pdf");
    EXPECT_EQ(withFile.file->base64, payload);
    EXPECT_TRUE(withFile.displayText.contains(cc::kBase64Placeholder));
    // A name with a payload that is no base64: shown unchanged, no card.
    const Json notData = {{"fileName", "a.txt"}, {"content", "plain words, not data"}};
    const auto plain = cc::contentPanel(QString::fromStdString(notData.dump()));
    EXPECT_FALSE(plain.file);
    EXPECT_TRUE(plain.json);

    // A denial is an error result with the playground's sentence; an ordinary text result that
    // mentions a rejection is not one.
    EXPECT_TRUE(cc::isDeniedResult(mcp_core::MCPToolResult::error("Tool execution of \"x\" was REJECTED by user.")));
    EXPECT_FALSE(cc::isDeniedResult(mcp_core::MCPToolResult::text("REJECTED by user")));
}

// The playground's own notes to the model read in German on a German chat;
// a tool's output that only looks like one stays as the tool wrote it.
TEST(Ui_ChatBubbleRules, TheNotesOfADenialAndAStopAreShownInTheInterfaceLanguage) {
    // The language is shared by the whole process, so it reaches shownResultText without being
    // passed in, and it stays until the next install().
    mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("de"));
    // The note has to be the whole text: one sentence after it or "Echo: " before it leaves the
    // result untranslated. The tool name is lifted out of the quotes and set into the German
    // sentence.
    const struct {
        const char* result;
        const char* shown;
    } cases[] = {
        {"Tool execution of \"send_mail\" was REJECTED by user.",
         "Die Ausführung des Werkzeugs „send_mail“ wurde vom Benutzer abgelehnt."},
        {"Execution cancelled by user.", "Ausführung vom Benutzer abgebrochen."},
        {"Tool execution of \"x\" was REJECTED by user. Retry later.",
         "Tool execution of \"x\" was REJECTED by user. Retry later."},
        {"Echo: Execution cancelled by user.", "Echo: Execution cancelled by user."},
    };
    for (const auto& [result, shown] : cases)
        EXPECT_EQ(cc::shownResultText(QString::fromUtf8(result)), QString::fromUtf8(shown)) << result;
    // The checks above are EXPECTs, so this line runs even after a failed case; otherwise German
    // would stay on for later tests that call l().
    mcp_ui_core::McpPlaygroundLocalizations::install(QStringLiteral("en"));
    EXPECT_EQ(cc::shownResultText(QStringLiteral("Tool execution of \"x\" was REJECTED by user.")),
              QStringLiteral("Tool execution of \"x\" was REJECTED by user."));
}

TEST(Ui_ChatBubbleRules, ToolTitlesSizesAndFileKinds) {
    struct Title {
        ChatMessage message;
        QString call;
    };
    // Some tools get a title of their own: delegation shows a fixed word in place of the tool
    // name, and recalling shows the query in quotes. A call without a name falls back to the text
    // for an unknown tool.
    const Title calls[] = {
        {toolMessage(MessageType::toolCall, "delegate_task"), l("chatToolDelegating") + l("chatWordTask")},
        {toolMessage(MessageType::toolCall, "retrieve_memory", Json{{"query", "cats"}}),
         l("chatToolRecalling") + "\"cats\""},
        {toolMessage(MessageType::toolCall, "activate_skills"), l("chatToolSkillAction") + "activate_skills"},
        {toolMessage(MessageType::toolCall, std::nullopt), l("chatToolCall") + l("chatUnknownTool")},
    };
    for (const auto& t : calls) EXPECT_EQ(cc::toolCallTitle(t.message).title, t.call);
    // Absent arguments read as an empty object, not as "null".
    EXPECT_EQ(cc::argumentsJson(std::nullopt), "{}");

    const auto result = mcp_core::MCPToolResult({mcp_core::MCPContent::textBlock("abc"),
                                                 mcp_core::MCPContent("image", std::nullopt, "AAAA", "image/png"),
                                                 mcp_core::MCPContent::textBlock("de")});
    // Only text blocks count: 3 for "abc" and 2 for "de", nothing for the image's data.
    EXPECT_EQ(cc::resultCharCount(result), 5);
    // The {} makes an empty optional, meaning no arguments, and not an empty JSON object.
    EXPECT_EQ(cc::toolResultTitle(toolMessage(MessageType::toolResponse, "fs_read", {}, result)).title,
              l("chatToolResult") + "fs_read");
    // The error flag outranks the tool: a failed delegation has the error kind and not one of its
    // own.
    EXPECT_EQ(cc::toolResultTitle(
                  toolMessage(MessageType::toolResponse, "delegate_task", {}, mcp_core::MCPToolResult::error("boom")))
                  .kind,
              cc::ToolKind::error);

    // A known ending beats the type, so data.xlsx is a spreadsheet despite its PDF type. The type
    // decides when the ending says nothing, as with x.bin.
    const std::tuple<const char*, const char*, cc::FileKind> kinds[] = {
        {"application/octet-stream", "report.docx", cc::FileKind::word},
        {"application/pdf", "data.xlsx", cc::FileKind::spreadsheet},
        {"application/pdf", "x.bin", cc::FileKind::pdf},
        {"text/plain", "REPORT.PDF", cc::FileKind::other},
    };
    for (const auto& [mime, name, kind] : kinds) EXPECT_EQ(cc::fileKind(mime, name), kind) << name;

    // 1536 / 1024 is 1.5, which the whole-number form rounds up to 2; the one-decimal form keeps
    // it and adds no unit.
    EXPECT_EQ(cc::roundedKb(1536), "2 KB");
    EXPECT_EQ(cc::roundedKb(0), "0 KB");
    EXPECT_EQ(cc::oneDecimalKb(1536), "1.5");
    // The ending is everything after the slash of the type, taken as it stands; an empty type
    // gives png.
    EXPECT_EQ(cc::imageFileName("image/svg+xml"), "generated_image.svg+xml");
    EXPECT_EQ(cc::imageFileName(""), "generated_image.png");

    // A restored photo has no bytes: a chip, not a thumbnail; an image part as long
    // as an attached picture is shown once.
    EXPECT_TRUE(cc::isImageAttachment(mcp_core::MessageAttachment("a", "photo.JPG")));
    const QByteArray pic(300, 'p');
    const std::vector<mcp_core::MessageAttachment> attached = {mcp_core::MessageAttachment("a", "p.png", "", pic)};
    const std::vector<mcp_core::ChatContentPart> parts = {mcp_core::TextPart("t"), mcp_core::ImagePart(pic),
                                                          mcp_core::ImagePart(QByteArray(301, 'q')),
                                                          mcp_core::AudioPart()};
    // Of four parts two remain. The text part is left out, the 300-byte image matches the
    // attachment's length, and the one extra byte keeps the other image.
    const auto shown = cc::partsToShow(parts, &attached);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind(), mcp_core::ChatContentPart::Kind::image);
    EXPECT_EQ(shown[1].kind(), mcp_core::ChatContentPart::Kind::audio);
}

TEST(Ui_ChatBubbleRules, LinkTargetsGetASchemeAndBlankOnesNothing) {
    // An empty target falls back to the link's text. A scheme already present is kept, also one
    // without slashes such as mailto, and spaces around the target are dropped. An address with an
    // unclosed bracket cannot be parsed and gives nothing.
    const std::tuple<const char*, const char*, std::optional<QString>> cases[] = {
        {"docs", "example.com/a", QString("https://example.com/a")},
        {"example.org", "", QString("https://example.org")},
        {"mail", " mailto:a@b.example ", QString("mailto:a@b.example")},
        {"f", "file:///tmp/x.txt", QString("file:///tmp/x.txt")},
        {"", "  ", std::nullopt},
        {"x", "http://[bad", std::nullopt},
    };
    for (const auto& [text, target, address] : cases) EXPECT_EQ(cc::linkAddress(text, target), address) << target;
}
