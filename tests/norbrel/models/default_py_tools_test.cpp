// The default Python tools' scripts, run under the real python3 through the
// runtime's line protocol: one request line in, one reply line out.

#include "norbrel/models/py_tool_definition.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using mcp_core::Json;
using norbrel::defaultPyTools;
using norbrel::PyToolDefinition;

namespace {

// Looks a default tool up by its exact name and returns a copy. An unknown name throws, so a
// misspelt or renamed tool ends the test at once instead of running an empty script.
PyToolDefinition tool(const QString& name) {
    for (auto& t : defaultPyTools())
        if (t.name() == name) return t;
    throw std::runtime_error("no default tool " + name.toStdString());
}

// Replies to the given argument objects, one request line each (plus the raw lines given).
std::vector<Json> run(const QString& name, const std::vector<Json>& args, const QStringList& rawLines = {}) {
    // Each call gets its own directory and its own interpreter, so nothing a script keeps in
    // memory passes from one run() to the next. The directory goes away with this object, which
    // outlives the process declared after it.
    QTemporaryDir dir;
    QFile main(dir.filePath("main.py"));
    EXPECT_TRUE(main.open(QIODevice::WriteOnly));
    main.write(tool(name).code().toUtf8());
    // The file must be closed before python3 starts: written bytes may still sit in the buffer,
    // and the interpreter would then read a cut-off script.
    main.close();

    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start("python3", {"main.py"});
    EXPECT_TRUE(p.waitForStarted(10000));
    // Raw lines go in before the argument objects, so their replies also come first in the
    // returned list.
    for (const QString& raw : rawLines) p.write(raw.toUtf8() + "\n");
    for (const Json& a : args)
        p.write(QByteArray::fromStdString(Json{{"tool", name.toStdString()}, {"args", a}}.dump()) + "\n");
    // End of input is what tells the script that no more requests follow; with the channel left
    // open, a loop waiting for the next line would keep the process alive until the wait below
    // times out.
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    // Anything on the process's own stderr fails the run, so a tool has to put its errors and
    // captured output into the reply.
    const QByteArray err = p.readAllStandardError();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    std::vector<Json> replies;
    // The output ends with a newline, which leaves an empty last piece after the split; blank
    // pieces are dropped so that the count of replies stays true.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty()) replies.push_back(Json::parse(line.toStdString()));
    return replies;
}

// Sends one request and unwraps its reply. A wrong count throws because the index below needs an
// element, while success being false is only recorded. A tool's own complaint still passes here,
// since it comes as an "error" inside a successful result.
Json result(const QString& name, const Json& args) {
    const auto replies = run(name, {args});
    if (replies.size() != 1) throw std::runtime_error("expected one reply");
    EXPECT_EQ(replies[0]["success"], true) << replies[0].dump();
    return replies[0]["result"];
}

} // namespace

TEST(Storage_DefaultPyTools, ProtocolAnswersEveryRequestLine) {
    // Blank lines are skipped; a line that is no JSON gets an error reply and the loop goes on.
    const auto replies = run("csv_analyzer", {Json{{"csv_data", "  "}}}, {"", "not json"});
    // Three lines go in and two replies come out, in order: the blank line gives none, "not json"
    // gives replies[0] and the real request gives replies[1].
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0]["success"], false);
    EXPECT_TRUE(replies[0]["error"].is_string());
    // Here success is true although the tool reports an error: false is kept for requests that
    // could not be handled, such as the unreadable line above.
    EXPECT_EQ(replies[1].dump(), R"({"success":true,"result":{"error":"csv_data is empty"}})");
}

