/*
 * Turns raw chat text, tool results and attachments into what the chat view shows: quick-reply
 * options, pictures, embedded files, a content panel, tool titles and link addresses. contentPanel
 * ties much of it together: it collects pictures, looks for a file inside a JSON object, strips
 * base64 from the display text, then tests for HTML and JSON and cuts long text. Base64 checks
 * work on text that flat has freed of white space, because payloads may be wrapped over lines. The
 * functions keep no state between calls apart from compiled patterns and the attachment folder,
 * which must be set before readablePicturePath accepts a path.
 */
#include "mcp_ui_core/utils/chat_content.h"

#include "mcp_ui_core/mcp_localizations.h"
#include "mcp_ui_core/playground_controller.h"

#include "mcp_core/utils/ecma_regex.h"

#include <nlohmann/json.hpp>

#include "mcp_ui_core/utils/file_checks.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace mcp_ui_core::chat_content {

using mcp_core::Json;

namespace {

const QString kPngPrefix = QStringLiteral("iVBORw0KGgo");
const QString kDataImagePrefix = QStringLiteral("data:image/");

// Parsing runs with exceptions off, so bad input comes back as a discarded value and then as
// nullopt. Any JSON value passes, not just objects: the text "42" parses as a number.
std::optional<Json> parseJson(const QString& text) {
    const std::string utf8 = text.toStdString();
    Json value = Json::parse(utf8, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The value must be a string, since get throws a type error for other kinds. Callers test
// is_string first.
QString textOf(const Json& value) { return QString::fromStdString(value.get<std::string>()); }

// Only the start of the text is tested, so this tells a picture by its prefix and does not check
// the rest of the payload.
bool isImageText(const QString& text) {
    const QString f = flat(text.trimmed());
    return f.startsWith(kPngPrefix) || f.startsWith(kDataImagePrefix);
}

// A text that is data through and through.
bool isBlob(const QString& text) {
    const QString f = flat(text.trimmed());
    // The length test comes first, so a text of 100 characters or fewer is kept as ordinary text
    // whatever the base64 check would say of it.
    return f.size() > 100 && looksLikeBase64String(f);
}

// Shared by the finding and the stripping of pictures. A match needs the 11-character prefix and
// at least 50 more characters, white space included, so 61 in all.
const QRegularExpression& pngRun() {
    static const QRegularExpression re =
        mcp_core::ecma::regex(QStringLiteral("(iVBORw0KGgo[a-zA-Z0-9+/=\\s\\r\\n]{50,})"));
    return re;
}

// Entries must be in lower case, because extractOptions lowers an option before looking it up
// here. One such word is enough to make a bracketed list count as a choice without a question
// before it.
const QStringList kDecisionWords = {
    QStringLiteral("accept"),  QStringLiteral("denied"),  QStringLiteral("deny"),     QStringLiteral("approved"),
    QStringLiteral("approve"), QStringLiteral("reject"),  QStringLiteral("yes"),      QStringLiteral("no"),
    QStringLiteral("y"),       QStringLiteral("n"),       QStringLiteral("always"),   QStringLiteral("always allow"),
    QStringLiteral("cancel"),  QStringLiteral("proceed"), QStringLiteral("continue"), QStringLiteral("deny-all"),
};

QString unquoted(QString piece) {
    piece = piece.trimmed();
    // Two characters are needed so that a lone quote is not taken as both the opening and the
    // closing one. One matching pair is removed, with the spaces inside it: "' yes '" gives "yes",
    // while "'yes\"" stays as it is.
    if (piece.size() >= 2) {
        const QChar first = piece.front();
        if ((first == QLatin1Char('\'') || first == QLatin1Char('"')) && piece.back() == first)
            piece = piece.mid(1, piece.size() - 2).trimmed();
    }
    return piece;
}

// The member's value turned into text, when present and not null.
std::optional<QString> memberText(const Json& object, const char* a, const char* b) {
    // The first name wins, but a null under it counts as absent and lets the second name be tried.
    // An empty string counts as present. Values of other kinds are dumped as JSON, so the number 5
    // becomes "5".
    for (const char* name : {a, b}) {
        auto it = object.find(name);
        if (it == object.end() || it->is_null()) continue;
        return it->is_string() ? textOf(*it) : QString::fromStdString(it->dump());
    }
    return std::nullopt;
}

} // namespace

namespace {

inline bool isSpaceChar(char16_t c) {
    // The ASCII range is answered without a Unicode lookup; tab to carriage return covers the
    // control characters 9 to 13.
    if (c < 128) return c == u' ' || (c >= u'\t' && c <= u'\r');
    return QChar::isSpace(c);
}

} // namespace

QString flat(const QString& text) {
    // Payloads run to megabytes and mostly hold no space: hand back the same text then.
    static const QRegularExpression space = mcp_core::ecma::regex(QStringLiteral("\\s"));
    const auto m = mcp_core::ecma::firstMatch(space, text, u"white space");
    // QString shares its data, so returning the text itself copies no characters.
    if (!m.hasMatch()) return text;
    const char16_t* begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = begin + text.size();
    const char16_t* first = begin + m.capturedStart(0);
    // The result can't be longer than the input, so one allocation of the full size is enough and
    // truncate sets the real length at the end. For "ab c\nd" the first space is at 2: "ab" is
    // copied in one go, "c" and "d" follow one by one, and 6 is cut to 4.
    QString out(text.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    to = std::copy(begin, first, to);
    for (const char16_t* p = first; p != end; ++p)
        if (!isSpaceChar(*p)) *to++ = *p;
    out.truncate(to - reinterpret_cast<char16_t*>(out.data()));
    return out;
}

bool looksLikeBase64String(const QString& text) { return PlaygroundController::_looksLikeBase64String(text); }

// --- Quick replies ----------------------------------------------------------

QStringList extractOptions(const QString& text) {
    if (text.isEmpty()) return {};
    static const QRegularExpression fence = mcp_core::ecma::regex(QStringLiteral("```[\\s\\S]*?```"));
    static const QRegularExpression span = mcp_core::ecma::regex(QStringLiteral("`[^`\\n]+`"));
    static const QRegularExpression bracket = mcp_core::ecma::regex(QStringLiteral("\\[([^\\]\\n]{2,120})\\]"));
    static const QRegularExpression address = mcp_core::ecma::regex(QStringLiteral("^(https?://|file://|\\d+$|L\\d+)"));
    // Code is taken out first so that an array or index inside it is not offered as a choice.
    // Fences go before spans, as both are made of backticks. Every offset used below refers to
    // body, not to text.
    QString body = mcp_core::ecma::replace(text, fence, {}, u"code fences");
    body = mcp_core::ecma::replace(body, span, {}, u"code spans");
    const auto runs = mcp_core::ecma::allMatches(bracket, body, u"choice lists");
    // The lists are tried from the last to the first, and the first one that passes all the tests
    // is returned.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        const qsizetype end = run->capturedEnd(0);
        // A bracket followed directly by "(" is the label of a Markdown link, not a choice.
        if (end < body.size() && body.at(end) == QLatin1Char('(')) continue;
        const QString inner = run->captured(1).trimmed();
        // Leaves out addresses, plain numbers such as "[12]" and line marks such as "[L40]".
        if (mcp_core::ecma::contains(address, inner, u"choice addresses")) continue;
        // One separator is used for the whole list, with the comma ranking first: "read/write,
        // none" gives "read/write" and "none", not three options. A list with none of the three
        // characters stays in one piece and fails the count below.
        const QChar separator = inner.contains(QLatin1Char(','))   ? QLatin1Char(',')
                                : inner.contains(QLatin1Char('/')) ? QLatin1Char('/')
                                                                   : QLatin1Char('|');
        QStringList options;
        for (const QString& piece : inner.split(separator)) {
            const QString option = unquoted(piece);
            if (!option.isEmpty()) options << option;
        }
        // Empty pieces were dropped before this count, so "[yes,]" has one option and is passed
        // over.
        if (options.size() < 2 || options.size() > 6) continue;
        bool shortAndPlain = true;
        bool decision = false;
        for (const QString& option : options) {
            // One option that is too long or holds a code-like character rejects the whole list,
            // not just that option.
            if (option.size() > 25 || option.contains(QLatin1Char('{')) || option.contains(QLatin1Char(';')) ||
                option.contains(QLatin1Char('(')))
                shortAndPlain = false;
            if (kDecisionWords.contains(option.toLower())) decision = true;
        }
        if (!shortAndPlain) continue;
        QString before = body.left(run->capturedStart(0));
        while (!before.isEmpty() && before.back().isSpace()) before.chop(1);
        // Without a decision word, the list must follow a question mark or a colon. "Which colour?
        // [red, blue]" gives two options, "We have [red, blue]" gives none, and "We have [yes/no]"
        // gives two because of its words.
        if (decision || before.endsWith(QLatin1Char('?')) || before.endsWith(QLatin1Char(':'))) return options;
    }
    return {};
}

OptionTone optionTone(const QString& option) {
    const QString o = option.toLower();
    // The short words are compared whole and the longer ones as parts, so "Always approve" is an
    // accept while "now" is not taken for "no". Accept is tested before reject, so an option
    // holding words of both kinds gets the accept tone.
    if (o.contains(QLatin1String("accept")) || o.contains(QLatin1String("approve")) || o == QLatin1String("yes") ||
        o == QLatin1String("y"))
        return OptionTone::accept;
    if (o.contains(QLatin1String("deni")) || o.contains(QLatin1String("deny")) || o.contains(QLatin1String("reject")) ||
        o == QLatin1String("no") || o == QLatin1String("n"))
        return OptionTone::reject;
    return OptionTone::neutral;
}

// --- Base64 -----------------------------------------------------------------

void searchJsonForImages(const Json& value, QStringList& out) {
    if (value.is_string()) {
        const QString text = textOf(value);
        if (isImageText(text)) out << flat(text.trimmed());
    } else if (value.is_object() || value.is_array()) {
        // Iterating an object yields its values, so keys are not searched. Pictures are added to
        // out in the order of the walk, at any depth, and duplicates are kept.
        for (const auto& item : value) searchJsonForImages(item, out);
    }
}

QStringList extractBase64Images(const QString& text) {
    const QString trimmed = text.trimmed();
    const QString f = flat(trimmed);
    // A text that starts as a picture is returned whole as the single result, before JSON or
    // pattern search is tried.
    if (f.startsWith(kPngPrefix) || f.startsWith(kDataImagePrefix)) return {f};
    QStringList found;
    if (const auto json = parseJson(trimmed)) searchJsonForImages(*json, found);
    if (!found.isEmpty()) return found;
    for (const auto& m : mcp_core::ecma::allMatches(pngRun(), trimmed, u"base64 images")) {
        const QString run = flat(m.captured(1));
        // The length is measured again after the white space is gone: a run of 120 characters with
        // 30 line breaks has 90 left and is dropped.
        if (run.size() >= 100) found << run;
    }
    return found;
}

// Returns nullopt for a value that should vanish: a null, a blob, or a container with nothing left
// in it, including one that was empty from the start. The parent then leaves out the member, so
// {"text":"hi","image":<blob>,"extra":{}} becomes {"text":"hi"}, and the emptiness can spread up
// to the root.
std::optional<Json> stripJsonImages(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) {
        if (isBlob(textOf(value))) return std::nullopt;
        return value;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            if (auto kept = stripJsonImages(it.value())) out[it.key()] = std::move(*kept);
        if (out.empty()) return std::nullopt;
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            if (auto kept = stripJsonImages(item)) out.push_back(std::move(*kept));
        if (out.empty()) return std::nullopt;
        return out;
    }
    return value;
}

// Unlike stripJsonImages, this keeps the shape of the value: keys, nulls and empty containers
// stay, and a blob is replaced by the placeholder. contentPanel uses it when a file was found, so
// the reader still sees where the payload was.
Json cloneAndStripBase64(const Json& value) {
    if (value.is_string()) return isBlob(textOf(value)) ? Json(kBase64Placeholder) : value;
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = cloneAndStripBase64(it.value());
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(cloneAndStripBase64(item));
        return out;
    }
    return value;
}

