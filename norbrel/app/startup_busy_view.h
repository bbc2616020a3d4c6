#pragma once
// What the window shows while the start-up runs: the logo, the name, a busy
// bar and what is being done. It paints itself in the theme's colours and
// fonts, so the window needs neither the application's style sheet nor a
// widget per line before it may appear; the fonts are loaded when the frame
// is drawn. Screen readers get the two lines as its name and description.

#include "norbrel/config/app_theme.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace norbrel {

class StartupBusyView : public QWidget {
    Q_OBJECT
public:
    StartupBusyView(const QString& name, const AppThemeData& theme, QWidget* parent = nullptr);

    void setTheme(const AppThemeData& theme);
    void setTexts(const QString& title, const QString& detail);
    QString title() const { return _title; }
    QString detail() const { return _detail; }

Q_SIGNALS:
    // Once, after the view's first frame has been drawn.
    void firstFramePainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void paintBar(QPainter& painter) const;

    QString _name;
    AppThemeData _theme;
    QString _title;
    QString _detail;
    QPixmap _logo;
    QBasicTimer _tick;
    QElapsedTimer _clock;
    QRect _bar; // where the last frame drew the bar
    bool _painted = false;
};

} // namespace norbrel
