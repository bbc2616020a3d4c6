#pragma once
// What the skill wizard hands back: the trimmed name, goal and skill text,
// the chosen built-in and registry server types and remote server URLs (each
// in the order chosen, without repeats), the toolbox flag, and a description
// (the wizard has no field for it and leaves it empty; a caller that builds
// the record from a stored skill carries the skill's description in it).

#include <QString>
#include <QMetaType>
#include <QStringList>

namespace norbrel {

struct SkillWizardResult {
    QString name;
    QString goal;
    QString skillDef;
    QStringList mcpTypes;
    QStringList externalServerUrls;
    bool toolboxEnabled = true;
    QString description;

    bool operator==(const SkillWizardResult&) const = default;
};

} // namespace norbrel
Q_DECLARE_METATYPE(norbrel::SkillWizardResult)
