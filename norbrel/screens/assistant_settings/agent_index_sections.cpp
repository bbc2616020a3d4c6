/*
 * Builds two settings panels, one for website addresses and one for document folders, each with
 * removable chips, a start button and a progress box. All run state and lists live in the
 * AgentIndexRuns passed in; a panel keeps little beyond widget pointers. User actions call methods
 * on that object, and its changed signal leads back to refresh(), which redraws the panel from the
 * current state. Since both panels listen to the same signal, a run in one also redraws the other.
 * A separate coroutine asks for a folder path in a dialog and hands back the typed text.
 */
#include "norbrel/screens/assistant_settings/agent_index_sections.h"

#include "mcp_ui_core/widgets/embedded_llm/flow_layout.h"
#include "norbrel/l10n/l.h"
#include "norbrel/screens/assistant_settings/agent_card_helpers.h"
#include "norbrel/screens/assistant_settings/agent_index_runs.h"
#include "norbrel/screens/assistant_settings/agent_tools_cards.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace norbrel {

using namespace agent_card_helpers;

namespace {

// ---- website section --------------------------------------------------------------------

QColor tone(SnackKind kind) { return SnackBar::background(kind); }

// A wrapping row of chips that remembers the entries it last drew, so that set() can be called on
// each refresh at little cost.
class ChipList : public QWidget {
public:
    ChipList(const QString& name, QWidget* parent) : QWidget(parent) {
        setObjectName(name);
        _flow = new mcp_ui_core::FlowLayout(this, 6);
        _flow->setContentsMargins(0, 0, 0, 0);
    }
    // One chip per entry; its close button calls `remove` with the entry.
    void set(const QStringList& entries, const std::function<QString(const QString&)>& labelOf,
             const std::function<void(const QString&)>& remove, int maxLabelWidth) {
        // A run's progress redraws the section many times a second: the chips only when they change.
        if (entries == _entries && _flow->count() == entries.size()) return;
        // Remembered before the rebuild, for the comparison above. That test looks at the entries
        // alone: a later call with the same entries but another labelOf, remove or maxLabelWidth
        // leaves the old chips as they are, so callers must pass equivalent ones each time.
        _entries = entries;
        clearLayout(_flow);
        int index = 0;
        for (const QString& e : entries) {
            auto* chip = new QFrame(this);
            // Chips are numbered by position, starting again at chip_0 on each rebuild, so a name
            // belongs to a place in the row and not to an entry: after chip_0 is removed, the
            // former chip_1 takes its name.
            chip->setObjectName(QStringLiteral("chip_%1").arg(index++));
            chip->setFrameShape(QFrame::StyledPanel);
            // The tooltip holds the raw entry, since the label may be a shortened form of it and
            // may be elided as well.
            chip->setToolTip(e);
            auto* row = new QHBoxLayout(chip);
            row->setContentsMargins(8, 2, 2, 2);
            auto* text = new QLabel(chip);
            text->setObjectName(QStringLiteral("chipLabel"));
            const QString full = labelOf(e);
            // A width of 0 switches eliding off. With 220, a label measuring 300 pixels in the
            // chip's font is cut at the right and ends in an ellipsis.
            text->setText(maxLabelWidth > 0 ? text->fontMetrics().elidedText(full, Qt::ElideRight, maxLabelWidth)
                                            : full);
            // The accessible name stays uncut, for screen readers and because labels() reads it
            // back instead of the visible text.
            text->setAccessibleName(full);
            row->addWidget(text);
            auto* close = new QToolButton(chip);
            close->setObjectName(QStringLiteral("chipRemove"));
            close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::ButtonText), 12));
            close->setAutoRaise(true);
            // A tool button takes focus by Tab only by default; StrongFocus adds focus by click.
            close->setFocusPolicy(Qt::StrongFocus);
            close->setAccessibleName(L::of().atcDelete() + QStringLiteral(": ") + full);
            EnterPresses::on(close);
            // Both the callback and the entry are captured by value: the click comes long after
            // set() has returned and its reference arguments are gone.
            QObject::connect(close, &QToolButton::clicked, this, [remove, e] { remove(e); });
            row->addWidget(close);
            _flow->addWidget(chip);
        }
    }
    // Returns the full labels in display order by finding each chip's label through its object
    // name, so the name given in set() and the one searched for here must stay the same.
    QStringList labels() const {
        QStringList out;
        for (int i = 0; i < _flow->count(); ++i)
            if (auto* w = _flow->itemAt(i)->widget())
                if (auto* l = w->findChild<QLabel*>(QStringLiteral("chipLabel"))) out << l->accessibleName();
        return out;
    }