TEST(Storage_DefaultPyTools, CsvAnalyzerProfilesColumns) {
    EXPECT_EQ(result("csv_analyzer", {{"csv_data", "name,amount\n"}}).dump(),
              R"({"error":"No data rows found","columns":["name","amount"]})");

    // The quoted comma keeps "1,200" in one cell. The last row, "c", is short, yet it counts as a
    // row, and its absent amount counts as a null: 1 of 4 gives 25.0 percent.
    const Json r = result("csv_analyzer", {{"csv_data", "item,amount\na,\"1,200\"\nb,3\nb,x\nc\n"}, {"top_k", 1}});
    EXPECT_EQ(r["rows_analyzed"], 4);
    EXPECT_EQ(r["columns_found"], 2);
    const Json& amount = r["profile"]["amount"];
    // "1,200" and 3 are numbers, "x" and the missing cell are not: 2 of 4 is no majority.
    EXPECT_EQ(amount["type"], "categorical");
    EXPECT_EQ(amount["null_count"], 1);
    EXPECT_EQ(amount["null_pct"], 25.0);
    const Json& item = r["profile"]["item"];
    EXPECT_EQ(item["unique_count"], 3);
    // With top_k at 1 only the most frequent of the values a, b, b, c is listed.
    EXPECT_EQ(item["top_k_frequencies"].dump(), R"([{"value":"b","count":2}])");

    const Json n = result("csv_analyzer", {{"csv_data", "v\n\"1,200\"\n3\nx\n"}});
    const Json& v = n["profile"]["v"];
    EXPECT_EQ(v["type"], "numeric"); // two numbers of three values
    Json keys = Json::array();
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    // Comparing the dumped array checks the order of the keys as well as their presence. The seven
    // statistics come after the keys that a categorical column has too.
    EXPECT_EQ(keys.dump(), R"(["type","count","null_count","null_pct","unique_count","top_k_frequencies",)"
                           R"("min","max","mean","median","stdev","q1","q3"])");
    EXPECT_EQ(v["min"], 3.0);
    EXPECT_EQ(v["max"], 1200.0);
    // The text "x" is left out of the statistics: (3 + 1200) / 2 = 601.5.
    EXPECT_EQ(v["mean"], 601.5);
    // This is the sample deviation, which divides by n - 1: both values lie 598.5 from the mean,
    // and the root of 2 * 598.5² / 1 is 846.4068. Dividing by n would give 598.5.
    EXPECT_EQ(v["stdev"], 846.4068);
    // With two numbers the quartiles are the numbers themselves, not values interpolated between
    // them.
    EXPECT_EQ(v["q1"], 3.0);
    EXPECT_EQ(v["q3"], 1200.0);

    // "nan" parses as a float but is no value: it must not make the reply unreadable JSON.
    const Json nan = result("csv_analyzer", {{"csv_data", "v\nnan\n1\n2\n"}});
    EXPECT_EQ(nan["profile"]["v"]["max"], 2.0);
}

TEST(Storage_DefaultPyTools, JsonQueryFiltersSortsGroups) {
    // The fourth person has no age at all and a null team, so the cases below meet both a missing
    // field and a null one.
    const Json people = Json::parse(R"([{"n":"a","age":31,"team":"x"},{"n":"b","age":20,"team":"y"},
                                        {"n":"c","age":45,"team":"x"},{"n":"d","team":null}])");
    struct Case {
        const char* name;
        Json args;
        const char* expected;
    };
    // The data goes in both as JSON text and as a JSON value, and both forms must work. In the
    // first case the person without an age fails the filter, so 4 becomes 3. In the third, "c" is
    // in team x but 45 lies between 40 and 50, which leaves "a". In the grouping, x averages (31 +
    // 45) / 2 = 38.0, and the null team has no ages, so its average is null.
    const std::vector<Case> cases = {
        {"projection in list order, then a descending sort",
         {{"data", people.dump()},
          {"filter", "item['age'] > 0"},
          {"sort_by", "--age"},
          {"project_fields", {"age", "n"}}},
         R"({"original_count":4,"filtered_count":3,"result":[{"age":45,"n":"c"},{"age":31,"n":"a"},{"age":20,"n":"b"}]})"},
        {"an item without the sort field counts as an empty text",
         {{"data", R"([{"k":"b"},{},{"k":"a"}])"}, {"sort_by", "k"}},
         R"({"original_count":3,"filtered_count":3,"result":[{},{"k":"a"},{"k":"b"}]})"},
        {"boolean operators, in and a chained comparison",
         {{"data", people}, {"filter", "item[\"team\"] in ['x', 'z'] and not 40 < item['age'] < 50"}},
         R"({"original_count":4,"filtered_count":1,"result":[{"n":"a","age":31,"team":"x"}]})"},
        {"group by with Python's text of null",
         {{"data", people}, {"group_by", "team"}, {"aggregate", {{"field", "age"}, {"function", "AVG"}}}},
         R"({"original_count":4,"filtered_count":4,"result":{"x":38.0,"y":20.0,"None":null}})"},
        {"an unknown aggregate leaves every group out",
         {{"data", people}, {"group_by", "team"}, {"aggregate", {{"field", "age"}, {"function", "median"}}}},
         R"({"original_count":4,"filtered_count":4,"result":{}})"},
        {"single object and limit",
         {{"data", R"({"k":1})"}, {"limit", 1}},
         R"({"original_count":1,"filtered_count":1,"result":[{"k":1}]})"},
        {"neither object nor list", {{"data", "5"}}, R"({"error":"data must be a JSON object or array"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole text is compared, so the order of the keys and 38.0 as against 38 matter too.
        EXPECT_EQ(result("json_query", c.args).dump(), c.expected);
    }
}

