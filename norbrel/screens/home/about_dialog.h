#pragma once
// The About dialog: the icon, "Norbrel", the version, the project's pages
// (readme, release notes, user guide, privacy policy) opened in the browser,
// the background activity, and "Close".

#include "norbrel/widgets/adaptive_dialog_frame.h"

class QPushButton;

namespace norbrel {

class AboutDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    // `opener`: the view the activity dialog is shown over once About closes.
    explicit AboutDialog(QWidget* opener);

    QPushButton* button(const QString& objectName) const;

private:
    QPointer<QWidget> _opener;
};

// Opens the About dialog over `context` and returns at once.
void _showAboutDialog(QWidget* context);

} // namespace norbrel
