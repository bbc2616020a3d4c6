#pragma once
// The built-in server "document": indexes the files of up to ten configured
// folders into the shared DuckDB table document_index (the text of TXT, MD,
// CSV, LOG, JSON, YAML, DOCX, XLSX and PDF files, and a 256-number vector per
// file) and lets an agent list, search and read the indexed documents.
//
// The table is shared by every task's server and the settings' index: an
// indexing run lists its roots first and then replaces only the rows of its
// own roots; purging keeps every row whose root is configured anywhere (this
// server, the "document" entries of a stored task or agent, the data-source
// settings). Reads see only the rows of this server's roots.
//
// Listing never follows links, and every file is opened without following a
// link and must be a regular file, so a file swapped for a link after listing
// fails instead of reading outside its root.
//
// In server mode (preference "server_mode" is "remote") list, search, get and
// purge go to the task server; indexing always writes the local database.
//
// The UI thread runs the sequence of a run; the listing, text extraction (the
// files, ZIP archives and Poppler), the vectors and the scoring of a search
// run on short-lived workers on copies, and DuckDB on its service's thread.
// The owner keeps the server alive while one of its calls is awaited.

#include "norbrel/database/db_value.h"
#include "norbrel/mcp/internal_mcp_server.h"
#include "norbrel/services/settings/saf_bridge.h"
#include "norbrel_api/services/server_api_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace norbrel {

class DocumentMcpServer : public InternalMcpServer {
public:
    // (documents indexed so far, eligible files found, file name of the document just indexed)
    using ProgressCallback = std::function<void(int indexed, int found, const QString& fileName)>;

    DocumentMcpServer();

    QString type() const override;
    QString displayName() const override;
    QString description() const override;
    QString iconName() const override;
    Json initParamSchema() const override;
    Json defaultInitParams() const override;
    QString defaultSystemPrompt() const override;
    std::vector<McpToolDescriptor> tools() const override;

    QCoro::Task<void> initialize(Json params) override;
    QCoro::Task<Json> executeTool(QString toolName, Json arguments) override;
    // Stops the running indexing before its next document (each document is
    // one row, written whole); a run that has not cleared its roots' old rows
    // yet keeps them.
    QCoro::Task<void> dispose() override;

    // Asks the running indexing to stop before its next document.
    void cancelIndexing();

    ProgressCallback onProgress;

    const QStringList& rootPaths() const { return _rootPaths; }
    const QStringList& fileTypes() const { return _fileTypes; }
    const QString& indexingStrategy() const { return _indexingStrategy; }
    int maxDocuments() const { return _maxDocuments; }
    bool indexReady() const { return _indexReady; }
    bool pdfEngineReady() const { return _pdfEngineReady; }

    // Tests: while set, every PDF engine initialisation fails.
    static inline std::atomic<bool> _pdfEngineInitFailsForTests{false};

    // ---- shell ----
    // A condition on root_path and its values.
    struct _SqlCondition {
        QString sql;
        DbParams params;
    };
    // The root scope: "root_path IN (...)" over the variants of every root,
    // or a condition that matches no row when no root is configured.
    _SqlCondition _rootPathInClause() const;
    static QStringList _rootVariants(const QStringList& roots);
    QCoro::Task<bool> _hasExistingIndexForConfiguredRoots();
    static QCoro::Task<void> _ensureTable();
    static QCoro::Task<std::optional<norbrel_api::ServerApiClient>> _buildServerClient();
    // None 0, an integer itself, a real truncated, else its text as an integer or 0.
    static std::int64_t _toInt(const DbValue& value);
    // "a;b" as initialize reads rootPath: trimmed, no empty piece, the first ten.
    static QStringList _parseRootPaths(const QString& text);
    // "\", "%" and "_" preceded by "\", for LIKE ... ESCAPE '\'.
    static QString _escapeLike(const QString& text);

    QCoro::Task<Json> _listDocuments(Json arguments);
    QCoro::Task<Json> _getDocumentContent(Json arguments);
    QCoro::Task<Json> _reindex();
    QCoro::Task<Json> _purgeStaleIndex();

    // ---- text extraction ----
    // None when the extension has no extractor or extraction failed (logged).
    QCoro::Task<std::optional<QString>> _extractText(QString path, QString extension);
    // Blocking; throws when the file cannot be read.
    static QString _readTextFile(const QString& path);
    // Blocking; throws on a damaged archive or bad UTF-8.
    static std::optional<QString> _extractDocxText(const QString& path);
    static std::optional<QString> _extractDocxBytes(const QByteArray& bytes);
    static std::optional<QString> _extractXlsxText(const QString& path);
    QCoro::Task<std::optional<QString>> _extractPdfText(QString path);
    QCoro::Task<std::optional<QString>> _extractPdfBytes(QByteArray bytes, QString fileName);
    QCoro::Task<void> _ensurePdfEngine();
    QCoro::Task<std::optional<QString>> _extractTextSaf(SafFile file);
    static QString _fileName(const QString& path);
    static QString _formatFileSize(std::int64_t bytes);
    // Strict UTF-8, else every byte one Latin-1 character.
    static QString _decodeText(const QByteArray& bytes);
    // The whole file, opened without following a link; it must be a regular file.
    static QByteArray _readRegularFile(const QString& path);
    // The largest ZIP entry read; a larger one gives no text.
    static constexpr qint64 kMaxZipEntryBytes = 64 * 1024 * 1024;

    // ---- indexing ----
    QCoro::Task<Json> _indexDocuments();
    // The lower-case text after the path's last "."; empty without one or when it ends the path.
    static QString _getExtension(const QString& path);

    // ---- search ----
    QCoro::Task<Json> _searchDocuments(Json arguments);
    struct _CandidateRow {
        QString filePath, fileName, fileType;
        std::int64_t fileSize = 0;
        QString text; // the first 81920 characters
        std::optional<QString> embeddingJson;
        QString lastModified;
    };
    struct _ScoredRecord {
        QString filePath, fileName, fileType;
        int matches = 0;
        double keywordScore = 0, semanticScore = 0, relevanceScore = 0;
    };
    // Pure: safe on any thread.
    static std::vector<_ScoredRecord> _scoreRows(const std::vector<_CandidateRow>& rows, const QStringList& terms,
                                                 const QString& query, const std::vector<double>& queryVector,
                                                 const QString& mode);
    static int _countMatches(const QString& lowerText, const QStringList& terms);

private:
    QStringList _rootPaths;
    QStringList _fileTypes;
    QString _indexingStrategy = QStringLiteral("now");
    int _maxDocuments = 1000;
    bool _indexReady = false;
    bool _pdfEngineReady = false;
    std::atomic<bool> _cancelRequested{false};
    // Set for good by dispose: an index run that starts afterwards (an
    // initialisation still under way) indexes nothing.
    std::atomic<bool> _disposed{false};
};

} // namespace norbrel
