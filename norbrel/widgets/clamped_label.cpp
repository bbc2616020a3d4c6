/*
 * Fits a label's text to its width by breaking the whole stored text into lines on each resize,
 * never the text on show, so words cut at a narrow width return when the label grows.
 */
#include "norbrel/widgets/clamped_label.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextLayout>

namespace norbrel {

ClampedLabel::ClampedLabel(const QString& text, int maxLines, QWidget* parent)
    : QLabel(text, parent), _full(text), _maxLines(std::max(1, maxLines)) {
    // The width comes from the layout and the text follows it; the height
    // follows the width (a policy set after the wrap would drop that).
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWordWrap(true);
}

QString ClampedLabel::clamp(const QString& text, const QFont& font, int width, int maxLines) {
    if (width <= 0) return text;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap); // as QLabel wraps
    layout.setTextOption(option);
    QStringList lines;
    bool cut = false;
    layout.beginLayout();
    for (int i = 0;; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // One line more than allowed is laid out just to learn that text is left over; a text that
        // fills exactly maxLines lines stays whole.
        if (i == maxLines) {
            cut = true;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (!cut) return text;
    // The lines are adjacent slices, so their lengths add up to offsets: with slices of 10 and 12
    // characters, rest starts at 22 - 12 = 10 and runs to the end of the text, which gives
    // elidedText something to cut.
    const QString rest = text.mid(int(lines.join(QString()).size()) - int(lines.last().size()));
    lines.last() = QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
    for (QString& l : lines) l = l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    const QString shown = clamp(_full, font(), contentsRect().width(), _maxLines);
    if (shown != text()) {
        setText(shown);
        setToolTip(shown == _full ? QString() : _full);
    }
}

} // namespace norbrel
