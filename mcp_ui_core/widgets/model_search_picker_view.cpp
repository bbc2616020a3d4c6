/*
 * Builds and drives the picker: a search field over either a list of model rows or a message page.
 * Typing changes the model's query, after which the highlight is set again and the visible page is
 * chosen anew. Keyboard focus stays in the search field, whose event filter moves the list's
 * highlight and turns Enter into a choice. Reloading runs as a coroutine that may outlive the
 * widget, so it checks a guarded pointer after waiting. Choosing and closing are only reported
 * through the settings' callbacks; the view does not close itself.
 */
#include "mcp_ui_core/widgets/model_search_picker_view.h"
#include "mcp_ui_core/utils/text_contrast.h"

#include "mcp_core/utils/error_text.h"
#include "mcp_ui_core/widgets/embedded_llm/picker_host.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mcp_ui_core {

namespace {

// The count goes in first, so a query that itself contains "{count}" is shown as typed.
QString filled(QString text, int count, const QString& query) {
    return text.replace(QStringLiteral("{count}"), QString::number(count)).replace(QStringLiteral("{query}"), query);
}

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

const QColor kBadge(0xE6, 0x7E, 0x22);
const QColor kEye(0x1E, 0x88, 0xE5);
const QColor kCheck(0x2E, 0x7D, 0x32);

// One row: the name (bold for the current model), an optional monospace
// subtitle, and at the end the eye, the badge and the check mark. The custom
// entry is tinted, with a plus in front and its own subtitle.
class RowDelegate : public QStyledItemDelegate {
public:
    // The texts are held as a function and asked at each paint, so a repaint after a language
    // change shows the new wording.
    RowDelegate(std::function<ModelSearchTexts()> texts, QObject* parent)
        : QStyledItemDelegate(parent), _texts(std::move(texts)) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics fm(option.font);
        const bool twoLines = index.data(ModelSearchModel::CustomRole).toBool() ||
                              !index.data(ModelSearchModel::SubtitleRole).toString().isEmpty();
        // With a line spacing of 16, a plain row is 34 high and a two-line row 50. The 18 extra
        // pixels cover the 6 that paint trims above and below and leave some air. Reading the
        // subtitle fetches the decoration, so measuring a row fills the cache as well as painting
        // it.
        return QSize(200, fm.lineSpacing() * (twoLines ? 2 : 1) + 18);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const bool custom = index.data(ModelSearchModel::CustomRole).toBool();
        const bool current = index.data(ModelSearchModel::CurrentRole).toBool();
        painter->save();
        const QPalette& pal = option.palette;
        // The selection tint wins over the paler one for the custom entry and the current model,
        // so the highlight stays visible on those rows.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, pal.color(QPalette::Highlight).lighter(170));
        else if (custom || current) painter->fillRect(option.rect, pal.color(QPalette::Highlight).lighter(190));
        QRect r = option.rect.adjusted(12, 6, -12, -6);
        const int iconSize = 16;
        if (custom) {
            PickerHost::iconOrNone(PickerIcon::plus, pal.color(QPalette::Highlight), iconSize)
                .paint(painter, QRect(r.left(), r.center().y() - iconSize / 2, iconSize, iconSize));
            r.setLeft(r.left() + iconSize + 8);
        }
        // The end: check mark, badge, eye (right to left).
        int right = r.right();
        if (current) {
            PickerHost::iconOrNone(PickerIcon::check, kCheck, iconSize)
                .paint(painter, QRect(right - iconSize, r.center().y() - iconSize / 2, iconSize, iconSize));
            right -= iconSize + 6;
        }
        const QString badge = custom ? QString() : index.data(ModelSearchModel::BadgeRole).toString();
        if (!badge.isEmpty()) {
            QFont f = option.font;
            // The size never falls below 7 points: 10 gives 8.5, while 8 would give 6.8 and is
            // raised to 7. A font set in pixels reports -1 and also ends at 7.
            f.setPointSizeF(std::max(7.0, f.pointSizeF() * 0.85));
            f.setWeight(QFont::DemiBold);
            painter->setFont(f);
            painter->setPen(kBadge);
            const int w = QFontMetrics(f).horizontalAdvance(badge);
            painter->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignRight, badge);
            right -= w + 6;
        }
        if (!custom && index.data(ModelSearchModel::MultimodalRole).toBool()) {
            QFont f = option.font;
            painter->setFont(f);
            painter->setPen(kEye);
            const QString eye = QStringLiteral("\u25C9");
            const int w = QFontMetrics(f).horizontalAdvance(eye);
            painter->drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter | Qt::AlignRight, eye);
            right -= w + 6;
        }
        // The title and subtitle get only what the marks left over, and are elided to that width
        // so they cannot run under them.
        r.setRight(right);

        QFont name = option.font;
        name.setPointSize(13);
        name.setWeight(current ? QFont::Bold : QFont::Medium);
        const ModelSearchTexts texts = _texts();
        // The custom title carries the trimmed query from NameRole; the 0 merely fills the count
        // argument.
        const QString title = custom ? filled(texts.customTitle, 0, index.data(ModelSearchModel::NameRole).toString())
                                     : index.data(Qt::DisplayRole).toString();
        const QString subtitle = custom ? texts.customSubtitle : index.data(ModelSearchModel::SubtitleRole).toString();
        painter->setPen(pal.color(QPalette::Text));
        painter->setFont(name);
        const QFontMetrics nfm(name);
        if (subtitle.isEmpty()) {
            painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, nfm.elidedText(title, Qt::ElideRight, r.width()));
        } else {
            const QRect top(r.left(), r.top(), r.width(), r.height() / 2);
            // The lower half takes the odd pixel: a height of 39 splits into 19 and 20.
            const QRect bottom(r.left(), r.top() + r.height() / 2, r.width(), r.height() - r.height() / 2);
            painter->drawText(top, Qt::AlignVCenter | Qt::AlignLeft, nfm.elidedText(title, Qt::ElideRight, r.width()));
            QFont small = custom ? option.font : QFontDatabase::systemFont(QFontDatabase::FixedFont);
            small.setPointSizeF(std::max(7.0, option.font.pointSizeF() * 0.85));
            painter->setFont(small);
            painter->setPen(pal.color(QPalette::PlaceholderText));
            painter->drawText(bottom, Qt::AlignVCenter | Qt::AlignLeft,
                              QFontMetrics(small).elidedText(subtitle, Qt::ElideRight, r.width()));
        }
        painter->restore();
    }