QString stripBase64Images(const QString& text) {
    const QString trimmed = text.trimmed();
    if (isBlob(trimmed)) return {};
    // Text that parses as JSON is stripped by value and comes back reindented, not in its original
    // layout. The result is empty when nothing is left. The patterns below are for text that is
    // not JSON.
    if (const auto json = parseJson(trimmed)) {
        const auto kept = stripJsonImages(*json);
        return kept ? prettyJson(*kept) : QString();
    }
    static const QRegularExpression dataImage =
        mcp_core::ecma::regex(QStringLiteral("data:image/[^;]+;base64,[a-zA-Z0-9+/=\\s\\r\\n]+"));
    static const QRegularExpression emptyJsonFence = mcp_core::ecma::regex(QStringLiteral("```json\\s*```"));
    static const QRegularExpression emptyFence = mcp_core::ecma::regex(QStringLiteral("```\\s*```"));
    QString out = mcp_core::ecma::replace(text, pngRun(), {}, u"base64 images");
    out = mcp_core::ecma::replace(out, dataImage, {}, u"data URIs");
    // The fences must be handled after the payloads: it is the removal of a picture that leaves
    // its fence with only white space inside.
    out = mcp_core::ecma::replace(out, emptyJsonFence, {}, u"empty fences");
    out = mcp_core::ecma::replace(out, emptyFence, {}, u"empty fences");
    return out.trimmed();
}

