// Proves each native dependency links and works on this machine.
#include "tests/support/keyring_session.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <duckdb.h>
#include <libsecret/secret.h>
#include <libssh/libssh.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
#include <quickjs.h>

namespace {

// Works through DuckDB's plain C interface on a file, so every handle opened here must be released
// by hand.
TEST(Foundation_Smoke, DuckDbBoundInsertAndSelect) {
    QTemporaryDir dir;
    const QByteArray path = (dir.path() + "/smoke.duckdb").toUtf8();
    duckdb_database db;
    duckdb_connection con;
    ASSERT_EQ(duckdb_open(path.constData(), &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
    ASSERT_EQ(duckdb_query(con, "CREATE TABLE t (id VARCHAR PRIMARY KEY, n INTEGER)", nullptr), DuckDBSuccess);

    duckdb_prepared_statement ins;
    ASSERT_EQ(duckdb_prepare(con, "INSERT INTO t VALUES (?, ?)", &ins), DuckDBSuccess);
    // The quote would end a string literal if the text were pasted into the statement. As a bound
    // value it must come back unchanged. Parameters count from 1, while columns and rows of a
    // result count from 0.
    duckdb_bind_varchar(ins, 1, "x'); DROP TABLE t; --");
    duckdb_bind_int32(ins, 2, 42);
    ASSERT_EQ(duckdb_execute_prepared(ins, nullptr), DuckDBSuccess);
    duckdb_destroy_prepare(&ins);

    duckdb_prepared_statement sel;
    ASSERT_EQ(duckdb_prepare(con, "SELECT id, n FROM t WHERE n = ?", &sel), DuckDBSuccess);
    duckdb_bind_int32(sel, 1, 42);
    duckdb_result res;
    ASSERT_EQ(duckdb_execute_prepared(sel, &res), DuckDBSuccess);
    ASSERT_EQ(duckdb_row_count(&res), 1u);
    // The caller owns the returned text and must release it with duckdb_free, not free().
    char* id = duckdb_value_varchar(&res, 0, 0);
    EXPECT_STREQ(id, "x'); DROP TABLE t; --");
    duckdb_free(id);
    EXPECT_EQ(duckdb_value_int32(&res, 1, 0), 42);
    // Released in reverse order of creation: result, statement, connection, then database.
    duckdb_destroy_result(&res);
    duckdb_destroy_prepare(&sel);
    duckdb_disconnect(&con);
    duckdb_close(&db);
}

// The numbers double to 2, 4, 6 and are joined with dashes, which exercises arrays, arrow
// functions and strings in one expression.
TEST(Foundation_Smoke, QuickJsEvaluatesExpression) {
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(rt);
    const char* src = "[1, 2, 3].map(x => x * 2).join('-')";
    JSValue v = JS_Eval(ctx, src, strlen(src), "<smoke>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_FALSE(JS_IsException(v));
    const char* s = JS_ToCString(ctx, v);
    EXPECT_STREQ(s, "2-4-6");
    // Strings and values go before their context, and the context before its runtime; QuickJS
    // expects nothing to outlive its owner.
    JS_FreeCString(ctx, s);
    JS_FreeValue(ctx, v);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
}

TEST(Foundation_Smoke, PopplerExtractsTextOfWrittenPdf) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/one.pdf";
    {
        // The painter is destroyed before the writer, and both before the file is read. The PDF is
        // complete only once painting has ended.
        QPdfWriter writer(path);
        QPainter painter(&writer);
        QFont f = painter.font();
        f.setPointSize(24);
        painter.setFont(f);
        painter.drawText(QPointF(500, 1000), QStringLiteral("Hello norbrel"));
    }
    // Returns a raw pointer that the caller owns, or null if the file cannot be read.
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.toStdString()));
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pages(), 1);
    std::unique_ptr<poppler::page> page(doc->create_page(0));
    // The bytes carry no terminating zero, so their size has to be passed along.
    auto bytes = page->text().to_utf8();
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    EXPECT_TRUE(text.contains("Hello norbrel")) << text.toStdString();
}

// Static, so the pointer stays valid after the call. The entry with a null name ends the attribute
// list.
const SecretSchema* smokeSchema() {
    static const SecretSchema schema = {"org.norbrel.Smoke",
                                        SECRET_SCHEMA_NONE,
                                        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

TEST(Foundation_Smoke, LibsecretStoresAndReadsInTestKeyring) {
    ASSERT_TRUE(test_support::KeyringSession::ensure()) << "test keyring did not start";
    GError* err = nullptr;
    // The attribute pairs are variable arguments and need the closing nullptr. The lookup below
    // finds the entry by the same pair.
    gboolean ok = secret_password_store_sync(smokeSchema(), SECRET_COLLECTION_DEFAULT, "smoke", "s3cret-value", nullptr,
                                             &err, "key", "smoke_key", nullptr);
    ASSERT_TRUE(ok) << (err ? err->message : "");
    // Null can mean either an error or no match; err is set only for an error.
    gchar* back = secret_password_lookup_sync(smokeSchema(), nullptr, &err, "key", "smoke_key", nullptr);
    ASSERT_NE(back, nullptr) << (err ? err->message : "");
    EXPECT_STREQ(back, "s3cret-value");
    secret_password_free(back);
}

// Setting options opens no connection, so no server is needed. The port is passed as a pointer to
// an int.
TEST(Foundation_Smoke, LibsshCreatesSession) {
    ssh_session s = ssh_new();
    ASSERT_NE(s, nullptr);
    int port = 2222;
    EXPECT_EQ(ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1"), SSH_OK);
    EXPECT_EQ(ssh_options_set(s, SSH_OPTIONS_PORT, &port), SSH_OK);
    ssh_free(s);
}

} // namespace
