#pragma once
// The icons of the screens, drawn from the Font Awesome glyphs that Debian's
// fonts-font-awesome installs, in any colour and size. A glyph is a text, so
// it can also stand in a label next to other text.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace norbrel {

enum class Glyph {
    flask,
    clock,
    gear,
    moon,
    sun,
    autoBrightness,
    info,
    pin,
    storage,
    server,
    book,
    flag,
    task,
    code,
    newReleases,
    privacy,
    history,
    checkCircle,
    errorCircle,
    skipNext,
    playCircle,
    hourglass,
    emptyCircle,
    alarm,
    close,
    lightbulb,
    search,
    folderOpen,
    saveToTray,
    pdf,
    barChart,
    envelope,
    globe,
    cloud,
    puzzle,
    javascript,
    robot,
    insights,
    update,
    warning,
    sparkle,
    token,
    menu,
    back,
    more,
    copy,
    reload,
    inbox,
    edit,
    play,
    trash,
    plus,
    branch,
    tree,
    bell,
    bellRinging,
    phone,
    chat,
    dollar,
    pause,
    terminal,
    hand,
    subdirectory,
    arrowUp,
    arrowDown,
    filter,
    note,
    file,
    searchMinus,
    check,
    cloudUpload,
    chevronRight,
    microchip,
    hdd,
    comment,
    wrench,
    download,
    desktop,
    magic,
    bolt,
    link,
    heartOutline,
    sort,
    plusCircle,
    dotCircle,
};

// The glyph's character in the icon font.
QString glyphText(Glyph glyph);
// The icon font at `pixelSize`.
QFont glyphFont(int pixelSize);
// `glyph` drawn in `color`, `pixelSize` square (and at twice that for sharp
// high-density screens).
QIcon glyphIcon(Glyph glyph, const QColor& color, int pixelSize = 20);

} // namespace norbrel
