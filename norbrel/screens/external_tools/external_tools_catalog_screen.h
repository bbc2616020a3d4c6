#pragma once
// Picking remote MCP servers from a public catalogue: the official MCP
// registry (source "pulsemcp", also for "custom") or the Smithery registry.
// Only results that look like reachable cloud servers are shown; the ticked
// addresses become the new selected list, which keeps what the user set on a
// server (key, password, endpoint, enabled tools, discovered names). Servers
// selected before and never shown stay ticked and are saved again.
//
// The page closes with true after "Use selected servers"; leaving with
// changed ticks asks first.
//
// Ownership: a page in a Navigator.

#include "norbrel_api/models/mcp_tool_config.h"
#include "norbrel_api/services/server_api_client.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace norbrel {

class ExternalToolsCatalogScreen : public QWidget {
    Q_OBJECT
public:
    using McpToolConfig = norbrel_api::McpToolConfig;

    explicit ExternalToolsCatalogScreen(std::optional<norbrel_api::ServerApiClient> client, QWidget* parent = nullptr);
    ~ExternalToolsCatalogScreen() override;

    // The lower-cased name, description and address, joined by spaces.
    static QString searchText(const McpToolConfig& record);
    // Not on this machine, not "desktop only" and the like, and http(s).
    static bool isLikelyCloudServer(const McpToolConfig& record);
    // The results that hold every search word (any order, any case) and
    // are likely cloud servers not marked offline.
    static std::vector<McpToolConfig> filterResults(const std::vector<McpToolConfig>& results, const QString& search);
    // A fresh result merged with what the user set on the known record.
    static McpToolConfig mergeResult(const McpToolConfig& known, const McpToolConfig& result);

    // How a catalogue page is opened (the system browser by default); tests replace it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void setUrlOpener(UrlOpener opener);
    // Whether the window counts as narrow; tests force it (none: by width).
    void setNarrow(std::optional<bool> narrow) { _forcedNarrow = narrow; }

    QCoro::Task<void> search();
    QCoro::Task<void> saveSelection();
    bool isLoading() const { return _loading; }
    QString errorText() const { return _error; }
    const std::vector<McpToolConfig>& shown() const { return _shown; }
    const QSet<QString>& selectedUrls() const { return _selectedUrls; }
    void setTicked(const QString& url, bool ticked);
    QString authNote(const QString& url) const { return _notes.value(url); }
    QString source() const { return _source; }
    bool hasUnsavedPicks() const { return _selectedUrls != _initialUrls; }

Q_SIGNALS:
    void searched();
    void notesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    bool isNarrow() const;
    QCoro::Task<void> fetchAuthNotes(std::vector<McpToolConfig> results);
    QCoro::Task<void> fetchAuthNote(McpToolConfig result);

    std::optional<norbrel_api::ServerApiClient> _client;
    QLineEdit* _searchField = nullptr;
    QPushButton* _searchButton = nullptr;
    QLabel* _banner = nullptr;
    QProgressBar* _progress = nullptr;
    QLabel* _errorLabel = nullptr;
    QVBoxLayout* _listColumn = nullptr;
    bool _loading = false;
    bool _guarded = false;
    QString _error;
    std::vector<McpToolConfig> _shown;
    std::map<QString, McpToolConfig> _known;
    QSet<QString> _selectedUrls;
    QSet<QString> _initialUrls;
    QMap<QString, QString> _notes;
    QString _source;
    std::optional<bool> _forcedNarrow;
};

} // namespace norbrel
