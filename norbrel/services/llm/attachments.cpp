// Attachments of user messages before a turn leaves the gateway: the text of
// PDF and text files goes into the message itself, images are made smaller
// when the preferences ask for it, everything else is dropped. The paths then
// see only inline text and images.
#include "norbrel/services/llm/llm_service.h"

#include "norbrel/services/settings/image_downscaler.h"
#include "norbrel/utils/pdf_text.h"

#include "mcp_core/utils/error_text.h"

#include <QCoroFuture>
#include <QStringDecoder>
#include <QtConcurrent>

#include <optional>
#include <stdexcept>

namespace norbrel {

using norbrel_api::ChatRole;
using norbrel_api::MessageType;

namespace {

const QStringList kTextExtensions = {".txt", ".md", ".csv", ".json", ".yaml", ".yml", ".xml", ".html", ".js", ".py",
                                     ".sh", ".bat", ".ps1",
                                     // the one further source-code kind
                                     ".ts"};

bool isPdf(const MessageAttachment& a) {
    return a.mimeType() == QLatin1String("application/pdf") ||
           a.name().endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
}

bool isTextFile(const MessageAttachment& a) {
    if (a.mimeType().startsWith(QLatin1String("text/"))) return true;
    for (const auto& ext : kTextExtensions)
        if (a.name().endsWith(ext, Qt::CaseInsensitive)) return true;
    return false;
}

QString decodeText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

struct PdfOutcome {
    QString text;  // the answer, notices included
    QString error; // set when extraction failed (for the log line)
};

// Runs on a worker; touches nothing but the bytes it was given.
PdfOutcome extractPdfText(const QByteArray& bytes) {
    try {
        const std::optional<std::vector<QString>> pages = pdf_text::pageTexts(bytes);
        if (!pages) return {QStringLiteral("[PDF content empty]"), {}};
        QString joined;
        for (const QString& text : *pages)
            if (!text.isEmpty()) joined += text + QLatin1Char('\n');
        const QString out = joined.trimmed();
        if (out.isEmpty()) return {QStringLiteral("[PDF text content is empty or scanned image]"), {}};
        return {out, {}};
    } catch (const std::exception& e) {
        const QString error = mcp_core::errorText(e);
        return {QStringLiteral("[Error extracting text from PDF: ") + error + QLatin1Char(']'), error};
    }
}

} // namespace

QCoro::Task<void> LLMService::_ensurePdfEngine() {
    if (_pdfEngineReady) co_return;
    // Loading the PDF reader is done once for the process, on a worker: it
    // is not for the UI thread.
    auto loading = QtConcurrent::run([] {
        try {
            pdf_text::initEngine();
            return QString();
        } catch (const std::exception& e) {
            return mcp_core::errorText(e);
        }
    });
    const QString error = co_await loading;
    if (error.isEmpty()) _pdfEngineReady = true;
    else logBridge.info(QStringLiteral("[LLM Service] PDF engine init failed: ") + error);
}

QCoro::Task<QString> LLMService::_extractTextFromAttachment(MessageAttachment attachment) {
    if (!attachment.bytes()) co_return QString();
    const QByteArray bytes = *attachment.bytes();
    if (isPdf(attachment)) {
        co_await _ensurePdfEngine();
        if (!_pdfEngineReady) co_return QStringLiteral("[PDF content omitted: PDF engine not initialized]");
        // A named future: GCC 12 destroys a temporary inside a co_await
        // expression twice.
        auto future = QtConcurrent::run([bytes] { return extractPdfText(bytes); });
        const PdfOutcome outcome = co_await future;
        if (!outcome.error.isEmpty())
            logBridge.info(QStringLiteral("[LLM Service] PDF extraction failed: ") + outcome.error);
        co_return outcome.text;
    }
    if (isTextFile(attachment)) co_return decodeText(bytes);
    co_return QString();
}

QCoro::Task<std::vector<ChatMessage>> LLMService::_preprocessAttachments(std::vector<ChatMessage> messages) {
    std::vector<ChatMessage> out;
    out.reserve(messages.size());
    for (auto& message : messages) {
        if (message.role() != ChatRole::user || !message.attachments() || message.attachments()->empty()) {
            out.push_back(std::move(message));
            continue;
        }
        QString text = message.content();
        std::vector<MessageAttachment> kept;
        for (const auto& attachment : *message.attachments()) {
            const QString extracted = co_await _extractTextFromAttachment(attachment);
            if (!extracted.isEmpty()) {
                text += QStringLiteral("\n\n[Attached File: ") + attachment.name() + QStringLiteral("]\n") +
                        QStringLiteral("--- CONTENT START ---\n") + extracted + QLatin1Char('\n') +
                        QStringLiteral("--- CONTENT END ---\n");
                continue;
            }
            if (!attachment.mimeType().startsWith(QLatin1String("image/"))) continue;
            // A model without image input gets none, so there is nothing to scale.
            if (!_isMultiModal) continue;
            const QByteArray original = attachment.bytes().value_or(QByteArray());
            const auto scaled = co_await ImageDownscaler::downscaleIfNeeded(original, attachment.mimeType());
            std::optional<QByteArray> bytes;
            if (attachment.bytes()) bytes = scaled.bytes;
            kept.emplace_back(attachment.id(), attachment.type(), attachment.path(), attachment.name(),
                              bytes ? bytes->size() : attachment.size(), scaled.mimeType, bytes);
        }
        out.emplace_back(message.id(), text, ChatRole::user, message.timestamp(), MessageType::text, std::nullopt,
                         message.toolResult(),
                         _isMultiModal ? std::optional<std::vector<MessageAttachment>>(std::move(kept)) : std::nullopt);
    }
    co_return out;
}

} // namespace norbrel
