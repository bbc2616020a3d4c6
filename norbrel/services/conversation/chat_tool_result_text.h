#pragma once
// Text rules for what tools return, shared by the answer cleaner and the tool
// loop's shaping of results: embedded base64 file links never reach a model
// or the shown answer.

#include <QRegularExpression>
#include <QString>

namespace norbrel {

class ChatToolResultText {
public:
    // Every markdown link or image whose target is a base64 data URI becomes
    // "File generated: <link text> (binary content removed from LLM context).";
    // what stands in front of it (the "!" of an image) stays. A text without
    // "base64," is returned as it is.
    static QString _stripEmbeddedBase64(const QString& text);

    // The pattern of such a link, built once.
    static const QRegularExpression& _embeddedBase64Pattern();
};

} // namespace norbrel
