/*
 * Shows a searchable list of running apps with Quit and Force Quit buttons, and puts a
 * confirmation in its place when one is pressed. While the widget is visible it watches the
 * desktop's apps, and each notice rebuilds the entries from those that yield a quit target. A
 * change of entries or query ends in showList, which builds the rows anew from the current state.
 * A button leads through ask to the confirmation, whose result returns through finish and appears
 * as the footnote.
 */
#include "health/activity/RunningApps.h"

#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityQuitConfirmation.h"
#include "health/activity/ActivityWidgets.h"
#include "health/activity/ProcessText.h"
#include "platform/Clock.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QCollator>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include <unistd.h>

namespace molvik {

namespace {

constexpr int kWidth = 376;
const QString kStandingNote = QStringLiteral("Use Quit first. Force Quit can discard unsaved work.");

// Letters without accents, in a case-free form, for matching as people read.
QString folded(const QString& text)
{
    // Compatibility decomposition splits "é" into "e" and a combining accent, which the loop
    // drops, and also turns the ligature "ﬁ" into "fi".
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString kept;
    kept.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
            c.category() != QChar::Mark_SpacingCombining)
            kept.append(c);
    return kept.toCaseFolded();
}

// Runs of digits compare by their value, the rest by the collator; not
// every collator backend can do the first.
int naturalCompare(const QString& a, const QString& b, const QCollator& collator)
{
    // Splits into alternating runs of digits and other characters: "App 10b" gives "App ", "10"
    // and "b". The views point into the argument, which must outlive them.
    const auto chunks = [](const QString& text) {
        std::vector<QStringView> out;
        for (qsizetype i = 0; i < text.size();) {
            const bool digits = text[i].isDigit();
            qsizetype j = i;
            while (j < text.size() && text[j].isDigit() == digits)
                ++j;
            out.push_back(QStringView(text).mid(i, j - i));
            i = j;
        }
        return out;
    };
    const auto left = chunks(a);
    const auto right = chunks(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        QStringView x = left[i];
        QStringView y = right[i];
        if (x.front().isDigit() && y.front().isDigit()) {
            // One digit is always left, so "000" becomes "0" and "007" equals "7".
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            // Without leading zeros the longer run is the larger number, so "9" comes before "10".
            // Comparing text rather than converting it means no run of digits can overflow.
            if (x.size() != y.size())
                return x.size() < y.size() ? -1 : 1;
            if (const int order = x.compare(y); order != 0)
                return order;
            continue;
        }
        if (const int order = collator.compare(x, y); order != 0)
            return order;
    }
    // All shared runs are equal, so the name with fewer runs goes first: "Tool" before "Tool2". An
    // empty name has no runs and precedes all others.
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

// An icon as the desktop entry names it: a file, a theme name, or a list of
// theme names in the serialised form of a themed icon.
QIcon iconFor(const QString& icon)
{
    if (icon.isEmpty())
        return {};
    if (icon.startsWith(QLatin1Char('/')))
        return QIcon(icon);
    static const QString themed = QStringLiteral(". GThemedIcon ");
    // The serialised form lists names in order of preference, and the first one the current theme
    // has is used. If none is there the icon stays null, and the row is built without an image.
    const QStringList names =
        icon.startsWith(themed) ? icon.mid(themed.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts) : QStringList{icon};
    for (const QString& name : names)
        if (QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    return {};
}

activity::InlineButton* symbolButton(const QString& symbol, int size, const QString& name, QWidget* parent)
{
    auto* button = new activity::InlineButton(symbol, QString(), QString(),
                                              activity::InlineStyle::of(size, QFont::Normal, Color::quiet()), parent);
    // The button shows only a symbol, so a screen reader depends on this name.
    button->setAccessibleName(name);
    return button;
}

} // namespace

RunningApps::Caller RunningApps::Caller::current()
{
    return {static_cast<quint32>(::getuid()), static_cast<qint32>(::getpid())};
}

std::vector<RunningApps::Entry> RunningApps::sorted(std::vector<Entry> entries)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Stable, so entries whose names compare equal, such as "App 7" and "App 07", keep the order
    // in which the desktop listed them.
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        return naturalCompare(a.target.name, b.target.name, collator) < 0;
    });
    return entries;
}

// Both sides are folded, so "cafe" finds "Café". A query of nothing but spaces keeps every entry.
std::vector<RunningApps::Entry> RunningApps::filter(const std::vector<Entry>& entries, const QString& query)
{
    const QString wanted = folded(query.trimmed());
    if (wanted.isEmpty())
        return entries;
    std::vector<Entry> kept;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept),
                 [&](const Entry& e) { return folded(e.target.name).contains(wanted); });
    return kept;
}

