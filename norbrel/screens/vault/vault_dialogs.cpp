/*
 * Builds the three vault dialogs on one pattern: a static ask creates the dialog, awaits exec and
 * turns the QVariant passed to done into a typed result. Cancel calls done without a value, which
 * ask reads as an invalid variant and returns as nullopt, so an empty choice of sections still
 * counts as an answer. Both section dialogs are driven by the table in vaultSections, whose keys
 * name the check boxes, travel in the answer and are matched back to VaultOptions flags. Input is
 * checked before done is called, so a refused entry leaves the dialog open with its fields
 * untouched.
 */
#include "norbrel/screens/vault/vault_dialogs.h"

#include "mcp_core/utils/clock.h"
#include "mcp_core/utils/json_read.h"
#include "norbrel/l10n/l.h"
#include "norbrel/services/vault/settings_vault_service.h"
#include "norbrel/widgets/relabel.h"
#include "norbrel/widgets/confirm_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace norbrel {

using namespace Qt::Literals::StringLiterals;

// Built once on the first call and then shared, so the returned reference stays valid. Each row
// ties a key to a pointer to member: for the "scripts" row, options.*section.flag writes
// options.scripts. Both dialogs loop over this table to create boxes and to read them, so a new
// row appears in both without further code here. The keys must stay distinct, because object names
// are derived from them.
const std::vector<VaultSection>& vaultSections() {
    static const std::vector<VaultSection> sections{
        {"configuration", &VaultOptions::configuration, &L::vaultSectionConfiguration,
         &L::vaultSectionConfigurationSubtitle},
        {"server_connections", &VaultOptions::serverConnections, &L::vaultSectionServers,
         &L::vaultSectionServersSubtitle},
        {"scripts", &VaultOptions::scripts, &L::vaultSectionScripts, &L::vaultSectionScriptsSubtitle},
        {"tasks", &VaultOptions::tasks, &L::vaultSectionTasks, &L::vaultSectionTasksSubtitle},
        {"playground_sessions", &VaultOptions::playgroundSessions, &L::vaultSectionPlayground,
         &L::vaultSectionPlaygroundSubtitle},
        {"skills", &VaultOptions::skills, &L::vaultSectionSkills, &L::vaultSectionSkillsSubtitle},
    };
    return sections;
}

namespace {

// Shared by the export check and the password prompt, and the two must agree: if the prompt asked
// for more than the export did, a vault written with a shorter accepted password could no longer
// get past the prompt.
constexpr int kMinPasswordLength = 8;

DialogOptions answeredOnly() {
    DialogOptions options;
    // Closed only through its buttons: a click beside it must not throw
    // away a typed password.
    options.barrierDismissible = false;
    options.maxWidth = 520;
    return options;
}

// The constructors pass an empty text and hand the returned label to labelled, which supplies the
// wording.
QLabel* title(AdaptiveDialogFrame* dialog, const QString& text) {
    auto* label = new QLabel(text, dialog);
    label->setObjectName(u"dialogTitle"_s);
    label->setProperty("role", "headlineMedium");
    label->setWordWrap(true);
    dialog->body()->addWidget(label);
    return label;
}

QLabel* errorLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(u"errorText"_s);
    label->setStyleSheet(u"color: #EF5350;"_s);
    label->setWordWrap(true);
    // Hidden explicitly, so isHidden is true from the start, even before the dialog itself is on
    // screen. The export dialog's language callback relies on that to tell a reported problem from
    // an idle line.
    label->hide();
    return label;
}

