#pragma once
// GGUF model files found on the public model hub: the search request, the
// reading of its answer, the download address of a file, and the records
// that carry the answer. The application and the playground each have their
// own record types (they differ only in how a size is estimated from a file
// name), made from the one reading of the answer here.

#include "mcp_ui_core/services/embedded_llm/embedded_gguf_model.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace mcp_ui_core {

// One GGUF file of a repository, as the listing gives it.
struct HfGgufFileFields {
    QString filename; // the path inside the repository; may hold "/"
    std::int64_t sizeBytes = 0;
    QString downloadUrl;
    QString sha256; // lfs.sha256 of the listing; empty when it gives none
    bool operator==(const HfGgufFileFields&) const = default;
};

// One repository of the listing with at least one GGUF file.
struct HfDiscoveryFields {
    QString id;
    QString name; // after the last "/" of the id
    std::int64_t downloads = 0;
    std::int64_t likes = 0;
    std::optional<QString> description;
    std::vector<HfGgufFileFields> files; // never empty
};

// A file record whose size estimate is `Estimate` (file name in, bytes out, 0 for none).
template <std::int64_t (*Estimate)(const QString&)>
class BasicHfGgufFile {
public:
    explicit BasicHfGgufFile(HfGgufFileFields fields) : _f(std::move(fields)) {}

    const QString& filename() const { return _f.filename; }
    std::int64_t sizeBytes() const { return _f.sizeBytes; }
    const QString& downloadUrl() const { return _f.downloadUrl; }
    const QString& sha256() const { return _f.sha256; }
    const HfGgufFileFields& fields() const { return _f; }

    // The listed size, else the estimate from the file name; 0 when neither.
    std::int64_t effectiveSizeBytes() const { return _f.sizeBytes > 0 ? _f.sizeBytes : Estimate(_f.filename); }
    static std::int64_t _estimateSizeFromFilename(const QString& filename) { return Estimate(filename); }

    bool operator==(const BasicHfGgufFile&) const = default;

private:
    HfGgufFileFields _f;
};

template <class File>
class BasicHfDiscoveryResult {
public:
    explicit BasicHfDiscoveryResult(HfDiscoveryFields f)
        : _id(std::move(f.id)),
          _name(std::move(f.name)),
          _downloads(f.downloads),
          _likes(f.likes),
          _description(std::move(f.description)) {
        for (auto& file : f.files) _files.emplace_back(std::move(file));
    }

    const QString& id() const { return _id; }
    const QString& name() const { return _name; }
    std::int64_t downloads() const { return _downloads; }
    std::int64_t likes() const { return _likes; }
    const std::optional<QString>& description() const { return _description; }
    const std::vector<File>& files() const { return _files; }

    static std::vector<BasicHfDiscoveryResult> fromListing(std::vector<HfDiscoveryFields> listing) {
        std::vector<BasicHfDiscoveryResult> out;
        out.reserve(listing.size());
        for (auto& r : listing) out.emplace_back(std::move(r));
        return out;
    }

private:
    QString _id;
    QString _name;
    std::int64_t _downloads;
    std::int64_t _likes;
    std::optional<QString> _description;
    std::vector<File> _files;
};

namespace hub {

// The search: <root>/api/models?filter=gguf&sort=<sort>&limit=30&full=true, then
// &search=<text> when the text is not empty. `root` carries its scheme.
QUrl searchUrl(const QString& root, const QString& search, const QString& sort);

// <root>/<repository id>/resolve/main/<file>, each path segment percent-encoded.
QString downloadUrl(const QString& root, const QString& repositoryId, const QString& filename);

// Reads a search answer: a JSON array of repository objects. Repositories
// without an id or without a GGUF file (projector files and partial
// downloads do not count) are left out; a value of the wrong kind anywhere
// fails the whole answer (mcp_core::JsonReadError).
std::vector<HfDiscoveryFields> parseListing(const QByteArray& body, const QString& root);

// The parameter count in billions from a name such as "llama-3.2-3b-q4_k_m.gguf";
// `atStart` also takes a count at the very start ("7b-model.gguf").
std::optional<double> parameterBillions(const QString& lowerName, bool atStart);

// The playground's estimate: billions x bits per weight / 8.
std::int64_t librarySizeEstimate(const QString& filename);

} // namespace hub

// The playground's file record, which also carries its size text.
class HfGgufFile : public BasicHfGgufFile<&hub::librarySizeEstimate> {
public:
    using BasicHfGgufFile::BasicHfGgufFile;
    // The size text of effectiveSizeBytes, empty when that is 0.
    QString sizeLabel() const {
        const std::int64_t size = effectiveSizeBytes();
        return size > 0 ? modelSizeText(size) : QString();
    }
};

using HfDiscoveryResult = BasicHfDiscoveryResult<HfGgufFile>;

} // namespace mcp_ui_core
