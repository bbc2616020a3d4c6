#pragma once
// Marks along the start-up for the start-up benchmark. When the environment
// variable NORBREL_STARTUP_TRACE names a file, every mark appends one line,
// the steady clock in nanoseconds and the mark's name, so the benchmark can
// set them against the moment it started the process; without it a mark does
// nothing. Marks come from the UI thread only.

class QWidget;

namespace norbrel::startup_trace {

void mark(const char* name);
// Marks "first paint" when the first widget of `window` is painted.
void markFirstPaint(QWidget* window);

} // namespace norbrel::startup_trace
