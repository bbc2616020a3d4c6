#include "tests/support/layout_check.h"

#include "tests/support/screenshot.h"

#include "mcp_ui_core/utils/text_contrast.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFocusFrame>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRubberBand>
#include <QScrollArea>
#include <QSizeGrip>
#include <QSplitter>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace test_support::LayoutCheck {

namespace {

// Widgets that float over the page on purpose, each placed by its owner: the
// dialog layer and its scrim, the snack bar, the task list's new-task button,
// the Assistant page's inspector tab, the registry's cross-fade picture, the
// code editor's full-screen button, the home screen's sidebar panel, the
// builder's run log window and the home screen's moving background.
bool floatsOnPurpose(const QWidget* w) {
    static const QStringList names = {
        QStringLiteral("dialogLayer"),        QStringLiteral("snackBar"),
        QStringLiteral("newWorkflow"),        QStringLiteral("playgroundInspectorTab"),
        QStringLiteral("viewFadeCover"),      QStringLiteral("codeEditorFullScreen"),
        QStringLiteral("sidebarPanel"),       QStringLiteral("builderLogWindow"),
        QStringLiteral("particleBackground"),
    };
    return names.contains(w->objectName()) || qobject_cast<const QSizeGrip*>(w) ||
           qobject_cast<const QRubberBand*>(w) || qobject_cast<const QFocusFrame*>(w);
}

// The home screen's sidebar folds to its rail by narrowing over its
// contents, which keep their full width: the panel clips them on purpose.
bool clipsItsContents(const QWidget* w) { return w->objectName() == QLatin1String("sidebarPanel"); }

// Qt's composite widgets place their own parts (a scroll area's viewport and
// bars, a combo box's or spin box's field, a line edit's buttons, a tab
// bar's scroll buttons); those are not the page's layout.
bool placesOwnParts(const QWidget* w) {
    return qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QTabBar*>(w) || qobject_cast<const QTabWidget*>(w) || qobject_cast<const QToolBar*>(w) ||
           qobject_cast<const QMenuBar*>(w) || qobject_cast<const QSplitter*>(w) ||
           qobject_cast<const QCalendarWidget*>(w);
}

bool stacksChildren(const QWidget* w) {
    if (qobject_cast<const QStackedWidget*>(w)) return true;
    const auto* stack = qobject_cast<const QStackedLayout*>(w->layout());
    return stack != nullptr;
}

// The viewport of a scroll area: what is in it moves as the view scrolls.
bool isViewport(const QWidget* w) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
}

bool shown(const QWidget* w) { return !w->isWindow() && w->isVisible() && !w->geometry().isEmpty(); }

QList<QWidget*> shownChildren(const QWidget* w) {
    QList<QWidget*> out;
    for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (shown(c)) out << c;
    return out;
}

QString plainText(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument doc;
    doc.setHtml(text);
    return doc.toPlainText();
}

