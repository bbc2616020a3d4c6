/*
 * Builds a narrow dialog whose buttons either open a web page or lead on to the activity dialog.
 * The constructor creates the widgets without texts; one relabel callback at its end fills in both
 * the captions and each link's address, which is kept in the button's "url" property. A click
 * reads that property at that moment, so captions and addresses follow the language together. The
 * view that opened the dialog is remembered so that the activity dialog can be placed over it once
 * this one has closed.
 */
#include "norbrel/screens/home/about_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/config/app_version.h"
#include "norbrel/config/project_links.h"
#include "norbrel/l10n/l.h"
#include "norbrel/platform/launcher.h"
#include "norbrel/screens/home/scheduler_activity_dialog.h"
#include "norbrel/widgets/confirm_dialog.h"
#include "norbrel/widgets/glyph_icon.h"
#include "norbrel/widgets/relabel.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace norbrel {

namespace {
DialogOptions aboutFrame() {
    DialogOptions o;
    o.maxWidth = 380;
    return o;
}
} // namespace

AboutDialog::AboutDialog(QWidget* opener) : AdaptiveDialogFrame(aboutFrame()), _opener(opener) {
    setObjectName(QStringLiteral("aboutDialog"));
    body()->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(QStringLiteral(":/norbrel/icons/norbrel.svg")).pixmap(QSize(72, 72)));
    icon->setFixedSize(72, 72);
    body()->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = new QLabel(this);
    name->setObjectName(QStringLiteral("aboutName"));
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("QLabel { color: #0277BD; font-size: 24px; font-weight: 800; }"));
    body()->addWidget(name);
    auto* version = new QLabel(this);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setAlignment(Qt::AlignCenter);
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mcp_ui_core::holdReadableTone(version, QColor(0x9E9E9E), QStringLiteral("font-size: 13px;"));
    body()->addWidget(version);
    body()->addSpacing(6);

    const QColor iconColor = palette().color(QPalette::Highlight);
    // Builds one link button without a caption or an address; both must be set in the relabel
    // callback below, since a button without a "url" property would hand the launcher an empty
    // URL. Capturing by reference is fine here because the lambda is called only inside the
    // constructor.
    const auto linkButton = [&](const char* objectName, Glyph glyph) {
        QPushButton* b = makeButton(QString(), this, QStringLiteral("outlined"));
        b->setObjectName(QString::fromLatin1(objectName));
        b->setIcon(glyphIcon(glyph, iconColor, 16));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        body()->addWidget(b);
        // Captures the button, not an address, so a later change of the "url" property takes
        // effect without connecting again.
        connect(b, &QPushButton::clicked, this,
                [this, b] { Launcher::openOrReport(this, b->property("url").toUrl()); });
        return b;
    };
    QPushButton* readme = linkButton("readme", Glyph::code);
    QPushButton* releaseNotes = linkButton("releaseNotes", Glyph::newReleases);
    QPushButton* userGuide = linkButton("userGuide", Glyph::book);
    QPushButton* privacy = linkButton("privacyPolicy", Glyph::privacy);
    // Made by hand and not with linkButton, because its click opens another dialog and has no
    // address to launch.
    QPushButton* activity = makeButton(QString(), this, QStringLiteral("outlined"));
    activity->setObjectName(QStringLiteral("backgroundActivity"));
    activity->setIcon(glyphIcon(Glyph::history, iconColor, 16));
    activity->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    body()->addWidget(activity);
    connect(activity, &QPushButton::clicked, this, [this] {
        // About goes first, so closing the activity returns to the home screen.
        QPointer<QWidget> opener = _opener;
        // If the opener has been destroyed, the widget this dialog lies in takes its place. Both
        // are read before done(), so nothing below depends on this dialog's members.
        QWidget* over = opener ? opener.data() : parentWidget();
        done();
        if (over) AdaptiveDialogFrame::present(over, new SchedulerActivityDialog());
    });

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* close = makeButton(QString(), this, QStringLiteral("text"));
    close->setObjectName(QStringLiteral("closeButton"));
    row->addWidget(close);
    body()->addSpacing(4);
    body()->addLayout(row);
    connect(close, &QPushButton::clicked, this, [this] { done(); });

    // The widget pointers are captured by value because the callback outlives the constructor's
    // local variables. A new button needs its caption set here, or it stays blank.
    relabelOnLanguageChange(this, [=, this] {
        const L& l = L::of(this);
        name->setText(l.appName());
        version->setText(l.aboutVersionPrefix() + appVersion());
        readme->setText(l.aboutReadme());
        readme->setProperty("url", ProjectLinks::sourceRepository());
        releaseNotes->setText(l.aboutReleaseNotes());
        releaseNotes->setProperty("url", ProjectLinks::releaseNotes());
        // The user guide is written in each language.
        userGuide->setText(l.userGuide());
        // This address depends on the language, which is why the addresses are set again along
        // with the captions.
        userGuide->setProperty("url", ProjectLinks::userGuide(l.languageCode()));
        privacy->setText(l.privacyPolicy());
        privacy->setProperty("url", ProjectLinks::startPage());
        activity->setText(l.backgroundActivity());
        close->setText(l.close());
    });
}

// Finds the button by the object name given in the constructor, such as "readme" or "closeButton";
// an unknown name gives null.
QPushButton* AboutDialog::button(const QString& objectName) const { return findChild<QPushButton*>(objectName); }

// `context` serves twice: as the place to show the dialog and as the opener that the activity
// dialog later lies over.
void _showAboutDialog(QWidget* context) { AdaptiveDialogFrame::present(context, new AboutDialog(context)); }

} // namespace norbrel
