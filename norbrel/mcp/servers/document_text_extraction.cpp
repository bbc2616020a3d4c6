// Text extraction of DocumentMcpServer: plain-text files, DOCX and XLSX
// archives (libzip, fixed element patterns) and PDF files (Poppler).
//
// The blocking work (reading files, inflating archive entries, Poppler) runs
// on a short-lived worker that gets copies and shares nothing; the UI thread
// only awaits it.
#include "norbrel/mcp/servers/document_mcp_server.h"

#include "mcp_core/utils/date_time.h"
#include "mcp_core/utils/ecma_regex.h"
#include "mcp_core/utils/error_text.h"
#include "mcp_core/utils/lenient_read.h"
#include "mcp_core/utils/zip_api.h"
#include "norbrel/utils/app_logger.h"
#include "norbrel/utils/pdf_text.h"

#include <QCoroFuture>
#include <QFile>
#include <QStringDecoder>
#include <QtConcurrent>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {

using mcp_core::libzip;

const QStringList kTextExtensions = {u"txt"_s, u"md"_s, u"csv"_s, u"log"_s, u"json"_s, u"yaml"_s, u"yml"_s};

// What a worker hands back: a text, none, or the failure to log.
struct Extracted {
    std::optional<QString> text;
    QString error;
};

template <class F>
Extracted guarded(F&& extract) {
    try {
        return Extracted{extract(), {}};
    } catch (...) {
        return Extracted{std::nullopt, mcp_core::errorText(std::current_exception())};
    }
}

QString systemError(const QString& what, const QString& path, int error) {
    return what + u" "_s + path + u": "_s + QString::fromLocal8Bit(std::strerror(error));
}

QString strictUtf8(const QByteArray& bytes, const char* what) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw std::runtime_error(std::string("Invalid UTF-8 in ") + what);
    return text;
}

// ---- ZIP archives ----

struct ArchiveCloser {
    void operator()(zip_t* z) const { libzip().zip_discard(z); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { libzip().zip_fclose(f); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

Archive openArchive(const QByteArray& bytes) {
    zip_error_t error;
    libzip().zip_error_init(&error);
    zip_source_t* source =
        libzip().zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &error);
    if (!source) {
        const QString text = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_error_fini(&error);
        throw std::runtime_error("Cannot read the archive: " + text.toStdString());
    }
    zip_t* archive = libzip().zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        const QString text = QString::fromUtf8(libzip().zip_error_strerror(&error));
        libzip().zip_source_free(source);
        libzip().zip_error_fini(&error);
        throw std::runtime_error("Cannot open the archive: " + text.toStdString());
    }
    libzip().zip_error_fini(&error);
    return Archive(archive);
}

// An entry's data, or none when it would inflate past the limit. The limit
// holds however the entry's header declares its size.
std::optional<QByteArray> readEntry(zip_t* archive, zip_uint64_t index, const QString& name) {
    const qint64 cap = DocumentMcpServer::kMaxZipEntryBytes;
    zip_stat_t st;
    libzip().zip_stat_init(&st);
    if (libzip().zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > static_cast<zip_uint64_t>(cap)) {
        log.warning(u"[Document MCP] Archive entry "_s + name + u" is larger than 64 MB; its text is not read"_s);
        return std::nullopt;
    }
    std::unique_ptr<zip_file_t, EntryCloser> file(libzip().zip_fopen_index(archive, index, 0));
    if (!file)
        throw std::runtime_error("Cannot read archive entry " + name.toStdString() + ": " +
                                 std::string(libzip().zip_strerror(archive)));
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = libzip().zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            throw std::runtime_error("Cannot read archive entry " + name.toStdString() + ": " +
                                     std::string(libzip().zip_file_strerror(file.get())));
        if (n == 0) break;
        if (data.size() + n > cap) {
            log.warning(u"[Document MCP] Archive entry "_s + name + u" is larger than 64 MB; its text is not read"_s);
            return std::nullopt;
        }
        data.append(buffer, static_cast<qsizetype>(n));
    }
    return data;
}