QString shownText(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return plainText(label->text());
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    return QString();
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect inWindow(const QWidget* w) {
    const QWidget* window = w->window();
    return QRect(w->mapTo(window, QPoint(0, 0)), w->size());
}

// The text is cut but shown whole in the tooltip: eliding on purpose.
bool elidesOnPurpose(const QWidget* w, const QString& text) {
    const QString tip = plainText(w->toolTip()).simplified();
    if (tip.isEmpty()) return false;
    const QString shownPart = QString(text).remove(QChar(0x2026)).simplified();
    return tip == text.simplified() || (text.contains(QChar(0x2026)) && tip.startsWith(shownPart.left(8)));
}

// The room a push button gives its text, by the button's own style (a style
// sheet's padding included).
QRect pushButtonContents(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
    if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
}

int pushButtonTextRoom(const QPushButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
    if (button->menu()) option.features |= QStyleOptionButton::HasMenu;
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    int room = contents.width();
    if (!button->icon().isNull()) room -= button->iconSize().width() + 4;
    if (button->menu()) room -= button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
    return room;
}

// Small windows that float over a page's content where their owner puts
// them; a canvas must keep its items out from under them.
bool floatsOverContent(const QWidget* w) {
    static const QStringList names = {QStringLiteral("builderLogWindow"), QStringLiteral("playgroundInspectorTab"),
                                      QStringLiteral("newWorkflow"), QStringLiteral("codeEditorFullScreen")};
    return names.contains(w->objectName());
}

class Checker {
public:
    QStringList findings;

    void walk(QWidget* w) {
        if (const auto* view = qobject_cast<const QGraphicsView*>(w)) checkCanvas(view);
        if (const auto* label = qobject_cast<const QLabel*>(w)) checkLabel(label);
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) checkButton(button);
        if (const auto* area = qobject_cast<const QScrollArea*>(w)) checkScrollArea(area);
        const QList<QWidget*> children = shownChildren(w);
        const bool ownParts = placesOwnParts(w);
        if (!ownParts && !isViewport(w)) {
            if (!clipsItsContents(w))
                for (QWidget* c : children) checkInside(w, c);
            if (!stacksChildren(w)) checkOverlaps(children);
        }
        // A composite widget's parts are not walked, except what a scroll
        // area or a tab widget shows: its content.
        for (QWidget* c : children) {
            if (ownParts && !qobject_cast<const QAbstractScrollArea*>(w) && !qobject_cast<const QTabWidget*>(w))
                continue;
            if (ownParts && qobject_cast<const QTabBar*>(c)) continue;
            if (qobject_cast<const QAbstractScrollArea*>(w) && !isViewport(c)) continue;
            walk(c);
        }
    }

private:
    void add(const QString& line) {
        if (!findings.contains(line)) findings << line;
    }

    void checkInside(const QWidget* parent, const QWidget* child) {
        const QRect room = parent->rect().adjusted(-1, -1, 1, 1);
        if (room.contains(child->geometry())) return;
        add(QStringLiteral("outside %1: %2 (parent %3)")
                .arg(parent->isWindow() ? QStringLiteral("the window") : QStringLiteral("its parent"), describe(child),
                     describe(parent)));
    }

    void checkOverlaps(const QList<QWidget*>& siblings) {
        for (int i = 0; i < siblings.size(); ++i) {
            if (floatsOnPurpose(siblings[i])) continue;
            for (int j = i + 1; j < siblings.size(); ++j) {
                if (floatsOnPurpose(siblings[j])) continue;
                const QRect both = siblings[i]->geometry() & siblings[j]->geometry();
                // Frames drawn edge to edge share a pixel line on purpose.
                if (both.width() <= 1 || both.height() <= 1) continue;
                add(QStringLiteral("overlap: %1 and %2").arg(describe(siblings[i]), describe(siblings[j])));
            }
        }
    }

    // A canvas of painted items (a graph, a picture): what fits in the view
    // stands wholly inside it, what is bigger fills it without an empty side
    // while its far side is cut off, and no window floating over the page
    // lies on an item.
    void checkCanvas(const QGraphicsView* view) {
        // What a canvas may keep free between its view's edge and a bigger content.
        constexpr int kCanvasMargin = 24;
        const QGraphicsScene* scene = view->scene();
        const QWidget* port = view->viewport();
        if (!scene || !port->isVisible() || port->width() <= 0 || port->height() <= 0) return;
        std::vector<std::pair<const QGraphicsItem*, QRect>> items;
        QRect content;
        for (const QGraphicsItem* item : scene->items()) {
            if (item->parentItem() || !item->isVisible()) continue;
            // An item that draws nothing (no lines to draw) still maps to a point.
            const QRectF bounds = item->sceneBoundingRect();
            if (bounds.isEmpty()) continue;
            const QRect r = view->mapFromScene(bounds).boundingRect();
            items.emplace_back(item, r);
            content |= r;
        }
        if (content.isEmpty()) return;
        const QString where = QStringLiteral("%1: content %2 in a view of %3x%4")
                                  .arg(describe(view), rectText(content))
                                  .arg(port->width())
                                  .arg(port->height());
        const auto axis = [&](int lo, int hi, int room, const char* side) {
            if (hi - lo <= room + 2) {
                if (lo < -1 || hi > room + 1) add(QStringLiteral("canvas cut %1: ").arg(QLatin1String(side)) + where);
            } else if (lo > kCanvasMargin || hi < room - kCanvasMargin) {
                add(QStringLiteral("canvas leaves an empty side %1: ").arg(QLatin1String(side)) + where);
            }
        };
        axis(content.left(), content.right() + 1, port->width(), "across");
        axis(content.top(), content.bottom() + 1, port->height(), "down");
        const QWidget* window = view->window();
        const QPoint origin = port->mapTo(window, QPoint(0, 0));
        for (const QWidget* w : window->findChildren<QWidget*>()) {
            if (!floatsOverContent(w) || !w->isVisible() || view->isAncestorOf(w)) continue;
            const QRect over = inWindow(w);
            for (const auto& [item, r] : items) {
                const QRect both = r.translated(origin) & over & QRect(origin, port->size());
                if (both.width() > 1 && both.height() > 1)
                    add(QStringLiteral("covered: an item at %1 of %2 lies under %3")
                            .arg(rectText(r.translated(origin)), describe(view), describe(w)));
            }
        }
    }

    void checkLabel(const QLabel* label) {
        if (label->text().isEmpty() || !label->pixmap().isNull()) return;
        const QString text = plainText(label->text());
        if (text.trimmed().isEmpty()) return;
        bool cut = false;
        QString need;
        if (label->wordWrap()) {
            const int height = label->heightForWidth(label->width());
            cut = height > label->height() + 2;
            need = QStringLiteral("%1 high").arg(height);
        } else {
            const QSize hint = label->sizeHint();
            cut = hint.width() > label->width() + 1 || hint.height() > label->height() + 2;
            need = QStringLiteral("%1x%2").arg(hint.width()).arg(hint.height());
        }
        if (cut && !elidesOnPurpose(label, text))
            add(QStringLiteral("cut text: %1 needs %2").arg(describe(label), need));
        // A one-line label drawn as a box (a badge, a chip) that took the spare
        // height of its row: a pill turned into a tall block.
        const QString style = label->styleSheet();
        if (!label->wordWrap() && !text.contains(QLatin1Char('\n')) &&
            (style.contains(QLatin1String("background")) || style.contains(QLatin1String("border")))) {
            const int tallest = 2 * label->sizeHint().height();
            if (label->height() > tallest)
                add(QStringLiteral("stretched box: %1 is %2 px high for one line of %3 px")
                        .arg(describe(label))
                        .arg(label->height())
                        .arg(label->sizeHint().height()));
        }
    }

    void checkButton(const QAbstractButton* button) {
        if (button->text().isEmpty()) return;
        QString text = button->text();
        text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        int room = 0;
        int need = 0;
        for (const QString& line : text.split(QLatin1Char('\n')))
            need = std::max(need, button->fontMetrics().horizontalAdvance(line));
        if (const auto* push = qobject_cast<const QPushButton*>(button)) {
            room = pushButtonTextRoom(push);
        } else if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
            room = button->width();
            need = button->sizeHint().width();
        } else {
            return; // a tool button shows its text as its style says
        }
        if (need > room + 1 && !elidesOnPurpose(button, text))
            add(QStringLiteral("cut text: %1 needs %2 px, has %3").arg(describe(button)).arg(need).arg(room));
        // A text of several lines needs their height, too.
        if (const auto* push = qobject_cast<const QPushButton*>(button); push && text.contains(QLatin1Char('\n'))) {
            const int lines = int(text.count(QLatin1Char('\n'))) + 1;
            const int high = lines * button->fontMetrics().height();
            const int has = pushButtonContents(push).height();
            if (high > has + 1)
                add(QStringLiteral("cut text: %1 needs %2 px high, has %3").arg(describe(button)).arg(high).arg(has));
        }
    }

    // The vertical stretches the visible leaves of `w` cover, in `content`'s
    // coordinates.
    static void leafSpans(const QWidget* w, const QWidget* content, std::vector<std::pair<int, int>>& spans) {
        const QList<QWidget*> children = shownChildren(w);
        if (children.isEmpty() || placesOwnParts(w)) {
            const int top = w->mapTo(content, QPoint(0, 0)).y();
            spans.emplace_back(top, top + w->height());
            return;
        }
        for (const QWidget* c : children) leafSpans(c, content, spans);
    }

    void checkScrollArea(const QScrollArea* area) {
        const QWidget* content = area->widget();
        if (!content || !content->isVisible()) return;
        const int view = area->viewport()->height();
        if (content->height() <= view) return;
        std::vector<std::pair<int, int>> spans;
        for (const QWidget* c : shownChildren(content)) leafSpans(c, content, spans);
        std::sort(spans.begin(), spans.end());
        int reached = 0;
        for (const auto& [top, bottom] : spans) {
            if (top - reached > view)
                add(QStringLiteral("empty space: %1 px with nothing from y %2 in %3 (view %4 high)")
                        .arg(top - reached)
                        .arg(reached)
                        .arg(describe(area))
                        .arg(view));
            reached = std::max(reached, bottom);
        }
        if (content->height() - reached > view)
            add(QStringLiteral("empty space: %1 px at the end of %2 (view %3 high)")
                    .arg(content->height() - reached)
                    .arg(describe(area))
                    .arg(view));
    }
};

} // namespace