// A hidden field with its own eye button that shows and hides the typing.
QLineEdit* addPasswordField(QVBoxLayout* into, QWidget* parent, const QString& name, LText label,
                            LText hint = nullptr) {
    auto* caption = new QLabel(parent);
    auto* row = new QHBoxLayout;
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    caption->setBuddy(edit);
    auto* eye = new QToolButton(parent);
    eye->setObjectName(name + u"Show"_s);
    eye->setCheckable(true);
    eye->setText(u"👁"_s);
    // The caption, accessible names and tooltip are set nowhere else, so a new text for this field
    // belongs in this callback. It captures plain pointers by value, as the locals of this
    // function are gone when the language changes later. A null hint leaves the placeholder empty.
    relabelOnLanguageChange(caption, [=] {
        const L& l = L::of(parent);
        caption->setText((l.*label)());
        edit->setAccessibleName((l.*label)());
        if (hint) edit->setPlaceholderText((l.*hint)());
        eye->setToolTip(l.vaultShowPassword());
        eye->setAccessibleName(l.vaultShowPassword());
    });
    // The eye is reached by mouse; Tab goes from field to field.
    eye->setFocusPolicy(Qt::ClickFocus);
    // Only the echo mode changes; the text in the field stays as typed, so toggling the eye never
    // affects the password that is handed over.
    QObject::connect(eye, &QToolButton::toggled, edit,
                     [edit](bool shown) { edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    row->addWidget(edit, 1);
    row->addWidget(eye);
    into->addWidget(caption);
    into->addLayout(row);
    return edit;
}

QCheckBox* addSectionBox(QVBoxLayout* into, QWidget* parent, const VaultSection& section) {
    auto* box = new QCheckBox(parent);
    // findBox looks the box up by this same prefix plus key, for example "section_tasks". Changing
    // one side alone makes the lookup return null, which the callers dereference without a check.
    box->setObjectName(u"section_"_s + QString::fromLatin1(section.key));
    auto* subtitle = new QLabel(parent);
    relabelOnLanguageChange(box, [=] {
        const L& l = L::of(parent);
        box->setText((l.*section.title)());
        box->setAccessibleDescription((l.*section.subtitle)());
        subtitle->setText((l.*section.subtitle)());
    });
    subtitle->setObjectName(u"subtitle_"_s + QString::fromLatin1(section.key));
    subtitle->setProperty("role", "bodySmall");
    subtitle->setWordWrap(true);
    // The left margin indents the explanation beneath the box's text, and the small bottom margin
    // sets it apart from the next section.
    subtitle->setContentsMargins(28, 0, 0, 4);
    into->addWidget(box);
    into->addWidget(subtitle);
    return box;
}

// findChild searches recursively, so the box is found whether it sits directly in the dialog or
// inside the export dialog's scrolled fields widget.
QCheckBox* findBox(const QWidget* dialog, const QString& key) {
    return dialog->findChild<QCheckBox*>(u"section_"_s + key);
}

// The fields of a long dialog: as tall as they want while the window has room,
// scrolled in a lower window, so the title and the answers stay in view.
class FormScroll final : public QScrollArea {
public:
    explicit FormScroll(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Tab goes from field to field, not to the area around them.
        setFocusPolicy(Qt::NoFocus);
    }
    // QScrollArea limits its own size hint to a moderate size; passing on the content's hint lets
    // the dialog grow to show every field before scrolling starts.
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
    bool hasHeightForWidth() const override { return widget() && widget()->hasHeightForWidth(); }
    // Wrapped labels get taller as the width shrinks, so the height must be asked for the given
    // width. Without a widget, -1 is Qt's answer for "no height for width".
    int heightForWidth(int width) const override { return widget() ? widget()->heightForWidth(width) : -1; }
};

// The widget is also the timer's context object, so if it is destroyed before the event loop comes
// round, the callback is dropped instead of running on a dead pointer.
void focusSoon(QWidget* widget) {
    // After the frame has placed itself and taken the focus for its default.
    // A dialog closed at once (Esc pressed while it opened) keeps its hands off the focus.
    QTimer::singleShot(0, widget, [widget] {
        if (widget->isVisible()) widget->setFocus(Qt::OtherFocusReason);
    });
}

} // namespace

// ---------------------------------------------------------------------------
// Export dialog

VaultExportDialog::VaultExportDialog(const QString& proposedName, QWidget* parent)
    : AdaptiveDialogFrame(answeredOnly(), parent) {
    setObjectName(u"vaultExportDialog"_s);
    labelled(title(this, QString()), &L::vaultExportTitle);
    auto* scroll = new FormScroll(this);
    scroll->setObjectName(u"vaultExportFields"_s);
    auto* fields = new QWidget(scroll);
    auto* b = new QVBoxLayout(fields);
    b->setContentsMargins(0, 0, 0, 0);
    // Takes over the dialog body's spacing so the scrolled fields are spaced like the parts
    // outside the scroll area.
    b->setSpacing(body()->spacing());

    auto* nameCaption = labelled(new QLabel(this), &L::vaultFilename);
    _name = new QLineEdit(proposedName, this);
    _name->setObjectName(u"fileNameField"_s);
    relabelOnLanguageChange(_name, [this] { _name->setAccessibleName(L::of(this).vaultFilename()); });
    nameCaption->setBuddy(_name);
    b->addWidget(nameCaption);
    b->addWidget(_name);

    _password = addPasswordField(b, this, u"passwordField"_s, &L::vaultPasswordMin);
    _error = errorLine(this);
    b->addWidget(_error);
    _confirm = addPasswordField(b, this, u"confirmField"_s, &L::vaultConfirmPassword);

    auto* include = labelled(new QLabel(this), &L::vaultIncludeIn);
    include->setProperty("role", "titleSmall");
    b->addWidget(include);
    for (const VaultSection& section : vaultSections()) addSectionBox(b, this, section)->setChecked(true);
    // The layout has to be in place on the fields widget before it is given to the scroll area,
    // otherwise Qt does not show it properly. The widgets created with the dialog as parent have
    // by now been moved under the fields widget by the layout.
    scroll->setWidget(fields);
    // The stretch gives spare height to the fields; the title and the answer row stay outside the
    // scroll area.
    body()->addWidget(scroll, 1);

    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), u"exportButton"_s);
    _cancel = answers.cancel;
    _export = answers.action;
    labelled(_cancel, &L::cancel);
    labelled(_export, &L::vaultExport);
    // A problem on show is told again in the new language.
    relabelOnLanguageChange(_error, [this] {
        if (!_error->isHidden())
            _error->setText(problem(_name->text(), _password->text(), _confirm->text(), L::of(this)));
    });
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_export, &QPushButton::clicked, this, &VaultExportDialog::tryExport);
}

void VaultExportDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    focusSoon(_password);
}

QCheckBox* VaultExportDialog::sectionBox(const QString& key) const { return findBox(this, key); }

QString VaultExportDialog::proposedName(const mcp_core::DateTime& now) {
    const mcp_core::DateTime::Fields f = now.fields();
    // Pads to two digits, so names of the same year length sort by time: month 3, day 7 at 9:05
    // ends in 0307_0905.
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return u"norbrel_vault_"_s + QString::number(f.year) + two(f.month) + two(f.day) + u'_' + two(f.hour) +
           two(f.minute);
}

QString VaultExportDialog::baseName(const QString& typed) {
    QString name = typed.trimmed();
    // Trimmed a second time because blanks may stand before the ending: "backup .NBV" gives
    // "backup". Only one ending goes, so "a.nbv.nbv" gives "a.nbv", and ".nbv" alone gives an
    // empty name, which problem refuses.
    if (name.endsWith(u".nbv"_s, Qt::CaseInsensitive)) name = name.chopped(4).trimmed();
    return name;
}

QString VaultExportDialog::problem(const QString& typedName, const QString& password, const QString& confirmation,
                                   const L& l) {
    if (baseName(typedName).isEmpty()) return l.vaultErrorFilename();
    // The cleaned name is checked, not the typed one, since that is what tryExport hands over.
    if (!SettingsVaultService::isOnePathPiece(baseName(typedName))) return l.vaultErrorFilenamePiece();
    // The size counts UTF-16 units: 7 plain letters are refused and 8 pass, while a character
    // outside the basic plane counts as two.
    if (password.size() < kMinPasswordLength) return l.vaultErrorLength();
    if (password != confirmation) return l.vaultErrorMismatch();
    return QString();
}

