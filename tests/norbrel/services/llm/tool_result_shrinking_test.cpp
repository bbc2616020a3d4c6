// The text that stands for a tool result in a provider request.
#include "tests/norbrel/services/llm/gateway_fixtures.h"

#include <gtest/gtest.h>

using namespace llm_test;
using norbrel::LLMService;
using norbrel_api::MCPContent;
using norbrel_api::MCPToolResult;

namespace {

const QString kBinaryNotice =
    "[genai.Tool produced image/binary output. The result is visible in the UI. Do not describe, reproduce, or "
    "reference any binary/base64 data — just confirm the output was created.]";
const QString kDownloadNotice =
    "genai.Tool executed successfully. A downloadable file is available in the tool result UI. Do not re-list full "
    "content.";

QString instruction(const QString& name) {
    return "\n\n[Instruction: Tool \"" + name + "\" executed successfully. The data above is complete. Do NOT call \"" +
           name +
           "\" again with the same parameters. Immediately process this data to answer the user request or "
           "call the next step tool.]";
}

MCPContent text(const QString& t) { return MCPContent::textBlock(t); }

ChatMessage toolMessage(std::vector<MCPContent> items, const QString& content = "Called tool: list_rows\nArguments: {}",
                        std::optional<QString> lastCalled = std::nullopt) {
    return message(ChatRole::tool, content, "call-1")
        .withToolResult(MCPToolResult(std::move(items)))
        .withLastCalledToolName(std::move(lastCalled));
}

QString csv(const QString& header, int rows) {
    QStringList lines{header};
    for (int i = 1; i < rows; ++i) lines << QString("2024-01-%1,1,2,3").arg(i);
    return lines.join('\n');
}

} // namespace

TEST(Llm_ToolResultShrinking, PlainContentWhenThereIsNoToolResult) {
    EXPECT_EQ(LLMService::_truncateLargeToolResults(message(ChatRole::assistant, "  hello ")), "  hello ");
    EXPECT_EQ(LLMService::_truncateLargeToolResults(message(ChatRole::tool, "Called tool: x")), "Called tool: x");
    EXPECT_EQ(LLMService::_truncateLargeToolResults(
                  message(ChatRole::user, "u").withToolResult(MCPToolResult({text("ignored")}))),
              "u");
}

TEST(Llm_ToolResultShrinking, FileListSummaries) {
    QStringList tenPaths;
    for (int i = 1; i <= 10; ++i) tenPaths << QString("\"/data/dir/f%1.txt\"").arg(i);
    struct Case {
        QString json;
        QString summary;
    };
    const std::vector<Case> cases = {
        {R"({"files":[{"name":"docs/a.pdf"},{"fileName":"b.txt"}]})",
         "genai.Tool returned a Google Drive files list with 2 entries. Filenames: a.pdf, b.txt"},
        {"[" + tenPaths.join(',') + "]",
         "genai.Tool returned a files list with 10 entries. Filenames: f1.txt, f2.txt, f3.txt, f4.txt, f5.txt, f6.txt, "
         "f7.txt, f8.txt (+2 more)"},
        {R"({"documents":[{"name":"a"},{"id":1},{"path":"x\\y\\c.docx"},{"name":null,"filePath":"d/e.md"},{"size":2},
            {"name":"  "},{"name":"f"},{"name":"g"},{"name":"h"},{"name":"i"}]})",
         "genai.Tool returned a documents list with 10 entries. Filenames: a, c.docx, e.md, f, g (+5 more)"},
        {R"({"results":[42, "C:\\Users\\me\\report.xlsx"]})",
         "genai.Tool returned a files list with 2 entries. Filenames: 42, report.xlsx"},
    };
    for (const auto& c : cases) {
        const auto result = MCPToolResult({text("  " + c.json + "\n")});
        EXPECT_EQ(LLMService::_tryBuildCompactFileListSummary(result), c.summary) << c.json.toStdString();
    }
    // Not a file listing: the search goes on to the next item or ends with none.
    for (const QString& other : {QString(R"({"items":[1]})"), QString("[]"), QString("not json"), QString("\"text\""),
                                 QString(R"({"files":[{"id":1}]})"), QString(R"({"files":"a,b"})")})
        EXPECT_EQ(LLMService::_tryBuildCompactFileListSummary(MCPToolResult({text(other)})), std::nullopt)
            << other.toStdString();
    EXPECT_EQ(LLMService::_tryBuildCompactFileListSummary(MCPToolResult({text("plain"), text(R"(["a/b.txt"])")})),
              "genai.Tool returned a files list with 1 entries. Filenames: b.txt");
}

TEST(Llm_ToolResultShrinking, SummaryAndDownloadNoticeComeFirst) {
    const auto listing = text(R"({"files":[{"name":"a.pdf"}]})");
    EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({listing}, "Called tool: download_file")),
              "genai.Tool returned a Google Drive files list with 1 entries. Filenames: a.pdf");
    EXPECT_EQ(LLMService::_truncateLargeToolResults(
                  toolMessage({text("file body")}, "Called tool:   Download_File  \nArguments: {}")),
              kDownloadNotice);
    EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({text("body")}, "called TOOL: read_drive_file")),
              kDownloadNotice);
}

