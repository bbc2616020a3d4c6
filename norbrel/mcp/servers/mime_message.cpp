/*
 * Turns the bytes of a mail message into a tree of Part values, and decodes single header texts
 * and dates, by calling GMime through a table of function pointers. The table is filled, and GMime
 * initialised, inside one function-local static, so GMime is reached only through gmime().
 * parseMessage chains a memory stream, a parser and a message, then partOf walks the MIME tree
 * depth first. Strings are copied into Qt types on the way, so a returned Part outlives the GMime
 * objects it was read from.
 */
#include "norbrel/mcp/servers/mime_message.h"

#include "mcp_core/utils/shared_library.h"

#include <gmime/gmime.h>

#include <memory>
#include <stdexcept>

namespace norbrel::mime {

namespace {

// The GMime functions called here, without the "g_mime_" prefix, looked up
// in the library on first use rather than linked into the program, which
// would load and relocate it, with GPGME beneath it, at every start. GLib and
// GObject stay linked: Qt loads them anyway. GMime's type-check macros call
// its type functions, so the checks below name them through this table.
#define NORBREL_GMIME_FUNCTIONS(X) \
    X(init)                        \
    X(part_get_type)               \
    X(text_part_get_type)          \
    X(multipart_get_type)          \
    X(object_get_content_type)     \
    X(content_type_get_mime_type)  \
    X(object_get_header)           \
    X(part_get_filename)           \
    X(text_part_get_text)          \
    X(multipart_get_count)         \
    X(multipart_get_part)          \
    X(stream_mem_new_with_buffer)  \
    X(parser_new_with_stream)      \
    X(parser_construct_message)    \
    X(message_get_mime_part)       \
    X(utils_header_decode_text)    \
    X(utils_header_decode_date)

constexpr const char* kLibrary = "libgmime-3.0.so.0";

// decltype takes each pointer's type from the GMime header without using the function itself, so
// the signatures are checked by the compiler yet no link dependency arises.
struct GMimeApi {
#define NORBREL_GMIME_MEMBER(name) decltype(&::g_mime_##name) name = nullptr;
    NORBREL_GMIME_FUNCTIONS(NORBREL_GMIME_MEMBER)
#undef NORBREL_GMIME_MEMBER
};

GMimeApi loadGMime() {
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary(kLibrary);
    if (!opened.handle)
        throw std::runtime_error(QStringLiteral("The MIME library %1 could not be loaded: %2")
                                     .arg(QLatin1String(kLibrary), opened.error)
                                     .toStdString());
    GMimeApi api;
// The first missing symbol throws, so a table that is returned holds no null pointer and callers
// need not test its members.
#define NORBREL_GMIME_RESOLVE(name)                                                                           \
    api.name = reinterpret_cast<decltype(api.name)>(mcp_core::librarySymbol(opened.handle, "g_mime_" #name)); \
    if (!api.name)                                                                                            \
        throw std::runtime_error(QStringLiteral("%1 has no function g_mime_%2")                               \
                                     .arg(QLatin1String(kLibrary), QStringLiteral(#name))                     \
                                     .toStdString());
    // All names are resolved before init runs, and init runs before the table is handed out.
    NORBREL_GMIME_FUNCTIONS(NORBREL_GMIME_RESOLVE)
#undef NORBREL_GMIME_RESOLVE
    api.init();
    return api;
}

// Concurrent first callers wait for one initialisation, as the language guarantees for a local
// static.
const GMimeApi& gmime() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const GMimeApi api = loadGMime();
    return api;
}

// Frees strings that GMime allocates for the caller. The alias below hides GLib's own GString type
// within this namespace.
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

bool isA(GMimeObject* object, GType type) { return G_TYPE_CHECK_INSTANCE_TYPE(object, type); }

// A text part is also a GMimePart, so it passes both of the first two checks and gets a file name
// as well as a text.
Part partOf(const GMimeApi& api, GMimeObject* object, int depth) {
    Part part;
    if (GMimeContentType* type = api.object_get_content_type(object)) {
        GString mimeType(api.content_type_get_mime_type(type));
        part.mediaType = fromUtf8(mimeType.get()).toLower();
    }
    // The header value still belongs to the object, so unlike the media type it is not wrapped in
    // GString.
    part.contentDisposition = fromUtf8(api.object_get_header(object, "Content-Disposition")).trimmed();
    // Each cast follows its type check.
    if (isA(object, api.part_get_type()))
        part.fileName = fromUtf8(api.part_get_filename(reinterpret_cast<GMimePart*>(object)));
    // The optional is set even when GMime returns null, so has_value() tells a text part from
    // other kinds, not an empty text from a full one.
    if (isA(object, api.text_part_get_type())) {
        GString text(api.text_part_get_text(reinterpret_cast<GMimeTextPart*>(object)));
        part.text = fromUtf8(text.get());
    }
    // Bounds the recursion: a multipart at depth 63 still gets children, at depth 64, but a
    // multipart at depth 64 is kept without any.
    if (isA(object, api.multipart_get_type()) && depth < 64) {
        auto* multipart = reinterpret_cast<GMimeMultipart*>(object);
        const int count = api.multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            part.children.push_back(partOf(api, api.multipart_get_part(multipart, i), depth + 1));
    }
    return part;
}

} // namespace

void loadLibrary() { gmime(); }

Part parseMessage(const QByteArray& bytes) {
    const GMimeApi& api = gmime();
    std::unique_ptr<GMimeStream, Unref> stream(
        api.stream_mem_new_with_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
    std::unique_ptr<GMimeParser, Unref> parser(api.parser_new_with_stream(stream.get()));
    std::unique_ptr<GMimeMessage, Unref> message(api.parser_construct_message(parser.get(), nullptr));
    // Both fallbacks set the text to an empty string, so callers see a text part with no content.
    if (!message) return Part{QStringLiteral("text/plain"), {}, {}, QString(), {}};
    // The root is borrowed from the message, so it must not be unreferenced here and is valid only
    // while message lives.
    GMimeObject* root = api.message_get_mime_part(message.get());
    if (!root) return Part{QStringLiteral("text/plain"), {}, {}, QString(), {}};
    return partOf(api, root, 0);
}

QString decodeHeaderText(const QByteArray& raw) {
    // An empty header returns before GMime is loaded, so it cannot throw.
    if (raw.isEmpty()) return {};
    GString decoded(gmime().utils_header_decode_text(nullptr, raw.constData()));
    return fromUtf8(decoded.get());
}

std::optional<mcp_core::DateTime> parseDate(const QByteArray& raw) {
    if (raw.trimmed().isEmpty()) return std::nullopt;
    GDateTime* date = gmime().utils_header_decode_date(raw.constData());
    if (!date) return std::nullopt;
    // The Unix time already accounts for the zone offset: 10:00:00 +0100 on 3 March 2025 is 09:00
    // UTC, 1740992400 s, hence 1740992400000000 µs.
    const std::int64_t us =
        static_cast<std::int64_t>(g_date_time_to_unix(date)) * 1000000 + g_date_time_get_microsecond(date);
    g_date_time_unref(date);
    return mcp_core::DateTime::fromMicrosSinceEpoch(us, true);
}

} // namespace norbrel::mime
