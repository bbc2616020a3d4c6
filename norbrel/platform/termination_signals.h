#pragma once
// SIGTERM, SIGINT and SIGHUP end the event loop as closing the window does,
// so the program saves its window and closes its database on the way out.
// The handler only writes one byte to a pipe; the loop reads it.

namespace norbrel {

void quitOnTerminationSignals();

} // namespace norbrel
