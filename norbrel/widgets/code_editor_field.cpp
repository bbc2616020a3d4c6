/*
 * Shows source code in a QScintilla editor inside a form and, on request, in a dialog over the
 * whole window. Both editors get their look from one set-up function, which picks a lexer for the
 * language, gives its styles roles and takes the colour of each role from a dark or a light
 * palette. The inline field and its controller mirror each other's text, and a flag stops a change
 * from echoing back. The dialog works on a copy: a coroutine waits for its answer and writes it to
 * the field and the controller only when the user saved.
 */
#include "norbrel/widgets/code_editor_field.h"

#include "norbrel/l10n/l.h"
#include "norbrel/platform/clipboard.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include "norbrel/widgets/qsci_includes.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <utility>
#include <vector>

namespace norbrel {

namespace {

// The roles of the highlight theme; each lexer style is given one.
enum class Role { plain, comment, keyword, string, number, builtin, name, literal, symbol };

// The colours of one theme as hex strings, one for each Role. Both constants below fill it by
// position, so a field moved or inserted here shifts the colours of both: the third string is the
// keyword colour, "#C678DD" in the dark theme.
struct Palette {
    const char* plain;
    const char* comment;
    const char* keyword;
    const char* string;
    const char* number;
    const char* builtin;
    const char* name;
    const char* literal;
    const char* symbol;
};

// Atom One Dark and Atom One Light.
constexpr Palette kOneDark{"#ABB2BF", "#5C6370", "#C678DD", "#98C379", "#D19A66",
                           "#E6C07B", "#E06C75", "#56B6C2", "#61AEEE"};
constexpr Palette kOneLight{"#383A42", "#A0A1A7", "#A626A4", "#50A14F", "#986801",
                            "#C18401", "#E45649", "#0184BB", "#4078F2"};

QColor colourOf(const Palette& p, Role role) {
    switch (role) {
    case Role::plain: return QColor(QLatin1String(p.plain));
    case Role::comment: return QColor(QLatin1String(p.comment));
    case Role::keyword: return QColor(QLatin1String(p.keyword));
    case Role::string: return QColor(QLatin1String(p.string));
    case Role::number: return QColor(QLatin1String(p.number));
    case Role::builtin: return QColor(QLatin1String(p.builtin));
    case Role::name: return QColor(QLatin1String(p.name));
    case Role::literal: return QColor(QLatin1String(p.literal));
    case Role::symbol: return QColor(QLatin1String(p.symbol));
    }
    return QColor(QLatin1String(p.plain));
}

using StyleRoles = std::vector<std::pair<int, Role>>;

// Scintilla's own PowerShell lexer, which QScintilla ships without a class.
class PowershellLexer : public QsciLexer {
public:
    // These are the style numbers that Scintilla's lexer gives to the text, so they must stay as
    // they are; renumbering would put the colours on the wrong tokens.
    enum {
        Default = 0,
        Comment = 1,
        String = 2,
        Character = 3,
        Number = 4,
        Variable = 5,
        Operator = 6,
        Identifier = 7,
        Keyword = 8,
        Cmdlet = 9,
        Alias = 10,
        Function = 11,
        User1 = 12,
        CommentStream = 13,
        HereString = 14,
        HereCharacter = 15,
        CommentDocKeyword = 16,
    };

    explicit PowershellLexer(QObject* parent = nullptr) : QsciLexer(parent) {}