void VaultExportDialog::tryExport() {
    const QString error = problem(_name->text(), _password->text(), _confirm->text(), L::of(this));
    // An empty result both clears and hides the line, so a message from an earlier attempt does
    // not linger.
    _error->setText(error);
    _error->setVisible(!error.isEmpty());
    if (!error.isEmpty()) return;
    QStringList chosen;
    for (const VaultSection& section : vaultSections())
        if (sectionBox(QString::fromLatin1(section.key))->isChecked()) chosen << QString::fromLatin1(section.key);
    // The three map keys are read back by name in ask and must match there. With no box ticked the
    // list is empty, yet the map is still a valid answer.
    done(
        QVariantMap{{u"name"_s, baseName(_name->text())}, {u"password"_s, _password->text()}, {u"sections"_s, chosen}});
}

QCoro::Task<std::optional<VaultExportRequest>> VaultExportDialog::ask(QWidget* context) {
    // The dialog deletes itself once answered, so after the await everything is taken from the
    // answer and the pointer is not touched again.
    auto* dialog = new VaultExportDialog(proposedName(mcp_core::Clock::instance().now()));
    const QVariant answer = co_await exec(context, dialog);
    if (!answer.isValid()) co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    VaultExportRequest request;
    request.fileName = map.value(u"name"_s).toString();
    request.password = map.value(u"password"_s).toString();
    request.options = VaultOptions::none();
    const QStringList chosen = map.value(u"sections"_s).toStringList();
    for (const VaultSection& section : vaultSections())
        request.options.*section.flag = chosen.contains(QString::fromLatin1(section.key));
    co_return request;
}

// ---------------------------------------------------------------------------
// Import dialog

VaultImportDialog::VaultImportDialog(const QString& fileName, const QStringList& sectionsInFile, QWidget* parent)
    : AdaptiveDialogFrame(answeredOnly(), parent) {
    setObjectName(u"vaultImportDialog"_s);
    labelled(title(this, QString()), &L::vaultImportTitle);
    QVBoxLayout* b = body();
    auto* from = new QLabel(this);
    relabelOnLanguageChange(from, [from, fileName] { from->setText(L::of(from).vaultFrom() + fileName); });
    from->setObjectName(u"fromLine"_s);
    from->setProperty("role", "bodySmall");
    from->setWordWrap(true);
    b->addWidget(from);
    b->addWidget(labelled(new QLabel(this), &L::vaultSelectRestore));
    for (const VaultSection& section : vaultSections()) {
        const bool present = sectionsInFile.contains(QString::fromLatin1(section.key));
        QCheckBox* box = addSectionBox(b, this, section);
        // A section the file lacks is unticked and disabled, so the user cannot tick it. With only
        // "scripts" and "tasks" in the file, those two start ticked and the other four are grey.
        box->setChecked(present);
        box->setEnabled(present);
        if (auto* subtitle = findChild<QLabel*>(u"subtitle_"_s + QString::fromLatin1(section.key)))
            subtitle->setEnabled(present);
    }
    _note = labelled(new QLabel(this), &L::vaultGreyedNote);
    _note->setObjectName(u"greyedNote"_s);
    _note->setProperty("role", "bodySmall");
    _note->setWordWrap(true);
    _note->setVisible(!sectionsInFile.contains(u"scripts"_s) || !sectionsInFile.contains(u"tasks"_s));
    b->addWidget(_note);

    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), u"restoreButton"_s);
    _cancel = answers.cancel;
    _restore = answers.action;
    labelled(_cancel, &L::cancel);
    labelled(_restore, &L::vaultRestore);
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    // The answer carries section names rather than the options themselves; ask matches them
    // against the table keys, so sectionNames must use the same spelling as those keys.
    connect(_restore, &QPushButton::clicked, this, [this] { done(chosen().sectionNames()); });
}

