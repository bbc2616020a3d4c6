#include "mcp_ui_core/utils/rich_text_edit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <map>
#include <vector>

namespace mcp_ui_core {

namespace {

// A format as a value: the object it ties a block to (its list) lives in one
// document only and is compared apart.
template <typename Format>
Format withoutObject(Format format) {
    format.setObjectIndex(-1);
    return format;
}

// A frame below the root (a table): where it lies and how it is cut into cells.
struct FrameShape {
    int first = 0;
    int last = 0;
    QTextFrameFormat format;
    int rows = 0;
    int columns = 0;
    std::vector<int> cells; // each cell's first position and spans
    std::vector<QTextCharFormat> cellFormats;
    bool operator==(const FrameShape&) const = default;
};

void collectFrames(const QTextFrame* frame, std::vector<FrameShape>& out) {
    for (const QTextFrame* child : frame->childFrames()) {
        FrameShape shape{
            child->firstPosition(), child->lastPosition(), withoutObject(child->frameFormat()), 0, 0, {}, {}};
        if (const auto* table = qobject_cast<const QTextTable*>(child)) {
            shape.rows = table->rows();
            shape.columns = table->columns();
            for (int r = 0; r < shape.rows; ++r)
                for (int c = 0; c < shape.columns; ++c) {
                    const QTextTableCell cell = table->cellAt(r, c);
                    shape.cells.insert(shape.cells.end(), {cell.firstPosition(), cell.rowSpan(), cell.columnSpan()});
                    shape.cellFormats.push_back(cell.format());
                }
        }
        out.push_back(std::move(shape));
        collectFrames(child, out);
    }
}

// Whether both blocks are items of lists that look alike, started at the
// same block, at the same place in them (or both of no list).
bool sameList(const QTextBlock& a, const QTextBlock& b) {
    const QTextList* la = a.textList();
    const QTextList* lb = b.textList();
    if (!la || !lb) return !la && !lb;
    return withoutObject(la->format()) == withoutObject(lb->format()) &&
           la->item(0).blockNumber() == lb->item(0).blockNumber() && la->itemNumber(a) == lb->itemNumber(b);
}

// How many characters both blocks begin with in the same format.
int commonStart(const QTextBlock& a, const QTextBlock& b) {
    QTextBlock::iterator ia = a.begin();
    QTextBlock::iterator ib = b.begin();
    qsizetype inA = 0; // within the current fragments
    qsizetype inB = 0;
    int common = 0;
    while (!ia.atEnd() && !ib.atEnd()) {
        const QTextFragment fa = ia.fragment();
        const QTextFragment fb = ib.fragment();
        if (!(withoutObject(fa.charFormat()) == withoutObject(fb.charFormat()))) break;
        const QString ta = fa.text();
        const QString tb = fb.text();
        const qsizetype n = std::min(ta.size() - inA, tb.size() - inB);
        qsizetype same = 0;
        while (same < n && ta[inA + same] == tb[inB + same]) ++same;
        common += static_cast<int>(same);
        if (same < n) break;
        inA += n;
        inB += n;
        if (inA == ta.size()) {
            ++ia;
            inA = 0;
        }
        if (inB == tb.size()) {
            ++ib;
            inB = 0;
        }
    }
    // A pair of surrogates is kept or written again whole.
    if (common > 0 && a.text().at(common - 1).isHighSurrogate()) --common;
    return common;
}

bool sameBlock(const QTextBlock& a, const QTextBlock& b) {
    return a.length() == b.length() && withoutObject(a.blockFormat()) == withoutObject(b.blockFormat()) &&
           a.charFormat() == b.charFormat() && sameList(a, b) && commonStart(a, b) == a.length() - 1;
}

// Writes the characters of `block` from `from` on at the cursor, in their formats.
void insertFrom(QTextCursor& cursor, const QTextBlock& block, int from) {
    int at = 0;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QString text = fragment.text();
        const int end = at + static_cast<int>(text.size());
        if (end > from) cursor.insertText(from > at ? text.mid(from - at) : text, fragment.charFormat());
        at = end;
    }
}

} // namespace

bool editToMatch(QTextDocument& shown, const QTextDocument& wanted) {
    if (!(shown.rootFrame()->frameFormat() == wanted.rootFrame()->frameFormat())) return false;
    QTextBlock a = shown.begin();
    QTextBlock b = wanted.begin();
    while (a.isValid() && b.isValid() && sameBlock(a, b)) {
        a = a.next();
        b = b.next();
    }
    // One of them ends first: the edit starts at the end of the last block
    // both hold alike.
    if (!a.isValid() || !b.isValid()) {
        a = a.isValid() ? a.previous() : shown.lastBlock();
        b = b.isValid() ? b.previous() : wanted.lastBlock();
    }
    if (!a.isValid() || !b.isValid() || a.blockNumber() != b.blockNumber() || !sameList(a, b)) return false;

    // The frames before the edit are alike; none reaches into it.
    std::vector<FrameShape> framesShown;
    std::vector<FrameShape> framesWanted;
    collectFrames(shown.rootFrame(), framesShown);
    collectFrames(wanted.rootFrame(), framesWanted);
    const int from = a.position();
    for (const auto* frames : {&framesShown, &framesWanted})
        if (std::any_of(frames->begin(), frames->end(), [from](const FrameShape& f) { return f.last >= from; }))
            return false;
    if (framesShown != framesWanted) return false;

    const int keep = commonStart(a, b);
    const int list = a.blockFormat().objectIndex();
    QTextCursor cursor(&shown);
    cursor.beginEditBlock();
    cursor.setPosition(a.position() + keep);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The block the edit starts in keeps its list; the blocks merged into it
    // by the removal leave their formats behind.
    QTextBlockFormat format = withoutObject(b.blockFormat());
    if (list >= 0) format.setObjectIndex(list);
    if (!(cursor.blockFormat() == format)) cursor.setBlockFormat(format);
    if (!(cursor.blockCharFormat() == b.charFormat())) cursor.setBlockCharFormat(b.charFormat());
    insertFrom(cursor, b, keep);

    // The lists that begin after the edit's first block, by the wanted ones.
    std::map<const QTextList*, QTextList*> lists;
    for (QTextBlock next = b.next(); next.isValid(); next = next.next()) {
        cursor.insertBlock(withoutObject(next.blockFormat()), next.charFormat());
        if (const QTextList* wantedList = next.textList()) {
            const int first = wantedList->item(0).blockNumber();
            QTextList* into = nullptr;
            if (first <= b.blockNumber()) into = shown.findBlockByNumber(first).textList();
            else if (const auto found = lists.find(wantedList); found != lists.end()) into = found->second;
            if (into) into->add(cursor.block());
            else lists[wantedList] = cursor.createList(withoutObject(wantedList->format()));
        }
        insertFrom(cursor, next, 0);
    }
    cursor.endEditBlock();
    return true;
}

} // namespace mcp_ui_core