private:
    mcp_ui_core::FlowLayout* _flow = nullptr;
    QStringList _entries;
};

// The progress box of a run: spinner, text, Stop, bar.
struct ProgressBox {
    // The struct is no widget itself. Qt's parent chain owns the box and all that is in it; these
    // pointers only refer to them and are valid as long as the parent given to the constructor
    // lives.
    QWidget* box = nullptr;
    QLabel* text = nullptr;
    QProgressBar* bar = nullptr;
    QPushButton* stop = nullptr;

    ProgressBox(const QString& prefix, QWidget* parent) {
        box = new QWidget(parent);
        box->setObjectName(prefix + QStringLiteral("Progress"));
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        auto* row = new QHBoxLayout;
        auto* spinner = new QProgressBar(box);
        // A range of 0 to 0 puts a QProgressBar in its busy state, which serves as the spinner and
        // needs no value updates.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(24, 8);
        row->addWidget(spinner);
        text = new QLabel(box);
        text->setObjectName(prefix + QStringLiteral("ProgressText"));
        // Ignored drops the text's own width from the layout, so a long address or file name
        // cannot widen the panel; the label gets the space left over by the spinner and the Stop
        // button.
        text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(text, 1);
        stop = button(L::of().atcStop(), prefix + QStringLiteral("Stop"), box, Glyph::ban);
        stop->setStyleSheet(QStringLiteral("color: %1;").arg(tone(SnackKind::error).name()));
        EnterPresses::on(stop);
        row->addWidget(stop);
        column->addLayout(row);
        bar = new QProgressBar(box);
        bar->setObjectName(prefix + QStringLiteral("ProgressBar"));
        bar->setTextVisible(false);
        column->addWidget(bar);
    }
    // Draws one progress state. A total below 1 means the amount of work is not known yet: the
    // waiting text is shown and the bar is hidden. Otherwise the running text takes done, total
    // and item for its three places.
    void show(int done, int total, const QString& waiting, const QString& running, const QString& item) {
        // The item is filled in last on purpose: an address may contain sequences such as %20,
        // which a following arg() call would take for a placeholder and replace.
        const QString t = total < 1 ? waiting : running.arg(done).arg(total).arg(item);
        text->setToolTip(t);
        // Before the first layout the label's width says nothing useful, so at least 120 pixels
        // are assumed. The tooltip keeps the whole text.
        text->setText(text->fontMetrics().elidedText(t, Qt::ElideRight, std::max(120, text->width())));
        bar->setVisible(total > 0);
        // The maximum is kept at 1 or more, because 0 to 0 would turn the bar into a second busy
        // indicator. With done 7 and total 5 the range is 0 to 5 and the value is clamped to 5;
        // with total 0 it is 0 to 1.
        bar->setRange(0, std::max(1, total));
        bar->setValue(std::clamp(done, 0, std::max(1, total)));
    }
};