    const char* language() const override { return "PowerShell"; }
    const char* lexer() const override { return "powershell"; }
    // The lexer compares lower-cased words.
    const char* keywords(int set) const override {
        // QScintilla counts the sets from 1: words of set 1 come out in the Keyword style, of set
        // 2 as Cmdlet and of set 3 as Alias. Null stands for a set without words.
        switch (set) {
        case 1:
            return "begin break catch class continue data default do dynamicparam else elseif end enum exit filter "
                   "finally for foreach from function if in param process return switch throw trap try until using "
                   "while";
        case 2:
            return "add-content clear-host copy-item export-csv foreach-object get-childitem get-content get-date "
                   "get-item get-location get-process get-service import-csv invoke-command invoke-restmethod "
                   "invoke-webrequest new-item out-file remove-item select-object set-content set-location "
                   "sort-object start-process stop-process test-path where-object write-error write-host "
                   "write-output write-verbose write-warning";
        case 3: return "cat cd cls cp dir echo gc gci gps gsv ls mv pwd rm select sort where";
        default: return nullptr;
        }
    }
    // An empty description marks a number that is no style of this lexer, and setUpCodeEditor
    // skips such numbers. A style added to the enum therefore needs a case here too, or the set-up
    // passes over it.
    QString description(int style) const override {
        switch (style) {
        case Default: return QStringLiteral("Default");
        case Comment: return QStringLiteral("Comment");
        case String: return QStringLiteral("String");
        case Character: return QStringLiteral("Character");
        case Number: return QStringLiteral("Number");
        case Variable: return QStringLiteral("Variable");
        case Operator: return QStringLiteral("Operator");
        case Identifier: return QStringLiteral("Identifier");
        case Keyword: return QStringLiteral("Keyword");
        case Cmdlet: return QStringLiteral("Cmdlet");
        case Alias: return QStringLiteral("Alias");
        case Function: return QStringLiteral("Function");
        case User1: return QStringLiteral("User-defined");
        case CommentStream: return QStringLiteral("Block comment");
        case HereString: return QStringLiteral("Here-string");
        case HereCharacter: return QStringLiteral("Here-string (single quotes)");
        case CommentDocKeyword: return QStringLiteral("Comment help keyword");
        default: return {};
        }
    }
};

// A new lexer with the roles of its styles. The lexer has no parent yet: whoever takes it must
// give it an owner, as setUpCodeEditor does.
struct LexerSetUp {
    QsciLexer* lexer = nullptr;
    StyleRoles roles;
};

// Pairs a language with a lexer and gives roles to the styles that stand out. A style not listed
// stays in the plain colour, which is why operators have no entries. A new language needs a case
// here before _languageForId may return it: without one the lexer is null, and setUpCodeEditor
// uses it at once.
LexerSetUp makeLexer(CodeLanguage language) {
    switch (language) {
    case CodeLanguage::javascript:
    case CodeLanguage::typescript: {
        using X = QsciLexerJavaScript;
        return {new X,
                {{X::Comment, Role::comment},
                 {X::CommentLine, Role::comment},
                 {X::CommentDoc, Role::comment},
                 {X::CommentLineDoc, Role::comment},
                 {X::CommentDocKeyword, Role::comment},
                 {X::Number, Role::number},
                 {X::Keyword, Role::keyword},
                 {X::DoubleQuotedString, Role::string},
                 {X::SingleQuotedString, Role::string},
                 {X::RawString, Role::string},
                 {X::VerbatimString, Role::string},
                 {X::UnclosedString, Role::string},
                 {X::Regex, Role::literal},
                 {X::KeywordSet2, Role::builtin},
                 {X::GlobalClass, Role::builtin},
                 {X::PreProcessor, Role::keyword}}};
    }
    case CodeLanguage::python: {
        using X = QsciLexerPython;
        return {new X,
                {{X::Comment, Role::comment},
                 {X::CommentBlock, Role::comment},
                 {X::Number, Role::number},
                 {X::DoubleQuotedString, Role::string},
                 {X::SingleQuotedString, Role::string},
                 {X::TripleSingleQuotedString, Role::string},
                 {X::TripleDoubleQuotedString, Role::string},
                 {X::DoubleQuotedFString, Role::string},
                 {X::SingleQuotedFString, Role::string},
                 {X::TripleSingleQuotedFString, Role::string},
                 {X::TripleDoubleQuotedFString, Role::string},
                 {X::UnclosedString, Role::string},
                 {X::Keyword, Role::keyword},
                 {X::ClassName, Role::name},
                 {X::FunctionMethodName, Role::symbol},
                 {X::HighlightedIdentifier, Role::builtin},
                 {X::Decorator, Role::builtin}}};
    }
    case CodeLanguage::bash: {
        using X = QsciLexerBash;
        return {new X,
                {{X::Error, Role::name},
                 {X::Comment, Role::comment},
                 {X::Number, Role::number},
                 {X::Keyword, Role::keyword},
                 {X::DoubleQuotedString, Role::string},
                 {X::SingleQuotedString, Role::string},
                 {X::Scalar, Role::name},
                 {X::ParameterExpansion, Role::name},
                 {X::Backticks, Role::literal},
                 {X::HereDocumentDelimiter, Role::string},
                 {X::SingleQuotedHereDocument, Role::string}}};
    }
    case CodeLanguage::json: {
        using X = QsciLexerJSON;
        return {new X,
                {{X::Number, Role::number},
                 {X::String, Role::string},
                 {X::UnclosedString, Role::string},
                 {X::Property, Role::name},
                 {X::EscapeSequence, Role::literal},
                 {X::CommentLine, Role::comment},
                 {X::CommentBlock, Role::comment},
                 {X::IRI, Role::symbol},
                 {X::IRICompact, Role::symbol},
                 {X::Keyword, Role::literal},
                 {X::KeywordLD, Role::keyword},
                 {X::Error, Role::name}}};
    }
    case CodeLanguage::yaml: {
        using X = QsciLexerYAML;
        return {new X,
                {{X::Comment, Role::comment},
                 {X::Identifier, Role::name},
                 {X::Keyword, Role::keyword},
                 {X::Number, Role::number},
                 {X::Reference, Role::symbol},
                 {X::DocumentDelimiter, Role::keyword},
                 {X::TextBlockMarker, Role::string},
                 {X::SyntaxErrorMarker, Role::name}}};
    }
    // The roles here pick a colour rather than describe the token: attributes go under number and
    // tags under name. HTML arrives here as well, by way of the ids in _languageForId.
    case CodeLanguage::xml: {
        using X = QsciLexerXML;
        return {new X,
                {{X::Tag, Role::name},
                 {X::UnknownTag, Role::name},
                 {X::Attribute, Role::number},
                 {X::UnknownAttribute, Role::number},
                 {X::HTMLNumber, Role::number},
                 {X::HTMLDoubleQuotedString, Role::string},
                 {X::HTMLSingleQuotedString, Role::string},
                 {X::HTMLComment, Role::comment},
                 {X::Entity, Role::literal},
                 {X::CDATA, Role::string},
                 {X::XMLStart, Role::keyword},
                 {X::XMLEnd, Role::keyword}}};
    }
    case CodeLanguage::css: {
        using X = QsciLexerCSS;
        return {new X,
                {{X::Tag, Role::name},
                 {X::ClassSelector, Role::number},
                 {X::PseudoClass, Role::literal},
                 {X::UnknownPseudoClass, Role::literal},
                 {X::CSS1Property, Role::literal},
                 {X::CSS2Property, Role::literal},
                 {X::CSS3Property, Role::literal},
                 {X::UnknownProperty, Role::literal},
                 {X::Comment, Role::comment},
                 {X::IDSelector, Role::symbol},
                 {X::Important, Role::keyword},
                 {X::AtRule, Role::keyword},
                 {X::DoubleQuotedString, Role::string},
                 {X::SingleQuotedString, Role::string},
                 {X::Attribute, Role::number}}};
    }
    // Giving quotes and rules the comment role also sets them in italics, since setUpCodeEditor
    // slants that role; emphasis gets a colour only.
    case CodeLanguage::markdown: {
        using X = QsciLexerMarkdown;
        return {new X,
                {{X::StrongEmphasisAsterisks, Role::number},
                 {X::StrongEmphasisUnderscores, Role::number},
                 {X::EmphasisAsterisks, Role::keyword},
                 {X::EmphasisUnderscores, Role::keyword},
                 {X::Header1, Role::name},
                 {X::Header2, Role::name},
                 {X::Header3, Role::name},
                 {X::Header4, Role::name},
                 {X::Header5, Role::name},
                 {X::Header6, Role::name},
                 {X::UnorderedListItem, Role::symbol},
                 {X::OrderedListItem, Role::symbol},
                 {X::BlockQuote, Role::comment},
                 {X::HorizontalRule, Role::comment},
                 {X::Link, Role::symbol},
                 {X::CodeBackticks, Role::string},
                 {X::CodeDoubleBackticks, Role::string},
                 {X::CodeBlock, Role::string}}};
    }
    case CodeLanguage::powershell: {
        using X = PowershellLexer;
        return {new X,
                {{X::Comment, Role::comment},
                 {X::CommentStream, Role::comment},
                 {X::CommentDocKeyword, Role::comment},
                 {X::String, Role::string},
                 {X::Character, Role::string},
                 {X::HereString, Role::string},
                 {X::HereCharacter, Role::string},
                 {X::Number, Role::number},
                 {X::Variable, Role::name},
                 {X::Keyword, Role::keyword},
                 {X::Cmdlet, Role::builtin},
                 {X::Alias, Role::builtin},
                 {X::Function, Role::symbol}}};
    }
    }
    return {};
}

// Scintilla sizes its styles by the font's point size alone: a font sized in
// pixels reads as point size -1 there and draws the code a few pixels high.
// The pixel size is turned into the points that give it on this screen.
QFont monospace(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen, or with one that reports no usable density, 96 dpi is assumed. There 13
    // pixels make 13 * 72 / 96 = 9.75 points, so the size has to be set as a fraction and not as a
    // whole number.
    const qreal dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    return font;
}

QColor paperOf(bool dark) { return dark ? QColor(0x1E, 0x1E, 0x2E) : QColor(0xF5, 0xF5, 0xF5); }

// Judges the theme by the window colour in use: a lightness under one half counts as dark. The
// field and the dialog each ask once, while they are built.
bool isDarkWidget(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightnessF() < 0.5; }

enum Margin { numbers = 0, markers = 1, folding = 2 };

} // namespace

// Maps an id in any letter case to a language: both "YML" and "yaml" end at yaml. The ids in the
// table must be lower case, since only the request is lowered. An id without a row, such as
// "rust", gives no value, and the editor then shows plain text.
std::optional<CodeLanguage> _languageForId(const QString& languageId) {
    static const std::vector<std::pair<QStringList, CodeLanguage>> table = {
        {{QStringLiteral("js"), QStringLiteral("javascript")}, CodeLanguage::javascript},
        {{QStringLiteral("ts"), QStringLiteral("typescript")}, CodeLanguage::typescript},
        {{QStringLiteral("py"), QStringLiteral("python")}, CodeLanguage::python},
        {{QStringLiteral("sh"), QStringLiteral("bash"), QStringLiteral("shell")}, CodeLanguage::bash},
        {{QStringLiteral("json")}, CodeLanguage::json},
        {{QStringLiteral("yaml"), QStringLiteral("yml")}, CodeLanguage::yaml},
        {{QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("xml")}, CodeLanguage::xml},
        {{QStringLiteral("css")}, CodeLanguage::css},
        {{QStringLiteral("md"), QStringLiteral("markdown")}, CodeLanguage::markdown},
        {{QStringLiteral("ps1"), QStringLiteral("powershell")}, CodeLanguage::powershell},
    };
    const QString id = languageId.toLower();
    for (const auto& [ids, language] : table)
        if (ids.contains(id)) return language;
    return std::nullopt;
}

// Dresses a bare editor for either use; its text stays with the caller. The editor-wide font,
// paper and colour serve text without a lexer, while a lexer brings its own for each style, so
// both are set from the same values.
void setUpCodeEditor(QsciScintilla* editor, std::optional<CodeLanguage> language, bool dark, int pixelSize) {
    const Palette& palette = dark ? kOneDark : kOneLight;
    const QFont font = monospace(pixelSize);
    const QColor paper = paperOf(dark);
    const QColor plain = colourOf(palette, Role::plain);

    editor->setUtf8(true);
    editor->setFont(font);
    editor->setPaper(paper);
    editor->setColor(plain);
    editor->setCaretForegroundColor(plain);
    editor->setFrameStyle(QFrame::NoFrame);
    editor->setWrapMode(QsciScintilla::WrapNone);
    editor->setTabWidth(4);
    editor->setIndentationsUseTabs(false);
    editor->setAutoIndent(true);
    editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);

