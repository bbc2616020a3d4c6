#include "norbrel/widgets/clamped_label.h"

#include <QFontMetrics>
#include <QHash>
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
        if (i == maxLines) {
            cut = true;
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (!cut) return text;
    const QString rest = text.mid(int(lines.join(QString()).size()) - int(lines.last().size()));
    lines.last() = QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
    for (QString& l : lines) l = l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

namespace {

// A figure of a label of these looks, by what it depends on alone.
QString figureKey(const QLabel& label, char figure, int width) {
    const QMargins m = label.contentsMargins();
    return label.text() + QChar(0x1F) + label.font().key() + QChar(0x1F) +
           QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
               .arg(QLatin1Char(figure))
               .arg(width)
               .arg(label.margin())
               .arg(label.indent())
               .arg(m.left())
               .arg(m.top())
               .arg(m.right())
               .arg(m.bottom())
               .arg(int(label.alignment())) +
           QChar(0x1F) + QString::number(int(label.textFormat())) + QChar(0x1F) + QString::number(label.maximumWidth());
}

// A layout asks each label for its figures several times per relayout, and a
// rebuilt set of cards (an agent switch in the task editor) asks new labels
// of the same texts: shaping the texts again each time was most of that switch.
template <class T, class Compute>
T remembered(const QString& key, Compute compute) {
    static QHash<QString, T> known;
    if (const auto it = known.constFind(key); it != known.cend()) return *it;
    if (known.size() > 4096) known.clear();
    const T value = compute();
    known.insert(key, value);
    return value;
}

} // namespace

int ClampedLabel::heightForWidth(int width) const {
    return remembered<int>(figureKey(*this, 'h', width), [&] { return QLabel::heightForWidth(width); });
}

QSize ClampedLabel::sizeHint() const {
    return remembered<QSize>(figureKey(*this, 's', 0), [&] { return QLabel::sizeHint(); });
}

QSize ClampedLabel::minimumSizeHint() const {
    return remembered<QSize>(figureKey(*this, 'm', 0), [&] { return QLabel::minimumSizeHint(); });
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
