#include "mcp_core/mcp/registry_package.h"

#include <QRegularExpression>

namespace mcp_core::registry_package {

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr qsizetype kNpmNameLimit = 214;
} // namespace

bool isNpmName(const QString& name) {
    static const QRegularExpression kName(u"\\A(?:@[a-z0-9][a-z0-9._-]*/)?[a-z0-9][a-z0-9._-]*\\z"_s);
    return name.size() <= kNpmNameLimit && kName.match(name).hasMatch();
}

bool isExactSemver(const QString& version) {
    // The expression the semantic versioning text gives, anchored at both ends.
    static const QRegularExpression kVersion(
        u"\\A(?:0|[1-9]\\d*)\\.(?:0|[1-9]\\d*)\\.(?:0|[1-9]\\d*)"
        "(?:-(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][0-9a-zA-Z-]*))*)?"
        "(?:\\+[0-9a-zA-Z-]+(?:\\.[0-9a-zA-Z-]+)*)?\\z"_s);
    return kVersion.match(version).hasMatch();
}

bool isNpmInstallSpec(const QString& spec) {
    const qsizetype at = spec.lastIndexOf(u'@');
    if (at <= 0) return isNpmName(spec);
    return isNpmName(spec.left(at)) && isExactSemver(spec.mid(at + 1));
}

bool isPypiName(const QString& name) {
    static const QRegularExpression kName(u"\\A[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?\\z"_s);
    return kName.match(name).hasMatch();
}

bool isExactPypiVersion(const QString& version) {
    static const QRegularExpression kVersion(
        u"\\A(?:[1-9]\\d*!)?(?:0|[1-9]\\d*)(?:\\.(?:0|[1-9]\\d*))*(?:(?:a|b|rc)(?:0|[1-9]\\d*))?"
        "(?:\\.post(?:0|[1-9]\\d*))?(?:\\.dev(?:0|[1-9]\\d*))?\\z"_s);
    return kVersion.match(version).hasMatch();
}

bool isPypiInstallSpec(const QString& spec) {
    const qsizetype at = spec.indexOf(u"=="_s);
    if (at < 0) return isPypiName(spec);
    return isPypiName(spec.left(at)) && isExactPypiVersion(spec.mid(at + 2));
}

} // namespace mcp_core::registry_package
