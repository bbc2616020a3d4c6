#pragma once
// A schedule set without writing cron text: every N minutes, every N hours,
// daily, weekly on chosen days or monthly on one day, each with its own
// controls, the cron text and a description following every change. A
// given text opens where it was left; a five-field text of a shape the
// scheduler does not read opens as "Custom" and is saved as written, never
// rewritten into another schedule. Save answers {"cron", "hint"}; the close
// button, Esc or a tap outside answer nothing. Nothing is stored here.
//
// Ownership: the dialog belongs to its window's dialog layer and deletes
// itself once closed.

#include "norbrel/widgets/adaptive_dialog_frame.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>
#include <set>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace norbrel {

class L;

// The picker's values, one set per category; switching the category keeps
// them all. Pure: what the dialog shows and saves is read from here.
struct _SchedulePickerDialogState {
    static constexpr const char* kMinutes = "minutes";
    static constexpr const char* kHourly = "hourly";
    static constexpr const char* kDaily = "daily";
    static constexpr const char* kWeekly = "weekly";
    static constexpr const char* kMonthly = "monthly";
    static constexpr const char* kCustom = "custom";

    QString _selectedCategory = QString::fromLatin1(kDaily);
    int _minutesInterval = 15;
    int _hourlyInterval = 1;
    int _hourlyMinute = 0;
    int _dailyHour = 8;
    int _dailyMinute = 0;
    int _weeklyHour = 8;
    int _weeklyMinute = 0;
    std::set<int> _weeklyDays{1}; // 0 Sunday … 6 Saturday, as read (7 stays 7)
    int _monthlyDay = 1;
    int _monthlyHour = 8;
    int _monthlyMinute = 0;
    QString _customCron; // the text kept as written, for "custom"

    // The start: the category (given, or worked out from the text) and its values.
    static _SchedulePickerDialogState start(const QString& initialCron, std::optional<QString> initialCategory,
                                            bool allowMinutes);

    static QString _determineCategory(const QString& cron);
    // A five-field text whose shape the scheduler does not read, with an hour
    // or day field the categories cannot show.
    static bool isCustom(const QString& cron);
    // The values of the selected category from `cron`; a text that is not five
    // fields changes nothing, a field that is no number keeps its default.
    void _parseCron(const QString& cron);
    QString _buildCron() const;
    QString _buildHint(const L& l) const;

    // The number the minute list shows for a stored minute: itself when listed
    // (0, 5 … 55), else the nearest multiple of 5, within 0 … 55.
    static int shownMinute(int minute);
};

class SchedulePickerDialog : public AdaptiveDialogFrame {
    Q_OBJECT
public:
    SchedulePickerDialog(QString initialCron, std::optional<QString> initialCategory, bool allowMinutes,
                         QWidget* parent = nullptr);

    // {"cron", "hint"} after Save; nothing when closed any other way.
    static QCoro::Task<std::optional<QMap<QString, QString>>> show(QWidget* context, QString initialCron,
                                                                   std::optional<QString> initialCategory,
                                                                   bool allowMinutes);

    const _SchedulePickerDialogState& state() const { return _state; }
    void selectCategory(const QString& key);
    QPushButton* saveButton() const { return _save; }
    QLabel* cronLabel() const { return _cron; }
    QLabel* hintLabel() const { return _hint; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QWidget* _buildCategoryContent(const QString& key);
    QWidget* _buildTimePicker(const QString& label, int minute, std::function<void(int)> onMinuteChanged,
                              std::optional<int> hour, std::function<void(int)> onHourChanged);
    void changed();

    _SchedulePickerDialogState _state;
    bool _allowMinutes = true;
    bool _offerCustom = false;
    QLabel* _title = nullptr;
    QPushButton* _save = nullptr;
    QWidget* _closeButton = nullptr;
    QVBoxLayout* _list = nullptr;
    QLabel* _caption = nullptr;
    QLabel* _cron = nullptr;
    QLabel* _hint = nullptr;
    QList<QLabel*> _valueLabels; // texts that follow a value (slider captions)
    std::function<void()> _refreshValues;
};

} // namespace norbrel