// --- HTML -------------------------------------------------------------------

bool isHtmlContent(const QString& text) {
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("```html")) || lower.contains(QLatin1String("```xml")) ||
        lower.contains(QLatin1String("<!doctype")) || lower.contains(QLatin1String("<! doctype")))
        return true;
    // "<html" alone may be a mention in prose, so a second sign of a real page is needed. A fence
    // tag or a doctype is enough by itself.
    return lower.contains(QLatin1String("<html")) &&
           (lower.contains(QLatin1String("</html>")) || lower.contains(QLatin1String("<head")) ||
            lower.contains(QLatin1String("<body")) || lower.contains(QLatin1String("<style")));
}

QString extractHtmlCode(const QString& text) {
    static const QRegularExpression fence = mcp_core::ecma::regex(QStringLiteral("```(?:html|xml)?([\\s\\S]*?)```"),
                                                                  QRegularExpression::CaseInsensitiveOption);
    const auto m = mcp_core::ecma::firstMatch(fence, text, u"HTML fences");
    if (m.hasMatch()) {
        const QString inner = m.captured(1).trimmed();
        // A fence with nothing in it does not count; the search then goes on for markup outside a
        // fence.
        if (!inner.isEmpty()) return inner;
    }
    const QString lower = text.toLower();
    qsizetype at = lower.indexOf(QLatin1String("<!doctype"));
    // The doctype is looked for first because it stands before the html tag, and starting at the
    // tag would cut it off. What comes before the start is dropped, while the text after it is
    // kept to the end.
    if (at < 0) at = lower.indexOf(QLatin1String("<html"));
    if (at >= 0) return text.mid(at).trimmed();
    return text;
}

