#pragma once
// The outcome of one e-mail, Slack or WhatsApp delivery.
// Deliveries never throw for an expected failure; the outcome says whether a
// way of sending was tried at all (`attempted`) and whether it went out.

#include "norbrel/services/delivery/email_attachment_payload.h"

#include <QString>

#include <optional>

namespace norbrel {

struct EmailDeliveryOutcome {
    bool attempted = false; // false: skipped (nothing configured, condition not met)
    bool sent = false;
    std::optional<QString> message;

    bool operator==(const EmailDeliveryOutcome&) const = default;
};

struct MessagingDeliveryOutcome {
    bool attempted = false;
    bool sent = false;
    std::optional<QString> message;

    static MessagingDeliveryOutcome success() { return {true, true, std::nullopt}; }
    static MessagingDeliveryOutcome failure(QString message) { return {true, false, std::move(message)}; }
    static MessagingDeliveryOutcome skipped(QString message) { return {false, false, std::move(message)}; }

    bool operator==(const MessagingDeliveryOutcome&) const = default;
};

} // namespace norbrel
