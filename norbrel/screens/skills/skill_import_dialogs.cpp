/*
 * Asks which import route to take, then runs the address dialog as a coroutine that its opener
 * awaits. The fetch button and the example tiles both start their work through one AsyncAction,
 * whose busyChanged signal drives the progress row and the fetch button. Either route ends up with
 * bytes and a file name, passes them to the injected `_import`, and on success goes through
 * handOver, which publishes the skill before it closes the dialog. A failure goes to the error
 * label and leaves the dialog open. The dialog can vanish during a wait, so each route holds a
 * QPointer to it and checks that before touching a member again.
 */
#include "norbrel/screens/skills/skill_import_dialogs.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/async_action.h"
#include "norbrel/l10n/l.h"
#include "norbrel/l10n/shown_error.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/screens/skills/skill_fetch.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

namespace {
const QColor kAmber(0xFFFFC107);
const QColor kRed(0xFFEF5350);

// An example's title, and as much of its description as the tile's width
// holds; a cut description ends in an ellipsis and the tooltip has it whole.
void fitTileText(QPushButton* tile) {
    // Title and full description are kept as properties because the button's text may hold only
    // the cut form, which could not be widened again.
    const QString title = tile->property("exampleTitle").toString();
    const QString description = tile->property("exampleDescription").toString();
    // Room is the tile's width less the icon and 24 pixels for padding and gap: a tile 400 wide
    // with a 16-pixel icon leaves 360. Before layout this can be zero or negative, and then the
    // description goes in uncut until a resize fits it.
    const int room = tile->width() - tile->iconSize().width() - 24;
    const QString shown = room > 0 ? tile->fontMetrics().elidedText(description, Qt::ElideRight, room) : description;
    tile->setText(title + u'\n' + shown);
    // An empty tooltip removes an earlier one, so a tile that has grown wide enough stops
    // repeating its own text.
    tile->setToolTip(shown == description ? QString() : title + u'\n' + description);
}

// Refits a tile's text whenever its width changes. Install it on QPushButtons only, since the cast
// of the watched object is unchecked.
class TileFitter final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) fitTileText(static_cast<QPushButton*>(watched));
        // Returning false lets the tile handle the resize itself as well.
        return false;
    }
};
} // namespace

// Builds the list anew on each call, so titles and descriptions come in the current language. The
// order must stay fixed, because the tiles find their entry again by index after a language
// change.
std::vector<ExampleSkill> exampleSkills() {
    const L& l = L::of();
    return {
        {l.sklExDocker(), l.sklExDockerText(), u"example_skills/docker-manager.md"_s},
        {l.sklExWeather(), l.sklExWeatherText(), u"example_skills/weather-logger-archives.md"_s},
        {l.sklExMermaid(), l.sklExMermaidText(), u"example_skills/mermaid-diagrams.md"_s},
        {l.sklExCharts(), l.sklExChartsText(), u"example_skills/charts-and-visualisations.md"_s},
        {l.sklExDisk(), l.sklExDiskText(), u"example_skills/cloud-disk-usage.md"_s},
    };
}

// "example_skills/docker-manager.md" becomes ":/norbrel/example_skills/docker-manager.md".
QString exampleSkillResource(const QString& relativePath) { return u":/norbrel/"_s + relativePath; }

QCoro::Task<QString> askImportChoice(QWidget* context) {
    DialogOptions options;
    options.maxWidth = 380;
    auto* dialog = new AdaptiveDialogFrame(options);
    dialog->setObjectName(u"importChoiceDialog"_s);
    auto* title = labelled(new QLabel(dialog), &L::sklImport);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "headlineMedium");
    dialog->body()->addWidget(title);
    // The click handlers reach the dialog through this guard, which turns null once the dialog is
    // destroyed.
    QPointer<AdaptiveDialogFrame> guard(dialog);
    const QColor text = dialog->palette().color(QPalette::WindowText);
    const std::tuple<QString, Glyph, QColor, LText> options3[] = {
        {u"file"_s, Glyph::cloudUpload, text, &L::sklImportFromFile},
        {u"web"_s, Glyph::globe, text, &L::sklImportFromUrl},
        {u"gallery"_s, Glyph::sparkle, kAmber, &L::sklGallery},
    };
    QPushButton* first = nullptr;
    for (const auto& [value, glyph, color, label] : options3) {
        auto* button = makeButton(QString(), dialog, u"text"_s);
        labelled(button, label);
        // The answer value also forms the object name: "web" gives "webOption".
        button->setObjectName(value + u"Option"_s);
        button->setIcon(glyphIcon(glyph, color, 18));
        button->setStyleSheet(u"QPushButton { text-align: left; padding: 8px; }"_s);
        const QString answer = value;
        QObject::connect(button, &QPushButton::clicked, dialog, [guard, answer] {
            if (guard) guard->done(answer);
        });
        dialog->body()->addWidget(button);
        if (!first) first = button;
    }
    first->setFocus();
    const QVariant answer = co_await AdaptiveDialogFrame::exec(context, dialog);
    // Closing without a choice yields an invalid QVariant, which becomes an empty string here, so
    // callers test for emptiness.
    co_return answer.isValid() ? answer.toString() : QString();
}