QString describe(const QWidget* w) {
    QString out = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) out += QLatin1Char('#') + w->objectName();
    QString text = shownText(w).simplified();
    if (text.size() > 40) text = text.left(39) + QChar(0x2026);
    if (!text.isEmpty()) out += QStringLiteral(" \"") + text + QLatin1Char('"');
    // The nearest named ancestor, to find it by.
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) {
        if (!p->objectName().isEmpty() && !p->objectName().startsWith(QLatin1String("qt_"))) {
            out += QStringLiteral(" in #") + p->objectName();
            break;
        }
    }
    return out + QStringLiteral(" [") + rectText(inWindow(w)) + QLatin1Char(']');
}

QStringList check(QWidget* top) {
    Checker checker;
    if (!top->isWindow()) {
        const QWidget* window = top->window();
        if (!window->rect().adjusted(-1, -1, 1, 1).contains(inWindow(top)))
            checker.findings << QStringLiteral("outside the window: ") + describe(top);
    }
    checker.walk(top);
    return checker.findings;
}

namespace {

// Below this a text does not read (WCAG's least for large text and controls).
constexpr double kLeastContrast = 3.0;

void setShownText(QWidget* w, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(w)) label->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(text);
}

QString rawText(const QWidget* w) {
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->pixmap().isNull() ? label->text() : QString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    return QString();
}

