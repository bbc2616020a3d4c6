/*
 * Lets the user pick a schedule by category and hands back a five-field cron text with a readable
 * hint. The state half turns a cron text into a category and its values (start(), _parseCron())
 * and back again (_buildCron(), _buildHint()). The dialog half shows the categories as rows and
 * opens the controls of the selected one below its row. A control writes its value into `_state`
 * and calls changed(), which refreshes the texts; choosing another category or changing the
 * language calls rebuild(), which makes the rows anew. show() opens the dialog and returns the
 * answer, or nothing when it was dismissed.
 */
#include "norbrel/widgets/schedule_picker_dialog.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "norbrel/l10n/l.h"
#include "norbrel/services/runner/cron_schedule.h"
#include "norbrel/widgets/glyph_icon.h"

#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace norbrel {

namespace {

using State = _SchedulePickerDialogState;

const QColor kBlue(0x02, 0x77, 0xBD);
const QColor kGrey(0x75, 0x75, 0x75);

// Splits at runs of blanks, so extra spaces do no harm; a blank text gives an empty list, which
// the callers reject by its count.
QStringList fieldsOf(const QString& cron) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return cron.trimmed().split(blanks, Qt::SkipEmptyParts);
}

// A field read as a whole decimal integer.
std::optional<int> numberOf(const QString& text) {
    static const QRegularExpression number(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!number.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

int numberOr(const QString& text, int fallback) { return numberOf(text).value_or(fallback); }

QString afterLastSlash(const QString& field) { return field.mid(field.lastIndexOf(QLatin1Char('/')) + 1); }

bool isStar(const QString& f) { return f == QLatin1String("*"); }

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// Cron writes Sunday as 0 or 7. Other numbers can come from a text that was read, hence the "?".
QString dayName(const L& l, int day) {
    switch (day) {
    case 1: return l.schedMon();
    case 2: return l.schedTue();
    case 3: return l.schedWed();
    case 4: return l.schedThu();
    case 5: return l.schedFri();
    case 6: return l.schedSat();
    case 0:
    case 7: return l.schedSun();
    default: return QStringLiteral("?");
    }
}

struct CategoryInfo {
    const char* key;
    Glyph glyph;
};
// The rows appear in this order; rebuild() leaves out those that are not on offer.
const CategoryInfo kCategories[] = {
    {State::kMinutes, Glyph::clock},       {State::kHourly, Glyph::hourglassEnd},   {State::kDaily, Glyph::calendarDay},
    {State::kWeekly, Glyph::calendarWeek}, {State::kMonthly, Glyph::calendarMonth}, {State::kCustom, Glyph::edit},
};

QString labelOf(const L& l, const QString& key) {
    if (key == QLatin1String(State::kMinutes)) return l.schedMinutes();
    if (key == QLatin1String(State::kHourly)) return l.schedHourly();
    if (key == QLatin1String(State::kDaily)) return l.schedDaily();
    if (key == QLatin1String(State::kWeekly)) return l.schedWeekly();
    if (key == QLatin1String(State::kMonthly)) return l.schedMonthly();
    return l.schedCustom();
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

// One category: icon, label, and a check mark when selected or a chevron.
class CategoryRow : public QPushButton {
public:
    CategoryRow(const QString& key, Glyph glyph, const QString& text, bool selected, QWidget* parent)
        : QPushButton(parent) {
        // rebuild() finds the row to focus again by this name, so it must stay the same for a key
        // and differ between keys.
        setObjectName(QStringLiteral("category_") + key);
        setProperty("variant", QStringLiteral("text"));
        setFocusPolicy(Qt::StrongFocus);
        // The button's own text is empty, as the labels inside show it; a screen reader needs the
        // name set here.
        setAccessibleName(text);
        setMinimumHeight(44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 16, 6);
        row->setSpacing(12);
        const QColor color = selected ? kBlue : palette().color(QPalette::WindowText);
        auto* icon = new QLabel(this);
        icon->setPixmap(glyphIcon(glyph, color, 20).pixmap(20, 20));
        row->addWidget(icon);
        auto* label = new QLabel(text, this);
        QFont f = label->font();
        f.setBold(selected);
        label->setFont(f);
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, color);
        label->setPalette(pal);
        row->addWidget(label, 1);
        auto* mark = new QLabel(this);
        mark->setPixmap(glyphIcon(selected ? Glyph::check : Glyph::chevronRight, color, 16).pixmap(16, 16));
        row->addWidget(mark);
    }
    // QPushButton would measure its own empty text and come out too small for the labels, so the
    // layout inside is asked instead.
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

// Empties a layout, often while a row in it is still delivering its click. The widgets are
// therefore hidden and detached at once but destroyed later by the event loop; a direct delete
// would destroy the sender inside its own signal. The items from takeAt() belong to the caller,
// and a stretch has no widget.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

DialogOptions pickerOptions() {
    DialogOptions o;
    o.maxWidth = 480;
    o.maxHeight = 600;
    return o;
}

} // namespace

// ---- the values ----

QString State::_determineCategory(const QString& cron) {
    const QStringList f = fieldsOf(cron);
    if (f.size() != 5) return QString::fromLatin1(kDaily);
    const QString &m = f[0], &h = f[1], &dom = f[2], &mon = f[3], &dow = f[4];
    if ((isStar(m) || m.contains(QLatin1Char('/'))) && isStar(h) && isStar(dom) && isStar(mon) && isStar(dow))
        return QString::fromLatin1(kMinutes);
    if (!isStar(dow)) return QString::fromLatin1(kWeekly);
    if (isStar(mon) && !isStar(dom) && !dom.contains(QLatin1Char('/'))) return QString::fromLatin1(kMonthly);
    if (!isStar(h) && !h.contains(QLatin1Char('/'))) return QString::fromLatin1(kDaily);
    return QString::fromLatin1(kHourly);
}

bool State::isCustom(const QString& cron) {
    const QStringList f = fieldsOf(cron);
    // A text without five fields is not kept as custom: _parseCron() passes over it and the values
    // the state began with are shown.
    if (f.size() != 5 || isKnownCronShape(cron)) return false;
    // With every field but the minute "*" the minutes and hourly controls show it (as every 15
    // minutes or at minute 0); only an hour or day the categories cannot hold is kept as written.
    return !(isStar(f[1]) && isStar(f[2]) && isStar(f[3]) && isStar(f[4]));
}

State State::start(const QString& initialCron, std::optional<QString> initialCategory, bool allowMinutes) {
    State s;
    // This comes before the caller's category is looked at: a text the controls cannot express
    // would otherwise be replaced by their values on saving.
    if (isCustom(initialCron)) {
        s._selectedCategory = QString::fromLatin1(kCustom);
        s._customCron = initialCron.trimmed();
        return s;
    }
    s._selectedCategory = initialCategory ? *initialCategory : _determineCategory(initialCron);
    if (!allowMinutes && s._selectedCategory == QLatin1String(kMinutes))
        s._selectedCategory = QString::fromLatin1(kHourly);
    // The category must be settled by now, because _parseCron() reads the fields according to it.
    s._parseCron(initialCron);
    return s;
}

// Reads only the values of the selected category; those of the others keep what they had. A field
// that is no plain number takes the fallback given beside it.
void State::_parseCron(const QString& cron) {
    const QStringList f = fieldsOf(cron);
    if (f.size() != 5) return;
    const QString &m = f[0], &h = f[1], &dom = f[2], &dow = f[4];
    const QString& c = _selectedCategory;
    if (c == QLatin1String(kMinutes)) {
        _minutesInterval = m.contains(QLatin1Char('/')) ? std::clamp(numberOr(afterLastSlash(m), 15), 5, 60) : 15;
    } else if (c == QLatin1String(kHourly)) {
        _hourlyMinute = numberOr(m, 0);
        if (h.contains(QLatin1Char('/'))) _hourlyInterval = numberOr(afterLastSlash(h), 1);
    } else if (c == QLatin1String(kDaily)) {
        _dailyMinute = numberOr(m, 0);
        _dailyHour = numberOr(h, 8);
    } else if (c == QLatin1String(kWeekly)) {
        _weeklyMinute = numberOr(m, 0);
        _weeklyHour = numberOr(h, 8);
        _weeklyDays.clear();
        if (!isStar(dow)) {
            // "1,3-5" gives the set {1, 3, 4, 5}. A single item that is no number is skipped, and
            // a day named twice counts once.
            for (const QString& item : dow.split(QLatin1Char(','))) {
                if (!item.contains(QLatin1Char('-'))) {
                    if (const auto n = numberOf(item)) _weeklyDays.insert(*n);
                    continue;
                }
                const QStringList parts = item.split(QLatin1Char('-'));
                // An end that cannot be read falls back to Monday or Friday: "x-3" is read as 1 to
                // 3.
                const int first = numberOr(parts.value(0), 1);
                const int last = numberOr(parts.value(1), 5);
                // At most one week from the first day, so "1-2000000000" does not hang the window.
                for (long long d = first; d <= last && d <= static_cast<long long>(first) + 6; ++d)
                    _weeklyDays.insert(static_cast<int>(d));
            }
        }
        // The set must not stay empty, or _buildCron() would write a weekly text without its fifth
        // field.
        if (_weeklyDays.empty()) _weeklyDays = {1};
    } else if (c == QLatin1String(kMonthly)) {
        _monthlyMinute = numberOr(m, 0);
        _monthlyHour = numberOr(h, 8);
        _monthlyDay = numberOr(dom, 1);
    }
}

// The counterpart of _parseCron(). The values go out as they stand, without rounding to what the
// controls can show: monthly with day 15, hour 8 and minute 7 gives "7 8 15 * *".
QString State::_buildCron() const {
    const QString& c = _selectedCategory;
    const auto n = [](int v) { return QString::number(v); };
    if (c == QLatin1String(kMinutes)) return QStringLiteral("*/") + n(_minutesInterval) + QStringLiteral(" * * * *");
    if (c == QLatin1String(kHourly)) {
        if (_hourlyInterval <= 1) return n(_hourlyMinute) + QStringLiteral(" * * * *");
        return n(_hourlyMinute) + QStringLiteral(" */") + n(_hourlyInterval) + QStringLiteral(" * * *");
    }
    if (c == QLatin1String(kDaily)) return n(_dailyMinute) + u' ' + n(_dailyHour) + QStringLiteral(" * * *");
    if (c == QLatin1String(kWeekly)) {
        QStringList days;
        for (int d : _weeklyDays) days << n(d); // a std::set is in ascending order
        return n(_weeklyMinute) + u' ' + n(_weeklyHour) + QStringLiteral(" * * ") + days.join(u',');
    }
    if (c == QLatin1String(kMonthly))
        return n(_monthlyMinute) + u' ' + n(_monthlyHour) + u' ' + n(_monthlyDay) + QStringLiteral(" * *");
    if (c == QLatin1String(kCustom) && !_customCron.isEmpty()) return _customCron;
    // Reached for a custom category with an empty text, or a category key not handled above, so
    // the result is a full cron text even then.
    return QStringLiteral("0 8 * * *");
}

// Weekly with days {1, 3} at hour 8, minute 5 gives the word for weekly, the two day names joined
// by a comma, and "08:05". The set is in ascending order, so Sunday as 0 is named first although
// its chip stands last. A custom schedule has no hint.
QString State::_buildHint(const L& l) const {
    const QString& c = _selectedCategory;
    const auto at = [](int hour, int minute) { return twoDigits(hour) + u':' + twoDigits(minute); };
    if (c == QLatin1String(kMinutes)) return l.schedEveryMinutes().arg(_minutesInterval);
    if (c == QLatin1String(kHourly))
        return _hourlyInterval <= 1 ? l.schedHourly() : l.schedEveryHours().arg(_hourlyInterval);
    if (c == QLatin1String(kDaily)) return l.schedDaily() + u' ' + at(_dailyHour, _dailyMinute);
    if (c == QLatin1String(kWeekly)) {
        QStringList names;
        for (int d : _weeklyDays) names << dayName(l, d);
        return l.schedWeekly() + u' ' + names.join(QStringLiteral(", ")) + u' ' + at(_weeklyHour, _weeklyMinute);
    }
    if (c == QLatin1String(kMonthly))
        return l.schedMonthly() + u' ' + QString::number(_monthlyDay) + QStringLiteral(". ") +
               at(_monthlyHour, _monthlyMinute);
    return QString();
}

// Finds the nearest entry of the minute list for display only; the state keeps the real minute. 7
// gives 5, 8 gives 10, and 58 would round to 60, which the list does not have, so it is held at
// 55. A negative minute gives 0.
int State::shownMinute(int minute) {
    if (minute >= 0 && minute <= 55 && minute % 5 == 0) return minute;
    const int nearest = static_cast<int>(std::lround(minute / 5.0)) * 5;
    return std::clamp(nearest, 0, 55);
}

// ---- the dialog ----

SchedulePickerDialog::SchedulePickerDialog(QString initialCron, std::optional<QString> initialCategory,
                                           bool allowMinutes, QWidget* parent)
    : AdaptiveDialogFrame(pickerOptions(), parent),
      _state(State::start(initialCron, std::move(initialCategory), allowMinutes)),
      _allowMinutes(allowMinutes),
      _offerCustom(_state._selectedCategory == QLatin1String(State::kCustom)) {
    setObjectName(QStringLiteral("schedulePicker"));
    QVBoxLayout* root = body();
    root->setContentsMargins(8, 8, 8, 0);
    root->setSpacing(0);
    const L& l = L::of();

    auto* header = new QHBoxLayout;
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("scheduleClose"));
    close->setAutoRaise(true);
    close->setIcon(glyphIcon(Glyph::close, palette().color(QPalette::WindowText), 18));
    close->setToolTip(l.close());
    close->setAccessibleName(l.close());
    connect(close, &QToolButton::clicked, this, [this] { done(); });
    _closeButton = close;
    header->addWidget(close);
    _title = new QLabel(l.schedTitle(), this);
    QFont tf = _title->font();
    tf.setPixelSize(18);
    tf.setBold(true);
    _title->setFont(tf);
    header->addWidget(_title, 1);
    _save = new QPushButton(l.save(), this);
    _save->setObjectName(QStringLiteral("scheduleSave"));
    _save->setProperty("variant", QStringLiteral("text"));
    connect(_save, &QPushButton::clicked, this, [this] {
        // show() reads the answer back under these two keys. The hint is built at the click, in
        // the language in force then.
        done(QVariantMap{{QStringLiteral("cron"), _state._buildCron()},
                         {QStringLiteral("hint"), _state._buildHint(L::of(this))}});
    });
    header->addWidget(_save);
    root->addLayout(header);
    setDefaultButton(_save);
    setCancelButton(close);
    root->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("scheduleCategories"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* listHost = new QWidget;
    _list = new QVBoxLayout(listHost);
    _list->setContentsMargins(0, 0, 0, 0);
    _list->setSpacing(0);
    // The layout is set on the host before this call, as QScrollArea requires; from here on the
    // scroll area owns the host.
    scroll->setWidget(listHost);
    scroll->setMinimumHeight(300);
    root->addWidget(scroll, 1);

    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("cronPanel"));
    panel->setAutoFillBackground(true);
    QPalette pp = panel->palette();
    pp.setColor(QPalette::Window, palette().color(QPalette::AlternateBase));
    panel->setPalette(pp);
    auto* pcol = new QVBoxLayout(panel);
    pcol->setContentsMargins(16, 10, 16, 12);
    pcol->setSpacing(4);
    _caption = new QLabel(l.schedCronCaption(), panel);
    QFont cf = _caption->font();
    cf.setPixelSize(11);
    cf.setWeight(QFont::DemiBold);
    _caption->setFont(cf);
    pcol->addWidget(_caption);
    _cron = new QLabel(panel);
    _cron->setObjectName(QStringLiteral("cronText"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(16);
    mono.setBold(true);
    _cron->setFont(mono);
    _cron->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pcol->addWidget(_cron);
    _hint = new QLabel(panel);
    _hint->setObjectName(QStringLiteral("cronHint"));
    QFont hf = _hint->font();
    hf.setPixelSize(12);
    _hint->setFont(hf);
    mcp_ui_core::holdReadableTone(_hint, kGrey);
    pcol->addWidget(_hint);
    root->addWidget(panel);
    // Comes last, as it fills `_list` and writes to `_cron` and `_hint`, which have to exist by
    // then.
    rebuild();
}

void SchedulePickerDialog::selectCategory(const QString& key) {
    // Pressing the open row does nothing; a category is closed only by opening another.
    if (key == _state._selectedCategory) return;
    if (key == QLatin1String(State::kMinutes) && !_allowMinutes) return;
    // `_offerCustom` is set once, from the text the dialog opened with. The custom row thus stays
    // on offer after another category was tried, and the way back to the original text remains
    // open.
    if (key == QLatin1String(State::kCustom) && !_offerCustom) return;
    // Only the key changes. Each category has values of its own, so those set earlier are still
    // there on return.
    _state._selectedCategory = key;
    rebuild();
}

void SchedulePickerDialog::rebuild() {
    // The focus stays on the row that was pressed, which is made anew.
    const QWidget* focused = focusWidget();
    // Copied before clear(), which takes the focused row out of the dialog.
    const QString focusedName = focused ? focused->objectName() : QString();
    clear(_list);
    // The old function holds pointers to labels that clear() has just given up for deletion. A
    // category without a slider sets no new one, so changed() would otherwise write to destroyed
    // labels.
    _refreshValues = {};
    const L& l = L::of(this);
    QWidget* refocus = nullptr;
    for (const CategoryInfo& c : kCategories) {
        const QString key = QString::fromLatin1(c.key);
        if (key == QLatin1String(State::kMinutes) && !_allowMinutes) continue;
        if (key == QLatin1String(State::kCustom) && !_offerCustom) continue;
        const bool selected = key == _state._selectedCategory;
        // Made without a parent; adding the row to the layout makes it a child of the list's host.
        auto* row = new CategoryRow(key, c.glyph, labelOf(l, key), selected, nullptr);
        connect(row, &QPushButton::clicked, this, [this, key] { selectCategory(key); });
        _list->addWidget(row);
        if (row->objectName() == focusedName) refocus = row;
        if (selected) _list->addWidget(_buildCategoryContent(key));
        _list->addWidget(divider(nullptr));
    }
    _list->addStretch(1);
    if (refocus) refocus->setFocus();
    changed();
}

// Every control calls this after it has written to `_state`. It changes texts only and makes no
// control anew, so a slider can be dragged on and a list keeps the focus.
void SchedulePickerDialog::changed() {
    if (_refreshValues) _refreshValues();
    _cron->setText(_state._buildCron());
    _hint->setText(_state._buildHint(L::of(this)));
}

// Returns a box without a parent, which the caller's layout takes over. The controls in it read
// their first position from `_state` and write back through their callbacks.
QWidget* SchedulePickerDialog::_buildCategoryContent(const QString& key) {
    const L& l = L::of(this);
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("categoryContent"));
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(52, 4, 16, 12);
    col->setSpacing(8);
    // Captures by reference, which is fine only because it is called before this function returns.
    // What outlives the call, the refresh function and the connection, copies what it needs.
    const auto slider = [&](int min, int max, int position, const char* name, std::function<QString()> caption,
                            std::function<int()> shown, std::function<void(int)> onMoved) {
        auto* label = new QLabel(box);
        col->addWidget(label);
        auto* row = new QHBoxLayout;
        auto* s = new QSlider(Qt::Horizontal, box);
        s->setObjectName(QLatin1String(name));
        s->setRange(min, max);
        s->setSingleStep(1);
        s->setPageStep(1);
        s->setTickPosition(QSlider::TicksBelow);
        s->setTickInterval(1);
        // Set before valueChanged is connected, so showing a value does not alter it: an hourly
        // interval of 18 puts the slider at its end, 12, but stays 18 until the slider moves.
        s->setValue(std::clamp(position, min, max));
        row->addWidget(s, 1);
        auto* value = new QLabel(box);
        value->setMinimumWidth(24);
        row->addWidget(value);
        col->addLayout(row);
        const auto refresh = [label, value, caption, shown] {
            label->setText(caption());
            value->setText(QString::number(shown()));
        };
        // There is room for one function, so a category can have one slider at most with the code
        // as it is.
        _refreshValues = refresh;
        connect(s, &QSlider::valueChanged, this, [this, onMoved](int v) {
            onMoved(v);
            changed();
        });
    };

    if (key == QLatin1String(State::kMinutes)) {
        // Steps of 5 from 5 to 60; a value read between the marks stays until the slider moves.
        slider(
            1, 12, static_cast<int>(std::lround(_state._minutesInterval / 5.0)), "minutesSlider",
            [this] { return L::of(this).schedEveryMinutes().arg(_state._minutesInterval); },
            [this] { return _state._minutesInterval; }, [this](int v) { _state._minutesInterval = v * 5; });
    } else if (key == QLatin1String(State::kHourly)) {
        slider(
            1, 12, _state._hourlyInterval, "hoursSlider",
            [this] { return L::of(this).schedEveryHours().arg(_state._hourlyInterval); },
            [this] { return _state._hourlyInterval; }, [this](int v) { _state._hourlyInterval = v; });
        // An hourly schedule has no fixed hour, so the picker is asked for minutes alone.
        col->addWidget(_buildTimePicker(l.schedAtMinute(), _state._hourlyMinute,
                                        [this](int m) { _state._hourlyMinute = m; }, std::nullopt, {}));
    } else if (key == QLatin1String(State::kDaily)) {
        col->addWidget(_buildTimePicker(
            l.schedAtHour(), _state._dailyMinute, [this](int m) { _state._dailyMinute = m; }, _state._dailyHour,
            [this](int h) { _state._dailyHour = h; }));
    } else if (key == QLatin1String(State::kWeekly)) {
        auto* caption = new QLabel(l.schedOnDays(), box);
        QFont f = caption->font();
        f.setWeight(QFont::DemiBold);
        caption->setFont(f);
        col->addWidget(caption);
        auto* chips = new QHBoxLayout;
        chips->setSpacing(4);
        // The week starts on Monday here; Sunday has the number 0 and comes last.
        for (int day : {1, 2, 3, 4, 5, 6, 0}) {
            // A tool button: the theme's push-button padding would hide a short name.
            auto* chip = new QToolButton(box);
            chip->setText(dayName(l, day));
            chip->setObjectName(QStringLiteral("dayChip%1").arg(day));
            chip->setCheckable(true);
            chip->setChecked(_state._weeklyDays.count(day) > 0);
            chip->setFixedSize(44, 44);
            chip->setFocusPolicy(Qt::StrongFocus);
            chip->setStyleSheet(
                QStringLiteral("QToolButton { border-radius: 22px; border: 1px solid palette(mid); }"
                               "QToolButton:checked { background: #0277BD; color: white; "
                               "border-color: #0277BD; }"));
            connect(chip, &QToolButton::toggled, this, [this, chip, day](bool on) {
                if (on) {
                    _state._weeklyDays.insert(day);
                } else if (_state._weeklyDays.size() > 1 || !_state._weeklyDays.count(day)) {
                    _state._weeklyDays.erase(day);
                } else {
                    // The only day stays selected.
                    const QSignalBlocker block(chip);
                    chip->setChecked(true);
                    return;
                }
                changed();
            });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        col->addLayout(chips);
        col->addWidget(_buildTimePicker(
            l.schedAtHour(), _state._weeklyMinute, [this](int m) { _state._weeklyMinute = m; }, _state._weeklyHour,
            [this](int h) { _state._weeklyHour = h; }));
    } else if (key == QLatin1String(State::kMonthly)) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(l.schedOnDayOfMonth() + QStringLiteral(": "), box));
        auto* days = new QComboBox(box);
        days->setObjectName(QStringLiteral("monthDay"));
        // Ends at 28, the last day that every month has.
        for (int d = 1; d <= 28; ++d) days->addItem(QString::number(d), d);
        // Entry 0 is day 1, hence the -1. A day of 31 read from a text shows as 28 but is saved as
        // 31 until an entry is picked.
        days->setCurrentIndex(std::clamp(_state._monthlyDay, 1, 28) - 1);
        // activated() is sent for a choice by the user and not for setCurrentIndex(), and also
        // when the entry already shown is picked again. That is how a shown 28 can replace a
        // stored 31.
        connect(days, &QComboBox::activated, this, [this, days](int index) {
            _state._monthlyDay = index >= 0 ? days->itemData(index).toInt() : 1;
            changed();
        });
        row->addWidget(days);
        row->addStretch(1);
        col->addLayout(row);
        col->addWidget(_buildTimePicker(
            l.schedAtHour(), _state._monthlyMinute, [this](int m) { _state._monthlyMinute = m; }, _state._monthlyHour,
            [this](int h) { _state._monthlyHour = h; }));
    } else {
        auto* note = new QLabel(l.schedCustomNote(), box);
        note->setWordWrap(true);
        col->addWidget(note);
        auto* text = new QLineEdit(_state._customCron, box);
        text->setObjectName(QStringLiteral("customCron"));
        // The text can be read and copied but not edited here; saving returns it as it came in,
        // apart from blanks trimmed at its ends.
        text->setReadOnly(true);
        text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        col->addWidget(text);
    }
    return box;
}

// Builds the "hour : minute" lists, or the minutes alone when no hour or no hour callback is
// given. The picker keeps no value itself: a choice goes to the callback, and changed() then shows
// it.
QWidget* SchedulePickerDialog::_buildTimePicker(const QString& label, int minute,
                                                std::function<void(int)> onMinuteChanged, std::optional<int> hour,
                                                std::function<void(int)> onHourChanged) {
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("timePicker"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new QLabel(label + QStringLiteral(": "), box));
    if (hour && onHourChanged) {
        auto* hours = new QComboBox(box);
        hours->setObjectName(QStringLiteral("hourList"));
        for (int h = 0; h < 24; ++h) hours->addItem(twoDigits(h), h);
        // An hour outside the day read from a text is shown at the nearest end and saved unchanged until picked.
        hours->setCurrentIndex(std::clamp(*hour, 0, 23));
        connect(hours, &QComboBox::activated, this, [this, hours, onHourChanged](int index) {
            onHourChanged(index >= 0 ? hours->itemData(index).toInt() : 0);
            changed();
        });
        row->addWidget(hours);
        auto* colon = new QLabel(QStringLiteral(":"), box);
        QFont f = colon->font();
        f.setBold(true);
        colon->setFont(f);
        row->addWidget(colon);
    }
    auto* minutes = new QComboBox(box);
    minutes->setObjectName(QStringLiteral("minuteList"));
    for (int m = 0; m <= 55; m += 5) minutes->addItem(twoDigits(m), m);
    // The entries are 5 apart, so the index is the shown minute divided by 5: minute 7 is shown as
    // 5, at index 1, and stays 7 in the state until an entry is picked.
    minutes->setCurrentIndex(State::shownMinute(minute) / 5);
    connect(minutes, &QComboBox::activated, this, [this, minutes, onMinuteChanged](int index) {
        onMinuteChanged(index >= 0 ? minutes->itemData(index).toInt() : 0);
        changed();
    });
    row->addWidget(minutes);
    row->addStretch(1);
    return box;
}

void SchedulePickerDialog::changeEvent(QEvent* event) {
    AdaptiveDialogFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && _title) {
        const L& l = L::of(this);
        _title->setText(l.schedTitle());
        _save->setText(l.save());
        _closeButton->setToolTip(l.close());
        _caption->setText(l.schedCronCaption());
        // The rows, day names, captions and hint take the new language by being made again;
        // `_state` is untouched, so nothing chosen is lost.
        rebuild();
    }
}

// The texts are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle once it is suspended. `context` is used only before the wait, so it need
// not outlive the dialog.
QCoro::Task<std::optional<QMap<QString, QString>>> SchedulePickerDialog::show(QWidget* context, QString initialCron,
                                                                              std::optional<QString> initialCategory,
                                                                              bool allowMinutes) {
    if (!context) co_return std::nullopt;
    auto* dialog = new SchedulePickerDialog(std::move(initialCron), std::move(initialCategory), allowMinutes);
    // The root navigator's window: the dialog lies over the whole window, whoever opened it.
    QWidget* root = context->window();
    const QVariant answer = co_await AdaptiveDialogFrame::exec(root, dialog);
    // An invalid answer means that the dialog ended without a save; callers can tell this from a
    // schedule by the empty optional.
    if (!answer.isValid()) co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    co_return QMap<QString, QString>{{QStringLiteral("cron"), map.value(QStringLiteral("cron")).toString()},
                                     {QStringLiteral("hint"), map.value(QStringLiteral("hint")).toString()}};
}

} // namespace norbrel
