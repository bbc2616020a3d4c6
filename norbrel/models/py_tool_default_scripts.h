#pragma once
// The main.py texts of the default Python tools (see defaultPyTools), and
// the protocol section every tool script ends with.

#include <QString>

namespace norbrel::default_py_scripts {

// The tool side of the runtime's stdio protocol, from its marker line on; it
// starts with a blank line so it can follow any script.
QString stdioProtocolSection();

QString csvAnalyzer();
QString jsonQuery();
QString textClassify();
QString runPython();

} // namespace norbrel::default_py_scripts
