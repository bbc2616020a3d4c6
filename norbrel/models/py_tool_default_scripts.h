#pragma once
// The main.py texts of the default Python tools (see defaultPyTools).

#include <QString>

namespace norbrel::default_py_scripts {

QString csvAnalyzer();
QString jsonQuery();
QString textClassify();
QString runPython();

} // namespace norbrel::default_py_scripts