TEST(Storage_DefaultPyTools, JsonQueryFilterReachesNothingBeyondTheItem) {
    QTemporaryDir dir;
    // The path does not exist at the start; several of the filters would create it if they were
    // run as ordinary Python.
    const QString marker = dir.filePath("reached");
    const Json data = Json::parse(R"([{"age":31}])");
    // In the filter that starts with a valid comparison, 31 > 30 is true, so "and" has to go on to
    // the call on its right. The last filter is an incomplete expression.
    for (const QString& filter :
         {QString("__import__('os').system('touch %1')").arg(marker), QString("open('%1', 'w')").arg(marker),
          QString("item.__class__.__mro__"), QString("[c for c in ().__class__.__base__.__subclasses__()]"),
          QString("(lambda: 1)()"),
          QString("item['age'] > 30 and __import__('os').system('touch %1') == 0").arg(marker),
          QString("item['age'] >")}) {
        SCOPED_TRACE(filter.toStdString());
        const Json r = result("json_query", {{"data", data}, {"filter", filter.toStdString()}});
        // A filter that cannot be evaluated matches no item, and result() also requires the reply
        // to be a success.
        EXPECT_EQ(r["filtered_count"], 0);
        // The count alone would not show that a call ran: os.system returns 0 on success, which is
        // false in Python, so the item would be dropped anyway.
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST(Storage_DefaultPyTools, TextClassifyScoresRules) {
    // Each rule tests one thing: keywords that are blank, a share of 2 out of 3, a score equal to
    // min_score, "pay" occurring only inside "payment", and a hit cancelled by an excluded word.
    const Json rules = Json::parse(R"([
        {"label":"blank","include_keywords":["  ",""]},
        {"label":"billing","include_keywords":["invoice","payment","refund"]},
        {"label":"late","include_keywords":["overdue"],"min_score":1.0},
        {"label":"partial","include_keywords":["pay"]},
        {"label":"excluded","include_keywords":["invoice"],"exclude_keywords":["overdue"]}])");
    const Json r = result("text_classify", {{"text", "The Invoice payment is overdue"}, {"rules", rules}});
    // Matching ignores case, as "Invoice" shows. The list is sorted by score, so "late" with 1 / 1
    // comes before "billing" with 2 / 3 = 0.6667 although its rule comes later. The highlights are
    // those of the best label only.
    EXPECT_EQ(r.dump(),
              R"({"text_length":30,"rules_evaluated":5,"classifications":[)"
              R"({"label":"late","score":1.0,"matched_keywords":["overdue"],"total_keywords":1},)"
              R"({"label":"billing","score":0.6667,"matched_keywords":["invoice","payment"],"total_keywords":3}],)"
              R"("best_label":"late","best_score":1.0,"matched_highlights":["overdue"]})");

    const Json none =
        result("text_classify", {{"text", "hello"}, {"rules", {{{"label", "x"}, {"include_keywords", {"bye"}}}}}});
    EXPECT_EQ(none["best_label"], nullptr);
    // Compared as text, because as numbers 0 and 0.0 would be equal.
    EXPECT_EQ(none["best_score"].dump(), "0.0");

    EXPECT_EQ(result("text_classify", {{"text", " "}, {"rules", rules}}).dump(), R"({"error":"text is empty"})");
    EXPECT_EQ(result("text_classify", {{"text", "a"}, {"rules", Json::array()}}).dump(),
              R"({"error":"no rules provided","classifications":[]})");
}

TEST(Storage_DefaultPyTools, RunPythonCapturesOutputAndFailures) {
    const Json ok = result("run_python", {{"code", "import sys\nprint('hi')\nprint(' warn ', file=sys.stderr)"}});
    // Standard output is kept as printed, with its newline, while the error text is trimmed from "
    // warn " to "warn".
    EXPECT_EQ(ok.dump(), R"({"output":"hi\n","stderr":"warn"})");

    const Json raised = result("run_python", {{"code", "print('before')\nraise ValueError('boom')"}});
    EXPECT_EQ(raised["partial_output"], "before\n");
    const std::string trace = raised["error"];
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(trace.rfind("Traceback", 0), 0u) << trace;
    EXPECT_NE(trace.find("ValueError: boom"), std::string::npos);

    const Json missing = result("run_python", {{"code", "import fpdf"}});
    // Nothing was printed before the import failed, and that reads as null, not as an empty text.
    EXPECT_EQ(missing["partial_output"], nullptr);
    EXPECT_EQ(std::string(missing["error"]).rfind("Missing Python library: fpdf. This tool is stdlib-only", 0), 0u);

    // Leaving the program from the code still gives a reply, and the next request is served.
    const auto replies = run("run_python", {{{"code", "raise SystemExit(3)"}}, {{"code", "print(2)"}}});
    // Both requests go to one interpreter. SystemExit does not derive from Python's Exception, so
    // a handler for Exception alone would let it end the loop before the second request.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(std::string(replies[0]["result"]["error"]).find("SystemExit: 3"), std::string::npos);
    EXPECT_EQ(replies[1]["result"]["output"], "2\n");

    EXPECT_EQ(result("run_python", Json::object()).dump(), R"({"error":"code is empty"})");
}