// --- Embedded files ---------------------------------------------------------

namespace {

// Group 1 is the link's label, group 2 the MIME type and group 3 the payload. Both users below
// rely on these numbers.
const QRegularExpression& dataUriLink() {
    static const QRegularExpression uri = mcp_core::ecma::regex(
        QStringLiteral("\\[([^\\]]+)\\]\\(\\s*data:([^;\\s\\)]+);base64,([A-Za-z0-9+/=\\s\\r\\n]+)\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    return uri;
}

} // namespace

QString withoutDataUriPayloads(const QString& text) {
    // A cheap test that spares ordinary text the pattern search. It ignores case because the
    // pattern does too.
    if (!text.contains(QLatin1String(";base64,"), Qt::CaseInsensitive)) return text;
    QString out;
    qsizetype from = 0;
    for (const auto& m : mcp_core::ecma::allMatches(dataUriLink(), text, u"data URIs")) {
        // Only group 3 is skipped, so the link itself survives:
        // "[a.pdf](data:application/pdf;base64,AAAA)" becomes
        // "[a.pdf](data:application/pdf;base64,)".
        out += QStringView(text).mid(from, m.capturedStart(3) - from);
        from = m.capturedEnd(3);
    }
    out += QStringView(text).mid(from);
    return out;
}

std::optional<DataUriSplit> splitAtFirstDataUri(const QString& text) {
    if (!text.contains(QLatin1String(";base64,"), Qt::CaseInsensitive)) return std::nullopt;
    const auto m = mcp_core::ecma::firstMatch(dataUriLink(), text, u"data URIs");
    if (!m.hasMatch()) return std::nullopt;
    DataUriSplit split;
    split.before = text.left(m.capturedStart(0));
    // An image link is written with "!" before the bracket. The match starts at the bracket, so
    // the mark would otherwise be left at the end of the text before it.
    if (split.before.endsWith(QLatin1Char('!'))) split.before.chop(1);
    split.after = text.mid(m.capturedEnd(0));
    // An offset into the text passed in, so a caller can tell where the matched link stopped.
    split.end = m.capturedEnd(0);
    const QString name = m.captured(1).trimmed();
    const QString mime = m.captured(2).trimmed();
    // The label may be only spaces, which the pattern accepts, so the trimmed name can be empty.
    split.file.fileName = name.isEmpty() ? QStringLiteral("file") : name;
    split.file.mimeType = mime.isEmpty() ? QStringLiteral("application/octet-stream") : mime;
    split.file.base64 = flat(m.captured(3));
    return split;
}

// --- The content panel ------------------------------------------------------

namespace {

// The first of `names` that is present and not null: its text, or none when
// it holds another kind of value (it still ends the search).
std::optional<QString> payloadMember(const Json& object, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = object.find(name);
        if (it == object.end() || it->is_null()) continue;
        if (it->is_string()) return textOf(*it);
        return std::nullopt;
    }
    return std::nullopt;
}

// A file carried by a JSON object's members. `candidate` tells that a payload
// and a name were found, whether or not the payload passed as base64.
std::optional<EmbeddedFile> fileInObject(const Json& object, bool& candidate) {
    candidate = false;
    std::optional<QString> payload = payloadMember(object, {"content", "data", "bytes", "base64", "fileContent"});
    std::optional<QString> name = memberText(object, "fileName", "filename");
    std::optional<QString> mime = memberText(object, "mimeType", "mimetype");
    // Fills only what is still unset, so a name or type on the outer object takes precedence over
    // one on an inner object.
    auto fill = [&](const Json& inner) {
        if (!name) name = memberText(inner, "fileName", "filename");
        if (!mime) mime = memberText(inner, "mimeType", "mimetype");
    };
    const std::initializer_list<const char*> innerNames = {"content", "bytes", "base64", "fileContent", "data"};
    auto data = object.find("data");
    if (data != object.end() && data->is_object()) {
        // A payload inside the "data" object replaces one found on the outer object, without a
        // base64 test at this point; the test at the end covers it.
        if (auto inner = payloadMember(*data, innerNames)) payload = inner;
        fill(*data);
    }
    // Last resort, when the payload or the name is still missing: look into each member that is an
    // object. Here the payload must pass as base64 before it is taken, since the member's own name
    // says nothing about its content.
    if (!payload || !name) {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!it->is_object()) continue;
            const auto inner = payloadMember(*it, innerNames);
            if (!inner || !looksLikeBase64String(flat(inner->trimmed()))) continue;
            payload = inner;
            fill(*it);
        }
    }
    if (!payload || !name) return std::nullopt;
    candidate = true;
    const QString clean = flat(payload->trimmed());
    // candidate is already true here, which lets contentPanel tell a named file with plain text
    // content from an object that carries no file.
    if (!looksLikeBase64String(clean)) return std::nullopt;
    return EmbeddedFile{clean, mime && !mime->isEmpty() ? *mime : QStringLiteral("application/octet-stream"), *name};
}

} // namespace