// The part of `w` a person sees, in its window's coordinates.
QRect seenPart(const QWidget* w) {
    QRect r = inWindow(w);
    for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget()) r &= inWindow(p);
    return r & w->window()->rect();
}

bool passing(const QWidget* w) {
    static const QRegularExpression loading(QStringLiteral("[Ll]oading|[Pp]rogress|[Ss]pinner|[Bb]usy"));
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget())
        if (qobject_cast<const QProgressBar*>(p) || p->objectName().contains(loading)) return true;
    return false;
}

bool seen(const QWidget* w) {
    return w->isVisible() && !w->isWindow() && !w->geometry().isEmpty() && !seenPart(w).isEmpty();
}

} // namespace

QStringList checkContrast(QWidget* top) {
    QStringList findings;
    QWidget* window = top->window();
    QList<QWidget*> texts;
    // Under an open dialog's scrim the page is dimmed on purpose.
    QList<QWidget*> scrims;
    for (QWidget* w : window->findChildren<QWidget*>(QStringLiteral("dialogLayer")))
        if (w->isVisible()) scrims << w;
    const auto underScrim = [&scrims](const QWidget* w) {
        return std::any_of(scrims.begin(), scrims.end(), [w](const QWidget* s) { return !s->isAncestorOf(w); });
    };
    // A text of letters or digits; a lone symbol or emoji is an icon.
    static const QRegularExpression words(QStringLiteral("[\\p{L}\\p{N}]"));
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->window() != window || !seen(w) || !w->isEnabled()) continue;
        if (!rawText(w).contains(words) || underScrim(w)) continue;
        // A tool button that shows only its icon keeps its text for the tooltip.
        if (const auto* tool = qobject_cast<const QToolButton*>(w);
            tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
            continue;
        // A widget class of our own paints itself, not necessarily the text it holds.
        if (!QByteArray(w->metaObject()->className()).startsWith('Q')) continue;
        texts << w;
    }
    if (texts.isEmpty()) return findings;
    const QImage with = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = with.devicePixelRatio();
    for (QWidget* w : texts) {
        const QRect part = seenPart(w);
        const QString text = rawText(w);
        setShownText(w, QString());
        const QImage without = window->grab(part).toImage().convertToFormat(QImage::Format_RGB32);
        setShownText(w, text);
        double best = 1.0;
        QColor ink, ground;
        bool drawn = false;
        for (int y = 0; y < without.height(); ++y) {
            for (int x = 0; x < without.width(); ++x) {
                const QPoint at(int(part.x() * ratio) + x, int(part.y() * ratio) + y);
                if (!with.valid(at)) continue;
                const QRgb a = with.pixel(at);
                const QRgb b = without.pixel(x, y);
                if (a == b) continue;
                drawn = true;
                const double contrast = mcp_ui_core::contrastRatio(QColor(a), QColor(b));
                if (contrast > best) {
                    best = contrast;
                    ink = QColor(a);
                    ground = QColor(b);
                }
            }
        }
        if (!drawn) {
            findings << QStringLiteral("text not drawn: %1").arg(describe(w));
        } else if (best < kLeastContrast) {
            findings << QStringLiteral("faint text: %1 is %2 on %3, %4:1")
                            .arg(describe(w), ink.name(), ground.name(), QString::number(best, 'f', 1));
        }
    }
    return findings;
}

