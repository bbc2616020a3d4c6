#include "mcp_core/utils/error_text.h"

namespace mcp_core {

QString messageOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString errorText(const std::exception& e) {
    if (const auto* named = dynamic_cast<const NamedError*>(&e))
        return QString::fromStdString(named->typeName()) + QStringLiteral(": ") + messageOf(e);
    if (dynamic_cast<const SelfDescribedError*>(&e)) return messageOf(e);
    return QStringLiteral("Exception: ") + messageOf(e);
}

QString errorText(const std::exception_ptr& e) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return errorText(ex);
    } catch (...) {}
    return QStringLiteral("Exception: unknown error");
}

} // namespace mcp_core
