#include "norbrel/screens/scripts/tool_editor_parts.h"

#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/scripts/script_generation.h"
#include "norbrel/screens/scripts/script_editor_parts.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

namespace norbrel::tool_editor {

ScriptEditorLook toolLook() {
    ScriptEditorLook look;
    look.saveGlyph = Glyph::floppy;
    look.nameLabel = &L::peToolName;
    look.descLabel = &L::peDescription;
    look.switchLabel = &L::peEnabled;
    look.cardTitle = &L::peGenerateWithAi;
    look.requestLabel = &L::peRequest;
    look.generateWith = &L::peGenerateWith;
    look.llm1 = &L::peLlm1;
    look.llm2 = &L::peLlm2;
    look.generate = &L::peGenerate;
    look.insert = &L::peInsert;
    look.nameRequired = &L::peNameRequired;
    return look;
}

using mcp_core::Json;

ToolArgumentsDialog::ToolArgumentsDialog(const QString& title, const QString& label, const QString& text,
                                         const QString& hint, QWidget* parent)
    : AdaptiveDialogFrame(DialogOptions{}, parent) {
    setObjectName(QStringLiteral("toolTestArguments"));
    const L& l = L::of(this);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("argumentsTitle"));
    heading->setProperty("role", "headlineSmall");
    body()->addWidget(heading);
    auto* small = new QLabel(label, this);
    small->setStyleSheet(QStringLiteral("font-size: 11px;"));
    body()->addWidget(small);
    _field = script_editor::multiLine(this, 3, 6);
    _field->setObjectName(QStringLiteral("arguments"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    _field->setFont(mono);
    _field->setPlaceholderText(hint);
    _field->setPlainText(text);
    body()->addWidget(_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(l.cancel(), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto* run = new QPushButton(l.peRunTest(), this);
    run->setObjectName(QStringLiteral("run"));
    run->setIcon(glyphIcon(Glyph::play, Qt::white, 16));
    run->setStyleSheet(
        QStringLiteral("QPushButton { background: #0277BD; color: white; padding: 6px 14px; "
                       "border-radius: 6px; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(run);
    body()->addLayout(buttons);
    setCancelButton(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(run, &QPushButton::clicked, this, [this] { done(QVariant(_field->toPlainText().trimmed())); });
    _field->setFocus();
}

QCoro::Task<std::optional<QString>> ToolArgumentsDialog::ask(QWidget* context, QString title, QString label,
                                                             QString text, QString hint) {
    auto* dialog = new ToolArgumentsDialog(title, label, text, hint);
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

// ---- Python ------------------------------------------------------------------------------

namespace {

const char* const kPyMain = R"PY(def _main():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
            result = execute(request.get("args") or {})
            print(json.dumps({"success": True, "result": result}), flush=True)
        except Exception as exc:
            print(json.dumps({"success": False, "error": str(exc)}), flush=True)
)PY";

const char* const kGuard = "if __name__ == \"__main__\":\n    _main()\n";

// An ordered map as JSON indented by two blanks.
QString indented(const std::vector<std::pair<QString, Json>>& entries) {
    Json object = Json::object();
    for (const auto& [key, value] : entries) object[key.toStdString()] = value;
    return QString::fromStdString(object.dump(2));
}

void put(std::vector<std::pair<QString, Json>>& entries, const QString& key, Json value) {
    for (auto& entry : entries)
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    entries.emplace_back(key, std::move(value));
}

} // namespace

QString defaultPyTemplate() {
    return QStringLiteral(
               "#!/usr/bin/env python3\n"
               "\"\"\"\n"
               "Norbrel Python Tool\n"
               "===================\n"
               "<describe your tool here>\n"
               "\"\"\"\n"
               "import sys\n"
               "import json\n"
               "\n"
               "# Add your imports here\n"
               "\n"
               "\n"
               "def execute(args: dict) -> object:\n"
               "    \"\"\"\n"
               "    Implement your tool logic here.\n"
               "    Return any JSON-serialisable value.\n"
               "    Raise an exception to signal an error.\n"
               "    \"\"\"\n"
               "    # TODO: implement\n"
               "    return {\"message\": \"not implemented\"}\n"
               "\n"
               "\n"
               "# ── JSON-line stdio protocol – do not modify below ────────────────────────────\n") +
           QString::fromUtf8(kPyMain) + QStringLiteral("\n\n") + QString::fromLatin1(kGuard);
}

QString pyProtocolFooter() {
    return QStringLiteral("\n\n# ===== NORBREL STDIO PROTOCOL (DO NOT EDIT BELOW) =====\nimport sys\nimport json\n\n") +
           QString::fromUtf8(kPyMain) + QStringLiteral("\n\n") + QString::fromLatin1(kGuard);
}

QString normalisePyCode(const QString& code) {
    QString text = code.trimmed();
    qsizetype cut = -1;
    for (const char* marker : {"\ndef _main():", "# ===== NORBREL", "# JSON-LINE STDIO"}) {
        const qsizetype at = text.indexOf(QString::fromLatin1(marker));
        if (at >= 0 && (cut < 0 || at < cut)) cut = at;
    }
    if (cut >= 0) {
        text = text.left(cut);
        while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    }
    return text + pyProtocolFooter();
}

QString extractPyDefaultArgs(const QString& code) {
    static const QRegularExpression lookup(QStringLiteral(R"RX(args\.get\(\s*['"]([^'"]+)['"]\s*,\s*([^)]+?)\s*\))RX"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression quotes(QStringLiteral(R"RX(^['"]|['"]$)RX"));
    std::vector<std::pair<QString, Json>> entries;
    auto it = lookup.globalMatch(code);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString name = match.captured(1);
        const QString raw = match.captured(2).trimmed();
        Json value;
        bool okInt = false;
        bool okReal = false;
        const qlonglong asInt = raw.toLongLong(&okInt);
        const double asReal = okInt ? 0.0 : raw.toDouble(&okReal);
        if (raw == QLatin1String("True") || raw == QLatin1String("true")) value = true;
        else if (raw == QLatin1String("False") || raw == QLatin1String("false")) value = false;
        else if (raw == QLatin1String("None") || raw == QLatin1String("null")) value = nullptr;
        else if (okInt) value = asInt;
        else if (okReal) value = asReal;
        else {
            QString text = raw;
            text.remove(quotes);
            text.remove(quotes);
            value = text.toStdString();
        }
        put(entries, name, std::move(value));
    }
    if (entries.empty()) return QStringLiteral("{}");
    return indented(entries);
}

std::optional<Json> parsePyArgs(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return Json::object();
    if (trimmed.startsWith(QLatin1Char('{'))) {
        try {
            Json value = mcp_core::json::parse(trimmed);
            if (!value.is_object()) return std::nullopt;
            return value;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    Json out = Json::object();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& piece : trimmed.split(blanks, Qt::SkipEmptyParts)) {
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = piece.left(eq);
        const QString value = piece.mid(eq + 1);
        Json decoded;
        try {
            decoded = mcp_core::json::parse(value);
        } catch (const std::exception&) {
            decoded = value.toStdString();
        }
        out[key.toStdString()] = std::move(decoded);
    }
    return out;
}

// ---- JavaScript --------------------------------------------------------------------------

QString defaultJsCode() {
    return QStringLiteral(R"JS(const generatedTool = {
  name: "example_tool",
  description: "Example generated tool",
  inputSchema: {
    type: "object",
    properties: {
      input: { type: "string", description: "Input text" }
    },
    required: ["input"]
  },
  execute: async (args) => {
    try {
      const input = String(args.input || "");
      return JSON.stringify({ ok: true, echoed: input });
    } catch (e) {
      return JSON.stringify({ ok: false, error: String((e && e.message) || e) });
    }
  }
};
)JS");
}

QString defaultJsSystemPrompt() {
    return QStringLiteral(
        "You are a JavaScript MCP tool generator. Produce production-safe, dependency-free JavaScript only. Return "
        "ONLY code, no markdown fences. Your output must define exactly one object named generatedTool with shape: "
        "const generatedTool = { name, description, inputSchema, execute: async (args) => string }; No imports, no "
        "require, no process, no fs. Use standard JavaScript APIs — use fetch when REST calls are needed. "
        "execute(args) must return a JSON string via JSON.stringify(...) or a plain string.");
}

QString extractJsDefaultArgs(const QString& code) {
    const QString fallback = QStringLiteral("{\n  \"input\": \"hello world\"\n}");
    static const QRegularExpression schema(QStringLiteral(R"(inputSchema\s*:)"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression props(QStringLiteral(R"(properties\s*:\s*\{)"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression property(
        QStringLiteral(R"RX(["']?([A-Za-z_][A-Za-z0-9_]*)["']?\s*:\s*\{([^{}]*)\})RX"));
    static const QRegularExpression defaultValue(
        QStringLiteral(R"RX(["']?default["']?\s*:\s*["']?([^,}\n"']+)["']?)RX"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression type(QStringLiteral(R"RX(["']?type["']?\s*:\s*["']([^"']+)["'])RX"));
    const auto schemaAt = schema.match(code);
    if (!schemaAt.hasMatch()) return fallback;
    const auto propsAt = props.match(code, schemaAt.capturedStart());
    if (!propsAt.hasMatch()) return fallback;
    const qsizetype start = propsAt.capturedEnd();
    int depth = 1;
    qsizetype end = -1;
    for (qsizetype i = start; i < code.size(); ++i) {
        if (code[i] == QLatin1Char('{')) ++depth;
        else if (code[i] == QLatin1Char('}') && --depth == 0) {
            end = i;
            break;
        }
    }
    const QString block = end >= 0 ? code.mid(start, end - start) : code.mid(start, code.size() - 1 - start);
    std::vector<std::pair<QString, Json>> entries;
    auto it = property.globalMatch(block);
    while (it.hasNext()) {
        const auto match = it.next();
        const QString name = match.captured(1);
        const QString body = match.captured(2);
        Json value;
        const auto d = defaultValue.match(body);
        if (d.hasMatch()) {
            const QString raw = d.captured(1).trimmed();
            bool okInt = false;
            bool okReal = false;
            const qlonglong asInt = raw.toLongLong(&okInt);
            const double asReal = okInt ? 0.0 : raw.toDouble(&okReal);
            if (okInt) value = asInt;
            else if (okReal) value = asReal;
            else if (raw == QLatin1String("true")) value = true;
            else if (raw == QLatin1String("false")) value = false;
            else value = raw.toStdString();
        } else {
            const QString t = type.match(body).captured(1);
            if (t == QLatin1String("integer") || t == QLatin1String("number")) value = 0;
            else if (t == QLatin1String("boolean")) value = false;
            else if (t == QLatin1String("array")) value = Json::array();
            else value = "";
        }
        put(entries, name, std::move(value));
    }
    if (entries.empty()) return fallback;
    return indented(entries);
}

QString normalizeGeneratedToolCode(const QString& answer) {
    QString text = script_generation::stripCodeFences(answer);
    static const QRegularExpression exportDefault(QStringLiteral(R"(^\s*export\s+default\s+)"),
                                                  QRegularExpression::MultilineOption);
    static const QRegularExpression exportPlain(QStringLiteral(R"(^\s*export\s+)"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression hasTool(QStringLiteral(R"(\bgeneratedTool\b)"));
    static const QRegularExpression declared(
        QStringLiteral(R"(\b(const|let|var)\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*\{)"));
    text.remove(exportDefault);
    text.remove(exportPlain);
    if (hasTool.match(text).hasMatch()) return text;
    const auto match = declared.match(text);
    if (!match.hasMatch()) return text;
    const QRegularExpression name(QStringLiteral("\\b") + QRegularExpression::escape(match.captured(2)) +
                                  QStringLiteral("\\b"));
    const auto first = name.match(text);
    if (first.hasMatch()) text.replace(first.capturedStart(), first.capturedLength(), QStringLiteral("generatedTool"));
    return text;
}

std::optional<QString> inferredArgs(const QString& answer) {
    const QString text = script_generation::stripCodeFences(answer);
    const qsizetype first = text.indexOf(QLatin1Char('{'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('}'));
    if (first < 0 || last <= first) return std::nullopt;
    try {
        const Json value = mcp_core::json::parse(text.mid(first, last - first + 1));
        return QString::fromStdString(value.dump(2));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> proposeTestArgs(std::shared_ptr<LLMService> llm, QString request) {
    try {
        auto asking = script_generation::complete(
            llm,
            QStringLiteral("You are a test-data generator. Respond with ONLY a JSON object — no markdown, no "
                           "explanation."),
            request, 200);
        const QString answer = co_await std::move(asking);
        co_return inferredArgs(answer);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace norbrel::tool_editor