ContentPanel contentPanel(const QString& text) {
    ContentPanel panel;
    if (text.isEmpty()) return panel;
    panel.images = extractBase64Images(text);
    const auto parsed = parseJson(text.trimmed());
    if (parsed && parsed->is_object()) {
        // Three outcomes: with a file, the JSON is shown with placeholders; with a name and a
        // payload that is not base64, the text is shown unstripped; otherwise base64 is stripped
        // as for any text.
        bool candidate = false;
        panel.file = fileInObject(*parsed, candidate);
        if (panel.file) panel.displayText = prettyJson(cloneAndStripBase64(*parsed));
        else panel.displayText = candidate ? text : stripBase64Images(text);
    } else {
        panel.displayText = stripBase64Images(text);
    }
    // A text that was nothing but a picture ends here, with images filled and no text to show.
    if (panel.displayText.isEmpty()) return panel;

    panel.html = isHtmlContent(panel.displayText);
    // HTML is left as it was written. Other text that parses as JSON is reindented now, before the
    // lines are counted, since one long line may become many.
    if (!panel.html) {
        if (const auto json = parseJson(panel.displayText.trimmed())) {
            panel.displayText = prettyJson(*json);
            panel.json = true;
        }
    }
    const QStringList lines = panel.displayText.split(QLatin1Char('\n'));
    panel.lineCount = static_cast<int>(lines.size());
    // HTML counts as truncated whatever its length, so its shownText ends in "..." even when the
    // whole text fits.
    panel.truncated = panel.html || lines.size() > kPanelMaxLines || panel.displayText.size() > kPanelMaxChars;
    if (panel.truncated) {
        // The cut by lines comes first and the cut by characters second, so a few very long lines
        // are limited as well. The added "\n..." comes on top of the character limit.
        QString head = lines.mid(0, kPanelMaxLines).join(QLatin1Char('\n'));
        if (head.size() > kPanelMaxChars) head.truncate(kPanelMaxChars);
        panel.shownText = head + QStringLiteral("\n...");
    } else {
        panel.shownText = panel.displayText;
    }
    return panel;
}