// The inner text of every element `<name>` or `<name attributes>` (never
// `<name/>`, nor a longer name such as `<w:pPr>` or `<w:tab/>`) up to the next
// `</name>`, left to right without overlap. When an opening has no closing
// after it, no later one has either, so the scan ends there.
template <class F>
void forEachElement(QStringView xml, QStringView name, F&& visit) {
    const QString open = u'<' + name.toString();
    const QString close = u"</"_s + name.toString() + u'>';
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = xml.indexOf(open, pos);
        if (start < 0) return;
        const qsizetype after = start + open.size();
        if (after >= xml.size()) return;
        const QChar next = xml[after];
        if (next != u'>' && !next.isSpace()) {
            pos = after;
            continue;
        }
        const qsizetype gt = xml.indexOf(u'>', after);
        if (gt < 0) return;
        if (xml[gt - 1] == u'/') { // self-closing: no content
            pos = gt + 1;
            continue;
        }
        const qsizetype end = xml.indexOf(close, gt + 1);
        if (end < 0) return;
        visit(xml.mid(gt + 1, end - gt - 1));
        pos = end + close.size();
    }
}

std::optional<QString> pdfText(const QByteArray& bytes) {
    const std::optional<std::vector<QString>> pages = pdf_text::pageTexts(bytes);
    if (!pages) return std::nullopt;
    QString joined;
    for (QString page : *pages) {
        // Poppler ends a page with a form feed after its last line break;
        // the page's text is what stands before them.
        while (!page.isEmpty() && (page.back() == u'\f' || page.back() == u'\n' || page.back() == u'\r')) page.chop(1);
        if (!page.isEmpty()) joined += page + u'\n';
    }
    QString text = mcp_core::trimWhitespace(joined);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

struct FileStatus {
    std::int64_t size = 0;
    std::int64_t modifiedMs = 0;
};

FileStatus statusOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        throw std::runtime_error(systemError(u"Cannot read the status of"_s, path, error).toStdString());
    }
    return FileStatus{static_cast<std::int64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000};
}

} // namespace

// ---- file reading -----------------------------------------------------------------

QByteArray DocumentMcpServer::_readRegularFile(const QString& path) {
    // O_NOFOLLOW: a link planted at the path after listing is refused, not
    // followed out of the root. O_NONBLOCK: a planted FIFO cannot hang us.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        throw std::runtime_error(systemError(u"Cannot open"_s, path, error).toStdString());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        throw std::runtime_error(systemError(u"Cannot read the status of"_s, path, error).toStdString());
    }
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file: " + path.toStdString());
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[256 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw std::runtime_error(systemError(u"Cannot read"_s, path, error).toStdString());
        }
        if (n == 0) break;
        data.append(buffer, static_cast<qsizetype>(n));
    }
    return data;
}

QString DocumentMcpServer::_decodeText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (!decoder.hasError()) return text;
    return QString::fromLatin1(bytes);
}

QString DocumentMcpServer::_readTextFile(const QString& path) { return _decodeText(_readRegularFile(path)); }

// ---- dispatch ---------------------------------------------------------------------

QCoro::Task<std::optional<QString>> DocumentMcpServer::_extractText(QString path, QString extension) {
    Extracted out;
    if (kTextExtensions.contains(extension)) {
        auto reading =
            QtConcurrent::run([path] { return guarded([&] { return std::optional(_readTextFile(path)); }); });
        out = co_await reading;
    } else if (extension == u"docx"_s) {
        auto reading = QtConcurrent::run([path] { return guarded([&] { return _extractDocxText(path); }); });
        out = co_await reading;
    } else if (extension == u"xlsx"_s) {
        auto reading = QtConcurrent::run([path] { return guarded([&] { return _extractXlsxText(path); }); });
        out = co_await reading;
    } else if (extension == u"pdf"_s) {
        try {
            auto reading = _extractPdfText(path);
            out.text = co_await reading;
        } catch (...) {
            out.error = mcp_core::errorText(std::current_exception());
        }
    }
    if (!out.error.isEmpty()) {
        log.warning(u"[Document MCP] Text extraction failed for "_s + path + u": "_s + out.error);
        co_return std::nullopt;
    }
    co_return out.text;
}

