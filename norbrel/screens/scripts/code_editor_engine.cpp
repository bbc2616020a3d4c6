// The code boxes' editor: QScintilla set up with the grammars, the highlight
// theme and the gutter the program's code boxes show. Built as a library of
// its own that the program opens on first use (code_editor_engine.h).

#include "norbrel/screens/scripts/code_editor_engine.h"

#include "norbrel/screens/scripts/qsci_includes.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>

#include <optional>
#include <utility>
#include <vector>

namespace norbrel {

namespace {

// The roles of the highlight theme; each lexer style is given one.
enum class Role { plain, comment, keyword, string, number, builtin, name, literal, symbol };

// One "#RRGGBB" text per role of the theme. The two tables below fill the fields by position, so a
// field added or moved here must be added or moved in both, or colours slip to the wrong role
// without a compile error. The pointers go to string literals, which live as long as the library
// is loaded.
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

// Turns a role into the colour of one theme, so the grammar tables further down name roles only
// and serve dark and light alike. Role::number, for example, gives #D19A66 from kOneDark and
// #986801 from kOneLight. The switch has no default on purpose of the warning a compiler can then
// give when a new role is left out.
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
    // Reached only by a value outside the enum; such a style falls back to the plain text colour.
    return QColor(QLatin1String(p.plain));
}

using StyleRoles = std::vector<std::pair<int, Role>>;

// Scintilla's own PowerShell lexer, which QScintilla ships without a class.
class PowershellLexer : public QsciLexer {
public:
    // These numbers are the style numbers Scintilla's PowerShell lexer writes into the text, so
    // they are fixed from outside. Renumbering one would colour a different kind of token. They
    // are also the numbers that description() answers for and that makeLexer pairs with roles.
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
    // Scintilla looks its lexer up by this name, so it must stay exactly as Scintilla spells it.
    // language() above is only a name for people to read.
    const char* lexer() const override { return "powershell"; }
    // The lexer compares lower-cased words.
    const char* keywords(int set) const override {
        // QScintilla counts keyword sets from 1 and Scintilla from 0, so set 1 here is the lexer's
        // first list. Words of set 1 come out in the Keyword style, of set 2 as Cmdlet and of set
        // 3 as Alias. "Get-ChildItem" in a script is lowered to "get-childitem", found in set 2
        // and drawn in the builtin colour. Null means that the set has no words.
        switch (set) {
        case 1:
            // The words are parted by spaces and the literals are joined as they stand, so each
            // line but the last has to end in a space. Without it "filter" and "finally" would
            // merge into one word and neither would be highlighted.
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
    // More than a label: QScintilla takes an empty description to mean that the style does not
    // exist, and the loop in setUpCodeEditor skips such styles too. A style added to the enum
    // needs a text here, or it keeps neither the theme's font nor its background.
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

// A new lexer together with the roles of its styles. The lexer has no parent yet, so whoever calls
// makeLexer has to give it an owner; setUpCodeEditor hands it to the editor.
struct LexerSetUp {
    QsciLexer* lexer = nullptr;
    StyleRoles roles;
};

// Picks the lexer class for a grammar and lists which of its styles get which role. Only styles
// that differ from plain text need an entry, since setUpCodeEditor first paints every described
// style plain. An operator, for example, appears in none of the lists and so keeps the plain
// colour. If a style were listed twice, the later entry would win.
LexerSetUp makeLexer(CodeLanguage language) {
    switch (language) {
    // Both languages share one lexer and one table. QsciLexerJavaScript inherits its style names
    // from the C++ lexer, which is why names such as PreProcessor and VerbatimString can be used
    // here.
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
    // Python has separate styles for each way to quote a string, with and without the f prefix.
    // Each needs its own entry, because a form left out would be drawn as plain text.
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
    // Error has no role of its own and borrows the name role, which is the red of both themes. The
    // JSON and YAML tables do the same with their error styles.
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
    // Property is the key of an object and String a value, so keys and text values differ in
    // colour although both are quoted. Keyword, which covers words such as true and null, takes
    // the literal role and not the keyword role used for most other grammars.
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
    // Identifier is the key in front of a colon, so it gets the same role as a JSON property.
    // Unquoted values have no entry and stay plain.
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
    // The style names come from the HTML lexer that QsciLexerXML is built on, hence HTMLNumber or
    // HTMLComment in an XML table. Attributes take the number role just for its colour; a role
    // stands for a colour here and not for a meaning.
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
    // The lexer splits properties by CSS level and has a further style for names it does not know.
    // All four get one role, so a property looks the same whether or not the lexer's lists contain
    // it.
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
    // Emphasis shows by colour alone: setUpCodeEditor gives every style the same upright font,
    // except those with the comment role. Block quotes and horizontal rules have that role, so
    // they are drawn in italics as well as in grey.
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
    // The one table that rests on the lexer class above, so its style names are those of that
    // enum.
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
    // No case matched, so the lexer is null. setUpCodeEditor uses the pointer unchecked and must
    // only be given a value of the enum; norbrel_code_editor_make sees to that by checking the
    // range first.
    return {};
}

// Scintilla sizes its styles by the font's point size alone: a font sized in
// pixels reads as point size -1 there and draws the code a few pixels high.
// The pixel size is turned into the points that give it on this screen.
QFont monospace(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Falls back to 96 dots per inch when there is no screen or it reports nothing usable, which
    // also keeps the division below from meeting zero.
    const qreal dpi = screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : 96.0;
    // A point is 1/72 inch. At 96 dots per inch 13 pixels become 13 * 72 / 96 = 9.75 points. The
    // fractional setter is needed to keep the .75.
    font.setPointSizeF(pixelSize * 72.0 / dpi);
    return font;
}

// QScintilla's margin indexes, drawn from left to right. The enum is unscoped so that its values
// pass as the plain int the margin calls take.
enum Margin { numbers = 0, markers = 1, folding = 2 };

// The error marker's number in the marker margin.
constexpr int kErrorMarker = 1;

// Gives a new editor its whole look. The order matters: base colours and font come first, then the
// lexer with its own styles, then the gutter. An empty `language` leaves out the lexer, and the
// base settings are then what the text is drawn with.
void setUpCodeEditor(QsciScintilla* editor, std::optional<CodeLanguage> language, bool dark, int pixelSize) {
    const Palette& palette = dark ? kOneDark : kOneLight;
    const QFont font = monospace(pixelSize);
    const QColor paper = codePaper(dark);
    const QColor plain = colourOf(palette, Role::plain);

    // Has to be set before any text goes in. Without UTF-8 QScintilla converts the text to
    // Latin-1, and characters outside that set would be lost.
    editor->setUtf8(true);
    editor->setFont(font);
    editor->setPaper(paper);
    editor->setColor(plain);
    editor->setCaretForegroundColor(plain);
    editor->setFrameStyle(QFrame::NoFrame);
    editor->setWrapMode(QsciScintilla::WrapNone);
    // Tabs already in the text are shown four columns wide and kept. Only new indentation is
    // written as spaces.
    editor->setTabWidth(4);
    editor->setIndentationsUseTabs(false);
    editor->setAutoIndent(true);
    editor->setBraceMatching(QsciScintilla::SloppyBraceMatch);

    if (language) {
        LexerSetUp setUp = makeLexer(*language);
        QsciLexer* lexer = setUp.lexer;
        // setLexer does not take ownership, so the editor is made the parent and the lexer is
        // deleted along with it.
        lexer->setParent(editor);
        lexer->setDefaultFont(font);
        lexer->setDefaultPaper(paper);
        lexer->setDefaultColor(plain);
        // First pass: every style the lexer describes gets the theme's plain look, which replaces
        // the light-theme defaults QScintilla's lexers bring along. Numbers without a description
        // are not in use and are skipped.
        for (int style = 0; style < 128; ++style) {
            if (lexer->description(style).isEmpty()) continue;
            lexer->setFont(font, style);
            lexer->setPaper(paper, style);
            lexer->setColor(plain, style);
        }
        // Second pass: the listed styles get their role's colour over the plain one. It has to
        // follow the first pass, which would otherwise wipe the colours out again.
        for (const auto& [style, role] : setUp.roles) {
            lexer->setColor(colourOf(palette, role), style);
            if (role == Role::comment) {
                QFont italic = font;
                italic.setItalic(true);
                lexer->setFont(italic, style);
            }
        }
        // Attached only now, when the fonts and colours are complete, because setLexer copies them
        // into the editor's styles.
        editor->setLexer(lexer);
    } else {
        editor->setLexer(nullptr);
    }

    // The gutter: right-aligned line numbers, a marker column for errors and
    // the folding handles.
    const QColor gutter = dark ? paper.lighter(115) : paper.darker(105);
    // Each margin needs a type, a width and, for symbols, a mask. The gutter's shade comes from
    // the paper, a little lighter in the dark theme and a little darker in the light one, where a
    // channel of 245 falls to about 233.
    editor->setMarginType(numbers, QsciScintilla::NumberMargin);
    editor->setMarginWidth(numbers, 80);
    editor->setMarginLineNumbers(numbers, true);
    editor->setMarginsFont(font);
    editor->setMarginsBackgroundColor(gutter);
    editor->setMarginsForegroundColor(colourOf(palette, Role::comment));
    editor->setMarginType(markers, QsciScintilla::SymbolMargin);
    editor->setMarginWidth(markers, 10);
    // Clicks in the marker column are not reported, unlike those in the folding margin, which open
    // and close folds.
    editor->setMarginSensitivity(markers, false);
    editor->markerDefine(QsciScintilla::Circle, kErrorMarker);
    editor->setMarkerBackgroundColor(QColor(0xEF, 0x53, 0x50), kErrorMarker);
    editor->setMarkerForegroundColor(QColor(0xEF, 0x53, 0x50), kErrorMarker);
    // The mask has one bit per marker number. 1 << 1 is 2, so this column shows marker 1 and no
    // other.
    editor->setMarginMarkerMask(markers, 1 << kErrorMarker);
    editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, folding);
    editor->setFoldMarginColors(gutter, gutter);
    // The blank gap between the gutter and the text, in pixels. The first argument is unused by
    // this message.
    editor->SendScintilla(QsciScintillaBase::SCI_SETMARGINLEFT, 0, 10L);
    editor->setSelectionBackgroundColor(dark ? QColor(0x3E, 0x44, 0x51) : QColor(0xE5, 0xE5, 0xE6));
    editor->setCaretLineVisible(false);
}

} // namespace

} // namespace norbrel

using norbrel::CodeLanguage;

// C linkage keeps the name unmangled and the visibility attribute keeps it exported, so the
// program can find the entry by name at run time. The name has to match the entry list in the
// header. The returned editor belongs to `parent`.
extern "C" __attribute__((visibility("default"))) QWidget* norbrel_code_editor_make(QWidget* parent, int language,
                                                                                    bool dark, int pixelSize) {
    auto* editor = new QsciScintilla(parent);
    std::optional<CodeLanguage> grammar;
    // Accepts 0 to 9; -1, 10 or anything else leaves `grammar` empty and gives plain text. The
    // check relies on powershell being the last enumerator, so a new grammar goes before it or the
    // bound must change.
    if (language >= 0 && language <= static_cast<int>(CodeLanguage::powershell))
        grammar = static_cast<CodeLanguage>(language);
    norbrel::setUpCodeEditor(editor, grammar, dark, pixelSize);
    return editor;
}

extern "C" __attribute__((visibility("default"))) QString norbrel_code_editor_text(const QWidget* editor) {
    // The cast is not checked at run time. The widget must be one that norbrel_code_editor_make
    // returned; this holds for the two entries below as well.
    return static_cast<const QsciScintilla*>(editor)->text();
}

extern "C" __attribute__((visibility("default"))) void norbrel_code_editor_set_text(QWidget* editor,
                                                                                    const QString& text) {
    // This makes the editor report a change just as typing does, so a caller that listens has to
    // tell its own writes from the user's.
    static_cast<QsciScintilla*>(editor)->setText(text);
}

extern "C" __attribute__((visibility("default"))) void norbrel_code_editor_on_text_changed(
    QWidget* editor, QObject* context, std::function<void()> changed) {
    // The connection ends when either the editor or `context` is destroyed, so `changed` may use
    // `context` without checking that it still exists.
    QObject::connect(static_cast<QsciScintilla*>(editor), &QsciScintilla::textChanged, context, std::move(changed));
}
