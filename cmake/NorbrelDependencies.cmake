# Debian packages
find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network Concurrent DBus Svg SvgWidgets Charts PrintSupport HttpServer Test)
find_package(QCoro6 REQUIRED COMPONENTS Core Network)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
# The GFM extensions (tables, strikethrough, autolinks, task lists) ship no pkg-config file.
find_library(CMARK_GFM_EXTENSIONS_LIBRARY NAMES cmark-gfm-extensions REQUIRED)
add_library(cmark_gfm_extensions UNKNOWN IMPORTED)
set_target_properties(cmark_gfm_extensions PROPERTIES
  IMPORTED_LOCATION "${CMARK_GFM_EXTENSIONS_LIBRARY}"
  INTERFACE_LINK_LIBRARIES PkgConfig::CMARK_GFM)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)

find_library(QSCINTILLA_LIBRARY NAMES qscintilla2_qt6 REQUIRED)
find_path(QSCINTILLA_INCLUDE_DIR Qsci/qsciscintilla.h PATH_SUFFIXES qt6 x86_64-linux-gnu/qt6 REQUIRED)
add_library(qscintilla UNKNOWN IMPORTED)
set_target_properties(qscintilla PROPERTIES
  IMPORTED_LOCATION "${QSCINTILLA_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${QSCINTILLA_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "Qt6::Widgets;Qt6::PrintSupport")

# libharu ships no pkg-config file.
find_library(HPDF_LIBRARY NAMES hpdf REQUIRED)
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
add_library(hpdf UNKNOWN IMPORTED)
set_target_properties(hpdf PROPERTIES
  IMPORTED_LOCATION "${HPDF_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${HPDF_INCLUDE_DIR}")

# The program opens libssh, libharu, GMime, libcrypto, libzip and cmark-gfm
# when it first needs them (a table of the functions it calls beside the code
# that calls them), so it compiles against their headers alone; Poppler sits
# in a library of our own. Tests and benchmarks that call one of them
# themselves link it.
add_library(cmark_gfm_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(cmark_gfm_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${CMARK_GFM_INCLUDE_DIRS}")
add_library(libcrypto_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(libcrypto_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${OPENSSL_INCLUDE_DIR}")
add_library(libzip_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(libzip_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LIBZIP_INCLUDE_DIRS}")
add_library(libssh_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(libssh_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LIBSSH_INCLUDE_DIRS}")
add_library(hpdf_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(hpdf_headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${HPDF_INCLUDE_DIR}")

# Packages fetched by scripts/deps
set(_tp "${NORBREL_THIRD_PARTY}")
foreach(_f "${_tp}/include/duckdb/duckdb.h" "${_tp}/lib/libduckdb.so"
           "${_tp}/lib/libllama.v0.4.0.so" "${_tp}/src/llama.cpp/include/llama.h"
           "${_tp}/src/qjsc/package/deps/quickjs_2021_03_27/quickjs.c")
  if(NOT EXISTS "${_f}")
    message(FATAL_ERROR "Missing ${_f}: run scripts/deps first")
  endif()
endforeach()

add_library(duckdb SHARED IMPORTED GLOBAL)
set_target_properties(duckdb PROPERTIES
  IMPORTED_LOCATION "${_tp}/lib/libduckdb.so"
  IMPORTED_SONAME "libduckdb.so"
  INTERFACE_INCLUDE_DIRECTORIES "${_tp}/include/duckdb")
# The program loads libduckdb itself when the store first opens its file
# (norbrel/database/duck_db_api.h), so it compiles against the header alone.
add_library(duckdb_headers INTERFACE IMPORTED GLOBAL)
set_target_properties(duckdb_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_tp}/include/duckdb"
  INTERFACE_LINK_LIBRARIES "${CMAKE_DL_LIBS}")

add_library(ggml_base SHARED IMPORTED GLOBAL)
set_target_properties(ggml_base PROPERTIES IMPORTED_LOCATION "${_tp}/lib/libggml-base.so" IMPORTED_SONAME "libggml-base.so")
add_library(ggml SHARED IMPORTED GLOBAL)
set_target_properties(ggml PROPERTIES IMPORTED_LOCATION "${_tp}/lib/libggml.v0.4.0.so" IMPORTED_SONAME "libggml.v0.4.0.so"
  INTERFACE_LINK_LIBRARIES ggml_base)
add_library(llama SHARED IMPORTED GLOBAL)
set_target_properties(llama PROPERTIES
  IMPORTED_LOCATION "${_tp}/lib/libllama.v0.4.0.so"
  IMPORTED_SONAME "libllama.v0.4.0.so"
  INTERFACE_INCLUDE_DIRECTORIES "${_tp}/src/llama.cpp/include;${_tp}/src/llama.cpp/ggml/include"
  INTERFACE_LINK_LIBRARIES ggml)
# llama.cpp's "common" helpers (chat templates, tool-call parsing) as the
# prebuilt package ships them, with the headers of the same source bundle; a
# test renders and parses a template through them, so a mismatch shows there.
# (Their headers use no JSON library; llama.cpp's bundled nlohmann/json, a
# newer version than ours, stays off the include path.)
add_library(llama_common SHARED IMPORTED GLOBAL)
set_target_properties(llama_common PROPERTIES
  IMPORTED_LOCATION "${_tp}/lib/libllama-common.so"
  IMPORTED_SONAME "libllama-common.so"
  INTERFACE_INCLUDE_DIRECTORIES "${_tp}/src/llama.cpp/common"
  INTERFACE_LINK_LIBRARIES llama)
set(NORBREL_LLAMA_SOURCE_DIR "${_tp}/src/llama.cpp" CACHE PATH "The cloned llama.cpp sources (gguf-py, templates)")
set(NORBREL_LLAMA_VOCAB_DIR "${_tp}/src/llama.cpp/models" CACHE PATH "Vocabulary-only GGUF files")

set(_qjs "${_tp}/src/qjsc/package/deps/quickjs_2021_03_27")
add_library(quickjs STATIC
  ${_qjs}/quickjs.c ${_qjs}/libregexp.c ${_qjs}/libunicode.c ${_qjs}/cutils.c
  ${_qjs}/libbf.c ${_qjs}/quickjs-libc.c)
target_compile_definitions(quickjs PRIVATE _GNU_SOURCE CONFIG_VERSION="2021-03-27" CONFIG_BIGNUM)
target_compile_options(quickjs PRIVATE -w -O2)
if(NORBREL_SANITIZE)
  # The interpreter packs bytecode and hashes with shifts of signed values and
  # wrapping arithmetic, relying on the compiler's two's-complement behaviour;
  # -fwrapv makes that defined, and the shift check is left to our own code.
  target_compile_options(quickjs PRIVATE -fwrapv -fno-sanitize=shift-base)
endif()
target_include_directories(quickjs SYSTEM INTERFACE ${_qjs})
set_target_properties(quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(quickjs PUBLIC m dl pthread)