bool isDeniedResult(const std::optional<mcp_core::MCPToolResult>& result) {
    // Only an error result can be a denial, so a successful result that quotes the phrase is not
    // mistaken for one. The phrase is also part of the sentence that shownResultText matches, and
    // the two must stay in step.
    if (!result || !result->isError()) return false;
    for (const auto& item : result->content())
        if (item.text() && item.text()->contains(QLatin1String("REJECTED by user"))) return true;
    return false;
}

// --- Tool bubbles -----------------------------------------------------------

namespace {

QString tr(const char* key) { return McpPlaygroundLocalizations::text(key); }

} // namespace

QString shownResultText(const QString& text) {
    // Anchored at both ends, so the sentence is replaced by its translation only when it is the
    // entire text; output that quotes it is shown unchanged. The captured part is the tool's name.
    static const QRegularExpression denied(QStringLiteral("\\ATool execution of \"(.+)\" was REJECTED by user\\.\\z"));
    if (const QRegularExpressionMatch m = denied.match(text); m.hasMatch())
        return tr("chatToolRejectedNote").replace(QStringLiteral("{tool}"), m.captured(1));
    if (text == QLatin1String("Execution cancelled by user.")) return tr("chatToolCancelledNote");
    return text;
}

namespace {

// The fallback serves for missing arguments, arguments that are not an object, and a missing or
// null member. An empty string is not replaced by it.
QString argumentText(const std::optional<Json>& arguments, const char* key, const QString& fallback) {
    if (!arguments || !arguments->is_object()) return fallback;
    auto it = arguments->find(key);
    if (it == arguments->end() || it->is_null()) return fallback;
    return it->is_string() ? textOf(*it) : QString::fromStdString(it->dump());
}

} // namespace

