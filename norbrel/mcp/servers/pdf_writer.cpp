/*
 * Lays out blocks or a single image on PDF pages through libharu and returns the file's bytes.
 * Document owns the library's handle together with the error its callback records, and check()
 * turns that record into an exception. Flow stacks blocks down the page by lowering one position,
 * _y, and opens a page when the next piece does not fit. Text becomes WinAnsi bytes first, since
 * both measuring and wrapping work on single bytes. Nothing is handed out until save(), so a
 * failure on the way leaves no partial document.
 */
#include "norbrel/mcp/servers/pdf_writer.h"

#include "mcp_core/utils/shared_library.h"

#include <QBuffer>
#include <QImageReader>

#include <hpdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace norbrel::pdf {

using namespace Qt::Literals::StringLiterals;

// A format already at least as wide as it is high comes back unchanged, so turning twice does not
// stand it up again. The margin is kept.
PageFormat PageFormat::landscape() const {
    if (width >= height) return *this;
    PageFormat turned = *this;
    std::swap(turned.width, turned.height);
    return turned;
}

namespace {

// The alpha byte is masked off and zeros fill up six digits: 0xFF0000FF gives "#0000FF".
QString hexColour(QRgb colour) { return u"#%1"_s.arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper(); }

} // namespace

// Gives a block as readable text, with optional parts left out when they hold nothing: a black
// bold title of 18 points reads "bold 18 #000000: Title", a gap of 10 reads "gap 10".
QString describe(const Block& block) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
        QString out =
            (text->bold ? u"bold "_s : u"text "_s) + QString::number(text->fontSize) + u' ' + hexColour(text->color);
        if (text->indent != 0) out += u" indent "_s + QString::number(text->indent);
        return out + u": "_s + text->text;
    }
    if (const auto* gap = std::get_if<GapBlock>(&block)) return u"gap "_s + QString::number(gap->height);
    // The last kind is assumed, not tested; std::get throws if the block holds anything else, so a
    // new kind of block needs its own branch above.
    const auto& row = std::get<TableRowBlock>(block);
    return u"row "_s + (row.header ? u"header "_s : QString()) +
           (row.background ? hexColour(*row.background) + u' ' : QString()) + QString::number(row.fontSize) + u": "_s +
           row.cells.join(u" | "_s);
}

