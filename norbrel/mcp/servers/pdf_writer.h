#pragma once
// The PDF writer behind the "pdf" server: page formats in points, a flowing
// layout of text, gap and table-row blocks over as many pages as it needs, and
// a page holding one fitted image. Documents are built in memory with libharu
// in the standard fonts Helvetica and Helvetica-Bold, which are not embedded;
// characters those fonts cannot show (outside WinAnsi) are written as "?".
//
// Lines are broken by their measured width; the flow breaks pages only
// between lines, so a block taller than a page (long text, a tall table row)
// continues on the next page instead of failing. A table row split that way
// keeps its background and borders on both pages.
//
// The functions are plain and hold nothing between calls, so a worker thread
// may run them; failures throw std::runtime_error with the writer's reason.

#include <QByteArray>
#include <QRectF>
#include <QRgb>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

namespace norbrel::pdf {

struct PageFormat {
    QString name;
    double width = 0;  // points
    double height = 0; // points
    double margin = 0; // the format's own margin on each side, used to size an image

    // Width and height exchanged when the format is taller than wide.
    PageFormat landscape() const;
};

// A text at the left edge (plus `indent`); line feeds break the line.
struct TextBlock {
    QString text;
    double fontSize = 10;
    bool bold = false;
    QRgb color = 0xFF000000;
    double indent = 0;
    bool operator==(const TextBlock&) const = default;
};

struct GapBlock {
    double height = 0;
    bool operator==(const GapBlock&) const = default;
};

// A full-width row of equal cells with a 0.5 pt border; the text of a header
// row is bold and white.
struct TableRowBlock {
    QStringList cells;
    double fontSize = 9;
    bool header = false;
    std::optional<QRgb> background;
    bool operator==(const TableRowBlock&) const = default;
};

using Block = std::variant<TextBlock, GapBlock, TableRowBlock>;

// A short readable form for test messages and logs: "text 10 #000000: a",
// "bold 18 #37474F: Title", "gap 4", "row header #455A64 9: a | b".
QString describe(const Block& block);

// Flowing pages of `format` with `pageMargin` on all sides, the blocks
// stacked from the top.
QByteArray writeFlowingDocument(const PageFormat& format, double pageMargin, const std::vector<Block>& blocks);

// Where an image of `pixels` goes: scaled, aspect kept, to the largest size
// within boxWidth x (page height - 2 x pageMargin), centred in the content area.
// In PDF coordinates (origin bottom left).
QRectF fitImage(QSize pixels, const PageFormat& format, double pageMargin, double boxWidth);

// The largest image accepted, in pixels, checked from its header before it is decoded.
constexpr qint64 kMaxImagePixels = 50'000'000;

// One page holding a PNG or JPEG image fitted by fitImage; other formats and
// images above kMaxImagePixels throw before decoding.
QByteArray writeImageDocument(const PageFormat& format, double pageMargin, const QByteArray& image, double boxWidth);

} // namespace norbrel::pdf
