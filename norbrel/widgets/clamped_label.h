#pragma once
// A wrapped text of at most `maxLines` lines at the width it is given; a
// longer text is cut at the end of the last line with an ellipsis, never in
// the middle of a line, and then shows whole in its tooltip. text() is the
// whole text while it fits.

#include <QLabel>
#include <QString>

namespace norbrel {

class ClampedLabel : public QLabel {
public:
    ClampedLabel(const QString& text, int maxLines, QWidget* parent = nullptr);

    QString fullText() const { return _full; }
    // The lines of `text` at `width`, the last one cut with an ellipsis when more would follow.
    static QString clamp(const QString& text, const QFont& font, int width, int maxLines);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString _full;
    int _maxLines;
};

} // namespace norbrel