// Makes an empty, named label for a "last run" line; the text and visibility are left to the
// caller's refresh().
QLabel* lastLine(const QString& name, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

// The website panel. The constructor creates the widgets and connections once; from then on
// refresh() alone brings them in line with the run state.
class WebsiteSection : public QWidget {
public:
    WebsiteSection(AgentIndexRuns& runs, QWidget* parent) : QWidget(parent), _runs(runs) {
        const L& l = L::of();
        setObjectName(QStringLiteral("websiteSearchSection"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::globe, this));
        head->addWidget(label(l.atcWebTitle(), this, true), 1);
        _count = label(QString(), this, false, QStringLiteral("websiteCount"));
        head->addWidget(_count);
        column->addLayout(head);
        column->addWidget(label(l.atcWebInfo(), this));
        _lastInfo = lastLine(QStringLiteral("websiteLastCrawledInfo"), this);
        column->addWidget(_lastInfo);
        _chips = new ChipList(QStringLiteral("websiteChips"), this);
        column->addWidget(_chips);
        _empty = card(this, QStringLiteral("websiteEmpty"));
        (new QVBoxLayout(_empty))->addWidget(label(l.atcNoWebsites(), _empty));
        column->addWidget(_empty);

        auto* inputRow = new QHBoxLayout;
        // The field starts from the input stored in the run state, so a half-typed address is back
        // when the panel is built anew for the same runs object.
        _input = new QLineEdit(runs.website().input, this);
        _input->setObjectName(QStringLiteral("websiteUrlInput"));
        _input->setPlaceholderText(l.atcWebsiteUrlHint());
        _input->setAccessibleName(l.atcWebsiteUrl());
        _input->addAction(glyphIcon(Glyph::link, palette().color(QPalette::PlaceholderText), 16),
                          QLineEdit::LeadingPosition);
        auto* inputLabel = label(l.atcWebsiteUrl(), this);
        inputLabel->setBuddy(_input);
        column->addWidget(inputLabel);
        inputRow->addWidget(_input, 1);
        _addUrl = button(l.atcAddUrl(), QStringLiteral("addUrlButton"), this, Glyph::plus);
        EnterPresses::on(_addUrl);
        inputRow->addWidget(_addUrl);
        column->addLayout(inputRow);
        // textEdited fires for the user's edits only, not for setText(), so the setText() in
        // refresh() does not come back here as a change.
        QObject::connect(_input, &QLineEdit::textEdited, this,
                         [this](const QString& t) { _runs.mutableWebsite().input = t; });
        // Shared by the Return key and the Add button. addWebsiteUrl() takes no argument, so the
        // field's text is stored in the run state first, which covers text that arrived without a
        // textEdited signal.
        auto add = [this] {
            _runs.mutableWebsite().input = _input->text();
            launch(_runs.addWebsiteUrl(), "add URL");
        };
        QObject::connect(_input, &QLineEdit::returnPressed, this, add);
        QObject::connect(_addUrl, &QPushButton::clicked, this, add);

        // The page limit.
        auto* pagesLabel = label(l.atcMaxPages(), this);
        column->addWidget(pagesLabel);
        auto* pagesRow = new QHBoxLayout;
        // Kept as text and not as a number, so that passing states such as an empty field can be
        // stored and shown again unchanged.
        _pages = new QLineEdit(runs.website().maxPagesText, this);
        _pages->setObjectName(QStringLiteral("maxPagesField"));
        _pages->setPlaceholderText(QStringLiteral("100"));
        _pages->setAccessibleName(l.atcMaxPages());
        _pages->setToolTip(l.atcMaxPagesInfo());
        // This is only a hint for on-screen keyboards; the validator below is what keeps other
        // characters out.
        _pages->setInputMethodHints(Qt::ImhDigitsOnly);
        // The pattern also accepts an empty field, so the user can clear it before typing a new
        // number. It sets no upper limit, so anything that reads the text has to expect both an
        // empty string and a very long row of digits.
        _pages->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _pages));
        _pages->addAction(glyphIcon(Glyph::tasks, palette().color(QPalette::PlaceholderText), 16),
                          QLineEdit::LeadingPosition);
        _reset = _pages->addAction(glyphIcon(Glyph::reload, palette().color(QPalette::PlaceholderText), 16),
                                   QLineEdit::TrailingPosition);
        _reset->setToolTip(l.atcMaxPagesReset());
        _reset->setObjectName(QStringLiteral("maxPagesReset"));
        pagesLabel->setBuddy(_pages);
        pagesRow->addWidget(_pages, 1);
        _decrease = new QToolButton(this);
        _decrease->setObjectName(QStringLiteral("maxPagesDecrease"));
        _decrease->setIcon(glyphIcon(Glyph::minus, palette().color(QPalette::ButtonText), 14));
        _decrease->setToolTip(l.atcDecrease());
        _decrease->setAccessibleName(l.atcDecrease());
        _increase = new QToolButton(this);
        _increase->setObjectName(QStringLiteral("maxPagesIncrease"));
        _increase->setIcon(glyphIcon(Glyph::plus, palette().color(QPalette::ButtonText), 14));
        _increase->setToolTip(l.atcIncrease());
        _increase->setAccessibleName(l.atcIncrease());
        for (QToolButton* b : {_decrease, _increase}) {
            b->setFocusPolicy(Qt::StrongFocus);
            EnterPresses::on(b);
            pagesRow->addWidget(b);
        }
        column->addLayout(pagesRow);
        auto* pagesInfo = label(l.atcMaxPagesInfo(), this);
        column->addWidget(pagesInfo);
        // refresh() is called directly so the reset icon follows each keystroke: typing 1000
        // brings it up, and deleting the last 0 hides it again.
        QObject::connect(_pages, &QLineEdit::textEdited, this, [this](const QString& t) {
            _runs.onWebsiteMaxPagesChanged(t);
            refresh();
        });
        // setText() emits no textEdited, so the new value has to be handed to the run state by
        // hand. Without that call refresh() would find the old text there and put it back in the
        // field.
        QObject::connect(_reset, &QAction::triggered, this, [this] {
            _pages->setText(QStringLiteral("100"));
            _runs.onWebsiteMaxPagesChanged(QStringLiteral("100"));
            refresh();
        });
        // The buttons change the run state only. The field gets the new number when refresh() next
        // compares its text with the stored one.
        QObject::connect(_decrease, &QToolButton::clicked, this, [this] { _runs.stepMaxPages(-25); });
        QObject::connect(_increase, &QToolButton::clicked, this, [this] { _runs.stepMaxPages(25); });

        _progress = std::make_unique<ProgressBox>(QStringLiteral("website"), this);
        column->addWidget(_progress->box);
        QObject::connect(_progress->stop, &QPushButton::clicked, this, [this] { _runs.stopWebsites(); });
        _last = lastLine(QStringLiteral("websiteLastCrawled"), this);
        column->addWidget(_last);
        _crawl = button(l.atcCrawlNow(), QStringLiteral("crawlButton"), this, Glyph::search);
        EnterPresses::on(_crawl);
        QObject::connect(_crawl, &QPushButton::clicked, this, [this] { _runs.reindexWebsites(); });
        column->addWidget(_crawl);

        // The panel is the connection's context object, so Qt drops the connection when the panel
        // is destroyed, and a run that goes on afterwards no longer reaches it.
        QObject::connect(&runs, &AgentIndexRuns::changed, this, [this] { refresh(); });
        // The first drawing has to come last, as refresh() uses nearly all the widgets created
        // above without checking for null.
        refresh();
    }

    // Redraws the panel from the run state. It may be called at any time after construction and
    // any number of times: it starts no run and changes nothing in the run state.
    void refresh() {
        const L& l = L::of();
        const AgentIndexRuns::Website& w = _runs.website();
        const QStringList urls = _runs.websiteUrls();
        // The singular and plural texts each have a place for the number. One address picks the
        // first, two or more the second, and none leaves the counter blank instead of showing a
        // zero.
        _count->setText(urls.isEmpty() ? QString() : (urls.size() == 1 ? l.atcSite() : l.atcSites()).arg(urls.size()));
        const QString last =
            w.lastCrawled ? l.atcLastCrawled() + AgentToolsCards::_formatLastIndexed(w.lastCrawled) : QString();
        _lastInfo->setText(last);
        _lastInfo->setVisible(w.lastCrawled.has_value());
        // The remove callback holds this pointer instead of the panel, so it depends on the runs
        // object alone.
        AgentIndexRuns* runs = &_runs;
        _chips->set(
            urls, [](const QString& u) { return AgentToolsCards::websiteChipLabel(u); },
            [runs](const QString& url) {
                // The list is read again at the moment of the click, so addresses added since the
                // chips were drawn are kept. removeOne() takes out the first match only and does
                // nothing if the address is already gone.
                QStringList copy = runs->websiteUrls();
                copy.removeOne(url);
                launch(runs->updateWebsiteUrls(copy), "remove URL");
            },
            220);
        _chips->setVisible(!urls.isEmpty());
        _empty->setVisible(urls.isEmpty());
        // Written only when different, because setText() moves the cursor to the end and clears
        // the undo history, which would disturb someone typing while progress redraws come in.
        if (_input->text() != w.input) _input->setText(w.input);
        if (_pages->text() != w.maxPagesText) _pages->setText(w.maxPagesText);
        // The comparison is made on text, not on the number: 0100 still counts as changed and
        // keeps the reset icon visible.
        _reset->setVisible(_pages->text() != QLatin1String("100"));
        // The limit is locked while a crawl runs, together with its reset icon. The address field
        // and the Add button stay usable.
        for (QWidget* c :
             {static_cast<QWidget*>(_pages), static_cast<QWidget*>(_decrease), static_cast<QWidget*>(_increase)})
            c->setEnabled(!w.crawling);
        _reset->setEnabled(!w.crawling);
        // Made visible before the focus step at the end, since Stop can take the focus only when
        // its box is shown.
        _progress->box->setVisible(w.crawling);
        _progress->show(w.done, w.total, l.atcDiscovering(), l.atcCrawling(), w.currentUrl);
        // This line gives way to the progress box during a crawl, while the one under the heading
        // stays. With no earlier crawl both are hidden, so text left from before is never visible.
        _last->setVisible(!w.crawling && w.lastCrawled.has_value());
        if (w.lastCrawled) {
            _last->setText(l.atcLastCrawled() + AgentToolsCards::_formatLastIndexed(w.lastCrawled));
            _last->setStyleSheet(QStringLiteral("color: %1;").arg(tone(SnackKind::success).name()));
        }
        // Has to be read before the button is hidden: Qt moves the focus away from a widget that
        // disappears, and the answer would then be no. With it, a keyboard user who starts a crawl
        // lands on Stop.
        const bool crawlHadFocus = _crawl->hasFocus();
        _crawl->setVisible(!w.crawling);
        _crawl->setEnabled(!urls.isEmpty());
        if (crawlHadFocus && w.crawling) _progress->stop->setFocus();
        if (_progress->stop->hasFocus() && !w.crawling) _crawl->setFocus();
    }

