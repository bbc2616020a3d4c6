#pragma once
// The three ready-made entries that the SSH shell, Python, JavaScript and
// PowerShell library screens add on request, each a complete working example
// of its library's conventions. The names are the keys the screens skip on.

#include "mcp_core/utils/json_read.h"

#include <QString>

#include <vector>

namespace norbrel::samples {

struct SampleScript {
    QString name;
    QString description;
    QString content;
};

struct SamplePyTool {
    QString name;
    QString description;
    QString requirements;
    QString code; // trimmed
    mcp_core::Json inputSchema;
};

struct SampleJsTool {
    QString name;
    QString description;
    QString code; // trimmed
    mcp_core::Json inputSchema;
};

// In the order they are added.
std::vector<SampleScript> sshShellSamples();
std::vector<SamplePyTool> pythonSamples();
std::vector<SampleJsTool> javascriptSamples();
std::vector<SampleScript> powershellSamples();

} // namespace norbrel::samples