ToolTitle toolCallTitle(const mcp_core::ChatMessage& message) {
    const QString name = message.toolName().value_or(tr("chatUnknownTool"));
    if (name == QLatin1String("delegate_task"))
        return {ToolKind::delegate,
                tr("chatToolDelegating") + argumentText(message.toolArguments(), "task", tr("chatWordTask"))};
    if (name == QLatin1String("retrieve_memory"))
        return {ToolKind::memory, tr("chatToolRecalling") + QLatin1Char('"') +
                                      argumentText(message.toolArguments(), "query", tr("chatWordSearch")) +
                                      QLatin1Char('"')};
    if (name == QLatin1String("activate_skills") || name == QLatin1String("deactivate_skills"))
        return {ToolKind::skills, tr("chatToolSkillAction") + name};
    return {ToolKind::other, tr("chatToolCall") + name};
}

ToolTitle toolResultTitle(const mcp_core::ChatMessage& message) {
    const QString name = message.toolName().value_or(QString());
    const bool error = message.toolResult() && message.toolResult()->isError();
    // Tested before the tool names, so a failed delegation or memory search gets the error title
    // instead of its own.
    if (error) return {ToolKind::error, tr("chatToolError") + name};
    if (name == QLatin1String("delegate_task")) return {ToolKind::delegate, tr("chatDelegationResult")};
    if (name == QLatin1String("retrieve_memory")) return {ToolKind::memory, tr("chatMemoryRecalled")};
    if (name == QLatin1String("activate_skills") || name == QLatin1String("deactivate_skills"))
        return {ToolKind::skills, tr("chatSkillsUpdated")};
    return {ToolKind::other, tr("chatToolResult") + name};
}

qsizetype resultCharCount(const mcp_core::MCPToolResult& result) {
    qsizetype n = 0;
    // Items without text add nothing. The sizes are QString lengths, so they count UTF-16 units,
    // not bytes.
    for (const auto& item : result.content()) n += item.text() ? item.text()->size() : 0;
    return n;
}

