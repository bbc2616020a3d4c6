#pragma once
// The settings page's last card, the application-wide preferences: theme,
// UI style with its accent colour, language, the default output folder, how
// many days output folders stay, the background check interval, image
// reduction for models, and the way to the settings vault. Every control
// writes through one setter of AppPreferencesService; the card keeps no state
// of its own and shows the service's values again on refresh(), which the
// page calls on every notification of the service.
//
// Texts: the header, theme tooltip, language label, output, retention,
// interval and vault texts follow the active language; the style row, the
// accent colour, the language's value, the image texts and the colour dialog
// follow the stored language preference. The two agree once the window has
// applied the preference.

#include "norbrel/screens/settings/settings_card.h"
#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QColor>
#include <QCoroTask>
#include <QList>

#include <functional>
#include <memory>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace norbrel {

class AppPreferencesService;
class ChoiceChips;
class SwitchButton;

class GenericCard : public SettingsCard {
    Q_OBJECT
public:
    GenericCard(std::shared_ptr<AppPreferencesService> prefs, std::function<void()> pickOutputDir,
                std::function<void()> openVault, QWidget* parent = nullptr);

    // Shows the service's current values.
    void refresh();

    // The accent-colour dialog over `context`'s window.
    static QCoro::Task<void> _showColorPickerDialog(QWidget* context, std::shared_ptr<AppPreferencesService> prefs);

    QAbstractButton* themeRow() const { return _themeRow; }
    QString themeValue() const;
    QComboBox* styleBox() const { return _style; }
    QWidget* accentRow() const { return _accentRow; }
    QPushButton* accentChip() const { return _accentChip; }
    QAbstractButton* languageRow() const { return _languageRow; }
    QString languageValue() const;
    QLabel* outputPath() const { return _outputPath; }
    QPushButton* folderButton() const { return _folder; }
    QToolButton* minusButton() const { return _minus; }
    QToolButton* plusButton() const { return _plus; }
    QLabel* daysLabel() const { return _days; }
    ChoiceChips* intervalChips() const { return _interval; }
    SwitchButton* reduceSwitch() const { return _reduce; }
    QWidget* dimensionRow() const { return _dimensionRow; }
    QComboBox* dimensionBox() const { return _dimension; }
    QAbstractButton* vaultButton() const { return _vault; }

    static const QList<int>& dimensions();

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    void retranslate();

    std::shared_ptr<AppPreferencesService> _prefs;
    std::function<void()> _pickOutputDir;
    std::function<void()> _vaultRequested;
    QLabel* _headerTitle = nullptr;
    QLabel* _headerSubtitle = nullptr;
    QAbstractButton* _themeRow = nullptr;
    QLabel* _styleLabel = nullptr;
    QComboBox* _style = nullptr;
    QWidget* _accentRow = nullptr;
    QLabel* _accentLabel = nullptr;
    QPushButton* _accentChip = nullptr;
    QAbstractButton* _languageRow = nullptr;
    QLabel* _outputHeading = nullptr;
    QLabel* _outputExplanation = nullptr;
    QLabel* _outputPath = nullptr;
    QPushButton* _folder = nullptr;
    QLabel* _retentionHeading = nullptr;
    QLabel* _retentionNote = nullptr;
    QToolButton* _minus = nullptr;
    QToolButton* _plus = nullptr;
    QLabel* _days = nullptr;
    QLabel* _intervalHeading = nullptr;
    QLabel* _intervalNote = nullptr;
    ChoiceChips* _interval = nullptr;
    QLabel* _imageHeading = nullptr;
    QLabel* _imageNote = nullptr;
    SwitchButton* _reduce = nullptr;
    QWidget* _dimensionRow = nullptr;
    QLabel* _dimensionLabel = nullptr;
    QComboBox* _dimension = nullptr;
    QAbstractButton* _vault = nullptr;
};

// The accent-colour chooser: twelve preset swatches and a six-digit hex field.
class ColorPickerDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    explicit ColorPickerDialog(const QColor& initial, QWidget* parent = nullptr);

    static const QList<quint32>& presets();
    // Six hexadecimal digits, in either case, and nothing else.
    static bool isHexColorText(const QString& text);

    QColor selection() const { return _selection; }
    // The preset equal to the selection, or -1.
    int selectedSwatch() const;
    QLineEdit* hexField() const { return _hex; }
    QList<QAbstractButton*> swatches() const { return _swatches; }
    QPushButton* selectButton() const { return _select; }
    QPushButton* cancelButton() const { return _cancel; }

private:
    void select(const QColor& color);

    QColor _selection;
    QLineEdit* _hex = nullptr;
    QList<QAbstractButton*> _swatches;
    QPushButton* _select = nullptr;
    QPushButton* _cancel = nullptr;
};

} // namespace norbrel
