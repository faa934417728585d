/*
 * Builds the panels that describe a process in the Activity view. ProcessDetails turns one process
 * into a heading, labelled rows and advice; ActivitySnapshot puts it under a headline for one load
 * sample, or says that nothing was recorded. MacActivityTaskDetails adds a picker among the
 * members of a work item and the quit buttons. Its index, pending confirmation, notice and
 * unavailable flag are the state, and rebuild replaces the whole body from them after a change. A
 * quit goes from review to the confirmation widget, whose result returns through finish and
 * appears as a notice.
 */
#include "health/activity/ActivityDetails.h"

#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityQuitConfirmation.h"
#include "health/activity/ActivityWidgets.h"
#include "health/activity/ProcessText.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

constexpr int kWidth = 300;
constexpr int kMargin = 18;

QLabel* text(const QString& value, QWidget* parent, int size, QFont::Weight weight, const QColor& color,
             bool wrap = true)
{
    QLabel* label = look::label(value, parent, size, weight, color, wrap);
    // Top alignment keeps a label level with the first line of a value that wraps beside it.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

// --- ProcessDetails ---

QString ProcessDetails::heading(const MacCPUProcess& process)
{
    return displayText(process.buildTitle().value_or(process.detail()));
}

// Rows without a value are left out, so only the name and the CPU share are sure to appear.
std::vector<ProcessDetails::Row> ProcessDetails::rows(const MacCPUProcess& process, int cores)
{
    std::vector<Row> rows;
    rows.push_back({QStringLiteral("Process"), displayText(process.name)});
    if (process.pid)
        rows.push_back({QStringLiteral("PID"), QString::number(*process.pid)});
    if (process.owner)
        rows.push_back({QStringLiteral("Origin"), displayText(*process.owner)});
    if (process.project)
        rows.push_back({QStringLiteral("Build folder"), displayText(*process.project)});
    rows.push_back({QStringLiteral("Share of computer CPU"), MacActivitySummary::capacityText(process.percent, cores)});
    if (const auto run = process.runTime())
        rows.push_back({QStringLiteral("Running for"), *run});
    if (process.lifetimeCPU)
        rows.push_back(
            {QStringLiteral("Average since start"), MacActivitySummary::capacityText(*process.lifetimeCPU, cores)});
    return rows;
}

QString ProcessDetails::groupSentence(const MacCPUProcess::Group& group, int cores)
{
    return QString::number(group.count) + QLatin1Char(' ') + displayText(group.name) +
           QStringLiteral(" tasks used about ") + MacActivitySummary::capacityText(group.percent, cores) +
           QStringLiteral(" of your computer’s CPU together.");
}

ProcessDetails::ProcessDetails(const MacCPUProcess& process, const QString& title,
                               const std::optional<MacCPUProcess::Group>& group, int cores, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(11);
    // The margins lie inside the fixed width: 300 + 2 * 18 gives 336.
    setFixedWidth(kWidth + 2 * kMargin);

    stack->addWidget(text(title, this, 12, QFont::Medium, Color::quiet()));
    if (group) {
        stack->addWidget(text(groupSentence(*group, cores), this, 13, QFont::Normal, Qt::white));
        stack->addWidget(activity::ruleLine(this));
        stack->addWidget(text(QStringLiteral("Top individual process"), this, 11, QFont::Normal, Color::quiet()));
    }

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(look::symbol(process.symbol(), 18, Qt::white));
    // Records which symbol is shown, since the label's pixmap does not carry its name.
    symbol->setObjectName(process.symbol());
    head->addWidget(symbol, 0, Qt::AlignVCenter);
    QLabel* name = text(heading(process), this, 18, QFont::Bold, Qt::white);
    name->setObjectName(QStringLiteral("heading"));
    head->addWidget(name, 1);
    stack->addLayout(head);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    int line = 0;
    for (const Row& row : rows(process, cores)) {
        grid->addWidget(text(row.label, this, 12, QFont::Normal, Color::quiet(), false), line, 0, Qt::AlignLeft);
        QLabel* value = text(row.value, this, 12, QFont::Normal, Qt::white);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        grid->addWidget(value, line, 1);
        ++line;
    }
    // The value column takes the spare width, so long values wrap there while the labels keep
    // their natural width.
    grid->setColumnStretch(1, 1);
    stack->addLayout(grid);
    stack->addWidget(activity::ruleLine(this));
    QLabel* advice = text(process.advice(), this, 13, QFont::Normal, Qt::white);
    advice->setObjectName(QStringLiteral("advice"));
    stack->addWidget(advice);
}

// --- ActivitySnapshot ---

QString ActivitySnapshot::text(const MacLoadPoint& sample, const QString& title)
{
    const auto cpu = activity::whole(sample.cpu);
    // Two lines: title and time, then load and pressure, for example "37% total" before the
    // pressure. Without a CPU figure a dash stands in, so it cannot be mistaken for 0%.
    return title + QStringLiteral(" · ") + activity::timeOfDay(sample.time, true) + QLatin1Char('\n') +
           (cpu ? QString::number(*cpu) + QLatin1Char('%') : QStringLiteral("—")) + QStringLiteral(" total · ") +
           activity::pressureTitle(sample.heat);
}

ActivitySnapshot::ActivitySnapshot(const MacLoadPoint& sample, const QString& title, int cores, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QString headline = text(sample, title);
    // ProcessDetails brings its own width and margins, so it fills the panel alone; the box below
    // serves samples without a leader.
    if (sample.leader) {
        layout->addWidget(new ProcessDetails(*sample.leader, headline, sample.group, cores, this));
        return;
    }
    auto* box = new QWidget(this);
    box->setFixedWidth(272 + 2 * kMargin);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    stack->setSpacing(10);
    // Qualified because the static member text hides the helper of the same name inside this
    // class.
    stack->addWidget(::molvik::text(headline, box, 13, QFont::DemiBold, Qt::white));
    stack->addWidget(::molvik::text(QStringLiteral("No individual processes were recorded at this time."), box, 13,
                                    QFont::Normal, Color::quiet()));
    layout->addWidget(box);
}

// --- MacActivityTaskDetails ---

QString MacActivityTaskDetails::notice(ActivityQuitClient::Result result, ActivityQuitClient::Mode mode)
{
    switch (result) {
    case ActivityQuitClient::Result::requested:
        return mode == ActivityQuitClient::Mode::forceQuit
                   ? QStringLiteral("Force Quit requested. The app may still be closing.")
                   : QStringLiteral("Quit requested. Check the app for a prompt to save changes.");
    case ActivityQuitClient::Result::unavailable:
        return QStringLiteral("The app or task changed. Nothing was requested. Check the latest Activity list.");
    // Leaves the switch for the shared return below, which also gives the function a value on
    // every path. With no default label, the compiler can warn when an enumerator is not handled.
    case ActivityQuitClient::Result::refused: break;
    }
    return QStringLiteral("The system didn’t accept the request. Check the app in the system monitor.");
}

MacActivityTaskDetails::MacActivityTaskDetails(MacActivitySummary::Work work, std::optional<ActivityQuitClient> client,
                                               int cores, QWidget* parent)
    : QWidget(parent), m_work(std::move(work)), m_client(std::move(client)), m_cores(cores)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Holds the widget at its layout's size hint, so it grows or shrinks when rebuild puts in a
    // body of another size.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    rebuild();
}