namespace {
DialogOptions urlFrame() {
    DialogOptions options;
    options.maxWidth = 450;
    options.fillBelowWidth = 600;
    return options;
}
} // namespace

// Wires the controls so that `_action` owns the busy state. It must exist before the signal
// connections below, which read it.
SkillUrlImportDialog::SkillUrlImportDialog(Import import, QWidget* parent)
    : AdaptiveDialogFrame(urlFrame(), parent), _import(std::move(import)) {
    setObjectName(u"skillUrlImportDialog"_s);
    _action = new mcp_ui_core::AsyncAction(this);
    auto* header = new QHBoxLayout;
    auto* title = labelled(new QLabel(this), &L::sklImport);
    title->setObjectName(u"dialogTitle"_s);
    title->setProperty("role", "headlineMedium");
    header->addWidget(title, 1);
    body()->addLayout(header);

    auto* label = labelled(new QLabel(this), &L::sklImportFromUrl);
    body()->addWidget(label);
    _url = new QLineEdit(this);
    _url->setObjectName(u"urlField"_s);
    relabelOnLanguageChange(_url, [this] {
        _url->setPlaceholderText(L::of(this).sklUrlHint());
        _url->setAccessibleName(L::of(this).sklImportFromUrl());
    });
    _url->addAction(glyphIcon(Glyph::link, QColor(0xFF9E9E9E), 16), QLineEdit::LeadingPosition);
    label->setBuddy(_url);
    body()->addWidget(_url);
    _error = new QLabel(this);
    _error->setObjectName(u"urlError"_s);
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setStyleSheet(u"color: #EF5350;"_s);
    _error->hide();
    body()->addWidget(_error);

    auto* fetchRow = new QHBoxLayout;
    _fetch = makeButton(QString(), this, u"outlined"_s);
    labelled(_fetch, &L::sklFetchUrl);
    _fetch->setObjectName(u"fetchUrlButton"_s);
    _fetch->setIcon(glyphIcon(Glyph::download, palette().color(QPalette::Highlight), 16));
    _fetch->setEnabled(false);
    fetchRow->addWidget(_fetch);
    _busy = new QWidget(this);
    auto* busyRow = new QHBoxLayout(_busy);
    busyRow->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(_busy);
    // A range of 0 to 0 makes Qt show a moving busy indicator, as the progress is not known.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(80);
    busyRow->addWidget(bar);
    auto* stop = makeButton(QString(), _busy, u"text"_s);
    labelled(stop, &L::cancel);
    stop->setObjectName(u"fetchCancelButton"_s);
    busyRow->addWidget(stop);
    // This inline button belongs to the running action, whereas the footer's Cancel is registered
    // with the frame and closes the dialog.
    _action->setCancelButton(stop);
    _busy->hide();
    fetchRow->addWidget(_busy);
    fetchRow->addStretch(1);
    body()->addLayout(fetchRow);
    // The end of a run must not simply enable the button: the field may have been emptied
    // meanwhile. This handler and the textChanged one below keep the same rule, that fetching
    // needs an idle action and a non-blank address.
    connect(_action, &mcp_ui_core::AsyncAction::busyChanged, this, [this](bool on) {
        _busy->setVisible(on);
        _fetch->setEnabled(!on && !_url->text().trimmed().isEmpty());
    });
    connect(_url, &QLineEdit::textChanged, this,
            [this] { _fetch->setEnabled(!_action->isBusy() && !_url->text().trimmed().isEmpty()); });
    // Enter goes through click(), which does nothing on a disabled button, so a blank address or a
    // running action starts nothing.
    connect(_url, &QLineEdit::returnPressed, _fetch, &QPushButton::click);
    connect(_fetch, &QPushButton::clicked, this, [this] {
        _action->run([this](QPointer<QWidget>, mcp_core::CancelToken cancel) -> QCoro::Task<void> {
            auto fetching = fetchUrl(cancel);
            co_await fetching;
        });
    });

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    body()->addWidget(line);
    auto* gallery = labelled(new QLabel(this), &L::sklExamplesHeading);
    gallery->setStyleSheet(u"font-weight: 700;"_s);
    body()->addWidget(gallery);
    const std::vector<ExampleSkill> examples = exampleSkills();
    for (size_t i = 0; i < examples.size(); ++i) {
        const ExampleSkill& example = examples[i];
        auto* tile = new QPushButton(this);
        tile->setObjectName(u"exampleTile"_s);
        tile->setProperty("examplePath", example.path);
        tile->setIcon(glyphIcon(Glyph::sparkle, kAmber, 18));
        // The index is captured rather than the entry, because `examples` dies with the
        // constructor and its texts are in one language only. The refit is called here since a new
        // text does not by itself cause a resize.
        relabelOnLanguageChange(tile, [tile, i] {
            const ExampleSkill shown = exampleSkills()[i];
            tile->setProperty("exampleTitle", shown.title);
            tile->setProperty("exampleDescription", shown.description);
            tile->setAccessibleName(shown.title);
            fitTileText(tile);
        });
        // The tile takes the dialog's width; its description follows it.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The tile is the filter's parent and so deletes it.
        tile->installEventFilter(new TileFitter(tile));
        // A transparent tile draws its text in the page's ink, not in the
        // light ink of a filled button.
        tile->setStyleSheet(
            u"QPushButton { text-align: left; padding: 6px; border: none; background: transparent; "
            "color: palette(window-text); }"_s);
        tile->setFocusPolicy(Qt::StrongFocus);
        tile->setAutoDefault(true);
        // Copied for the click handler, which outlives the loop's reference.
        const QString path = example.path;
        connect(tile, &QPushButton::clicked, this, [this, path] {
            _action->run([this, path](QPointer<QWidget>, mcp_core::CancelToken) -> QCoro::Task<void> {
                auto importing = importExample(path);
                co_await importing;
            });
        });
        body()->addWidget(tile);
    }

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = makeButton(QString(), this, u"text"_s);
    labelled(cancel, &L::cancel);
    cancel->setObjectName(u"cancelButton"_s);
    footer->addWidget(cancel);
    body()->addLayout(footer);
    setCancelButton(cancel);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // Cancelling comes before closing, so a fetch still waiting finds its token cancelled and
        // ends without showing an error.
        _action->cancel();
        done();
    });
    _url->setFocus();
}

