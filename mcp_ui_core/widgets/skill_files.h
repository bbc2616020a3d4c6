#pragma once
// The skill markdown files of the skill wizard and the skills manager: the
// name an imported file gives, the file name an export proposes, the read and
// the write (on a worker thread), and the texts of the format check in the
// interface language.

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace mcp_ui_core::skill_files {

// The content's first line whose trimmed text starts with "name:" (without
// it, trimmed, without quote characters); else the file name with every
// ".md" and then every ".markdown" taken out.
QString importedName(const QString& fileName, const QString& content);
// `name` lower-cased, every space as "_", followed by ".md"; nothing trimmed.
QString exportFileName(const QString& name);
// The most a picked skill file may hold; a larger one is refused before any of it is read.
inline constexpr std::int64_t kSkillFileLimit = 10LL * 1024 * 1024;
// "The file is larger than 10 MB and was not read." in the table's language.
QString skillFileTooLargeText();
// The file's text, read on a worker; throws when it cannot be read, is
// larger than kSkillFileLimit or is not valid UTF-8.
QCoro::Task<QString> readSkillFile(QString path);
// Writes the UTF-8 bytes of `text`; throws when the file cannot be written.
QCoro::Task<void> writeSkillFile(QString path, QString text);
// A message of SkillDef::validateAgentskillsFormat in the installed language.
QString formatText(const QString& message);

} // namespace mcp_ui_core::skill_files
