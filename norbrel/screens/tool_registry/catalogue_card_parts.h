#pragma once
// The elements the catalogue tabs build their cards from: their colours and
// labels, the expand button, the name row with its chips, a link that opens
// only web pages, the install log, the snack bar and the catalogue's request.

#include "mcp_core/utils/http_client.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/snack_bar.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

class QLabel;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace norbrel {
class L;
}

namespace norbrel::tool_registry::card_parts {

// The installer's progress lines, one message each, as the user reads them.
QString shownLines(const L& l, const QStringList& lines);

QColor errorColor();
QColor successColor();
QColor primaryColor(const QWidget* w);
inline const QColor kGrey(0x75, 0x75, 0x75);

QFont monospace(int pointSize = 0);
QLabel* avatar(Glyph glyph, const QColor& color, QWidget* parent);
QLabel* boldLabel(const QString& text, QWidget* parent);
QLabel* boxLabel(QWidget* parent, const QColor& color, const QString& name);
QToolButton* expandButton(QWidget* parent);
void showExpand(QToolButton* button, bool expanded);
// The card's name in bold and, beside it, the row its chips go into (returned).
QWidget* addNameRow(QVBoxLayout* texts, const QString& name, QWidget* parent);
// A plain-text description of at most two lines.
void addDescription(QVBoxLayout* texts, const QString& text, QWidget* parent);
void clearChips(QWidget* chips);
// A link opens in the browser only for http and https; any other address is plain text.
QWidget* linkOrText(const QString& url, QWidget* parent);
// The lines an install wrote, small and selectable.
QLabel* installLogBox(QWidget* parent);
// A small copy button with the copy glyph; `label` is its tooltip and its name for screen readers.
QToolButton* copyButton(const QString& objectName, const QString& label, const QColor& color, QWidget* parent);

void snack(QWidget* context, const QString& text, bool error = false,
           SnackDuration duration = SnackDuration::fourSeconds);

mcp_core::HttpRequest getRequest(const QUrl& url, std::chrono::milliseconds timeout, bool userAgent);
QString rootOf(QString root);

} // namespace norbrel::tool_registry::card_parts
