#include "norbrel/services/conversation/chat_tool_result_text.h"

#include "norbrel/utils/app_logger.h"

#include "mcp_core/utils/ecma_regex.h"

namespace norbrel {

namespace ecma = mcp_core::ecma;

const QRegularExpression& ChatToolResultText::_embeddedBase64Pattern() {
    static const QRegularExpression pattern =
        ecma::regex(QStringLiteral(R"(\[([^\]]+)\]\(\s*data:[^;\s\)]*;base64,[A-Za-z0-9+/=\s\r\n]+\s*\))"),
                    QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

QString ChatToolResultText::_stripEmbeddedBase64(const QString& text) {
    if (!text.contains(QLatin1String("base64,"))) return text;
    const QString out = ecma::replaceEach(
        text, _embeddedBase64Pattern(),
        [](const QRegularExpressionMatch& m) {
            return QStringLiteral("File generated: ") + m.captured(1) +
                   QStringLiteral(" (binary content removed from LLM context).");
        },
        u"embedded base64 links");
    if (out.size() < text.size())
        _appLog.info(QStringLiteral("[ChatService] Reduced text from %1 to %2 chars by stripping embedded base64")
                         .arg(text.size())
                         .arg(out.size()));
    return out;
}

} // namespace norbrel
