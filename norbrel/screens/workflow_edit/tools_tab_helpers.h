#pragma once
// The small drawing helpers every section of the Tools tab builds its cards
// from, so the task editor's cards, forms, index runs and the agent
// editor's list share one look.

#include "norbrel/widgets/clamped_label.h"
#include "mcp_ui_core/utils/text_contrast.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QString>

namespace norbrel::tools_tab_helpers {

inline const QColor kAccent(0xFF0277BD);
inline const QColor kGrey(0xFF9E9E9E);

inline QLabel* heading(const QString& text, QWidget* parent, bool accent = false) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    if (accent) mcp_ui_core::holdReadableTone(label, QColor(0xFF0277BDu));
    return label;
}

// The card titles wrap below 280 px of title area (the tab less the symbol,
// the switch and the margins), the website input below 480 px.
inline int bandOf(int width) { return width - 120 < 280 ? 0 : width < 480 ? 1 : 2; }

inline QLabel* helpLine(const QString& text, QWidget* parent, int lines = 3) {
    auto* label = new ClampedLabel(text, lines, parent);
    label->setEnabled(false);
    return label;
}

inline QLabel* chip(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("chip"));
    label->setStyleSheet(QStringLiteral(
        "QLabel#chip { border: 1px solid rgba(128,128,128,110); border-radius: 9px; padding: 1px 8px; }"));
    return label;
}

inline QFrame* card(QWidget* parent, bool highlighted) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("toolCard"));
    frame->setStyleSheet(highlighted ? QStringLiteral("QFrame#toolCard { border: 1px solid #0277BD; border-radius: "
                                                      "10px; background: rgba(2,119,189,14); }")
                                     : QStringLiteral("QFrame#toolCard { border: 1px solid rgba(128,128,128,80); "
                                                      "border-radius: 10px; }"));
    return frame;
}

inline QLabel* iconLabel(Glyph glyph, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(glyphIcon(glyph, color, 20).pixmap(20, 20));
    label->setFixedSize(24, 24);
    return label;
}

} // namespace norbrel::tools_tab_helpers