void VaultImportDialog::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    focusSoon(_restore);
}

QCheckBox* VaultImportDialog::sectionBox(const QString& key) const { return findBox(this, key); }

VaultOptions VaultImportDialog::chosen() const {
    VaultOptions options = VaultOptions::none();
    for (const VaultSection& section : vaultSections()) {
        QCheckBox* box = sectionBox(QString::fromLatin1(section.key));
        // Requires the box to be enabled as well as ticked, so a section absent from the file
        // stays off even if its box is ticked by code.
        options.*section.flag = box->isEnabled() && box->isChecked();
    }
    return options;
}

QStringList VaultImportDialog::sectionsOf(const mcp_core::Json& payload) {
    const auto it = payload.is_object() ? payload.find("_sections") : payload.end();
    // A payload that is no object, or whose list is missing or not an array, counts as holding the
    // configuration alone. An empty array is different: it yields an empty list, and every box is
    // then greyed.
    if (!payload.is_object() || it == payload.end() || !it->is_array()) return {u"configuration"_s};
    QStringList sections;
    for (const mcp_core::Json& entry : *it)
        if (entry.is_string()) sections << mcp_core::toQ(entry.get<std::string>());
    return sections;
}

// The name and the list are taken by value, so the coroutine keeps its own copies and does not
// depend on the caller's variables while it is suspended.
QCoro::Task<std::optional<VaultOptions>> VaultImportDialog::ask(QWidget* context, QString fileName,
                                                                QStringList sectionsInFile) {
    auto* dialog = new VaultImportDialog(fileName, sectionsInFile);
    const QVariant answer = co_await exec(context, dialog);
    if (!answer.isValid()) co_return std::nullopt;
    const QStringList chosen = answer.toStringList();
    VaultOptions options = VaultOptions::none();
    for (const VaultSection& section : vaultSections())
        options.*section.flag = chosen.contains(QString::fromLatin1(section.key));
    co_return options;
}

// ---------------------------------------------------------------------------
// Password prompt

VaultPasswordPrompt::VaultPasswordPrompt(ShownText heading, QWidget* parent)
    : AdaptiveDialogFrame(answeredOnly(), parent) {
    setObjectName(u"vaultPasswordPrompt"_s);
    mcp_ui_core::labelled(title(this, QString()), std::move(heading));
    _password = addPasswordField(body(), this, u"passwordField"_s, &L::vaultPassword, &L::vaultPasswordHint);
    _error = errorLine(this);
    body()->addWidget(_error);
    const AnswerButtons answers = addAnswerRow(this, QString(), QString(), u"okButton"_s);
    _cancel = answers.cancel;
    _ok = answers.action;
    labelled(_cancel, &L::cancel);
    labelled(_ok, &L::ok);
    // The only problem this prompt tells is the length.
    relabelOnLanguageChange(_error, [this] { _error->setText(L::of(this).vaultErrorLength()); });
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_ok, &QPushButton::clicked, this, &VaultPasswordPrompt::tryOk);
}

void VaultPasswordPrompt::showEvent(QShowEvent* event) {
    AdaptiveDialogFrame::showEvent(event);
    focusSoon(_password);
}

void VaultPasswordPrompt::tryOk() {
    // The length of the text as typed: the export side keeps blanks, so
    // they are part of the password here too.
    const QString typed = _password->text();
    // Only the length is judged here; whether the password opens the file is not known yet. A text
    // that is too short leaves the prompt open with the typing kept, so it can be completed.
    if (typed.size() < kMinPasswordLength) {
        _error->setText(L::of(this).vaultErrorLength());
        _error->show();
        return;
    }
    done(typed);
}

QCoro::Task<std::optional<QString>> VaultPasswordPrompt::ask(QWidget* context, ShownText heading) {
    auto* dialog = new VaultPasswordPrompt(std::move(heading));
    const QVariant answer = co_await exec(context, dialog);
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

} // namespace norbrel
