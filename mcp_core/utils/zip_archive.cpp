/*
 * Builds a ZIP archive wholly in memory: entries go into an archive opened on a growing libzip
 * buffer source, closing the archive writes the result into that buffer, and the buffer is read
 * back into one QByteArray. Calls go through the libzip() table. A failing step ends in a
 * std::runtime_error that names it.
 */
#include "mcp_core/utils/zip_archive.h"

#include "mcp_core/utils/zip_api.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace mcp_core {

namespace {

struct ZipSourceFree {
    void operator()(zip_source_t* source) const { libzip().zip_source_free(source); }
};

std::runtime_error zipFailure(const char* step, zip_error_t* error) {
    return std::runtime_error(std::string("ZIP ") + step + " failed: " + libzip().zip_error_strerror(error));
}

} // namespace

QByteArray zipArchive(const std::vector<ZipEntry>& entries, std::optional<unsigned> unixMode, bool fixedDosTime) {
    zip_error_t error;
    libzip().zip_error_init(&error);
    std::unique_ptr<zip_source_t, ZipSourceFree> buffer(libzip().zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_t* archive = buffer ? libzip().zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
        // The message is copied into the exception first, because zip_error_fini() releases what
        // the error holds.
        std::runtime_error failure = zipFailure(buffer ? "open" : "buffer", &error);
        libzip().zip_error_fini(&error);
        throw failure;
    }
    libzip().zip_source_keep(buffer.get()); // the archive lets go of it on close; the bytes are read after

    auto fail = [&](const char* step) {
        std::runtime_error failure = zipFailure(step, libzip().zip_get_error(archive));
        libzip().zip_discard(archive);
        return failure;
    };
    for (const auto& [name, bytes] : entries) {
        // The last argument 0 leaves the bytes with the caller. libzip reads them only in
        // zip_close(), so `entries` must stay unchanged until then.
        zip_source_t* entry =
            libzip().zip_source_buffer(archive, bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0);
        if (!entry) throw fail("entry");
        const QByteArray utf8 = name.toUtf8();
        const zip_int64_t index = libzip().zip_file_add(archive, utf8.constData(), entry, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // zip_file_add() takes the source over only when it succeeds.
            libzip().zip_source_free(entry);
            throw fail("add");
        }
        if (libzip().zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) < 0)
            throw fail("compression");
        // The Unix mode sits in the upper 16 bits, with the regular-file type added: 0644 becomes
        // 0100644 before the shift.
        if (unixMode && libzip().zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                                  ZIP_OPSYS_UNIX, (0100000u | *unixMode) << 16) < 0)
            throw fail("permissions");
        // DOS date 1980-01-01 (year 0, month 1, day 1), time 00:00:00.
        constexpr zip_uint16_t kDosDate = (0u << 9) | (1u << 5) | 1u;
        if (fixedDosTime &&
            libzip().zip_file_set_dostime(archive, static_cast<zip_uint64_t>(index), 0, kDosDate, 0) < 0)
            throw fail("time stamp");
    }
    // Compression happens here, so errors in the data show up only now.
    if (libzip().zip_close(archive) < 0) throw fail("write");

    zip_stat_t stat;
    libzip().zip_stat_init(&stat);
    if (libzip().zip_source_stat(buffer.get(), &stat) < 0 || libzip().zip_source_open(buffer.get()) < 0)
        throw zipFailure("read", libzip().zip_source_error(buffer.get()));
    QByteArray out(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    const zip_int64_t read = libzip().zip_source_read(buffer.get(), out.data(), stat.size);
    libzip().zip_source_close(buffer.get());
    // A partly read archive is refused, not returned.
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        throw std::runtime_error("ZIP read failed: short read of the archive");
    return out;
}

} // namespace mcp_core
