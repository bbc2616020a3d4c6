#pragma once
// Shared pieces of the delivery tests: a settings test with the data-source
// settings in the real test keyring, task and agent builders, and a reader
// for the multipart bodies the messaging fakes receive.

#include "norbrel/config/credential_cipher.h"
#include "norbrel/services/delivery/delivery_outcome.h"
#include "norbrel/services/delivery/smtp_client.h"
#include "norbrel/services/settings/data_sources_settings_service.h"
#include "norbrel_api/models/agent.h"
#include "norbrel_api/models/workflow_task.h"

#include "tests/norbrel/support/settings_fixtures.h"
#include "tests/support/loopback_http_server.h"

#include "mcp_core/utils/json_read.h"

#include <QByteArray>
#include <QUrlQuery>
#include <QString>

#include <map>
#include <ostream>
#include <vector>

// GoogleTest finds a PrintTo through the namespace of the argument's type. QString is a global
// type, so this overload has to stay outside the namespaces.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace norbrel {
// Works for both outcome types because they share the field names used here. A missing message
// prints as none without quotes, which keeps it apart from a message with that text.
template <class Outcome>
void printOutcome(const Outcome& o, std::ostream* os) {
    *os << "{attempted=" << o.attempted << ", sent=" << o.sent
        << ", message=" << (o.message ? '"' + o.message->toStdString() + '"' : std::string("none")) << '}';
}
inline void PrintTo(const EmailDeliveryOutcome& o, std::ostream* os) { printOutcome(o, os); }
inline void PrintTo(const MessagingDeliveryOutcome& o, std::ostream* os) { printOutcome(o, os); }
} // namespace norbrel

namespace delivery_test {

using norbrel::EmailAttachmentPayload;
using norbrel_api::Agent;
using norbrel_api::TaskNotification;
using norbrel_api::TaskNotificationOptions;
using norbrel_api::TaskProviders;
using norbrel_api::WorkflowTask;

class DeliveryTest : public norbrel_test::CleanKeyringTest {
protected:
    // The services start fresh in the base; the mail client's test overrides go here.
    void SetUp() override {
        resetMailOverrides();
        CleanKeyringTest::SetUp();
    }
    void TearDown() override {
        // The base is torn down first, with the overrides still in force. They are cleared last,
        // so none reaches a later test in the same process.
        CleanKeyringTest::TearDown();
        resetMailOverrides();
    }
    static void resetMailOverrides() {
        // An empty optional or an empty function takes the override away again.
        norbrel::SmtpClient::setExtraCasForTesting(std::nullopt);
        norbrel::SmtpClient::setLoopbackCheckForTesting({});
        norbrel::SmtpClient::setTimeoutForTesting(std::nullopt);
    }
    norbrel::DataSourcesSettingsService& settings() { return norbrel::DataSourcesSettingsService::instance(); }
};

inline WorkflowTask makeTask(const QString& name, TaskNotificationOptions notification = {},
                             TaskProviders providers = {}, std::optional<QString> lastResult = std::nullopt) {
    norbrel_api::WorkflowTaskOptions options;
    options.notification = TaskNotification(std::move(notification));
    options.providers = std::move(providers);
    norbrel_api::TaskExecutionOptions execution;
    // This is the text that the send condition "on_change" compares a new output with. Left empty,
    // the task counts as never run.
    execution.lastResult = std::move(lastResult);
    options.execution = norbrel_api::TaskExecution(std::move(execution));
    return WorkflowTask(QStringLiteral("task-1"), name, QStringLiteral("prompt"),
                        norbrel_api::ExecutionPlan(QStringLiteral("@manual")), std::move(options));
}

inline Agent makeAgent(const QString& name, TaskNotificationOptions notification = {}) {
    norbrel_api::AgentOptions options;
    options.notification = TaskNotification(std::move(notification));
    return Agent(QStringLiteral("agent-1"), name, QStringLiteral("prompt"), std::move(options));
}

inline EmailAttachmentPayload file(const QString& name, const QString& type, const QByteArray& bytes) {
    return EmailAttachmentPayload{name, type, bytes};
}

// One part of a multipart/form-data body.
struct FormPart {
    QByteArray disposition; // the whole Content-Disposition value
    QByteArray contentType;
    QByteArray body;
};

// The parts of a multipart body, split on the boundary named in `contentType`.
inline std::vector<FormPart> formParts(const QByteArray& contentType, const QByteArray& body) {
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0) return {};
    // 9 is the length of "boundary=". An unquoted value is taken up to the end of the header, so
    // the boundary has to be its last parameter.
    QByteArray boundary = contentType.mid(at + 9);
    if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
    const QByteArray delimiter = "--" + boundary;
    std::vector<FormPart> parts;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes right after the delimiter mark the end of the whole body, not another part.
        if (body.mid(pos, 2) == "--") break;
        pos += 2; // CRLF after the delimiter
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps it out of the part's bytes, so binary content can be compared exactly.
        const qsizetype next = body.indexOf("\r\n" + delimiter, pos);
        // A body cut off before its next delimiter gives the parts read so far, without the
        // unfinished one.
        if (next < 0) break;
        const QByteArray chunk = body.mid(pos, next - pos);
        // Only the first blank line divides headers from content. Later ones stay in the content.
        const qsizetype split = chunk.indexOf("\r\n\r\n");
        FormPart part;
        for (const QByteArray& line : chunk.left(split).split('\n')) {
            const QByteArray l = line.trimmed();
            // 20 and 13 are the lengths of the two lowercase prefixes, colon included. The name is
            // compared in lower case, but the value is cut from the original line.
            if (l.toLower().startsWith("content-disposition:")) part.disposition = l.mid(20).trimmed();
            if (l.toLower().startsWith("content-type:")) part.contentType = l.mid(13).trimmed();
        }
        part.body = chunk.mid(split + 4);
        parts.push_back(part);
        // Steps over the line break only, so `pos` stands on the delimiter again, as the top of
        // the loop expects.
        pos = next + 2;
    }
    return parts;
}

