#pragma once
// Stands in for a built-in server that this build does not contain yet: it
// describes itself like the real server (type, name, description, icon and,
// where the real one has a fixed one, its system prompt) so catalogues and
// editors list it, offers no tools, and answers every call with
// {"error": "<type> is not available in this build"}.

#include "norbrel/mcp/internal_mcp_server.h"

namespace norbrel {

struct PlaceholderDescription {
    QString type;
    QString displayName;
    QString description;
    QString iconName;
    QString defaultSystemPrompt;
};

class PlaceholderMcpServer : public InternalMcpServer {
public:
    explicit PlaceholderMcpServer(PlaceholderDescription description) : _d(std::move(description)) {}

    QString type() const override { return _d.type; }
    QString displayName() const override { return _d.displayName; }
    QString description() const override { return _d.description; }
    QString iconName() const override { return _d.iconName; }
    QString defaultSystemPrompt() const override { return _d.defaultSystemPrompt; }
    std::vector<McpToolDescriptor> tools() const override { return {}; }

    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;

private:
    PlaceholderDescription _d;
};

} // namespace norbrel
