// The text-file server: which sources count as HTML, Markdown or plain text,
// how the type hint and the file name's extension take part, and the bytes
// of the file it hands back.
#include "norbrel/mcp/servers/file_mcp_server.h"

#include "tests/norbrel/mcp/servers/files_fixtures.h"

#include <gtest/gtest.h>

using files_test::call;
using files_test::Json;
using files_test::payload;
using norbrel::FileMcpServer;

namespace {

// Uses a new server for every call, so no case can depend on an earlier one. Refusals come back as
// ordinary results with an "error" key.
Json create(const Json& arguments) {
    FileMcpServer server;
    return call(server, QStringLiteral("create_text_file"), arguments);
}

} // namespace

TEST(Files_FileServer, DetectsHtmlMarkdownAndTextByTheirSigns) {
    struct Case {
        const char* label;
        const char* source;
        const char* expected;
    };
    // HTML needs at least one opening tag of a listed element, and its tags must close in the
    // reverse order of opening. Void tags such as br and hr take no part in that, even when
    // written as </br>. In <div><p>one<br>two</div> the p is still open when </div> comes, so it
    // fails. A source that fails can still be Markdown, as the open div before "# Title" shows.
    const std::vector<Case> cases = {
        {"whole document",
         "<!DOCTYPE html>\n<html><head><title>t</title></head><body><div><p>x</p></div></body></html>", "html"},
        {"document in capitals", "<HTML><BODY><P>x</P></BODY></HTML>", "html"},
        {"div holding p with br", "<div><p>one<br>two</p></div>", "html"},
        {"self-closed tags and void elements", "<div><img src=\"a/b.png\"/><p>x<br/></p><hr></div>", "html"},
        {"comments and closing void tags are skipped", "<!-- note --><div>x</br></div>", "html"},
        {"unclosed p is not HTML and has no Markdown", "<div><p>one<br>two</div>", "text"},
        {"stray closing div", "<div><p>x</p></div></div>", "text"},
        {"only closing tags are no candidate", "</div></p>", "text"},
        {"unlisted elements are no candidate", "<b>bold</b> and <a href=\"x\">link</a>", "text"},
        {"crossed tags", "<div><span>x</div></span>", "text"},
        {"heading with a space", "# word", "markdown"},
        {"hash directly before the word", "#word", "text"},
        {"heading on a later line", "intro\n## Part two", "markdown"},
        {"bullet item", "list:\n  - item", "markdown"},
        {"numbered item", "1. first", "markdown"},
        {"quotation", "> quoted", "markdown"},
        {"fence across lines", "```\ncode\n```", "markdown"},
        {"link", "see [docs](https://example.org)", "markdown"},
        {"table row", "| a | b |", "markdown"},
        {"unbalanced HTML with Markdown signs", "<div>\n# Title", "markdown"},
        {"plain sentence", "just some words.", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An error result has no detectedType. The default "" then fails the comparison and prints
        // the result, where a plain lookup would not say what went wrong.
        const Json result = create({{"source", c.source}});
        EXPECT_EQ(result.value("detectedType", ""), c.expected) << result.dump();
    }
}

TEST(Files_FileServer, TheHintAndTheNameChooseTypeAndExtension) {
    const char* html = "<div><p>x</p></div>";
    struct Case {
        const char* label;
        Json arguments;
        const char* type;
        const char* fileName;
        const char* mimeType;
    };
    // The hints text and markdown settle the type without a look at the source, while html and
    // unknown words run the checks and ignore the name's extension, so a.md with "pdf" becomes
    // a.txt. With auto or no hint, .markdown and .txt decide by themselves, but .html still leaves
    // it to the checks. The type found then replaces the last extension: report.final.html becomes
    // report.final.md.
    const std::vector<Case> cases = {
        {"html source", {{"source", html}}, "html", "generated_file.html", "text/html"},
        {"hint text wins over valid HTML",
         {{"source", html}, {"typeHint", "text"}},
         "text",
         "generated_file.txt",
         "text/plain"},
        {"hint markdown without looking",
         {{"source", "plain"}, {"typeHint", " Markdown "}},
         "markdown",
         "generated_file.md",
         "text/markdown"},
        {"hint html never forces HTML",
         {{"source", "plain"}, {"typeHint", "html"}},
         "text",
         "generated_file.txt",
         "text/plain"},
        {"notes.markdown with auto",
         {{"source", "plain"}, {"fileName", "notes.markdown"}},
         "markdown",
         "notes.md",
         "text/markdown"},
        {"notes.markdown with html runs the checks",
         {{"source", "plain"}, {"fileName", "notes.markdown"}, {"typeHint", "html"}},
         "text",
         "notes.txt",
         "text/plain"},
        {"another word runs the checks",
         {{"source", "plain"}, {"fileName", "a.md"}, {"typeHint", "pdf"}},
         "text",
         "a.txt",
         "text/plain"},
        {"name .txt with HTML source", {{"source", html}, {"fileName", "page.TXT"}}, "text", "page.txt", "text/plain"},
        {"last extension replaced",
         {{"source", "# T"}, {"fileName", "report.final.html"}, {"typeHint", "auto"}},
         "markdown",
         "report.final.md",
         "text/markdown"},
        {"null hint and name take the defaults",
         {{"source", "plain"}, {"typeHint", nullptr}, {"fileName", nullptr}},
         "text",
         "generated_file.txt",
         "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Json result = create(c.arguments);
        EXPECT_EQ(result.value("detectedType", ""), c.type);
        EXPECT_EQ(result.value("fileName", ""), c.fileName);
        EXPECT_EQ(result.value("mimeType", ""), c.mimeType);
    }
}

TEST(Files_FileServer, TheFileHoldsTheUntrimmedSourceAsUtf8) {
    // Two spaces, five letters and one space make 8 bytes. Trimming serves to detect a blank
    // source and must not change what is written.
    const Json result = create({{"source", "  hello "}});
    const QByteArray bytes = payload(result);
    EXPECT_EQ(bytes, QByteArray("  hello "));
    EXPECT_EQ(result["size"], 8);
    // The whole object is compared, so an added or missing key fails as well. The content is the
    // base64 form of the 8 bytes, spaces included.
    EXPECT_EQ(result, Json({{"success", true},
                            {"message", "File created successfully."},
                            {"detectedType", "text"},
                            {"fileName", "generated_file.txt"},
                            {"mimeType", "text/plain"},
                            {"encoding", "base64"},
                            {"size", 8},
                            {"content", "ICBoZWxsbyA="}}));

    // Ten characters but 14 bytes in UTF-8: the two umlaut-row letters take two bytes each and the
    // dash takes three. A size taken from the string's length would be 10.
    const QString umlauts = QStringLiteral("Grüße – ok");
    const Json multiByte = create({{"source", umlauts.toStdString()}});
    EXPECT_EQ(payload(multiByte), umlauts.toUtf8());
    EXPECT_EQ(multiByte["size"], umlauts.toUtf8().size()) << "bytes, not characters";
}

TEST(Files_FileServer, ABlankOrMissingSourceIsRefused) {
    // A blank, a missing and a null source share this one answer. The blank case has three spaces,
    // so a source of nothing but whitespace counts as none.
    const Json refused = {{"error", "Parameter \"source\" is required."}};
    EXPECT_EQ(create({{"source", "   "}}), refused);
    EXPECT_EQ(create(Json::object()), refused);
    EXPECT_EQ(create({{"source", nullptr}, {"typeHint", 5}}), refused) << "nothing else is read first";
}