// The wording for a sent request says only that the app was asked, since it may still hold back
// with a save prompt.
QString RunningApps::outcome(ActivityQuitClient::Result result, ActivityQuitClient::Mode mode, const QString& name)
{
    switch (result) {
    case ActivityQuitClient::Result::requested:
        return mode == ActivityQuitClient::Mode::quit
                   ? QStringLiteral("Asked ") + name + QStringLiteral(" to quit. Check for a save prompt.")
                   : QStringLiteral("Asked ") + name + QStringLiteral(" to force quit.");
    case ActivityQuitClient::Result::unavailable: return name + QStringLiteral(" changed or closed. No request was sent.");
    // Leaves the switch for the shared return below, which also gives the function a value on
    // every path.
    case ActivityQuitClient::Result::refused: break;
    }
    return QStringLiteral("The system declined the request for ") + name + QLatin1Char('.');
}

QString RunningApps::emptyText(const QString& query)
{
    return query.isEmpty() ? QStringLiteral("No eligible apps are open.") : QStringLiteral("No matching apps.");
}

// Builds the fixed parts only; the apps are first read when the widget is shown. Until then the
// list has its empty text.
RunningApps::RunningApps(ActivitySystem system, std::function<void()> dismiss, std::optional<ActivityQuitClient> client,
                         Caller caller, QWidget* parent)
    : QWidget(parent), m_system(system), m_dismiss(std::move(dismiss)), m_client(std::move(client)), m_caller(caller)
{
    setFixedWidth(kWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_list = new QWidget(this);
    auto* stack = new QVBoxLayout(m_list);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(look::label(QStringLiteral("Running apps"), m_list, 17, QFont::Bold, Qt::white));
    header->addStretch(1);
    m_close = symbolButton(QStringLiteral("xmark.circle.fill"), 17, QStringLiteral("Close running apps"), m_list);
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    header->addWidget(m_close);
    stack->addLayout(header);

    auto* search = new activity::RoundedBox(9, Color::surface(), m_list);
    search->setFixedHeight(30);
    auto* searchRow = new QHBoxLayout(search);
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->setSpacing(7);
    auto* glass = new QLabel(search);
    glass->setPixmap(look::symbol(QStringLiteral("magnifyingglass"), 13, Color::quiet()));
    searchRow->addWidget(glass);
    m_search = new QLineEdit(search);
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search apps"));
    m_search->setAccessibleName(QStringLiteral("Search apps"));
    m_search->setFont(activity::font(13));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
    connect(m_search, &QLineEdit::textChanged, this, &RunningApps::setQuery);
    searchRow->addWidget(m_search, 1);
    m_clear = symbolButton(QStringLiteral("xmark.circle.fill"), 13, QStringLiteral("Clear search"), search);
    // Goes through setQuery, which also empties the field, so the text and the filter stay in
    // step.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { setQuery(QString()); });
    searchRow->addWidget(m_clear);
    stack->addWidget(search);

    m_scroll = new QScrollArea(m_list);
    m_scroll->setFixedHeight(242);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget;
    m_rowsLayout = new QVBoxLayout(inner);
    m_rowsLayout->setContentsMargins(0, 0, 6, 0);
    m_rowsLayout->setSpacing(0);
    m_scroll->setWidget(inner);
    // The list lies on the popover's own background.
    inner->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    stack->addWidget(m_scroll);

    stack->addWidget(activity::ruleLine(m_list));
    m_footnote = look::label(kStandingNote, m_list, 12, QFont::Normal, Color::quiet(), true);
    stack->addWidget(m_footnote);
    outer->addWidget(m_list);
    // Must come last, because it uses the clear button, the rows' layout and the footnote created
    // above.
    showList();
}

RunningApps::~RunningApps() = default;

void RunningApps::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events can repeat, so a watch that is already held is kept rather than doubled.
    if (!m_watch && m_system.apps)
        m_watch = m_system.apps->watch([this] { reload(); });
    // Needed even with the watch in place, because changes made while the widget was hidden were
    // not seen.
    reload();
}

void RunningApps::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Gives up the watch, so a hidden list does no work; the next show event takes a new one.
    m_watch.reset();
}

// Without the apps, process or clock port the list comes out empty instead of failing. All targets
// in one pass are given the same time.
void RunningApps::reload()
{
    std::vector<Entry> entries;
    if (m_system.apps && m_system.processes && m_system.clock) {
        const QDateTime now = m_system.clock->wallNow();
        for (const DesktopApps::App& app : m_system.apps->running()) {
            const auto target =
                ActivityQuitTarget::regularApp(app, *m_system.processes, now, m_caller.user, m_caller.self);
            // Apps without a quit target are left out, so each row that appears can be acted on.
            if (target)
                entries.push_back(Entry{*target, m_system.apps->icon(app.id)});
        }
    }
    m_entries = sorted(std::move(entries));
    showList();
}

void RunningApps::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    // Stored before the field is changed: setText emits textChanged, which calls back into this
    // method, and the comparison above then ends the second call.
    m_query = query;
    if (m_search->text() != query)
        m_search->setText(query);
    showList();
}