const MacCPUProcess& MacActivityTaskDetails::process() const
{
    // An index outside the list falls back to the lead, which also covers a work item without
    // members.
    if (m_index >= 0 && static_cast<std::size_t>(m_index) < m_work.members.size())
        return m_work.members[static_cast<std::size_t>(m_index)];
    return m_work.lead;
}

void MacActivityTaskDetails::setIndex(int index)
{
    if (index == m_index)
        return;
    // The notice and the unavailable flag belong to the task shown before, so a new choice clears
    // both and the quit buttons can return. Choosing the same index again keeps them.
    m_index = index;
    m_notice.reset();
    m_unavailable = false;
    rebuild();
}

void MacActivityTaskDetails::review(ActivityQuitClient::Mode mode)
{
    // A process without a quit target cannot be reviewed. Otherwise this only records what is to
    // be confirmed and redraws; no request goes out from here.
    if (!process().quitTarget)
        return;
    m_confirmation = Review{mode, *process().quitTarget};
    rebuild();
}

void MacActivityTaskDetails::finish(ActivityQuitClient::Result result)
{
    // A result with no confirmation pending is dropped, so a second callback changes nothing.
    if (!m_confirmation)
        return;
    // The wording depends on the mode, so it is made before the confirmation is reset.
    m_notice = notice(result, m_confirmation->mode);
    // After this the quit buttons stay away until another task is chosen; the other results leave
    // them in place.
    if (result == ActivityQuitClient::Result::unavailable)
        m_unavailable = true;
    m_confirmation.reset();
    rebuild();
}

void MacActivityTaskDetails::rebuild()
{
    // deleteLater keeps the old body alive until control is back in the event loop, so it is
    // hidden at once and takes no room beside the new one.
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    // These point into the body that is going away, and the new one may not create them all, so
    // they are cleared first.
    m_picker = nullptr;
    m_quit = m_forceQuit = nullptr;
    m_note = nullptr;
    m_review = nullptr;
    if (m_confirmation) {
        // Old content is deleted later, so the confirmation may call back
        // from inside its own button's click.
        m_review = new ActivityQuitConfirmation(
            m_confirmation->target, m_confirmation->mode, m_client,
            [this] {
                m_confirmation.reset();
                rebuild();
            },
            [this](ActivityQuitClient::Result result) { finish(result); },
            this);
        m_body = m_review;
    } else {
        m_body = new QWidget(this);
        auto* stack = new QVBoxLayout(m_body);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        if (m_work.members.size() >= 2)
            stack->addWidget(chooser());
        const MacCPUProcess& shown = process();
        stack->addWidget(new ProcessDetails(shown, QStringLiteral("Task details"), std::nullopt, m_cores, m_body));
        if (shown.quitTarget)
            stack->addWidget(quitBlock(*shown.quitTarget));
    }
    m_layout->addWidget(m_body);
    m_body->show();
    // Focus is given last, once the confirmation is in the layout and shown.
    if (m_review)
        m_review->setFocus(Qt::OtherFocusReason);
    // Sent when the new body is in place. The constructor's call to rebuild comes before anyone
    // can connect, so the first build goes unheard.
    Q_EMIT rebuilt();
}