// ---- DOCX and XLSX ----------------------------------------------------------------

std::optional<QString> DocumentMcpServer::_extractDocxText(const QString& path) {
    return _extractDocxBytes(_readRegularFile(path));
}

std::optional<QString> DocumentMcpServer::_extractDocxBytes(const QByteArray& bytes) {
    const Archive archive = openArchive(bytes);
    const zip_int64_t count = libzip().zip_get_num_entries(archive.get(), 0);
    std::optional<QByteArray> data;
    bool found = false;
    for (zip_int64_t i = 0; i < count && !found; ++i) {
        const char* raw = libzip().zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw || std::strcmp(raw, "word/document.xml") != 0) continue;
        found = true;
        data = readEntry(archive.get(), static_cast<zip_uint64_t>(i), u"word/document.xml"_s);
    }
    if (!data) return std::nullopt;
    const QString xml = strictUtf8(*data, "word/document.xml");
    QStringList paragraphs;
    forEachElement(xml, u"w:p", [&paragraphs](QStringView paragraph) {
        QString joined;
        forEachElement(paragraph, u"w:t", [&joined](QStringView run) { joined += run; });
        if (!joined.isEmpty()) paragraphs << joined;
    });
    return paragraphs.join(u'\n');
}

std::optional<QString> DocumentMcpServer::_extractXlsxText(const QString& path) {
    const QByteArray bytes = _readRegularFile(path);
    const Archive archive = openArchive(bytes);
    const zip_int64_t count = libzip().zip_get_num_entries(archive.get(), 0);
    struct Entry {
        zip_uint64_t index;
        QString name;
    };
    std::vector<Entry> shared, sheets;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = libzip().zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!raw) continue;
        const QString name = QString::fromUtf8(raw);
        if (name.endsWith(u'/')) continue; // a folder entry
        if (name == u"xl/sharedStrings.xml"_s) shared.push_back({static_cast<zip_uint64_t>(i), name});
        else if (name.startsWith(u"xl/worksheets/sheet"_s)) sheets.push_back({static_cast<zip_uint64_t>(i), name});
    }
    QStringList texts;
    for (const Entry& e : shared) {
        const std::optional<QByteArray> data = readEntry(archive.get(), e.index, e.name);
        if (!data) return std::nullopt;
        forEachElement(strictUtf8(*data, "xl/sharedStrings.xml"), u"t", [&texts](QStringView t) {
            if (!t.isEmpty()) texts << t.toString();
        });
    }
    static const QRegularExpression inlineString = mcp_core::ecma::regex(
        u"<is>\\s*<t(?:\\s[^>]*)?(?<!/)>(.*?)</t>\\s*</is>"_s, QRegularExpression::DotMatchesEverythingOption);
    for (const Entry& e : sheets) {
        const std::optional<QByteArray> data = readEntry(archive.get(), e.index, e.name);
        if (!data) return std::nullopt;
        const QString xml = strictUtf8(*data, "a worksheet");
        for (const QRegularExpressionMatch& m : mcp_core::ecma::allMatches(inlineString, xml, u"inline strings")) {
            const QString t = m.captured(1);
            if (!t.isEmpty()) texts << t;
        }
    }
    if (texts.isEmpty()) return std::nullopt;
    return texts.join(u' ');
}

// ---- PDF --------------------------------------------------------------------------

QCoro::Task<void> DocumentMcpServer::_ensurePdfEngine() {
    if (_pdfEngineReady) co_return;
    // The first call loads the PDF reader, which is not for the UI thread.
    auto loading = QtConcurrent::run([] {
        try {
            if (_pdfEngineInitFailsForTests) throw std::runtime_error("the PDF engine is switched off for this test");
            pdf_text::initEngine();
            return QString();
        } catch (...) {
            return mcp_core::errorText(std::current_exception());
        }
    });
    const QString error = co_await loading;
    if (error.isEmpty()) _pdfEngineReady = true;
    else log.warning(u"[Document MCP] PDF engine init failed: "_s + error);
}