bool SkillUrlImportDialog::isBusy() const { return _action->isBusy(); }

void SkillUrlImportDialog::showError(const QString& text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// Order matters: done() can resume the coroutine waiting in run(), so the skill has to be stored
// and passed to `onImported` before it.
void SkillUrlImportDialog::handOver(SkillDef stored) {
    _imported = stored;
    if (onImported) onImported(stored);
    done(true);
}

// Fetches the trimmed address and imports the body. It has two try blocks so that a failed
// download and a refused import get different messages.
QCoro::Task<void> SkillUrlImportDialog::fetchUrl(mcp_core::CancelToken cancel) {
    QPointer<SkillUrlImportDialog> self(this);
    const QString address = _url->text().trimmed();
    if (address.isEmpty()) co_return;
    showError({});
    skill_fetch::Fetched answer;
    try {
        auto getting = skill_fetch::get(address, cancel);
        answer = co_await getting;
        // Any status but 200 is thrown, so that a 404, for instance, is reported by the same
        // handler as a network failure, as "HTTP 404".
        if (answer.status != 200) throw std::runtime_error(u"HTTP %1"_s.arg(answer.status).toStdString());
    } catch (const std::exception& e) {
        // The texts are read after the wait: the language may have changed meanwhile.
        if (self && !cancel.isCancelled()) {
            const L& l = L::of(this);
            showError(l.sklWebImportFailed().arg(shownError(l, mcp_core::messageOf(e))));
        }
        co_return;
    }
    // The answer is dropped if the dialog was destroyed during the wait, since `_import` is a
    // member.
    if (!self) co_return;
    // The name the store reads the type from: the address's last segment, query included.
    const QString fileName = address.section(u'/', -1);
    try {
        auto importing = _import(answer.body, fileName);
        SkillDef stored = co_await importing;
        if (!self) co_return;
        handOver(std::move(stored));
    } catch (const std::exception& e) {
        // The import may also fail after the dialog is gone, and then there is no label left to
        // write to.
        if (self) showError(L::of(this).sklImportFailed().arg(shownError(L::of(this), mcp_core::messageOf(e))));
    }
}

// Reads a bundled example and imports it as fetchUrl does a download. The path is taken by value
// so that it lives in the coroutine's frame across the wait.
QCoro::Task<void> SkillUrlImportDialog::importExample(QString relativePath) {
    QPointer<SkillUrlImportDialog> self(this);
    showError({});
    try {
        QFile file(exampleSkillResource(relativePath));
        // Throwing inside the try sends a missing or unreadable resource to the error label, like
        // a refused import.
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            throw std::runtime_error(L::of(this).sklFileNotFound().arg(relativePath).toStdString());
        const QByteArray bytes = file.readAll();
        // Only the last segment is handed on as the name: "docker-manager.md" for
        // "example_skills/docker-manager.md".
        auto importing = _import(bytes, relativePath.section(u'/', -1));
        SkillDef stored = co_await importing;
        if (!self) co_return;
        handOver(std::move(stored));
    } catch (const std::exception& e) {
        if (self) showError(L::of(this).sklImportFailed().arg(shownError(L::of(this), mcp_core::messageOf(e))));
    }
}

QCoro::Task<std::optional<SkillDef>> SkillUrlImportDialog::run(QWidget* context, Import import) {
    auto* dialog = new SkillUrlImportDialog(std::move(import));
    // The result is shared between the callback and this coroutine, so it can be read after the
    // wait without touching the dialog, which may be deleted by then. It stays empty when the
    // dialog closes without an import.
    auto result = std::make_shared<std::optional<SkillDef>>();
    dialog->onImported = [result](const SkillDef& stored) { *result = stored; };
    auto waiting = exec(context, dialog);
    co_await waiting;
    std::optional<SkillDef> answer = *result;
    co_return answer;
}

} // namespace norbrel