// The Slack Web API as far as delivery uses it: chat.postMessage and the
// two-step external upload, whose upload address points back at this fake.
class FakeSlack {
public:
    FakeSlack() {
        server.route("POST", "/api/chat.postMessage", [](const test_support::RecordedRequest& r) {
            // A refusal is a JSON body with "ok" false, as in the real Slack API, so the client
            // has to read the body to notice it.
            if (r.header("Authorization") != "Bearer xoxb-good")
                return test_support::FakeResponse::json(mcp_core::Json{{"ok", false}, {"error", "invalid_auth"}});
            if (r.json()["channel"] == "#missing")
                return test_support::FakeResponse::json(mcp_core::Json{{"ok", false}, {"error", "channel_not_found"}});
            return test_support::FakeResponse::json(mcp_core::Json{{"ok", true}, {"channel", "C1"}, {"ts", "1.2"}});
        });
        // The handler keeps `this` to build addresses on the server's own base, so the object has
        // to stay in place while the server runs.
        server.route("POST", "/api/files.getUploadURLExternal", [this](const test_support::RecordedRequest& r) {
            const QUrlQuery form(QString::fromUtf8(r.body));
            const QString name = form.queryItemValue("filename", QUrl::FullyDecoded);
            if (name == "refused.bin")
                return test_support::FakeResponse::json(mcp_core::Json{{"ok", false}, {"error", "invalid_arguments"}});
            // "elsewhere.bin" gets an address on another host, under a name reserved never to
            // resolve. All other accepted names lead back to this server.
            const QString url =
                name == "elsewhere.bin" ? "http://files.example.invalid/upload" : server.baseUrl() + "/upload/" + name;
            return test_support::FakeResponse::json(mcp_core::Json{
                {"ok", true}, {"upload_url", url.toStdString()}, {"file_id", "F-" + name.toStdString()}});
        });
        // Upload paths end in the file's name, so no fixed route can match them and the fallback
        // takes them by prefix.
        server.setFallback([](const test_support::RecordedRequest& r) {
            if (r.path.startsWith("/upload/")) return test_support::FakeResponse::text("OK - 3");
            return test_support::FakeResponse::text("not found", 404);
        });
        server.route("POST", "/api/files.completeUploadExternal", [](const test_support::RecordedRequest&) {
            return test_support::FakeResponse::json(mcp_core::Json{{"ok", true}});
        });
    }
    std::vector<QByteArray> paths() const {
        std::vector<QByteArray> out;
        for (const auto& r : server.requests()) out.push_back(r.path);
        return out;
    }
    test_support::LoopbackHttpServer server;
};

} // namespace delivery_test
