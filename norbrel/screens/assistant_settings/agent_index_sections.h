#pragma once
// The website and document index sections of the "Agent & Tools" tab, drawn
// from one dialog's AgentIndexRuns and redrawn whenever the runs change.

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace norbrel {

class AgentIndexRuns;

QWidget* newWebsiteIndexSection(AgentIndexRuns& runs, QWidget* parent);
QWidget* newDocumentIndexSection(AgentIndexRuns& runs, QWidget* parent);
// The "Add Document Path" question: the typed path, nothing when cancelled.
QCoro::Task<std::optional<QString>> askDocumentPath(QWidget* context);

} // namespace norbrel