    if (language) {
        LexerSetUp setUp = makeLexer(*language);
        QsciLexer* lexer = setUp.lexer;
        // QScintilla does not take ownership of a lexer given to setLexer, so the editor is made
        // its parent and deletes it along with itself.
        lexer->setParent(editor);
        lexer->setDefaultFont(font);
        lexer->setDefaultPaper(paper);
        lexer->setDefaultColor(plain);
        // Each described style first gets the theme's font, paper and plain colour, because
        // QScintilla's lexers come with default colours of their own that would show through
        // wherever no role is given.
        for (int style = 0; style < 128; ++style) {
            if (lexer->description(style).isEmpty()) continue;
            lexer->setFont(font, style);
            lexer->setPaper(paper, style);
            lexer->setColor(plain, style);
        }
        // The roles go on top of that base, so this loop must follow the one above, which would
        // otherwise paint the styles plain again. Comments also change to a slanted copy of the
        // same font.
        for (const auto& [style, role] : setUp.roles) {
            lexer->setColor(colourOf(palette, role), style);
            if (role == Role::comment) {
                QFont italic = font;
                italic.setItalic(true);
                lexer->setFont(italic, style);
            }
        }
        editor->setLexer(lexer);
    } else {
        editor->setLexer(nullptr);
    }

    // The gutter: right-aligned line numbers, a marker column for errors and
    // the folding handles.
    const QColor gutter = dark ? paper.lighter(115) : paper.darker(105);
    editor->setMarginType(numbers, QsciScintilla::NumberMargin);
    editor->setMarginWidth(numbers, 80);
    editor->setMarginLineNumbers(numbers, true);
    editor->setMarginsFont(font);
    editor->setMarginsBackgroundColor(gutter);
    editor->setMarginsForegroundColor(colourOf(palette, Role::comment));
    editor->setMarginType(markers, QsciScintilla::SymbolMargin);
    editor->setMarginWidth(markers, 10);
    editor->setMarginSensitivity(markers, false);
    editor->markerDefine(QsciScintilla::Circle, kErrorMarker);
    editor->setMarkerBackgroundColor(QColor(0xEF, 0x53, 0x50), kErrorMarker);
    editor->setMarkerForegroundColor(QColor(0xEF, 0x53, 0x50), kErrorMarker);
    // The mask has one bit for each marker number and lets this column show only the error marker.
    // kErrorMarker must keep clear of 25 to 31, which Scintilla uses for the folding handles.
    editor->setMarginMarkerMask(markers, 1 << kErrorMarker);
    editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, folding);
    editor->setFoldMarginColors(gutter, gutter);
    // Sent to Scintilla as a raw message: it keeps 10 pixels free between the gutter and the text.
    // The L suffix makes the last argument a long, which settles the SendScintilla overload.
    editor->SendScintilla(QsciScintillaBase::SCI_SETMARGINLEFT, 0, 10L);
    editor->setSelectionBackgroundColor(dark ? QColor(0x3E, 0x44, 0x51) : QColor(0xE5, 0xE5, 0xE6));
    editor->setCaretLineVisible(false);
}

