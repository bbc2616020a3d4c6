#pragma once
// The sample coding skills the skills list adds in coding mode: a generic
// coding agent, a Qt/C++ engineer and a .NET engineer, each a skill text with
// a system prompt and three steps with their tools.

#include <QString>
#include <QStringList>

#include <vector>

namespace norbrel {

struct SampleCodingSkill {
    QString name;
    QStringList aliases;
    QString goal;
    QString description;
    QString skillDef;
    QStringList toolNames;
};

// The three samples, in order.
std::vector<SampleCodingSkill> _buildSampleCodingSkills();

} // namespace norbrel