QWidget* MacActivityTaskDetails::chooser()
{
    auto* block = new QWidget(m_body);
    block->setFixedWidth(kWidth + 2 * kMargin);
    auto* stack = new QVBoxLayout(block);
    // No bottom margin, as the details below start with their own of 18.
    stack->setContentsMargins(kMargin, kMargin, kMargin, 0);
    stack->setSpacing(10);
    stack->addWidget(text(displayText(m_work.title()) + QStringLiteral(" · ") +
                              MacActivitySummary::capacityText(m_work.total(), m_cores) + QStringLiteral(" combined"),
                          block, 13, QFont::DemiBold, Qt::white));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(text(QStringLiteral("Task"), block, 12, QFont::Normal, Color::quiet(), false));
    m_picker = new QComboBox(block);
    m_picker->setAccessibleName(QStringLiteral("Task"));
    for (std::size_t i = 0; i < m_work.members.size(); ++i) {
        const MacCPUProcess& member = m_work.members[i];
        m_picker->addItem(displayText(member.name) + QStringLiteral(" · ") +
                              MacActivitySummary::capacityText(member.percent, m_cores),
                          static_cast<int>(i));
    }
    if (m_index >= 0 && m_index < m_picker->count())
        m_picker->setCurrentIndex(m_index);
    // activated reports a user's choice only, so setting the index above cannot start a rebuild.
    // The item data is the member's position in the work item. setIndex replaces the picker while
    // its signal is still running, which works because the old body is deleted later.
    connect(m_picker, &QComboBox::activated, this, [this](int i) { setIndex(m_picker->itemData(i).toInt()); });
    row->addWidget(m_picker, 1);
    stack->addLayout(row);
    return block;
}

QWidget* MacActivityTaskDetails::quitBlock(const ActivityQuitTarget& target)
{
    auto* block = new QWidget(m_body);
    block->setFixedWidth(kWidth + 2 * kMargin);
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(kMargin, 0, kMargin, kMargin);
    stack->setSpacing(10);
    stack->addWidget(activity::ruleLine(block));
    const QString name = displayText(target.name);
    // Once the target is known to have changed the buttons are left out, but the note below still
    // appears: the notice of the last request if there is one, else the hint for helpers.
    if (!m_unavailable) {
        auto* row = new QHBoxLayout;
        auto* title = new activity::ElidedLabel(name, block);
        title->setFont(activity::font(13, QFont::DemiBold));
        // The label may shorten a long name beside the two buttons; the tooltip holds it in full.
        title->setToolTip(name);
        row->addWidget(title, 1);
        m_forceQuit = new QPushButton(QStringLiteral("Force Quit…"), block);
        m_forceQuit->setFlat(true);
        m_forceQuit->setCursor(Qt::PointingHandCursor);
        m_forceQuit->setFont(activity::font(13, QFont::DemiBold));
        m_forceQuit->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0 6px; }")
                                       .arg(look::css(QColor::fromRgbF(1.0f, 0.53f, 0.49f))));
        // The visible caption is the same for any app, so the accessible name says which one is
        // meant.
        m_forceQuit->setAccessibleName(QStringLiteral("Force quit ") + name);
        m_quit = new ActivityPreferredButton(QStringLiteral("Quit…"), block);
        m_quit->setAccessibleName(QStringLiteral("Quit ") + name);
        connect(m_forceQuit, &QPushButton::clicked, this, [this] { review(ActivityQuitClient::Mode::forceQuit); });
        connect(m_quit, &QPushButton::clicked, this, [this] { review(ActivityQuitClient::Mode::quit); });
        row->addWidget(m_forceQuit);
        row->addWidget(m_quit);
        stack->addLayout(row);
    }
    if (m_notice) {
        m_note = text(*m_notice, block, 12, QFont::Normal, Qt::white);
    } else if (target.source != target.application) {
        // Shown when the process is not itself the application to quit, so the request reaches
        // further than the task on display.
        m_note = text(QStringLiteral("Quitting closes the whole app, including this helper."), block, 11,
                      QFont::Normal, Color::quiet());
    }
    if (m_note)
        stack->addWidget(m_note);
    return block;
}

} // namespace molvik
