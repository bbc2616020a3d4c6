/*
 * Splits the host's text into entries and joins them again, with a guard at each end against a
 * loop between the two. An edit runs from an entry's controller through onEntryChanged() and
 * serialize() into the host; a write by the host runs through onExternalWrite() into
 * rebuildFromController(), which parses it. Both directions compare the serialised entries with
 * the host's text and stop when they are equal. The methods that edit the list first bring
 * _entries and _activeIndex in order, then signal the views and write to the host last.
 */
#include "mcp_ui_core/widgets/step_list_model.h"

#include <QSet>

#include <algorithm>

namespace mcp_ui_core {

using mcp_core::SubPromptStep;

SubPromptEntry::SubPromptEntry(const QString& text, std::optional<QStringList> enabledToolNames, bool stopAfterToolCall)
    : enabledToolNames(std::move(enabledToolNames)),
      stopAfterToolCall(stopAfterToolCall),
      _controller(std::make_unique<TextController>(text)) {}

SubPromptEntry::~SubPromptEntry() = default;

std::unique_ptr<SubPromptEntry> SubPromptEntry::fromStep(const SubPromptStep& step) {
    return std::make_unique<SubPromptEntry>(step.text(), step.enabledToolNames(), step.stopAfterToolCall());
}

SubPromptStep SubPromptEntry::toStep() const {
    // After dispose() there is no controller, and the step gets an empty text.
    return SubPromptStep(_controller ? _controller->text() : QString(), enabledToolNames, stopAfterToolCall);
}

void SubPromptEntry::dispose() {
    if (!_controller) return;
    // Views detach their fields from the document first (aboutToReplaceEntries).
    _controller.reset();
}

StepListModel::StepListModel(TextController* host, bool chatMode, QList<ToolGroup> toolGroups, StepListPolicy policy,
                             QObject* parent)
    : QObject(parent),
      _host(host),
      _chatMode(chatMode),
      _toolGroups(std::move(toolGroups)),
      _policy(std::move(policy)) {
    // Parsing does not write back: the host keeps its own spelling of the text until an entry
    // changes.
    _entries = parse(_host ? _host->text() : QString());
    for (auto& e : _entries) listen(*e);
    listenToHost();
}

StepListModel::~StepListModel() {
    disconnect(_hostConnection);
    for (auto& e : _entries) e->dispose();
}

SubPromptEntry* StepListModel::entry(int index) const {
    if (index < 0 || index >= count()) return nullptr;
    return _entries[static_cast<size_t>(index)].get();
}

// With no entries the upper bound would be -1, below the lower one, which std::clamp does not
// allow; max() makes it 0. With 3 entries a stored 5 reads as 2.
int StepListModel::activeIndex() const { return std::clamp(_activeIndex, 0, std::max(0, count() - 1)); }

void StepListModel::setActiveIndex(int index) {
    index = std::clamp(index, 0, std::max(0, count() - 1));
    if (index == _activeIndex) return;
    _activeIndex = index;
    Q_EMIT activeIndexChanged(index);
}

void StepListModel::listenToHost() {
    disconnect(_hostConnection);
    if (_host) _hostConnection = connect(_host, &TextController::changed, this, &StepListModel::onExternalWrite);
}

void StepListModel::listen(SubPromptEntry& entry) {
    if (entry.controller()) connect(entry.controller(), &TextController::changed, this, &StepListModel::onEntryChanged);
}

// Cuts the connection before the controller goes, so that nothing it sends on its way out is
// written to the host. The entry itself is destroyed on return.
void StepListModel::release(std::unique_ptr<SubPromptEntry> entry) {
    if (entry->controller()) disconnect(entry->controller(), nullptr, this, nullptr);
    entry->dispose();
}

std::vector<std::unique_ptr<SubPromptEntry>> StepListModel::parse(const QString& text) const {
    QList<SubPromptStep> steps = _policy.parse(text);
    // The result has at least one entry: a text without steps gives one empty step, so a view has
    // something to edit. In chat mode the steps a, b, c give a alone.
    if (steps.isEmpty()) steps.append(SubPromptStep());
    if (_chatMode && steps.size() > 1) steps = {steps.first()};
    std::vector<std::unique_ptr<SubPromptEntry>> out;
    for (const auto& step : steps) out.push_back(SubPromptEntry::fromStep(step));
    return out;
}

QString StepListModel::serialize() const {
    QList<SubPromptStep> steps;
    for (const auto& e : _entries) steps.append(e->toStep());
    return _policy.serialize(steps);
}

void StepListModel::onEntryChanged() {
    if (!_host) return;
    const QString text = serialize();
    // A caret move changes nothing the host holds.
    if (text == _host->text()) return;
    _selfWrite = true;
    _host->setText(text);
    _selfWrite = false;
}

void StepListModel::onExternalWrite() {
    if (_selfWrite) return;
    rebuildFromController();
}

void StepListModel::rebuildFromController() {
    const QString text = _host ? _host->text() : QString();
    // Entries that already say the same stay, and with them their controllers and carets.
    if (text == serialize()) return;
    Q_EMIT aboutToReplaceEntries();
    // Moving leaves null pointers in the vector until the assignment below, so nothing that walks
    // the entries, such as serialize(), may run in between.
    for (auto& e : _entries) release(std::move(e));
    _entries = parse(text);
    for (auto& e : _entries) listen(*e);
    if (_activeIndex >= count()) _activeIndex = std::max(0, count() - 1);
    Q_EMIT entriesChanged();
}

void StepListModel::update(TextController* host, bool chatMode, QList<ToolGroup> toolGroups) {
    if (host != _host) {
        _host = host;
        listenToHost();
        rebuildFromController();
    }
    if (chatMode != _chatMode) {
        _chatMode = chatMode;
        if (chatMode && count() > 1) {
            Q_EMIT aboutToReplaceEntries();
            // Dropped from the back until the first step is left; the onEntryChanged() below then
            // shortens the host's text to that step.
            while (count() > 1) {
                release(std::move(_entries.back()));
                _entries.pop_back();
            }
            _activeIndex = 0;
            Q_EMIT entriesChanged();
            onEntryChanged();
        } else {
            Q_EMIT entriesChanged();
        }
    }
    if (toolGroups != _toolGroups) {
        _toolGroups = std::move(toolGroups);
        if (_host && _host->text() == serialize()) syncToolGroupsToNewList(_toolGroups);
        else rebuildFromController();
        Q_EMIT entriesChanged();
    }
}

void StepListModel::addEntryAfter(int index) {
    // With 3 entries, index 1 inserts at 2, -1 inserts at the front and 7 appends. No entry's
    // controller goes, so aboutToReplaceEntries() is not needed.
    const int at = std::clamp(index + 1, 0, count());
    auto entry = std::make_unique<SubPromptEntry>();
    listen(*entry);
    _entries.insert(_entries.begin() + at, std::move(entry));
    _activeIndex = at;
    Q_EMIT entriesChanged();
    Q_EMIT activeIndexChanged(at);
    onEntryChanged();
}

void StepListModel::removeEntry(int index) {
    if (count() <= 1 || index < 0 || index >= count()) return;
    Q_EMIT aboutToReplaceEntries();
    auto removed = std::move(_entries[static_cast<size_t>(index)]);
    _entries.erase(_entries.begin() + index);
    release(std::move(removed));
    // When the active step is removed, its number passes to the step behind it: of three steps,
    // removing active 1 leaves 1, the former third, and removing active 2 leaves 1. The signal
    // below is sent even if the number is the same, because another entry may stand there.
    if (_activeIndex >= count()) _activeIndex = count() - 1;
    Q_EMIT entriesChanged();
    Q_EMIT activeIndexChanged(_activeIndex);
    onEntryChanged();
}

void StepListModel::setStopAfterToolCall(int index, bool value) {
    SubPromptEntry* e = entry(index);
    if (!e) return;
    e->stopAfterToolCall = value;
    Q_EMIT entriesChanged();
    onEntryChanged();
}

void StepListModel::setEnabledTools(int index, std::optional<QStringList> names) {
    SubPromptEntry* e = entry(index);
    if (!e) return;
    e->enabledToolNames = std::move(names);
    Q_EMIT entriesChanged();
    onEntryChanged();
}

void StepListModel::syncToolGroupsToNewList(const QList<ToolGroup>& groups) {
    if (groups.isEmpty() && _policy.keepListsWhenGroupsEmpty) return;
    if (_policy.keepListsWhileAGroupIsEmpty &&
        std::any_of(groups.begin(), groups.end(), [](const ToolGroup& g) { return g.toolNames.isEmpty(); }))
        return;
    QSet<QString> known;
    for (const auto& g : groups)
        for (const auto& name : g.toolNames) known.insert(name);
    bool lost = false;
    for (auto& e : _entries) {
        // An absent list means every tool, so there is nothing to prune. A list of a and b against
        // groups offering a and c becomes a; c is not added. A list that loses all its names stays
        // present and empty, which means no tools.
        if (!e->enabledToolNames) continue;
        const auto before = e->enabledToolNames->size();
        e->enabledToolNames->removeIf([&](const QString& name) { return !known.contains(name); });
        lost = lost || e->enabledToolNames->size() != before;
    }
    if (!lost) return;
    Q_EMIT entriesChanged();
    onEntryChanged();
}

} // namespace mcp_ui_core
