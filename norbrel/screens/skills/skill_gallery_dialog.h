#pragma once
// The public skills catalogue: fetches its list, filters it by a search,
// lets the user select entries and downloads the selected ones as skill files
// for the caller's import handler, naming the entries it could not download.
// It stores nothing itself. The busy Cancel ends the list request or the
// import's download under way; a cancelled import hands nothing over. The list and the
// files are fetched through skill_fetch (http/https, 15 s, 10 MB per file);
// a skill's files address carries its id percent-encoded as one segment.
//
// Ownership: the frame lives in its window's dialog layer and deletes itself
// once closed.

#include "mcp_core/utils/cancel_token.h"
#include "mcp_core/utils/json_fwd.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace mcp_ui_core {
class AsyncAction;
}

namespace norbrel {

struct PreparedSkillFile {
    QByteArray bytes;
    QString filename;
};

class SkillGalleryDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // `notDownloaded`: the file names (or entry names) whose download failed.
    using OnImport = std::function<void(std::vector<PreparedSkillFile> files, QStringList notDownloaded)>;

    // The catalogue's list address (tests point it at a loopback server).
    static QString defaultEndpoint();
    static void setEndpointForTests(const QString& endpoint); // empty: the default again

    explicit SkillGalleryDialog(OnImport onImport, QWidget* parent = nullptr);
    ~SkillGalleryDialog() override;

    struct Entry {
        QString key;
        QString name;
        QString description;
        QString url;
        std::optional<QString> rawContent;
        std::optional<QString> skillId;
    };
    // The items of a list answer, by its accepted shapes.
    static std::vector<mcp_core::Json> itemsOf(const mcp_core::Json& answer);
    // The entries of the items, sorted by name (case-sensitive).
    static std::vector<Entry> entriesOf(const std::vector<mcp_core::Json>& items);
    // The base of the files address: the endpoint without a final "/api/skills".
    static QString baseOf(const QString& endpoint);
    static QString filesUrl(const QString& base, const QString& skillId);

    QCoro::Task<void> _fetchSkills(mcp_core::CancelToken cancel = {});
    QCoro::Task<void> _importSelected(mcp_core::CancelToken cancel = {});

    const std::vector<Entry>& entries() const { return _entries; }
    std::vector<Entry> _filtered() const;
    const QSet<QString>& selectedKeys() const { return _selected; }
    void setSelected(const QString& key, bool selected);
    void _toggleAll(bool checked);
    void setSearchText(const QString& text);
    std::optional<QString> errorText() const { return _errorText; }
    QPushButton* importButton() const { return _importButton; }
    QPushButton* fetchButton() const { return _fetchButton; }
    QPushButton* busyCancelButton() const { return _busyCancel; }
    bool isLoading() const { return _loading; }
    bool isImporting() const { return _importing; }

private:
    void rebuild();
    void refreshImportButton();

    OnImport _onImport;
    mcp_ui_core::AsyncAction* _action = nullptr;
    std::vector<Entry> _entries;
    bool _loading = false;
    bool _importing = false;
    std::optional<QString> _errorText;
    QString _search;
    QSet<QString> _selected;
    QString _endpoint;
    bool _narrow = false;
    QLineEdit* _endpointField = nullptr;
    QPushButton* _fetchButton = nullptr;
    QWidget* _searchRow = nullptr;
    QLineEdit* _searchField = nullptr;
    QCheckBox* _selectAll = nullptr;
    QStackedWidget* _main = nullptr;
    QLabel* _error = nullptr;
    QWidget* _listPage = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    QPushButton* _importButton = nullptr;
    QPushButton* _busyCancel = nullptr;
};

} // namespace norbrel
