#include "norbrel/mcp/servers/mime_message.h"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace norbrel::mime {

namespace {

void ensureInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
using GString = std::unique_ptr<char, GFree>;

struct Unref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};

QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

Part partOf(GMimeObject* object, int depth) {
    Part part;
    if (GMimeContentType* type = g_mime_object_get_content_type(object)) {
        GString mimeType(g_mime_content_type_get_mime_type(type));
        part.mediaType = fromUtf8(mimeType.get()).toLower();
    }
    part.contentDisposition = fromUtf8(g_mime_object_get_header(object, "Content-Disposition")).trimmed();
    if (GMIME_IS_PART(object)) part.fileName = fromUtf8(g_mime_part_get_filename(GMIME_PART(object)));
    if (GMIME_IS_TEXT_PART(object)) {
        GString text(g_mime_text_part_get_text(GMIME_TEXT_PART(object)));
        part.text = fromUtf8(text.get());
    }
    if (GMIME_IS_MULTIPART(object) && depth < 64) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            part.children.push_back(partOf(g_mime_multipart_get_part(multipart, i), depth + 1));
    }
    return part;
}

} // namespace

Part parseMessage(const QByteArray& bytes) {
    ensureInitialised();
    std::unique_ptr<GMimeStream, Unref> stream(
        g_mime_stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    std::unique_ptr<GMimeParser, Unref> parser(g_mime_parser_new_with_stream(stream.get()));
    std::unique_ptr<GMimeMessage, Unref> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) return Part{QStringLiteral("text/plain"), {}, {}, QString(), {}};
    GMimeObject* root = g_mime_message_get_mime_part(message.get());
    if (!root) return Part{QStringLiteral("text/plain"), {}, {}, QString(), {}};
    return partOf(root, 0);
}

QString decodeHeaderText(const QByteArray& raw) {
    if (raw.isEmpty()) return {};
    ensureInitialised();
    GString decoded(g_mime_utils_header_decode_text(nullptr, raw.constData()));
    return fromUtf8(decoded.get());
}

std::optional<mcp_core::DateTime> parseDate(const QByteArray& raw) {
    if (raw.trimmed().isEmpty()) return std::nullopt;
    ensureInitialised();
    GDateTime* date = g_mime_utils_header_decode_date(raw.constData());
    if (!date) return std::nullopt;
    const std::int64_t us =
        static_cast<std::int64_t>(g_date_time_to_unix(date)) * 1000000 + g_date_time_get_microsecond(date);
    g_date_time_unref(date);
    return mcp_core::DateTime::fromMicrosSinceEpoch(us, true);
}

} // namespace norbrel::mime