private:
    std::function<ModelSearchTexts()> _texts;
};

} // namespace

QSize modelPickerMaxSize(QSize window) {
    // Three quarters of the window, held within fixed limits. A 1000 by 800 window gives 750 by
    // 600; a width of 600 would give 450 and is raised to 520, and 1920 would give 1440 and is cut
    // to 850.
    return QSize(std::clamp(window.width() * 3 / 4, 520, 850), std::clamp(window.height() * 3 / 4, 480, 750));
}

ModelSearchPickerView::ModelSearchPickerView(ModelSearchSettings settings, std::function<ModelSearchTexts()> texts,
                                             QWidget* parent)
    : QWidget(parent), _settings(std::move(settings)), _texts(std::move(texts)), _currentModels(_settings.models) {
    setObjectName(QStringLiteral("modelSearchPicker"));
    // The model must exist before build, which hands it to the list view, and the widgets must
    // exist before relabel, rebuild and highlightDefault touch them.
    _model = new ModelSearchModel(this);
    _model->setDecorate(_settings.decorate);
    _model->setCurrent(_settings.currentModel);
    _model->setNames(_currentModels);
    build();
    relabel();
    rebuild();
    highlightDefault();
}

void ModelSearchPickerView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 12, 12, 12);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(PickerHost::iconOrNone(PickerIcon::brain, palette().color(QPalette::Highlight), 20).pixmap(20, 20));
    head->addWidget(icon);
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("pickerTitle"));
    QFont bold = _title->font();
    bold.setBold(true);
    _title->setFont(bold);
    head->addWidget(_title, 1);
    _reload = new QToolButton;
    _reload->setObjectName(QStringLiteral("pickerReload"));
    _reload->setAutoRaise(true);
    connect(_reload, &QToolButton::clicked, this, &ModelSearchPickerView::reloadFromButton);
    head->addWidget(_reload);
    _close = new QToolButton;
    _close->setObjectName(QStringLiteral("pickerClose"));
    _close->setAutoRaise(true);
    _close->setIcon(PickerHost::iconOrNone(PickerIcon::close, palette().color(QPalette::WindowText), 18));
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_settings.onClose) _settings.onClose();
    });
    head->addWidget(_close);
    root->addLayout(head);

    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("pickerSearch"));
    _search->setClearButtonEnabled(true);
    _search->addAction(PickerHost::iconOrNone(PickerIcon::search, palette().color(QPalette::PlaceholderText), 16),
                       QLineEdit::LeadingPosition);
    // Lets the arrow, page, Enter and Escape keys work on the list while the user keeps typing
    // here.
    _search->installEventFilter(this);
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        // A changed query resets the model, and the reset drops the list's current row, so the
        // highlight has to be set after it.
        _model->setQuery(text);
        highlightDefault();
        rebuild();
    });
    root->addWidget(_search);
    setFocusProxy(_search);

    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("pickerProgress"));
    // An equal minimum and maximum makes the bar a busy indicator, as the length of a reload is
    // unknown.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setMaximumHeight(4);
    root->addWidget(_progress);
    root->addWidget(divider());

    _stack = new QStackedWidget;
    _list = new QListView;
    _list->setObjectName(QStringLiteral("pickerList"));
    _list->setModel(_model);
    // The view does not take ownership of a delegate, so the list is passed as its parent to have
    // it deleted along.
    _list->setItemDelegate(new RowDelegate(_texts, _list));
    // Rows with a subtitle and the custom entry are taller than the others, so one measured height
    // cannot serve for all.
    _list->setUniformItemSizes(false);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // A click on a row must not take the focus out of the search field, or the key handling there
    // would stop.
    _list->setFocusPolicy(Qt::NoFocus);
    connect(_list, &QListView::clicked, this, &ModelSearchPickerView::choose);
    // The list is page 0 and the message page 1; rebuild selects them by these numbers, so the
    // order of adding matters.
    _stack->addWidget(_list);

    auto* message = new QWidget;
    message->setObjectName(QStringLiteral("pickerMessage"));
    auto* col = new QVBoxLayout(message);
    col->addStretch(1);
    _messageIcon = new QLabel;
    _messageIcon->setAlignment(Qt::AlignCenter);
    col->addWidget(_messageIcon);
    _messageTitle = new QLabel;
    _messageTitle->setObjectName(QStringLiteral("pickerMessageTitle"));
    _messageTitle->setAlignment(Qt::AlignCenter);
    _messageTitle->setWordWrap(true);
    _messageTitle->setFont(bold);
    col->addWidget(_messageTitle);
    _messageDetail = new QLabel;
    _messageDetail->setObjectName(QStringLiteral("pickerMessageDetail"));
    _messageDetail->setAlignment(Qt::AlignCenter);
    _messageDetail->setWordWrap(true);
    holdReadableTone(_messageDetail, QColor(0x808080));
    col->addWidget(_messageDetail);
    _messageReload = new QPushButton;
    _messageReload->setObjectName(QStringLiteral("pickerMessageReload"));
    connect(_messageReload, &QPushButton::clicked, this, &ModelSearchPickerView::reloadFromButton);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(_messageReload);
    centre->addStretch(1);
    col->addLayout(centre);
    col->addStretch(1);
    _stack->addWidget(message);
    root->addWidget(_stack, 1);
}

