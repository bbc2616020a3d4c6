// What a model reads of a tool's result: the shaped copy of the tool loop and
// of a direct action's follow-up, the file-list test and cut, and the size
// text of downloads.
#include "norbrel/services/conversation/chat_tool_result_text.h"

#include "mcp_core/utils/json_read.h"

#include <QStringList>

#include <gtest/gtest.h>

using norbrel::ChatToolResultText;
using norbrel_api::MCPContent;
using Json = mcp_core::Json;

namespace {

QString base64Text(int n) { return QString("QUJD").repeated(n / 4 + 1).left(n); }

MCPContent text(const QString& t) { return MCPContent::textBlock(t); }

QString shapedText(const QString& tool, const MCPContent& item, const Json& arguments = Json::object()) {
    const auto shaped = ChatToolResultText::shapeForToolLoop(tool, {item}, arguments);
    return shaped.empty() ? QString("<dropped>") : shaped.front().text().value_or(QString());
}

} // namespace

TEST(Conversation_ToolResults, ShapingKeepsWhatAModelMayReadAndShortensTheRest) {
    const QString b600 = base64Text(600);
    const QString nested =
        QString(R"({"name":"r.bin","meta":{"blob":"%1","size":3},"list":["%1"]})").arg(base64Text(1000));
    const QString bigPayload = QString(R"({"success":true,"data":{"content":"%1"},"pad":"%2"})")
                                   .arg(QString("x ").repeated(3000), QString(5000, ' '));
    struct Case {
        const char* name;
        QString tool;
        MCPContent item;
        Json arguments;
        QString expected;
    };
    const std::vector<Case> cases = {
        {"600 base64 characters", "fetch", text(b600), Json::object(),
         "Tool returned a file (600 chars, base64-encoded). The file is displayed to the user. Do NOT reproduce the "
         "file content."},
        {"400 base64 characters", "fetch", text(base64Text(400)), Json::object(), base64Text(400)},
        {"base64 nested in an object, not in a list", "fetch", text(nested), Json::object(),
         QString(R"({"name":"r.bin","meta":{"blob":"[file content removed - 1000 chars]","size":3},"list":["%1"]})")
             .arg(base64Text(1000))},
        {"a file asked for as output", "export", text("a,b\n1,2"), Json{{"output", "file"}, {"format", "csv"}},
         "Tool returned a csv file for \"file\" (7 chars). The file is displayed to the user. Do NOT reproduce the "
         "file content. Just confirm the file is ready."},
        {"an embedded data link", "plot", text("See ![chart](data:image/png;base64,iVBORw0KGgo=) now"), Json::object(),
         "See !File generated: chart (binary content removed from LLM context). now"},
        {"a large file payload", "read", text(bigPayload), Json::object(),
         R"({"success":true,"message":"File ready for download. DO NOT generate or provide binary/base64 content. Just confirm the file is available."})"},
        {"a directory listing", "list_directory",
         text(
             R"({"path":"/w","entries":[{"name":"a","isDirectory":true},{"name":"b"},{"name":"c","isDirectory":false}]})"),
         Json::object(),
         R"({"path":"/w","count":3,"directories":1,"files":2,"note":"Full listing rendered in UI. Do not repeat the file list."})"},
        {"a listing that is no JSON", "list_files", text("a\nb"), Json::object(), "a\nb"},
        {"an excel item, whatever its case", "fetch",
         MCPContent("resource", QString("cells"), std::nullopt, QString("Application/VND.ms-excel")), Json::object(),
         "<dropped>"},
        {"an image with a text", "fetch", MCPContent("image", QString("caption")), Json::object(), "<dropped>"},
        {"an item with data", "fetch", MCPContent("file", QString("a"), QString("QUJD")), Json::object(), "<dropped>"},
        {"an item without text", "fetch", MCPContent("text"), Json::object(), "<dropped>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shapedText(c.tool, c.item, c.arguments), c.expected);
    }
}

TEST(Conversation_ToolResults, TheFollowUpUsesItsOwnPayloadNoteAndCutsLongFileLists) {
    const QString bigPayload =
        QString(R"({"data":{"content":"%1"},"pad":"%2"})").arg(QString("x ").repeated(3000), QString(5000, ' '));
    const auto payload = ChatToolResultText::shapeForFollowUp({text(bigPayload)}, Json::object());
    ASSERT_EQ(payload.size(), 1u);
    EXPECT_EQ(
        payload[0],
        R"({"success":null,"message":"File ready. DO NOT generate binary/base64 content. Just confirm file availability."})");

    Json paths = Json::array();
    for (int i = 0; i < 800; ++i) paths.push_back("/data/file" + std::to_string(i) + ".txt");
    const auto listed =
        ChatToolResultText::shapeForFollowUp({text(QString::fromStdString(paths.dump()))}, Json::object());
    ASSERT_EQ(listed.size(), 1u);
    Json first500 = Json::array();
    for (int i = 0; i < 500; ++i) first500.push_back(paths[static_cast<std::size_t>(i)]);
    EXPECT_EQ(listed[0], QString::fromStdString(first500.dump()) +
                             "\n\n[Note: Showing first 500 of 800 files. 300 files truncated.]");

    Json results = Json::object();
    results["results"] = paths;
    const auto cut = ChatToolResultText::_filterFileListForLLM(text(QString::fromStdString(results.dump())));
    EXPECT_TRUE(cut.text()->startsWith(R"({"results":["/data/file0.txt",)"));
    EXPECT_TRUE(cut.text()->endsWith("[Note: Showing first 500 of 800 files. 300 files truncated.]"));
}

TEST(Conversation_ToolResults, AFileListIsRecognisedByTheExtensionOfItsFirstEntry) {
    struct Case {
        const char* json;
        bool isFileList;
    };
    for (const Case c : {Case{R"(["archive.tar.gz","b"])", true}, Case{R"(["photo.jpeg"])", true},
                         Case{R"({"results":[{"path":"a/b.md"}]})", true}, Case{R"(["data.backup"])", false},
                         Case{R"(["README"])", false}, Case{R"([{"file":"a.txt","line":3}])", false},
                         Case{R"([{"file":"a.txt","line":null,"path":"a.txt"}])", true}, Case{R"([])", false},
                         Case{R"(not json)", false}, Case{R"(["a.t_t"])", false}}) {
        SCOPED_TRACE(c.json);
        const auto check = ChatToolResultText::_checkFileList(text(c.json));
        EXPECT_EQ(check.isFileList, c.isFileList);
    }
    EXPECT_EQ(ChatToolResultText::_checkFileList(text(R"(["a.txt","b.txt","c"])")).count, 3);
}

TEST(Conversation_ToolResults, SizesReadInBinaryUnitsWithOneDecimal) {
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {0, "0B"},          {1023, "1023B"},       {1024, "1.0KB"}, {1536, "1.5KB"}, {1048575, "1024.0KB"},
        {1048576, "1.0MB"}, {1073741824, "1.0GB"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(ChatToolResultText::_formatBytes(bytes), expected) << bytes;
}
