#include "mcp_core/utils/shared_library.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace mcp_core {

namespace {

QString loaderError() {
    const char* e = ::dlerror();
    return e ? QString::fromLocal8Bit(e) : QString();
}

// The program's own run path ($ORIGIN expanded). dlopen searches the run
// path of the object that calls it, and a sanitizer's dlopen is called from
// the sanitizer's library, which has none: so the folders are tried by name.
// An empty entry would mean the working folder, and is skipped.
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
            if (QDir::isAbsolutePath(folder)) folders << folder;
        }
    }
    return folders;
}

} // namespace

OpenedLibrary openSharedLibrary(const char* fileName) {
    OpenedLibrary opened;
    ::dlerror();
    for (const QString& folder : programRunPath()) {
        const QByteArray path = QDir(folder).filePath(QLatin1String(fileName)).toLocal8Bit();
        if (!QFileInfo::exists(QString::fromLocal8Bit(path))) continue;
        if ((opened.handle = ::dlopen(path.constData(), RTLD_LAZY | RTLD_LOCAL))) return opened;
        opened.error = loaderError();
        return opened;
    }
    // Not beside the program: where the system keeps its libraries.
    if (!(opened.handle = ::dlopen(fileName, RTLD_LAZY | RTLD_LOCAL))) opened.error = loaderError();
    return opened;
}

void* librarySymbol(void* handle, const char* name) { return handle ? ::dlsym(handle, name) : nullptr; }

void* openRequiredLibrary(const char* fileName) {
    const OpenedLibrary opened = openSharedLibrary(fileName);
    if (!opened.handle)
        throw std::runtime_error(std::string("Could not load ") + fileName + ": " + opened.error.toStdString());
    return opened.handle;
}

void* requiredSymbol(void* handle, const char* fileName, const char* name) {
    void* symbol = librarySymbol(handle, name);
    if (!symbol) throw std::runtime_error(std::string(fileName) + " has no function " + name);
    return symbol;
}

} // namespace mcp_core