void ModelSearchPickerView::relabel() {
    const ModelSearchTexts t = _texts();
    _reload->setToolTip(t.reloadTooltip);
    _reload->setAccessibleName(t.reloadTooltip);
    _close->setToolTip(t.closeTooltip);
    _close->setAccessibleName(t.closeTooltip);
    _search->setPlaceholderText(t.searchHint);
    _messageReload->setText(t.reloadButton);
    // The title and the message texts depend on the state as well as the language, so they are set
    // in rebuild.
    rebuild();
}

// Derives the whole visible state from _loading, _currentModels and the model's rows, so it must
// run after any of them changes. It can be called repeatedly, as it only sets properties of
// existing widgets.
void ModelSearchPickerView::rebuild() {
    const ModelSearchTexts t = _texts();
    const QColor ink = palette().color(QPalette::WindowText);
    // The count is of all offered names, not of those the query leaves.
    _title->setText(_loading ? t.titleLoading : filled(t.titleCount, static_cast<int>(_currentModels.size()), {}));
    _reload->setEnabled(!_loading);
    _reload->setIcon(PickerHost::iconOrNone(_loading ? PickerIcon::hourglass : PickerIcon::refresh, ink, 18));
    // The thin bar shows only when names are already there; a first load with no rows has the
    // message page instead.
    _progress->setVisible(_loading && !_currentModels.isEmpty());
    // The custom entry counts as a row, so typing a name into an empty picker shows the list, even
    // during a load.
    const bool rows = _model->rowCount() > 0;
    _stack->setCurrentIndex(rows ? 0 : 1);
    if (rows) return;
    const QString query = _model->trimmedQuery();
    _messageReload->setVisible(false);
    if (_loading) {
        _messageIcon->setPixmap(PickerHost::iconOrNone(PickerIcon::hourglass, ink, 32).pixmap(32, 32));
        _messageTitle->setText(t.loadingTitle);
        _messageDetail->setText(t.loadingDetail);
    } else if (!_currentModels.isEmpty()) {
        _messageIcon->setPixmap(PickerHost::iconOrNone(PickerIcon::search, ink, 32).pixmap(32, 32));
        _messageTitle->setText(filled(t.noMatchTitle, 0, query));
        _messageDetail->setText(t.noMatchDetail);
    } else {
        _messageIcon->setPixmap(PickerHost::iconOrNone(PickerIcon::download, ink, 32).pixmap(32, 32));
        _messageTitle->setText(t.emptyTitle);
        _messageDetail->setText(t.emptyDetail);
        _messageReload->setVisible(true);
        _messageReload->setEnabled(!_loading);
        _messageReload->setIcon(PickerHost::iconOrNone(PickerIcon::refresh, ink, 16));
    }
}

void ModelSearchPickerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be shown again after being hidden; the focus and the automatic fetch belong to
    // the first time only.
    if (_firstShown) return;
    _firstShown = true;
    _search->setFocus();
    // An empty offer is fetched once, right after the first frame.
    if (_currentModels.isEmpty()) {
        // The timer is bound to this widget and is dropped if the widget is destroyed first; the
        // visibility test covers one that was merely hidden by then.
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) reloadFromButton();
        });
    }
}

void ModelSearchPickerView::reloadFromButton() {
    // The guarded pointer is a parameter, not a capture, because parameters are copied into the
    // coroutine's frame while the lambda object is gone after this statement. The returned task is
    // not awaited, so failures have to be reported in here.
    [](QPointer<ModelSearchPickerView> self) -> QCoro::Task<void> {
        try {
            auto reloading = self->_handleReload();
            co_await reloading;
        } catch (const std::exception& e) {
            // The widget or the host may have gone during the wait, so both are checked before the
            // snack is shown.
            if (self && PickerHost::isInstalled())
                PickerHost::current().showSnack(self, mcp_core::errorText(e), SnackTone::error, 4);
        }
    }(QPointer<ModelSearchPickerView>(this));
}

// Fetches the names and replaces the offer, or leaves the old names in place and rethrows on
// failure. While one reload runs, a further call returns at once, as it does when no reload
// callback is set.
QCoro::Task<void> ModelSearchPickerView::_handleReload() {
    if (_loading || !_settings.onReload) co_return;
    QPointer<ModelSearchPickerView> self(this);
    _loading = true;
    rebuild();
    // The failure is kept aside so that the loading state is undone before the caller sees the
    // exception.
    std::exception_ptr failure;
    try {
        auto reloading = _settings.onReload();
        QStringList names = co_await reloading;
        // The widget may have been destroyed during the wait; no member may be touched until the
        // pointer is checked.
        if (self) {
            _currentModels = names;
            _model->setNames(_currentModels);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The check is repeated because a failed fetch skips the one above. A failure that arrives
    // after the widget is gone is dropped here.
    if (!self) co_return;
    _loading = false;
    // New names reset the model and clear the highlight, so it is set again, by now against the
    // new rows.
    highlightDefault();
    rebuild();
    if (failure) std::rethrow_exception(failure);
}

void ModelSearchPickerView::redecorate() {
    _model->redecorate();
    rebuild();
}

// Serves both mouse clicks and Enter. An invalid index, as when no row is listed, does nothing;
// the custom entry hands over the trimmed query through NameRole.
void ModelSearchPickerView::choose(const QModelIndex& index) {
    if (!index.isValid() || !_settings.onSelected) return;
    _settings.onSelected(index.data(ModelSearchModel::NameRole).toString());
}

void ModelSearchPickerView::highlightDefault() {
    const int rows = _model->rowCount();
    if (rows == 0) return;
    // The current model, else the first listed name; the custom entry only when nothing else is listed.
    int row = _model->rowOf(_settings.currentModel);
    // With the query "gpt" and a current model that is filtered out, the custom entry sits at row
    // 0 and the highlight goes to row 1. Enter then picks a listed name rather than the raw query.
    if (row < 0) row = _model->showsCustomEntry() && _model->listedCount() > 0 ? 1 : 0;
    _list->setCurrentIndex(_model->index(row));
}

void ModelSearchPickerView::moveHighlight(int step) {
    const int rows = _model->rowCount();
    if (rows == 0) return;
    const QModelIndex at = _list->currentIndex();
    // Steps stop at the ends and do not wrap: with 8 rows, Page Down from row 3 aims at 13 and
    // lands on 7. With no highlight, any step starts at row 0.
    const int row = at.isValid() ? std::clamp(at.row() + step, 0, rows - 1) : 0;
    _list->setCurrentIndex(_model->index(row));
    _list->scrollTo(_model->index(row));
}

bool ModelSearchPickerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true keeps these keys from the line edit and from further handling; other keys
        // fall through, so typing and moving the cursor work as usual.
        switch (key->key()) {
        case Qt::Key_Down: moveHighlight(1); return true;
        case Qt::Key_Up: moveHighlight(-1); return true;
        case Qt::Key_PageDown: moveHighlight(10); return true;
        case Qt::Key_PageUp: moveHighlight(-10); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: choose(_list->currentIndex()); return true;
        case Qt::Key_Escape:
            if (_settings.onClose) _settings.onClose();
            return true;
        default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ModelSearchPickerView::changeEvent(QEvent* event) {
    // Labels are set once rather than looked up at each paint, so a language change has to write
    // them again.
    if (event->type() == QEvent::LanguageChange) relabel();
    QWidget::changeEvent(event);
}

} // namespace mcp_ui_core