QStringList elements(QWidget* top) {
    QStringList out;
    const QWidget* window = top->window();
    for (QWidget* w : top->findChildren<QWidget*>()) {
        if (w->window() != window || !seen(w) || floatsOnPurpose(w)) continue;
        // A part of a state that passes (a loading bar, its line) comes and goes by the clock.
        if (passing(w)) continue;
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
        out << cls + QLatin1Char('#') + w->objectName();
        const QString text = shownText(w).simplified();
        if (!text.isEmpty())
            out << cls + QLatin1Char('#') + w->objectName() + QStringLiteral(" \"") + text + QLatin1Char('"');
    }
    out.sort();
    out.removeDuplicates();
    return out;
}

QStringList missing(const QStringList& reference, const QStringList& shown) {
    QStringList out;
    for (const QString& e : reference)
        if (!shown.contains(e)) out << QStringLiteral("missing: ") + e;
    return out;
}

QString savePicture(QWidget* widget, const QString& name) {
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_.-]+")), QStringLiteral("_"));
    const QPixmap picture = widget->window()->grab();
    QDir().mkpath(Screenshot::folder());
    const QString path = Screenshot::folder() + QLatin1Char('/') + file + QStringLiteral(".png");
    return picture.save(path, "PNG") ? path : QString();
}

} // namespace test_support::LayoutCheck