TEST(Llm_ToolResultShrinking, BinaryAndImageItemsAreLeftOut) {
    const QString base64_300(300, 'A');
    const QString base64_255(255, 'B');
    struct Case {
        std::vector<MCPContent> items;
        QString sent; // empty: the binary notice
    };
    const std::vector<Case> cases = {
        {{MCPContent("image", std::nullopt, QString("iVBOR"), QString("image/png")),
          MCPContent("resource", QString("pdf text"), std::nullopt, QString("application/pdf"))},
         {}},
        {{MCPContent("text", QString("with data"), QString("AAAA"))}, {}},
        {{MCPContent("text", QString("sheet"), std::nullopt,
                     QString("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"))},
         {}},
        {{MCPContent("text", QString("zip"), std::nullopt, QString("application/x-tar"))}, {}},
        {{text("   ")}, {}},
        {{text("data:image/png;base64,AAAA")}, {}},
        {{text("Chart below\ndata:image/png;base64,AAAA")}, {}},
        {{text("See ![multi\nline](data:image/png;base64,AAAA) done")}, {}},
        {{text(base64_300)}, {}},
        {{text(base64_255)}, base64_255},
        {{MCPContent("text", QString("kept"), QString(""), QString("TEXT/PLAIN"))}, "kept"},
        {{text("  first  "), text("second")}, "first\nsecond"},
    };
    for (const auto& c : cases) {
        const QString out = LLMService::_truncateLargeToolResults(toolMessage(c.items));
        EXPECT_EQ(out, c.sent.isEmpty() ? kBinaryNotice : c.sent + instruction("list_rows"))
            << (c.items.front().text() ? c.items.front().text()->left(40).toStdString() : "(no text)");
    }
}

TEST(Llm_ToolResultShrinking, GeneratedFileJsonIsCompacted) {
    const QString blob(400, 'Q');
    const QString json = R"({"success":true,"data":{"content":")" + blob +
                         R"(","fileName":"report.csv","mimeType":null,"size":1234,"extra":1},"note":"x"})";
    EXPECT_EQ(
        LLMService::_truncateLargeToolResults(toolMessage({text(json)})),
        R"({"success":true,"message":"File generated and available in the UI.","fileName":"report.csv","size":1234})" +
            instruction("list_rows"));
    // Short content, broken JSON and other shapes go as they are.
    for (const QString& same :
         {QString(R"({"data":{"content":"c2hvcnQ="}})"), QString("{not json"), QString(R"({"data":"x"})")})
        EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({text(same)})), same + instruction("list_rows"));
}

TEST(Llm_ToolResultShrinking, CsvPreview) {
    QStringList first12 = csv("date,open,close", 20).split('\n').mid(0, 12);
    struct Case {
        QString text;
        QString sent;
    };
    const std::vector<Case> cases = {
        {csv("date,open,close", 20),
         first12.join('\n') + "\n... [8 more rows omitted from LLM context - full data visible in UI]"},
        {csv("date,open,close", 12), csv("date,open,close", 12)},
        {csv("a,b,c", 30), csv("a,b,c", 30)},
        {csv("a,b,c,d", 13), csv("a,b,c,d", 13).split('\n').mid(0, 12).join('\n') +
                                 "\n... [1 more rows omitted from LLM context - full data visible in UI]"},
        {csv("Trade DATE", 14), csv("Trade DATE", 14).split('\n').mid(0, 12).join('\n') +
                                    "\n... [2 more rows omitted from LLM context - full data visible in UI]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({text(c.text)})), c.sent + instruction("list_rows"))
            << c.text.left(20).toStdString();
}

TEST(Llm_ToolResultShrinking, ToolNameOfTheInstruction) {
    EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({text("r")}, "Called tool: Get_Rows", "getRows")),
              "r" + instruction("getRows"));
    EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({text("r")}, "Called tool: Get_Rows")),
              "r" + instruction("get_rows"));
    EXPECT_EQ(LLMService::_truncateLargeToolResults(toolMessage({text("r")}, "no header")), "r" + instruction("tool"));
    EXPECT_EQ(LLMService::_extractCalledToolName("x\ncalled tool:\tsearch_web  \nArguments: {}"), "search_web");
    EXPECT_EQ(LLMService::_extractCalledToolName("Tool error: x"), std::nullopt);
}

TEST(Llm_ToolResultShrinking, Base64Blob) {
    EXPECT_TRUE(LLMService::_looksLikeBase64Blob(QString(256, 'a')));
    EXPECT_FALSE(LLMService::_looksLikeBase64Blob(QString(255, 'a')));
    EXPECT_TRUE(LLMService::_looksLikeBase64Blob(QString(300, '/') + "=="));
    EXPECT_FALSE(LLMService::_looksLikeBase64Blob(QString(300, 'a') + " b"));
    EXPECT_FALSE(LLMService::_looksLikeBase64Blob(QString(300, 'a') + "-"));
}
