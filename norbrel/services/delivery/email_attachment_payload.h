#pragma once
// One file handed to a delivery (e-mail, Slack, WhatsApp, the upload notice).

#include <QByteArray>
#include <QString>

namespace norbrel {

// One file handed to a delivery.
struct EmailAttachmentPayload {
    QString fileName; // the name the recipient sees
    QString mimeType; // "text/markdown", "text/html", "application/zip", ...
    QByteArray bytes;

    bool operator==(const EmailAttachmentPayload&) const = default;
};

} // namespace norbrel