// The request holds its own copy of the target, so a reload while the confirmation is open can
// rebuild the entries without changing what is being confirmed. Hiding the list also keeps a
// second confirmation from being started from its buttons.
void RunningApps::ask(const Entry& entry, ActivityQuitClient::Mode mode)
{
    m_request = Request{entry.target, mode};
    m_list->hide();
    m_confirmation = new ActivityQuitConfirmation(
        entry.target, mode, m_client, [this] { closeConfirmation(); },
        [this](ActivityQuitClient::Result result) { finish(result); }, this);
    layout()->addWidget(m_confirmation);
    m_confirmation->show();
    m_confirmation->setFocus(Qt::OtherFocusReason);
}

// Serves both ways out, cancelling and finishing. With the request gone, a result that arrives
// afterwards is ignored by finish.
void RunningApps::closeConfirmation()
{
    m_request.reset();
    if (m_confirmation) {
        m_confirmation->hide();
        // Deleted later: this may run inside the confirmation's own click.
        m_confirmation->deleteLater();
        m_confirmation = nullptr;
    }
    m_list->show();
}

void RunningApps::finish(ActivityQuitClient::Result result)
{
    if (!m_request)
        return;
    // Composed before closing, because closeConfirmation resets the request that holds the mode
    // and the name.
    m_message = outcome(result, m_request->mode, displayText(m_request->target.name));
    closeConfirmation();
    reload();
}

// The clearing of the stored pointers belongs with the clearing of the layout: they refer to
// widgets of the previous build and must not be used after it.
void RunningApps::showList()
{
    m_clear->setVisible(!m_query.isEmpty());
    activity::clear(m_rowsLayout);
    m_rows.clear();
    m_dividers.clear();
    m_empty = nullptr;
    const std::vector<Entry> shown = filtered();
    if (shown.empty()) {
        m_empty = look::label(emptyText(m_query), m_rowsLayout->parentWidget(), 13, QFont::Normal, Color::quiet());
        m_empty->setAlignment(Qt::AlignCenter);
        m_rowsLayout->addWidget(m_empty, 1);
    }
    for (const Entry& entry : shown) {
        QWidget* line = row(entry);
        m_rowsLayout->addWidget(line);
        m_rows.push_back(line);
        // No line follows the last row, so three apps get two dividers.
        if (entry.id() != shown.back().id()) {
            QWidget* divider = activity::ruleLine(m_rowsLayout->parentWidget());
            m_rowsLayout->addWidget(divider);
            m_dividers.push_back(divider);
        }
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    if (!shown.empty())
        m_rowsLayout->addStretch(1);
    // The outcome of the last request takes the place of the standing advice, in white to stand
    // out from the quiet colour.
    m_footnote->setText(m_message.value_or(kStandingNote));
    QPalette palette = m_footnote->palette();
    palette.setColor(QPalette::WindowText, m_message ? QColor(Qt::white) : Color::quiet());
    m_footnote->setPalette(palette);
}

QWidget* RunningApps::row(const Entry& entry)
{
    auto* line = new QWidget(m_rowsLayout->parentWidget());
    line->setFixedHeight(39);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const QString name = displayText(entry.target.name);
    if (const QIcon icon = iconFor(entry.icon); !icon.isNull()) {
        auto* image = new QLabel(line);
        image->setObjectName(QStringLiteral("icon"));
        image->setPixmap(icon.pixmap(26, 26));
        image->setFixedSize(26, 26);
        layout->addWidget(image);
    }
    auto* title = new activity::ElidedLabel(name, line);
    title->setObjectName(QStringLiteral("name"));
    title->setFont(activity::font(13, QFont::Medium));
    // Gives the whole name when the title is cut short, and the PID to tell apart two apps of the
    // same name.
    title->setToolTip(name + QStringLiteral(" · PID ") + QString::number(entry.id()));
    layout->addWidget(title, 1);

    auto* force = new QPushButton(QStringLiteral("Force Quit…"), line);
    force->setFlat(true);
    force->setCursor(Qt::PointingHandCursor);
    force->setFont(activity::font(12));
    force->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 4px; }")
                             .arg(look::css(QColor::fromRgbF(1.0f, 0.58f, 0.54f))));
    force->setAccessibleName(QStringLiteral("Force quit ") + name);
    // Captures the entry by value, because the reference points into a vector that showList drops
    // on return, long before a click.
    connect(force, &QPushButton::clicked, this, [this, entry] { ask(entry, ActivityQuitClient::Mode::forceQuit); });
    layout->addWidget(force);
    auto* quit = new QPushButton(QStringLiteral("Quit…"), line);
    quit->setFont(activity::font(12));
    quit->setAccessibleName(QStringLiteral("Quit ") + name);
    connect(quit, &QPushButton::clicked, this, [this, entry] { ask(entry, ActivityQuitClient::Mode::quit); });
    layout->addWidget(quit);
    return line;
}

} // namespace molvik