// ---- the inline field -----------------------------------------------------------------

CodeEditorField::CodeEditorField(mcp_ui_core::TextController* controller, QString languageId, QString label, int lines,
                                 QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _languageId(std::move(languageId)),
      _label(std::move(label)),
      _lines(std::max(lines, 1)) {
    // A null controller is allowed: the field then starts empty and edits stay in the editor.
    setObjectName(QStringLiteral("codeEditorField"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    _box = new QFrame(this);
    _box->setObjectName(QStringLiteral("codeEditorBox"));
    _box->setFixedHeight(boxHeight(_lines));
    layout->addWidget(_box);
    const bool dark = isDarkWidget(this);
    // The rule names the box by its object name, because the editor inside is a QFrame too and a
    // rule for plain QFrame would draw the border around it as well.
    _box->setStyleSheet(QStringLiteral("QFrame#codeEditorBox { border: 1px solid palette(mid); border-radius: 8px; "
                                       "background: %1; }")
                            .arg(paperOf(dark).name()));
    auto* boxLayout = new QVBoxLayout(_box);
    boxLayout->setContentsMargins(1, 1, 1, 1);

    _editor = new QsciScintilla(_box);
    _editor->setObjectName(QStringLiteral("codeEditor"));
    setUpCodeEditor(_editor, _languageForId(_languageId), dark, 13);
    _editor->setText(_controller ? _controller->text() : QString());
    _editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    boxLayout->addWidget(_editor);
    setFocusProxy(_editor);

    _fullScreen = new QToolButton(_box);
    _fullScreen->setObjectName(QStringLiteral("codeEditorFullScreen"));
    _fullScreen->setIcon(glyphIcon(Glyph::openInNew, dark ? QColor(0xAB, 0xB2, 0xBF) : QColor(0x38, 0x3A, 0x42), 15));
    _fullScreen->setIconSize(QSize(15, 15));
    _fullScreen->setAutoRaise(true);
    _fullScreen->setStyleSheet(QStringLiteral("QToolButton { padding: 5px; border-radius: 6px; background: %1; }")
                                   .arg((dark ? paperOf(dark).lighter(140) : paperOf(dark).darker(110)).name()));
    _fullScreen->setCursor(Qt::PointingHandCursor);
    // The button lies over the editor and is in no layout. It has to be placed by hand whenever
    // the box changes size; the filter on the box reports that, and the call to placeButton gives
    // it a first place before any resize.
    _fullScreen->raise();
    _box->installEventFilter(this);
    placeButton();

    // Connected after the first setText, so filling the editor does not count as an edit and is
    // not written back to the controller.
    connect(_editor, &QsciScintilla::textChanged, this, &CodeEditorField::_onCodeChanged);
    if (_controller)
        connect(_controller, &mcp_ui_core::TextController::changed, this, &CodeEditorField::_onExternalChanged);
    // The task is not awaited: a QCoro coroutine starts at once and runs on by itself after the
    // returned object is gone.
    connect(_fullScreen, &QToolButton::clicked, this, [this] { _openFullScreen(); });
    relabel();
}

// The listeners go with the field's connections; the host's controller stays the host's.
CodeEditorField::~CodeEditorField() = default;

// Carries what is typed over to the controller. The controller's changed signal can come back to
// _onExternalChanged during setText, and the flag makes that call return at once, so the editor is
// not rewritten while it reports a change.
void CodeEditorField::_onCodeChanged() {
    if (_syncing || !_controller) return;
    const QString text = _editor->text();
    if (_controller->text() == text) return;
    _syncing = true;
    _controller->setText(text);
    _syncing = false;
}

// The other direction, for a text set from outside. Equal text is left alone because
// QsciScintilla::setText replaces the whole document, which would lose the caret position and the
// undo history.
void CodeEditorField::_onExternalChanged() {
    if (_syncing || !_controller) return;
    const QString text = _controller->text();
    if (_editor->text() == text) return;
    _syncing = true;
    _editor->setText(text);
    _syncing = false;
}

QCoro::Task<void> CodeEditorField::_openFullScreen() {
    QPointer<CodeEditorField> self(this);
    auto showing = _FullScreenCodeEditorDialog::show(this, _editor->text(), _languageId, _label);
    const std::optional<QString> edited = co_await std::move(showing);
    // The field may be destroyed while the dialog is open, so no member may be touched before self
    // is checked. No value in edited means the dialog was left without saving, and the text stays
    // as it was; a saved empty text does have a value and clears the field.
    if (!self || !edited) co_return;
    // Both sides are written here under the flag, which keeps the two handlers from copying the
    // text once more.
    _syncing = true;
    _editor->setText(*edited);
    if (_controller) _controller->setText(*edited);
    _syncing = false;
}

void CodeEditorField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

// Watches the box and not the field, since the button's place is reckoned from the box's width.
// The event is only observed and still reaches the box.
bool CodeEditorField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _box && event->type() == QEvent::Resize) placeButton();
    return QWidget::eventFilter(watched, event);
}

void CodeEditorField::relabel() { _fullScreen->setToolTip(L::of(this).codeOpenFullScreen()); }

void CodeEditorField::placeButton() {
    // The width must be settled before the place is reckoned from it: in a box 600 pixels wide, a
    // button of 25 gets x = 600 - 25 - 4 - 14 = 557.
    _fullScreen->adjustSize();
    // Clear of the vertical scroll bar, which stands at the right edge.
    _fullScreen->move(_box->width() - _fullScreen->width() - 4 - 14, 4);
}

// ---- the full-window editor -------------------------------------------------------------

namespace {
// INT_MAX lies above the width of a real window, so the limit for filling is met at each size, and
// zero radius and insets leave no gap at the edges. A tap outside must not close this dialog, or a
// stray one would discard the edits.
DialogOptions fullWindow() {
    DialogOptions options;
    options.barrierDismissible = false;
    options.fillBelowWidth = INT_MAX;
    options.maxWidth = INT_MAX;
    options.radius = 0;
    options.insets = QMargins();
    return options;
}
} // namespace

_FullScreenCodeEditorDialog::_FullScreenCodeEditorDialog(QString code, QString languageId, QString title,
                                                         QWidget* parent)
    : AdaptiveDialogFrame(fullWindow(), parent) {
    setObjectName(QStringLiteral("fullScreenCodeEditor"));
    auto* bar = new QHBoxLayout;
    _title = new QLabel(title, this);
    QFont titleFont = _title->font();
    titleFont.setPixelSize(15);
    _title->setFont(titleFont);
    bar->addWidget(_title, 1);
    _copy = new QToolButton(this);
    _copy->setObjectName(QStringLiteral("copyAll"));
    _copy->setIcon(glyphIcon(Glyph::copy, palette().color(QPalette::WindowText), 18));
    _copy->setAutoRaise(true);
    bar->addWidget(_copy);
    _cancel = new QPushButton(this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    bar->addWidget(_cancel);
    _save = new QPushButton(this);
    _save->setObjectName(QStringLiteral("save"));
    QFont bold = _save->font();
    bold.setBold(true);
    _save->setFont(bold);
    _save->setStyleSheet(QStringLiteral("QPushButton { color: palette(highlight); }"));
    bar->addWidget(_save);
    body()->addLayout(bar);

    // Despite its name this is the editor itself, not a TextController as in CodeEditorField. It
    // holds a copy of the code, so nothing reaches the field until Save.
    _controller = new QsciScintilla(this);
    _controller->setObjectName(QStringLiteral("codeEditor"));
    setUpCodeEditor(_controller, _languageForId(languageId), isDarkWidget(this), 14);
    _controller->setText(code);
    body()->addWidget(_controller, 1);

    setCancelButton(_cancel);
    // Cancel gives no value and Save gives the text, and show() tells the two apart by that alone.
    // A saved empty text is still a valid QVariant, so it is not taken for a cancel.
    connect(_cancel, &QPushButton::clicked, this, [this] { done(); });
    connect(_save, &QPushButton::clicked, this, [this] { done(QVariant(_controller->text())); });
    connect(_copy, &QToolButton::clicked, this, [this] {
        Clipboard::setText(_controller->text());
        SnackBar::show(this, L::of(this).codeCopied(), SnackKind::neutral, SnackDuration::oneSecond);
    });
    relabel();
}

// Opens the dialog over context and suspends until it is answered. The texts come by value: a
// coroutine keeps such parameters in its own frame, so they do not depend on temporaries of the
// caller such as _editor->text().
QCoro::Task<std::optional<QString>> _FullScreenCodeEditorDialog::show(QWidget* context, QString code,
                                                                      QString languageId, QString title) {
    auto* dialog = new _FullScreenCodeEditorDialog(std::move(code), std::move(languageId), std::move(title));
    auto waiting = AdaptiveDialogFrame::exec(context, dialog);
    const QVariant answer = co_await std::move(waiting);
    if (!answer.isValid()) co_return std::nullopt;
    co_return answer.toString();
}

void _FullScreenCodeEditorDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) relabel();
}

// Runs once at construction and again on each language change. The title is left out, being the
// caller's text with no lookup behind it.
void _FullScreenCodeEditorDialog::relabel() {
    const L& l = L::of(this);
    _copy->setToolTip(l.codeCopyAll());
    _cancel->setText(l.cancel());
    _save->setText(l.save());
}

} // namespace norbrel