private:
    // A reference, not owned: the runs object has to outlive the panel.
    AgentIndexRuns& _runs;
    QLabel* _count = nullptr;
    QLabel* _lastInfo = nullptr;
    ChipList* _chips = nullptr;
    QFrame* _empty = nullptr;
    QLineEdit* _input = nullptr;
    QPushButton* _addUrl = nullptr;
    QLineEdit* _pages = nullptr;
    QAction* _reset = nullptr;
    QToolButton* _decrease = nullptr;
    QToolButton* _increase = nullptr;
    // Frees only the small struct; the widgets it points to belong to the panel as Qt children.
    std::unique_ptr<ProgressBox> _progress;
    QLabel* _last = nullptr;
    QPushButton* _crawl = nullptr;
};

// ---- document section -------------------------------------------------------------------

class DocumentSection : public QWidget {
public:
    // Built like the website panel, but with three ways to add a source in place of an address
    // field, and no page limit.
    DocumentSection(AgentIndexRuns& runs, QWidget* parent) : QWidget(parent), _runs(runs) {
        const L& l = L::of();
        setObjectName(QStringLiteral("documentFolderSection"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 4, 0, 4);
        auto* head = new QHBoxLayout;
        head->addWidget(iconLabel(Glyph::folderOpen, this));
        head->addWidget(label(l.atcDocTitle(), this, true), 1);
        _count = label(QString(), this, false, QStringLiteral("documentCount"));
        head->addWidget(_count);
        column->addLayout(head);
        column->addWidget(label(l.atcDocInfo(), this));
        _lastInfo = lastLine(QStringLiteral("documentLastIndexedInfo"), this);
        column->addWidget(_lastInfo);
        _chips = new ChipList(QStringLiteral("documentChips"), this);
        column->addWidget(_chips);
        _empty = card(this, QStringLiteral("documentEmpty"));
        (new QVBoxLayout(_empty))->addWidget(label(l.atcNoFolders(), _empty));
        column->addWidget(_empty);
        auto* buttons = new QHBoxLayout;
        auto* browse = button(l.atcBrowseFolder(), QStringLiteral("browseFolderButton"), this, Glyph::folderOpen);
        auto* addPath = button(l.atcAddPath(), QStringLiteral("addPathButton"), this, Glyph::edit);
        auto* pick = button(l.atcPickFiles(), QStringLiteral("pickFilesButton"), this, Glyph::file);
        // These three buttons are local variables because refresh() never touches them: they stay
        // visible and enabled during an indexing run too.
        for (QPushButton* b : {browse, addPath, pick}) {
            EnterPresses::on(b);
            buttons->addWidget(b);
        }
        buttons->addStretch(1);
        column->addLayout(buttons);
        // The three add actions are tasks that are started and not waited for. Their results show
        // up here through the changed signal.
        QObject::connect(browse, &QPushButton::clicked, this,
                         [this] { launch(_runs.browseDocumentFolder(), "browse folder"); });
        QObject::connect(addPath, &QPushButton::clicked, this,
                         [this] { launch(_runs.addDocumentPathManual(), "add path"); });
        QObject::connect(pick, &QPushButton::clicked, this,
                         [this] { launch(_runs.pickDocumentFiles(), "pick files"); });

        _progress = std::make_unique<ProgressBox>(QStringLiteral("document"), this);
        column->addWidget(_progress->box);
        QObject::connect(_progress->stop, &QPushButton::clicked, this, [this] { _runs.stopDocuments(); });
        _last = lastLine(QStringLiteral("documentLastIndexed"), this);
        column->addWidget(_last);
        _reindex = button(l.atcReindexNow(), QStringLiteral("reindexButton"), this, Glyph::reload);
        EnterPresses::on(_reindex);
        QObject::connect(_reindex, &QPushButton::clicked, this, [this] { _runs.reindexDocuments(); });
        column->addWidget(_reindex);
        QObject::connect(&runs, &AgentIndexRuns::changed, this, [this] { refresh(); });
        refresh();
    }

    // Follows the same scheme as the website panel's refresh(), with the same singular and plural
    // choice for the counter: one folder uses the first text, three folders the second with a 3.
    void refresh() {
        const L& l = L::of();
        const AgentIndexRuns::Documents& d = _runs.documents();
        const QStringList paths = _runs.documentPaths();
        _count->setText(paths.isEmpty() ? QString()
                                        : (paths.size() == 1 ? l.atcFolder() : l.atcFolders()).arg(paths.size()));
        _lastInfo->setText(d.lastIndexed ? l.atcLastIndexed() + AgentToolsCards::_formatLastIndexed(d.lastIndexed)
                                         : QString());
        _lastInfo->setVisible(d.lastIndexed.has_value());
        AgentIndexRuns* runs = &_runs;
        _chips->set(
            paths, [](const QString& p) { return AgentToolsCards::folderChipLabel(p); },
            [runs](const QString& path) {
                // A fresh copy at click time, so that folders added in the meantime survive the
                // removal.
                QStringList copy = runs->documentPaths();
                copy.removeOne(path);
                launch(runs->updateDocumentPaths(copy), "remove folder");
            },
            0);
        // The chips and the empty card exclude each other: exactly one of them is meant to show,
        // depending on whether there are paths.
        _chips->setVisible(!paths.isEmpty());
        _empty->setVisible(paths.isEmpty());
        _progress->box->setVisible(d.indexing);
        // Also called while no run is active. The box is hidden then, and its text and bar are
        // merely brought up to date.
        _progress->show(d.done, d.total, l.atcScanning(), l.atcIndexingProgress(), d.currentFile);
        _last->setVisible(!d.indexing && d.lastIndexed.has_value());
        if (d.lastIndexed) {
            _last->setText(l.atcLastIndexed() + AgentToolsCards::_formatLastIndexed(d.lastIndexed));
            _last->setStyleSheet(QStringLiteral("color: %1;").arg(tone(SnackKind::success).name()));
        }
        // Taken before the button is hidden, for the same focus reason as with the crawl button.
        const bool hadFocus = _reindex->hasFocus();
        _reindex->setVisible(!d.indexing);
        // With no paths there is nothing to index, so the button stays visible but disabled.
        _reindex->setEnabled(!paths.isEmpty());
        if (hadFocus && d.indexing) _progress->stop->setFocus();
        if (_progress->stop->hasFocus() && !d.indexing) _reindex->setFocus();
    }

private:
    AgentIndexRuns& _runs;
    QLabel* _count = nullptr;
    QLabel* _lastInfo = nullptr;
    ChipList* _chips = nullptr;
    QFrame* _empty = nullptr;
    std::unique_ptr<ProgressBox> _progress;
    QLabel* _last = nullptr;
    QPushButton* _reindex = nullptr;
};

} // namespace

