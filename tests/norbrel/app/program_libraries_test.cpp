// The libraries the program opens on first use stay out of its file's list of
// needed libraries: linked, each would be loaded and relocated before main at
// every start, in front of the first window.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED names of a 64-bit ELF file; empty when it is not one.
std::vector<std::string> neededLibraries(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray data = file.readAll();
    if (data.size() < qsizetype(sizeof(Elf64_Ehdr)) || std::memcmp(data.constData(), ELFMAG, SELFMAG) != 0 ||
        data[EI_CLASS] != ELFCLASS64)
        return {};
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(data.constData());
    const auto* segments = reinterpret_cast<const Elf64_Phdr*>(data.constData() + header->e_phoff);
    // The file offset of an address inside one of the loaded segments.
    const auto offsetOf = [&](Elf64_Addr address) -> qsizetype {
        for (int i = 0; i < header->e_phnum; ++i) {
            const Elf64_Phdr& s = segments[i];
            if (s.p_type == PT_LOAD && address >= s.p_vaddr && address < s.p_vaddr + s.p_filesz)
                return qsizetype(s.p_offset + (address - s.p_vaddr));
        }
        return -1;
    };
    for (int i = 0; i < header->e_phnum; ++i) {
        if (segments[i].p_type != PT_DYNAMIC) continue;
        const auto* entries = reinterpret_cast<const Elf64_Dyn*>(data.constData() + segments[i].p_offset);
        const std::size_t count = segments[i].p_filesz / sizeof(Elf64_Dyn);
        Elf64_Addr strings = 0;
        std::vector<Elf64_Xword> names;
        for (std::size_t e = 0; e < count && entries[e].d_tag != DT_NULL; ++e) {
            if (entries[e].d_tag == DT_STRTAB) strings = entries[e].d_un.d_ptr;
            if (entries[e].d_tag == DT_NEEDED) names.push_back(entries[e].d_un.d_val);
        }
        const qsizetype table = offsetOf(strings);
        if (table < 0) return {};
        std::vector<std::string> needed;
        for (Elf64_Xword name : names) needed.emplace_back(data.constData() + table + name);
        return needed;
    }
    return {};
}

TEST(Foundation_ProgramLibraries, LibrariesOpenedOnFirstUseAreNotLinked) {
    const std::vector<std::string> needed = neededLibraries(QStringLiteral(NORBREL_APP_BINARY));
    ASSERT_FALSE(needed.empty()) << "no list of needed libraries in " << NORBREL_APP_BINARY;
    bool widgets = false;
    for (const std::string& library : needed) widgets = widgets || library.rfind("libQt6Widgets.so", 0) == 0;
    EXPECT_TRUE(widgets) << "the list was read wrongly: the program links QtWidgets";

    const char* openedOnFirstUse[] = {"libqscintilla2_qt6", "libQt6PrintSupport", "libcrypto",    "libzip",
                                      "libcmark-gfm",       "libduckdb",          "libssh",       "libhpdf",
                                      "libgmime",           "libpoppler",         "libQt6Network"};
    for (const char* prefix : openedOnFirstUse)
        for (const std::string& library : needed)
            EXPECT_NE(library.rfind(prefix, 0), 0u) << library << " is linked, not opened on first use";
}

} // namespace
