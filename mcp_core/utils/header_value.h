#pragma once
// Header values built from a tool's arguments.

#include <QStringView>

namespace mcp_core {

// A value that can go into a header line as it is: no CR, LF or NUL, which
// would end the line and start a header (or a multipart part) of the sender's
// choosing. A header value taken from a tool's arguments is refused unless it
// passes.
bool isSafeHeaderValue(QStringView value);

} // namespace mcp_core
