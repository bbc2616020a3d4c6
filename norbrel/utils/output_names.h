#pragma once
// Names of the files and folders a run writes. Every file name that comes
// from a tool, a model or an agent passes through safeOutputFileName before it
// is used on disk, as a ZIP entry, in an SFTP path or as an attachment, so a
// name can never leave the folder it is written to.

#include "mcp_core/utils/date_time.h"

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

// ---- names of the run dialog's bundle and of the visual builder's files ----

// Lower case; only ASCII letters, digits, "_", white space and "-" kept;
// white-space runs as "_", "_" runs collapsed and trimmed; at most 40
// characters (trimmed again); "output" when nothing is left.
QString _slugifyName(const QString& name);
// "html", "pdf", "png", "jpg", ... by the first rule the lower-cased type
// meets; "txt" for other "text/" types, else "bin".
QString _extensionForMime(const QString& mimeType);
// The pattern with "{date}" (yyyyMMdd_HHmmss), "{datetime}" (ISO 8601 with
// "-" for ":") and "{timestamp}" (epoch ms) filled in from the Clock, trimmed,
// "task_result_<date>" when empty, with \ / : * ? " < > | as "_", and
// ".<ext>" appended when the name has no ".".
QString _resolveOutputFileName(const QString& pattern, const QString& extension);
// An HTML document, or a text holding a common block element.
bool _looksLikeHtml(const QString& text);
// The local time as yyyyMMdd_HHmmss, the stamp of run folders.
QString runFolderStamp(const mcp_core::DateTime& time);
// The task runner's run-folder prefix: the name lower-cased, every run of
// characters outside a-z and 0-9 one "_", none at either end.
QString runFolderSlug(const QString& name);

} // namespace norbrel