QCoro::Task<std::optional<QString>> DocumentMcpServer::_extractPdfText(QString path) {
    auto ensuring = _ensurePdfEngine();
    co_await ensuring;
    if (!_pdfEngineReady) {
        const FileStatus st = statusOf(path);
        co_return u"[PDF document: "_s + _fileName(path) + u", size: "_s + _formatFileSize(st.size) +
            u", modified: "_s + mcp_core::DateTime::fromMillisSinceEpoch(st.modifiedMs).toIso8601() + u"]"_s;
    }
    auto reading = QtConcurrent::run([path] { return guarded([&] { return pdfText(_readRegularFile(path)); }); });
    const Extracted out = co_await reading;
    if (!out.error.isEmpty()) {
        log.warning(u"[Document MCP] PDF text extraction failed for "_s + path + u": "_s + out.error);
        co_return std::nullopt;
    }
    co_return out.text;
}

QCoro::Task<std::optional<QString>> DocumentMcpServer::_extractPdfBytes(QByteArray bytes, QString fileName) {
    auto ensuring = _ensurePdfEngine();
    co_await ensuring;
    if (!_pdfEngineReady)
        co_return u"[PDF document: "_s + fileName + u", size: "_s + _formatFileSize(bytes.size()) + u"]"_s;
    auto reading = QtConcurrent::run([bytes] { return guarded([&] { return pdfText(bytes); }); });
    const Extracted out = co_await reading;
    if (!out.error.isEmpty()) {
        log.warning(u"[Document MCP] PDF bytes extraction failed for "_s + fileName + u": "_s + out.error);
        co_return std::nullopt;
    }
    co_return out.text;
}

// ---- content-tree files -----------------------------------------------------------

QCoro::Task<std::optional<QString>> DocumentMcpServer::_extractTextSaf(SafFile file) {
    Extracted out;
    try {
        auto reading = SafBridge::readFile(file.uri);
        const std::optional<QByteArray> bytes = co_await reading;
        const QString extension = file.extension();
        if (!bytes) {
            out.text = std::nullopt;
        } else if (kTextExtensions.contains(extension)) {
            auto decoding = QtConcurrent::run(
                [data = *bytes] { return guarded([&] { return std::optional(_decodeText(data)); }); });
            out = co_await decoding;
        } else if (extension == u"docx"_s) {
            auto decoding =
                QtConcurrent::run([data = *bytes] { return guarded([&] { return _extractDocxBytes(data); }); });
            out = co_await decoding;
        } else if (extension == u"pdf"_s) {
            auto decoding = _extractPdfBytes(*bytes, file.name);
            out.text = co_await decoding;
        }
    } catch (...) {
        out.error = mcp_core::errorText(std::current_exception());
    }
    if (!out.error.isEmpty()) {
        log.warning(u"[Document MCP] SAF text extraction failed for "_s + file.name + u": "_s + out.error);
        co_return std::nullopt;
    }
    co_return out.text;
}

// ---- formatting -------------------------------------------------------------------

QString DocumentMcpServer::_fileName(const QString& path) {
    const qsizetype backslash = path.lastIndexOf(u'\\');
    if (backslash >= 0) return path.mid(backslash + 1);
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 ? path.mid(slash + 1) : path;
}

QString DocumentMcpServer::_formatFileSize(std::int64_t bytes) {
    const double n = static_cast<double>(bytes);
    if (bytes < 1024) return QString::number(bytes) + u" B"_s;
    if (bytes < 1048576) return QString::number(n / 1024.0, 'f', 1) + u" KB"_s;
    if (bytes < 1073741824) return QString::number(n / 1048576.0, 'f', 1) + u" MB"_s;
    return QString::number(n / 1073741824.0, 'f', 1) + u" GB"_s;
}

} // namespace norbrel