namespace {

// ---- text in WinAnsi -----------------------------------------------------------------

// The 27 characters WinAnsi puts in 0x80..0x9F.
constexpr std::array<std::pair<char16_t, unsigned char>, 27> kWinAnsiExtras = {{
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
    {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
    {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
    {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
}};

// Maps one UTF-16 unit to one byte. Printable ASCII and 0xA0 to 0xFF have the same code in both;
// the euro sign, 0x20AC, is found in the table as 0x80; the rest becomes "?".
char winAnsi(char16_t c) {
    // As a space, a tab is also a place where wrap() may break the line.
    if (c == u'\t') return ' ';
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (const auto& [unicode, code] : kWinAnsiExtras)
        if (unicode == c) return static_cast<char>(code);
    return '?';
}

// One byte per character; line feeds stay, carriage returns go, a surrogate
// pair is one "?".
std::string toWinAnsi(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Without this, the carriage return of a Windows line end would reach winAnsi and print as
        // "?".
        if (c == u'\r') continue;
        if (c == u'\n') {
            out += '\n';
            continue;
        }
        // Steps over the low half while c still holds the high half, which winAnsi maps to "?". A
        // lone surrogate gives one "?" as well.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) ++i;
        out += winAnsi(c);
    }
    return out;
}

// ---- the library ---------------------------------------------------------------------

// The libharu functions the writer calls, without the "HPDF_" prefix, looked
// up in the library when the first document is written rather than linked
// into the program, which would load and relocate it at every start. The
// writer runs on a worker, so the loading happens there too.
#define NORBREL_HPDF_FUNCTIONS(X) \
    X(AddPage)                    \
    X(Font_TextWidth)             \
    X(Free)                       \
    X(GetFont)                    \
    X(GetStreamSize)              \
    X(Image_AddSMask)             \
    X(Image_GetHeight)            \
    X(Image_GetWidth)             \
    X(LoadJpegImageFromMem)       \
    X(LoadRawImageFromMem)        \
    X(New)                        \
    X(Page_BeginText)             \
    X(Page_DrawImage)             \
    X(Page_EndText)               \
    X(Page_Fill)                  \
    X(Page_LineTo)                \
    X(Page_MoveTo)                \
    X(Page_Rectangle)             \
    X(Page_SetFontAndSize)        \
    X(Page_SetHeight)             \
    X(Page_SetLineWidth)          \
    X(Page_SetRGBFill)            \
    X(Page_SetRGBStroke)          \
    X(Page_SetWidth)              \
    X(Page_Stroke)                \
    X(Page_TextOut)               \
    X(ReadFromStream)             \
    X(ResetError)                 \
    X(SaveToStream)               \
    X(SetCompressionMode)

// One pointer for each name in the list, typed by decltype from the declaration in hpdf.h.
// decltype does not evaluate its operand, so the program gets no link-time reference to the
// library. A further function needs only a line in the list.
struct HpdfApi {
#define NORBREL_HPDF_MEMBER(name) decltype(&::HPDF_##name) name = nullptr;
    NORBREL_HPDF_FUNCTIONS(NORBREL_HPDF_MEMBER)
#undef NORBREL_HPDF_MEMBER
};

// The pointer types come from the hpdf.h used at build time, so the library named here has to
// agree with that header.
constexpr const char* kLibrary = "libhpdf-2.3.0.so";

// Either each pointer is set or this throws, so code that calls through hpdf() need not test them.
HpdfApi loadHpdf() {
    const mcp_core::OpenedLibrary opened = mcp_core::openSharedLibrary(kLibrary);
    if (!opened.handle)
        throw std::runtime_error(QStringLiteral("the PDF writer's library %1 could not be loaded: %2")
                                     .arg(QLatin1String(kLibrary), opened.error)
                                     .toStdString());
    HpdfApi api;
// Pastes the name twice: as the member to fill and, behind "HPDF_", as the symbol to look up.
#define NORBREL_HPDF_RESOLVE(name)                                                                          \
    api.name = reinterpret_cast<decltype(api.name)>(mcp_core::librarySymbol(opened.handle, "HPDF_" #name)); \
    if (!api.name)                                                                                          \
        throw std::runtime_error(QStringLiteral("%1 has no function HPDF_%2")                               \
                                     .arg(QLatin1String(kLibrary), QStringLiteral(#name))                   \
                                     .toStdString());
    NORBREL_HPDF_FUNCTIONS(NORBREL_HPDF_RESOLVE)
#undef NORBREL_HPDF_RESOLVE
    return api;
}

// Loaded once for the process; a failed load is tried again by the next document.
const HpdfApi& hpdf() {
    // The language runs this initialisation once even if two workers arrive together, the second
    // waiting for the first. When loadHpdf throws, the variable counts as not initialised.
    static const HpdfApi api = loadHpdf();
    return api;
}

// ---- the document ----------------------------------------------------------------------

struct ErrorState {
    // Holds the first failure only; HPDF_OK means none so far.
    HPDF_STATUS code = HPDF_OK;
    HPDF_STATUS detail = 0;
};

// Called by the library from inside its own C code, so it only takes a note. An exception must not
// travel through those frames; check() throws later, from C++ code.
void HPDF_STDCALL recordError(HPDF_STATUS code, HPDF_STATUS detail, void* userData) {
    auto* state = static_cast<ErrorState*>(userData);
    // Later errors are ignored, so the one reported is where the trouble began and not something
    // that followed from it.
    if (state->code == HPDF_OK) {
        state->code = code;
        state->detail = detail;
    }
}

// Widths of the 256 WinAnsi codes in thousandths of the font size.
struct Font {
    HPDF_Font handle = nullptr;
    std::array<double, 256> widths{};

    // Adds up the bytes from `from` up to but not including `to`. Widths of 500 and 250 at 12
    // points give 750 * 12 / 1000 = 9 points.
    double width(const std::string& text, size_t from, size_t to, double size) const {
        double w = 0;
        // The cast matters where char is signed: byte 0xE9 would otherwise be a negative index.
        for (size_t i = from; i < to; ++i) w += widths[static_cast<unsigned char>(text[i])];
        return w * size / 1000;
    }
};

// Owns one library document from construction to destruction. Pages, fonts and images obtained
// through it are used only while it lives.
class Document {
public:
    // The library keeps the address of _error for its callback, so this object must stay where it
    // is.
    Document() : _doc(hpdf().New(recordError, &_error)) {
        if (!_doc) throw std::runtime_error("the PDF writer could not start");
        hpdf().SetCompressionMode(_doc, HPDF_COMP_ALL);
        check();
    }
    ~Document() { hpdf().Free(_doc); }
    // A copy would free the same handle twice, and the library would go on writing its errors into
    // the first object.
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    HPDF_Doc handle() const { return _doc; }

    // Throws when the writer reported a failure since the last check.
    void check() const {
        // The record is not cleared, so after a failure each later check throws too. That allows
        // several drawing calls to share one check after them.
        if (_error.code == HPDF_OK) return;
        char text[96];
        std::snprintf(text, sizeof text, "PDF writer error 0x%04X (detail %u)", static_cast<unsigned>(_error.code),
                      static_cast<unsigned>(_error.detail));
        throw std::runtime_error(text);
    }

    // Measures each code once, so that wrapping long text is plain addition instead of a library
    // call for each character.
    Font font(const char* name) {
        Font f;
        f.handle = hpdf().GetFont(_doc, name, "WinAnsiEncoding");
        // The handle has to be good before it is measured below.
        check();
        for (int c = 0; c < 256; ++c) {
            const HPDF_BYTE byte = static_cast<HPDF_BYTE>(c);
            // Control codes count as zero. The only one toWinAnsi lets through is the line feed,
            // and wrap() cuts there.
            f.widths[static_cast<size_t>(c)] = c < 0x20 ? 0 : hpdf().Font_TextWidth(f.handle, &byte, 1).width;
        }
        check();
        return f;
    }

    HPDF_Page addPage(const PageFormat& format) {
        HPDF_Page page = hpdf().AddPage(_doc);
        // Checked at once, since the page is used on the next lines.
        check();
        hpdf().Page_SetWidth(page, static_cast<HPDF_REAL>(format.width));
        hpdf().Page_SetHeight(page, static_cast<HPDF_REAL>(format.height));
        check();
        return page;
    }

    // Writes the document into the library's memory stream, then copies it out in pieces of up to
    // 65,536 bytes.
    QByteArray save() {
        hpdf().SaveToStream(_doc);
        check();
        QByteArray out;
        out.reserve(static_cast<qsizetype>(hpdf().GetStreamSize(_doc)));
        std::array<HPDF_BYTE, 65536> chunk{};
        for (;;) {
            // Goes in as the room in the buffer and comes back as the number of bytes read, so it
            // is set anew in each round.
            HPDF_UINT32 size = chunk.size();
            const HPDF_STATUS status = hpdf().ReadFromStream(_doc, chunk.data(), &size);
            // Appended before the status is looked at, because the last piece can arrive together
            // with the end-of-stream status. A document of 100,000 bytes comes as 65,536 and then
            // 34,464.
            out.append(reinterpret_cast<const char*>(chunk.data()), static_cast<qsizetype>(size));
            if (status == HPDF_STREAM_EOF || size == 0) break;
            if (status != HPDF_OK) throw std::runtime_error("the PDF writer could not hand over the document");
        }
        hpdf().ResetError(_doc);
        return out;
    }

private:
    // Declared before _doc on purpose: members are initialised in this order, and New() receives
    // the address of this record.
    ErrorState _error;
    HPDF_Doc _doc;
};

// Colour parts go from 0..255 to the 0..1 PDF uses, so 0xBD, 189, becomes 0.74. The alpha byte is
// ignored. Fill colour also paints text; setStroke does the same for lines.
void setFill(HPDF_Page page, QRgb c) {
    hpdf().Page_SetRGBFill(page, qRed(c) / 255.0f, qGreen(c) / 255.0f, qBlue(c) / 255.0f);
}
void setStroke(HPDF_Page page, QRgb c) {
    hpdf().Page_SetRGBStroke(page, qRed(c) / 255.0f, qGreen(c) / 255.0f, qBlue(c) / 255.0f);
}

// Lines of at most `maxWidth`: at line feeds, then between words, and inside
// a word that is wider than a line on its own.
std::vector<std::string> wrap(const std::string& text, const Font& font, double size, double maxWidth) {
    std::vector<std::string> lines;
    // Added between two words when testing whether they fit together, so it is worked out once.
    const double space = font.widths[' '] * size / 1000;
    size_t lineStart = 0;
    for (;;) {
        // Each round handles one stretch up to a line feed or the end of the text.
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        std::string current;
        double currentWidth = 0;
        // Tells a line with nothing on it from one that holds an empty word, which decides whether
        // a space goes before the next word.
        bool any = false;
        size_t wordStart = lineStart;
        // The test includes lineEnd, so an empty stretch yields one empty word and a blank line
        // keeps its height. Double spaces give empty words too, and so survive.
        while (wordStart <= lineEnd) {
            size_t wordEnd = text.find(' ', wordStart);
            if (wordEnd == std::string::npos || wordEnd > lineEnd) wordEnd = lineEnd;
            double wordWidth = font.width(text, wordStart, wordEnd, size);
            // With a width of 100, a space of 3 and words of 40, 50 and 30, the second joins at
            // 93, while the third would make 126 and starts a new line.
            const double joined = any ? currentWidth + space + wordWidth : wordWidth;
            if (joined <= maxWidth || (!any && wordWidth <= maxWidth)) {
                if (any) current += ' ';
                current.append(text, wordStart, wordEnd - wordStart);
                currentWidth = joined;
                any = true;
            } else {
                if (any) lines.push_back(std::move(current));
                // A moved-from string has no defined content, so it is emptied before reuse.
                current.clear();
                currentWidth = 0;
                any = false;
                // Stays at the start of the word when the word fits on a line of its own; the loop
                // below then does not run.
                size_t from = wordStart;
                // A word wider than a line is cut where it reaches the edge.
                while (from < wordEnd && font.width(text, from, wordEnd, size) > maxWidth) {
                    size_t to = from;
                    double w = 0;
                    while (to < wordEnd) {
                        const double next = font.widths[static_cast<unsigned char>(text[to])] * size / 1000;
                        // The first character is taken even if it is wider than the line.
                        // Otherwise a very narrow column would never move forward and the loop
                        // would not end.
                        if (to > from && w + next > maxWidth) break;
                        w += next;
                        ++to;
                    }
                    lines.emplace_back(text, from, to - from);
                    from = to;
                }
                // The rest of a cut word opens the next line, where following words may still join
                // it.
                current.assign(text, from, wordEnd - from);
                currentWidth = font.width(text, from, wordEnd, size);
                any = true;
            }
            wordStart = wordEnd + 1;
        }
        lines.push_back(std::move(current));
        // Text ending in a line feed gets one more round and an empty last line, and "" gives one
        // empty line. The result therefore has at least one entry.
        if (lineEnd >= text.size()) break;
        lineStart = lineEnd + 1;
    }
    return lines;
}

// Blocks stacked from the top of flowing pages.
class Flow {
public:
    // Keeps a reference, so the document must outlive the flow. Both fonts are fetched and
    // measured once here, and the first page is opened at once, so an empty list of blocks still
    // gives one blank page.
    Flow(Document& doc, const PageFormat& format, double margin)
        : _doc(doc),
          _format(format),
          _margin(margin),
          _regular(doc.font("Helvetica")),
          _bold(doc.font("Helvetica-Bold")) {
        newPage();
    }

    void add(const Block& block) {
        if (const auto* text = std::get_if<TextBlock>(&block)) addText(*text);
        else if (const auto* gap = std::get_if<GapBlock>(&block)) addGap(gap->height);
        else addRow(std::get<TableRowBlock>(block));
    }

private:
    // PDF coordinates start at the bottom left and grow upwards, so _y begins here and falls
    // towards _margin.
    double top() const { return _format.height - _margin; }
    double contentWidth() const { return _format.width - 2 * _margin; }
    // True while nothing has used up height on the page. The page breaks test it, as a new page
    // could offer no more room than this one.
    bool fresh() const { return _y >= top(); }

    void newPage() {
        _page = _doc.addPage(_format);
        _y = top();
    }

    static double lineHeight(double size) { return size * 1.2; }

    void textOut(const Font& font, double size, QRgb colour, double x, double baseline, const std::string& line) {
        // Blank lines draw nothing; the caller still moves down by their height.
        if (line.empty()) return;
        // Text may be shown only between BeginText and EndText, and the font has to be set before
        // TextOut.
        hpdf().Page_BeginText(_page);
        hpdf().Page_SetFontAndSize(_page, font.handle, static_cast<HPDF_REAL>(size));
        setFill(_page, colour);
        // c_str() ends at the first zero byte. toWinAnsi turns a zero character into "?", so no
        // line is cut short by one.
        hpdf().Page_TextOut(_page, static_cast<HPDF_REAL>(x), static_cast<HPDF_REAL>(baseline), line.c_str());
        hpdf().Page_EndText(_page);
    }

    void addText(const TextBlock& block) {
        const Font& font = block.bold ? _bold : _regular;
        const double lh = lineHeight(block.fontSize);
        // The floor of 1 point keeps the width positive when the indent is wider than the page's
        // content.
        const auto lines =
            wrap(toWinAnsi(block.text), font, block.fontSize, std::max(contentWidth() - block.indent, 1.0));
        for (const auto& line : lines) {
            // Breaks the page line by line, so a long paragraph runs on. On a fresh page the line
            // is drawn even if it is too tall, since otherwise pages would be added without end.
            if (_y - lh < _margin && !fresh()) newPage();
            // The baseline lies one font size below the top of the line; the remaining fifth is
            // room for descenders.
            textOut(font, block.fontSize, block.color, _margin + block.indent, _y - block.fontSize, line);
            _y -= lh;
        }
        _doc.check();
    }

    // Stops at the bottom margin and opens no page itself, so a gap after the last block does not
    // leave a blank page behind.
    void addGap(double height) { _y = std::max(_y - height, _margin); }

    void addRow(const TableRowBlock& row) {
        // A row without cells counts as one column, which avoids dividing by zero.
        const auto columns = std::max<qsizetype>(row.cells.size(), 1);
        const double cellWidth = contentWidth() / static_cast<double>(columns);
        const Font& font = row.header ? _bold : _regular;
        // White text for a header is readable only over the background the row brings along.
        const QRgb colour = row.header ? 0xFFFFFFFF : 0xFF000000;
        const double lh = lineHeight(row.fontSize);
        std::vector<std::vector<std::string>> cellLines;
        // Starts at one, so a row without cells still gets the height of one line.
        size_t lineCount = 1;
        for (const auto& cell : row.cells) {
            // Leaves 4 points free on each side of the cell, matching the offset in drawRowSlice.
            cellLines.push_back(wrap(toWinAnsi(cell), font, row.fontSize, std::max(cellWidth - 8, 1.0)));
            lineCount = std::max(lineCount, cellLines.back().size());
        }
        // Three points above and three below the lines: two lines at 10 points take 2 * 12 + 6 =
        // 30. drawRowSlice uses the same sum, and the two must stay equal.
        const auto heightOf = [&](size_t lines) { return static_cast<double>(lines) * lh + 6; };

        size_t start = 0;
        for (;;) {
            const double available = _y - _margin;
            const size_t remaining = lineCount - start;
            // The small allowance keeps rounding errors from pushing out a row that fits exactly.
            if (heightOf(remaining) <= available + 1e-6) {
                drawRowSlice(row, cellLines, cellWidth, font, colour, start, lineCount);
                break;
            }
            // Whole on the next page if it fits there; otherwise split between lines.
            const bool fitsAPage = heightOf(remaining) <= top() - _margin;
            // With 50 points left and lines of 12, floor((50 - 6) / 12) = 3 lines fit. Too little
            // room gives 0 rather than a negative number, which could not be cast.
            auto fit = static_cast<size_t>(std::max(0.0, std::floor((available - 6) / lh)));
            if (!fresh() && (fitsAPage || fit < 1)) {
                newPage();
                // The page is now fresh, so this branch cannot be taken twice running.
                continue;
            }
            // At least one line is drawn even on a page too small for it, so start moves on. A row
            // of 100 lines at 10 points, on fresh A4 pages with margins of 20, is split into 66
            // and 34.
            fit = std::clamp<size_t>(fit, 1, remaining);
            drawRowSlice(row, cellLines, cellWidth, font, colour, start, start + fit);
            start += fit;
            // Reached when the clamp drew the last line although it did not fit; without it an
            // empty slice would follow on another page.
            if (start >= lineCount) break;
            newPage();
        }
        _doc.check();
    }

    // Draws lines `from` up to `to` of each cell, then lowers _y past them. Background, text and
    // border go in this order, because later drawing covers earlier.
    void drawRowSlice(const TableRowBlock& row, const std::vector<std::vector<std::string>>& cellLines,
                      double cellWidth, const Font& font, QRgb colour, size_t from, size_t to) {
        const double height = static_cast<double>(to - from) * lineHeight(row.fontSize) + 6;
        const double bottom = _y - height;
        const double width = contentWidth();
        if (row.background) {
            setFill(_page, *row.background);
            hpdf().Page_Rectangle(_page, static_cast<HPDF_REAL>(_margin), static_cast<HPDF_REAL>(bottom),
                                  static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height));
            hpdf().Page_Fill(_page);
        }
        for (size_t c = 0; c < cellLines.size(); ++c) {
            const double x = _margin + static_cast<double>(c) * cellWidth + 4;
            // Cells with fewer lines than the tallest are left blank below their text. Subtracting
            // `from` puts the first line of a continued slice at the top again.
            for (size_t i = from; i < to && i < cellLines[c].size(); ++i)
                textOut(font, row.fontSize, colour, x,
                        _y - 3 - static_cast<double>(i - from) * lineHeight(row.fontSize) - row.fontSize,
                        cellLines[c][i]);
        }
        // Colour and line width are set before the path begins, as PDF does not allow changing
        // them inside one.
        setStroke(_page, 0xFFBDBDBD);
        hpdf().Page_SetLineWidth(_page, 0.5f);
        hpdf().Page_Rectangle(_page, static_cast<HPDF_REAL>(_margin), static_cast<HPDF_REAL>(bottom),
                              static_cast<HPDF_REAL>(width), static_cast<HPDF_REAL>(height));
        // Starts at the second column: the rectangle already draws the outer edges. Outline and
        // dividers form one path, drawn by a single Stroke.
        for (size_t c = 1; c < cellLines.size(); ++c) {
            const auto x = static_cast<HPDF_REAL>(_margin + static_cast<double>(c) * cellWidth);
            hpdf().Page_MoveTo(_page, x, static_cast<HPDF_REAL>(bottom));
            hpdf().Page_LineTo(_page, x, static_cast<HPDF_REAL>(_y));
        }
        hpdf().Page_Stroke(_page);
        // The next row starts on this edge, so neighbouring borders fall on the same line. The
        // dividers above need the old value, so this comes last.
        _y = bottom;
    }

    Document& _doc;
    PageFormat _format;
    double _margin;
    Font _regular;
    Font _bold;
    HPDF_Page _page = nullptr;
    // Upper edge of the room still free on the current page.
    double _y = 0;
};

// The pixels as 8-bit RGB rows, with the alpha channel as a soft mask when
// the image has one.
HPDF_Image rawImage(Document& doc, const QImage& decoded) {
    const bool alpha = decoded.hasAlphaChannel();
    // Both formats fix the byte order in memory, R, G, B and then A, whatever the machine's own
    // order.
    const QImage rgba = decoded.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const auto width = static_cast<size_t>(rgba.width());
    const auto height = static_cast<size_t>(rgba.height());
    // Packed without gaps. QImage pads each row to a multiple of four bytes, so a row of 5 RGB
    // pixels takes 16 bytes there and 15 here, and rows have to be copied one at a time.
    std::vector<HPDF_BYTE> colour(width * height * 3);
    std::vector<HPDF_BYTE> mask(alpha ? width * height : 0);
    for (size_t y = 0; y < height; ++y) {
        const uchar* line = rgba.constScanLine(static_cast<int>(y));
        if (!alpha) {
            std::copy(line, line + width * 3, colour.begin() + static_cast<std::ptrdiff_t>(y * width * 3));
            continue;
        }
        for (size_t x = 0; x < width; ++x) {
            std::copy(line + x * 4, line + x * 4 + 3,
                      colour.begin() + static_cast<std::ptrdiff_t>((y * width + x) * 3));
            // In an image 5 pixels wide, x = 2 and y = 1 is pixel 7: its alpha goes to mask[7] and
            // its colour to bytes 21 to 23.
            mask[y * width + x] = line[x * 4 + 3];
        }
    }
    HPDF_Image picture = hpdf().LoadRawImageFromMem(doc.handle(), colour.data(), static_cast<HPDF_UINT>(width),
                                                    static_cast<HPDF_UINT>(height), HPDF_CS_DEVICE_RGB, 8);
    // A failed load has to stop here, before the picture is given a mask.
    doc.check();
    if (alpha) {
        // The mask is a grey image of the same size, where 0 hides a pixel and 255 shows it fully.
        HPDF_Image softMask = hpdf().LoadRawImageFromMem(doc.handle(), mask.data(), static_cast<HPDF_UINT>(width),
                                                         static_cast<HPDF_UINT>(height), HPDF_CS_DEVICE_GRAY, 8);
        doc.check();
        hpdf().Image_AddSMask(picture, softMask);
        doc.check();
    }
    return picture;
}

} // namespace

// Throws std::runtime_error when the library cannot be loaded or reports a failure.
QByteArray writeFlowingDocument(const PageFormat& format, double pageMargin, const std::vector<Block>& blocks) {
    Document doc;
    Flow flow(doc, format, pageMargin);
    for (const auto& block : blocks) flow.add(block);
    return doc.save();
}

// Scales by the tighter of the two limits and centres the result, keeping the proportions. On A4
// with a margin of 24 and a box of 481.89, 1000 by 500 pixels become 481.89 by 240.94 points at x
// 56.69, y 300.47. Small images are enlarged too.
QRectF fitImage(QSize pixels, const PageFormat& format, double pageMargin, double boxWidth) {
    const double contentWidth = format.width - 2 * pageMargin;
    const double contentHeight = format.height - 2 * pageMargin;
    // Returns an empty rectangle before the divisions below could divide by zero.
    if (pixels.width() <= 0 || pixels.height() <= 0) return {};
    const double scale = std::min(boxWidth / pixels.width(), contentHeight / pixels.height());
    const double w = pixels.width() * scale;
    const double h = pixels.height() * scale;
    return {pageMargin + (contentWidth - w) / 2, pageMargin + (contentHeight - h) / 2, w, h};
}

QByteArray writeImageDocument(const PageFormat& format, double pageMargin, const QByteArray& image, double boxWidth) {
    // Format and size come from the header alone, so an oversized image is
    // refused before anything is decoded.
    QBuffer buffer;
    // The reader fetches from this buffer as it goes, so the buffer is declared first and is
    // destroyed after the reader.
    buffer.setData(image);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The data comes without a file name, so its first bytes have to tell the format.
    reader.setDecideFormatFromContent(true);
    const QByteArray kind = reader.format();
    if (kind != "png" && kind != "jpeg") throw std::runtime_error("the image is neither PNG nor JPEG");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) throw std::runtime_error("the image's size cannot be read");
    // Multiplied in 64 bits: 60,000 by 60,000 is 3.6 billion, more than an int holds.
    if (static_cast<qint64>(size.width()) * size.height() > kMaxImagePixels)
        throw std::runtime_error("the image has more than 50 megapixels");

    // Created after the checks above, so a refused image does not cause the library to be loaded.
    Document doc;
    HPDF_Page page = doc.addPage(format);
    HPDF_Image picture = nullptr;
    if (kind == "jpeg") {
        // A JPEG goes in as it is; Qt decodes it once first, as the writer
        // itself checks no more than its header.
        if (reader.read().isNull())
            throw std::runtime_error("the image could not be read: " + reader.errorString().toStdString());
        picture = hpdf().LoadJpegImageFromMem(doc.handle(), reinterpret_cast<const HPDF_BYTE*>(image.constData()),
                                              static_cast<HPDF_UINT>(image.size()));
    } else {
        // A PNG is decoded by Qt and handed over as raw pixels: the writer's
        // own PNG reader cannot recover from a damaged file.
        const QImage decoded = reader.read();
        if (decoded.isNull())
            throw std::runtime_error("the image could not be read: " + reader.errorString().toStdString());
        picture = rawImage(doc, decoded);
    }
    doc.check();
    if (!picture) throw std::runtime_error("the image could not be read");
    // The size comes from the picture as the library holds it, which serves both branches alike.
    const QSize pixels(static_cast<int>(hpdf().Image_GetWidth(picture)),
                       static_cast<int>(hpdf().Image_GetHeight(picture)));
    const QRectF box = fitImage(pixels, format, pageMargin, boxWidth);
    // DrawImage takes the lower left corner and the size in points, which is what fitImage
    // returns.
    hpdf().Page_DrawImage(page, picture, static_cast<HPDF_REAL>(box.x()), static_cast<HPDF_REAL>(box.y()),
                          static_cast<HPDF_REAL>(box.width()), static_cast<HPDF_REAL>(box.height()));
    doc.check();
    return doc.save();
}

} // namespace norbrel::pdf
