#pragma once
// Names of the files and folders a run writes. Every file name that comes
// from a tool, a model or an agent passes through safeOutputFileName before it
// is used on disk, as a ZIP entry, in an SFTP path or as an attachment, so a
// name can never leave the folder it is written to.

#include <QString>

#include <optional>
#include <set>

namespace norbrel {

// One safe path component: the part after the last "/" or "\", with each of
// \ / : * ? " < > | and every control character replaced by "_". An empty
// result, "." and ".." become "output_<epoch ms>.<ext>" ("bin" for an empty ext).
QString safeOutputFileName(const QString& name, const QString& ext = QString());

// `name`, or, when `taken` already holds it, the name with "_2", "_3", ...
// before its extension; the name returned is added to `taken`.
QString uniqueOutputFileName(const QString& name, std::set<QString>& taken);

// A run folder: `prefix`, "_", eight digits, "_", six digits, optionally "_"
// and a number ("daily_report_20250101_120000", "x_20250101_120000_2").
// Without a prefix any prefix (the empty one too) is accepted.
bool isRunFolderName(const QString& name, const std::optional<QString>& prefix = std::nullopt);

} // namespace norbrel
