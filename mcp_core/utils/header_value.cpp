#include "mcp_core/utils/header_value.h"

namespace mcp_core {

bool isSafeHeaderValue(QStringView value) {
    return !value.contains(u'\r') && !value.contains(u'\n') && !value.contains(QChar(u'\0'));
}

} // namespace mcp_core
