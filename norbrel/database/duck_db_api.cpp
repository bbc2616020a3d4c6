#include "norbrel/database/duck_db_api.h"

#include "norbrel/database/db_value.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <vector>

namespace norbrel {

namespace {

// Found through the program's run path, as a linked library would be.
constexpr const char* kLibrary = "libduckdb.so";

QString loaderError() {
    const char* e = ::dlerror();
    return e ? QString::fromLocal8Bit(e) : QString();
}

// The program's own run path ($ORIGIN expanded). dlopen searches the run
// path of the object that calls it, and a sanitizer's dlopen is called from
// the sanitizer's library, which has none: so the folders are tried by name.
QStringList programRunPath() {
    QStringList folders;
    const auto* dynamic = _DYNAMIC;
    const char* strings = nullptr;
    std::vector<ElfW(Xword)> offsets;
    for (const auto* d = dynamic; d && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
        if (d->d_tag == DT_RUNPATH || d->d_tag == DT_RPATH) offsets.push_back(d->d_un.d_val);
    }
    if (!strings) return folders;
    const QString origin = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    for (const ElfW(Xword) offset : offsets) {
        for (QString folder : QString::fromLocal8Bit(strings + offset).split(u':', Qt::SkipEmptyParts)) {
            folder.replace(QStringLiteral("$ORIGIN"), origin).replace(QStringLiteral("${ORIGIN}"), origin);
            folders << folder;
        }
    }
    return folders;
}

DuckDbApi load() {
    ::dlerror();
    // Lazy binding: of the library's 23,000 functions called through its own
    // table, only the ones the store's statements reach are ever looked up.
    // Never closed: DuckDB's statics and threads live until the process ends.
    void* library = ::dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
    QString error = library ? QString() : loaderError();
    for (const QString& folder : library ? QStringList() : programRunPath()) {
        const QByteArray path = QDir(folder).filePath(QLatin1String(kLibrary)).toLocal8Bit();
        if ((library = ::dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL))) break;
    }
    if (!library) throw DuckDbError(QStringLiteral("Could not load %1: %2").arg(QLatin1String(kLibrary), error));
    DuckDbApi api;
#define NORBREL_DUCKDB_RESOLVE(name)                                                    \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, "duckdb_" #name)); \
    if (!api.name)                                                                      \
        throw DuckDbError(                                                              \
            QStringLiteral("%1 has no function duckdb_%2").arg(QLatin1String(kLibrary), QStringLiteral(#name)));
    NORBREL_DUCKDB_FUNCTIONS(NORBREL_DUCKDB_RESOLVE)
#undef NORBREL_DUCKDB_RESOLVE
    return api;
}

} // namespace

const DuckDbApi& DuckDbApi::get() {
    // An initialiser that throws leaves the static unset: the next call tries again.
    static const DuckDbApi api = load();
    return api;
}

} // namespace norbrel
