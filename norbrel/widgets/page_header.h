#pragma once
// The bar at the top of a page: the leading button, the title and the page's
// actions. The leading button is chosen from where the page stands: the first
// page of a navigator with a menu handler gets the menu button (tooltip
// "Toggle Menu" unless the page names another), a pushed page "Back", and a
// page outside any navigator none. In compact windows the actions move into an
// overflow menu ("More").
//
// Ownership: a child of the page it heads; actions stay owned by whoever made them.

#include <QAction>
#include <QFrame>
#include <QList>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace norbrel {

class PageHeader : public QFrame {
    Q_OBJECT
public:
    // `page`: the page in the navigator (the header's parent by default).
    explicit PageHeader(const QString& title, QWidget* page);

    void setTitle(const QString& title);
    QString title() const;
    // A widget of the page's own in the title's place (a title with chips).
    void setTitleWidget(QWidget* widget);
    void setMenuTooltip(const QString& tooltip) {
        _menuTooltip = tooltip;
        updateLeading();
    }
    // An action shown as a button, or in the overflow menu when compact.
    void addAction(QAction* action);
    // A widget of the page's own at the end of the bar (after the actions),
    // for what is no plain button: a summary, a button with a menu.
    void addTrailingWidget(QWidget* widget);
    // Forces the compact form (tests); by default it follows the window width.
    void setCompact(bool compact);
    bool isCompact() const { return _compact; }

    enum class Leading { none, menu, back };
    Leading leading() const { return _leading; }
    QToolButton* leadingButton() const { return _leadingButton; }
    QToolButton* overflowButton() const { return _overflow; }

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateLeading();
    void rebuildActions();

    QPointer<QWidget> _page;
    QToolButton* _leadingButton = nullptr;
    QLabel* _title = nullptr;
    QHBoxLayout* _actionsRow = nullptr;
    QHBoxLayout* _trailingRow = nullptr;
    QToolButton* _overflow = nullptr;
    QList<QPointer<QAction>> _actions;
    QList<QToolButton*> _actionButtons;
    QString _menuTooltip;
    Leading _leading = Leading::none;
    bool _compact = false;
    bool _compactForced = false;
};

} // namespace norbrel