QString prettyJson(const Json& value) {
    // Indents by two and leaves non-ASCII letters unescaped. The replace handler puts a
    // replacement character where a string holds invalid UTF-8; the default handler would throw.
    return QString::fromStdString(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

QString argumentsJson(const std::optional<Json>& arguments) {
    // Absent and null arguments both print as "{}".
    return prettyJson(arguments && !arguments->is_null() ? *arguments : Json::object());
}

// --- Attachments and parts ----------------------------------------------------

FileKind fileKind(const QString& mimeType, const QString& fileName) {
    // Spreadsheets must be tested before Word: the MIME type of an .xlsx file contains
    // "officedocument", which the "document" test below would match.
    if (mimeType.contains(QLatin1String("spreadsheet")) || mimeType.contains(QLatin1String("excel")) ||
        fileName.endsWith(QLatin1String(".xlsx")) || fileName.endsWith(QLatin1String(".xls")))
        return FileKind::spreadsheet;
    if (mimeType.contains(QLatin1String("pdf")) || fileName.endsWith(QLatin1String(".pdf"))) return FileKind::pdf;
    if (mimeType.contains(QLatin1String("word")) || mimeType.contains(QLatin1String("document")) ||
        fileName.endsWith(QLatin1String(".docx")))
        return FileKind::word;
    return FileKind::other;
}

bool isImageAttachment(const mcp_core::MessageAttachment& attachment) {
    // Either sign is enough: the MIME type, or the file extension when the type does not say
    // image.
    if (attachment.mimeType().toLower().startsWith(QLatin1String("image/"))) return true;
    const QString name = attachment.name().toLower();
    for (const char* ext : {".png", ".jpg", ".jpeg", ".webp", ".gif"})
        if (name.endsWith(QLatin1String(ext))) return true;
    return false;
}

QString roundedKb(std::int64_t bytes) {
    // Rounds to the nearest whole number, halves upward for sizes: 1536 bytes is 1.5 and gives "2
    // KB", while 500 bytes gives "0 KB".
    return QString::number(static_cast<long long>(std::llround(static_cast<double>(bytes) / 1024.0))) +
           QStringLiteral(" KB");
}

// Gives the number without a unit: 1536 bytes becomes "1.5".
QString oneDecimalKb(std::int64_t bytes) { return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1); }

std::int64_t attachmentSize(const mcp_core::MessageAttachment& attachment) {
    // Bytes in hand decide over the stated size. A result of 0 can also mean that the size is not
    // known.
    if (attachment.bytes()) return attachment.bytes()->size();
    return attachment.size().value_or(0);
}

std::vector<mcp_core::ChatContentPart> partsToShow(const std::vector<mcp_core::ChatContentPart>& parts,
                                                   const std::vector<mcp_core::MessageAttachment>* attachments) {
    QList<qsizetype> shownLengths;
    if (attachments)
        for (const auto& a : *attachments)
            if (a.bytes()) shownLengths << a.bytes()->size();
    std::vector<mcp_core::ChatContentPart> out;
    for (const auto& part : parts) {
        if (part.as<mcp_core::TextPart>()) continue;
        // An image counts as already shown when its byte count equals that of an attachment; the
        // content is not compared. An image without bytes is kept. With no attachments given, only
        // text parts are left out.
        if (const auto* image = part.as<mcp_core::ImagePart>())
            if (image->bytes() && shownLengths.contains(image->bytes()->size())) continue;
        out.push_back(part);
    }
    return out;
}

namespace {
QString& attachmentFolderSlot() {
    static QString folder;
    return folder;
}
} // namespace

void setAttachmentFolder(const QString& folder) { attachmentFolderSlot() = folder; }

std::optional<QString> readablePicturePath(const QString& address) {
    const QString folder = attachmentFolderSlot();
    // Until a folder is set, every address is refused.
    if (folder.isEmpty()) return std::nullopt;
    const QUrl url(address);
    // A file URL or a plain path goes on; an address with another scheme, such as http, is
    // refused.
    if (!url.isLocalFile() && !url.scheme().isEmpty()) return std::nullopt;
    const QFileInfo file(url.isLocalFile() ? url.toLocalFile() : address);
    // Both sides resolved, so neither ".." nor a link leads out of the folder.
    const QString path = file.canonicalFilePath();
    // canonicalFilePath is empty for something that does not exist, which the next line refuses.
    // The "/" added to the root keeps a sibling out: with the root "/a/pics", "/a/pics2/x.png"
    // does not match.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (path.isEmpty() || root.isEmpty() || !path.startsWith(root + u'/')) return std::nullopt;
    if (!file.isFile() || file.size() > kAttachmentFileLimit) return std::nullopt;
    return path;
}

QString imageFileName(const QString& mimeType) {
    const qsizetype slash = mimeType.lastIndexOf(QLatin1Char('/'));
    // The part after the last slash becomes the extension: "image/webp" gives
    // "generated_image.webp". Without a slash it is "png".
    const QString ext = slash < 0 ? QStringLiteral("png") : mimeType.mid(slash + 1);
    return QStringLiteral("generated_image.") + ext;
}

// --- Links ------------------------------------------------------------------

std::optional<QString> linkAddress(const QString& text, const QString& target) {
    // A link with a blank target uses its visible text as the address.
    QString address = (target.trimmed().isEmpty() ? text : target).trimmed();
    if (address.isEmpty()) return std::nullopt;
    static const QStringList schemes = {QStringLiteral("http://"), QStringLiteral("https://"),
                                        QStringLiteral("mailto:"), QStringLiteral("file://")};
    bool known = false;
    for (const QString& s : schemes) known = known || address.startsWith(s);
    if (!known) address.prepend(QStringLiteral("https://"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    // Returns the string that was checked, not QUrl's own rendering of it, so the spelling stays
    // as written.
    return address;
}

} // namespace mcp_ui_core::chat_content
