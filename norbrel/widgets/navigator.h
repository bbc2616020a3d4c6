#pragma once
// A pane of pages, one on top of the other: the first page stays, later ones
// are pushed over it and popped with an answer that the pusher awaits.
// Dialogs are not pages: they go over the whole window (AdaptiveDialogFrame).
//
// The first page of a pane that has a menu handler shows the menu button in
// its header (PageHeader); every later page shows "Back". The first page
// cannot be popped.
//
// A page with unsaved work sets a leave guard: before the page is left by
// Back, Alt+Left, Esc, another destination or closing the window, the guard
// is asked and the page stays unless it answers true (after saving, or when
// the user discards). A guard that has nothing to ask answers true at once.
//
// After every change of pages the keyboard goes into the page shown: to its
// focus proxy when it names one, else to its first input or main list, else
// to the page itself, so the page's shortcuts work at once and the focus
// never falls through to whatever lies beside the pane. A focus that is busy
// in a dialog or another window is left there.
//
// One Esc does one thing: while a drop-down, menu or other popup is open, Esc
// closes that popup and no page or shortcut hears it.
//
// Ownership: the navigator owns its pages; a popped page is deleted on the
// next turn of the event loop. Pages that go with the navigator answer
// nothing (an invalid QVariant).

#include "norbrel/utils/awaitable_result.h"

#include <QCoroTask>
#include <QStackedWidget>
#include <QVariant>

#include <functional>
#include <map>

namespace norbrel {

class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // The navigator `widget` lies in (nearest first), or nullptr.
    static Navigator* of(const QWidget* widget);

    // Makes `page` the first page, replacing every page there was.
    void setRootPage(QWidget* page);
    QWidget* rootPage() const { return count() > 0 ? widget(0) : nullptr; }
    QWidget* topPage() const { return currentWidget(); }
    int depth() const { return count(); }
    bool isRootPage(const QWidget* page) const { return page && page == rootPage(); }

    // Pushes `page` and waits until it is popped; its answer.
    QCoro::Task<QVariant> push(QWidget* page);
    // Pushes without waiting.
    void pushPage(QWidget* page);
    // Pops the top page with `result`; nothing on the first page. Asks no guard.
    void pop(QVariant result = {});
    // Pops the top page with `result` once its guard allows it.
    QCoro::Task<void> requestPop(QVariant result = {});

    // The question asked before `page` is left; none: the page is left freely.
    // It goes with the page.
    using LeaveGuard = std::function<QCoro::Task<bool>()>;
    void setLeaveGuard(QWidget* page, LeaveGuard guard);
    // Asks the guards of the pages above the first, top down; true when every
    // one allows leaving. False while another question is open.
    QCoro::Task<bool> mayLeave();
    bool hasLeaveGuard() const { return !_guards.empty(); }
    // mayLeave of every navigator in `window` (true when none guards).
    static QCoro::Task<bool> mayCloseWindow(QWidget* window);
    static bool guardsWindow(QWidget* window);
    bool canPop() const { return count() > 1; }

    // Gives the keyboard to `page` as a page change does (see above).
    static void focusPage(QWidget* page);
    // The widget focusPage() gives the keyboard to, without moving it.
    static QWidget* focusTarget(QWidget* page);

    // What the first page's menu button does (the home screen's sidebar);
    // none: the first page shows no menu button.
    void setMenuHandler(std::function<void()> handler);
    bool hasMenuHandler() const { return bool(_menuHandler); }
    void triggerMenu() const;

Q_SIGNALS:
    void pagesChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void announce();
    void enter(QWidget* page);
    std::map<const QWidget*, AwaitableResult> _results;
    std::map<const QWidget*, LeaveGuard> _guards;
    bool _asking = false;
    std::function<void()> _menuHandler;
};

} // namespace norbrel
