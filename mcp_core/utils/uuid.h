#pragma once
#include <QString>
#include <QUuid>

namespace mcp_core {
// A random UUID of version 4 in lower-case text, without braces.
inline QString newUuidV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }
} // namespace mcp_core