// The "Add Document Path" question.
QCoro::Task<std::optional<QString>> askDocumentPath(QWidget* context) {
    const L& l = L::of();
    DialogOptions o;
    o.maxWidth = 480;
    auto* frame = new AdaptiveDialogFrame(o);
    frame->setObjectName(QStringLiteral("addDocumentPathDialog"));
    frame->body()->addWidget(label(l.atcAddPathTitle(), frame, true));
    auto* fieldLabel = label(l.atcAbsPath(), frame);
    frame->body()->addWidget(fieldLabel);
    auto* field = new QLineEdit(frame);
    field->setObjectName(QStringLiteral("documentPathField"));
    field->setPlaceholderText(l.atcAbsPathHint());
    fieldLabel->setBuddy(field);
    frame->body()->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = button(l.atcCancel(), QStringLiteral("cancelButton"), frame);
    auto* add = button(l.atcAdd(), QStringLiteral("addButton"), frame);
    row->addWidget(cancel);
    row->addWidget(add);
    frame->body()->addLayout(row);
    frame->setCancelButton(cancel);
    QObject::connect(cancel, &QPushButton::clicked, frame, [frame] { frame->done(); });
    QObject::connect(add, &QPushButton::clicked, frame, [frame, field] { frame->done(field->text().trimmed()); });
    // Delayed to the next turn of the event loop, when the dialog has had the chance to open;
    // focus set earlier could be lost to the dialog's own start. The field is the timer's context,
    // so nothing happens if it is gone by then.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    auto asking = AdaptiveDialogFrame::exec(context, frame);
    const QVariant answer = co_await asking;
    // Cancel calls done() without a value, which arrives here as an invalid QVariant and becomes
    // nullopt. Add passes the trimmed text, so "  /data/docs " returns as "/data/docs". A blank
    // field confirmed with Add gives an empty string, not nullopt, so callers have to handle both.
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

QWidget* newWebsiteIndexSection(AgentIndexRuns& runs, QWidget* parent) { return new WebsiteSection(runs, parent); }

QWidget* newDocumentIndexSection(AgentIndexRuns& runs, QWidget* parent) { return new DocumentSection(runs, parent); }

} // namespace norbrel
