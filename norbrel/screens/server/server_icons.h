#pragma once
// The two marks of a server's state: a cloud with a tick when the server was
// reached and accepted the key, a struck-through cloud when it was not.

#include <QColor>
#include <QIcon>

namespace norbrel {

QIcon serverStateIcon(bool connected, const QColor& color, int pixelSize = 20);

} // namespace norbrel
