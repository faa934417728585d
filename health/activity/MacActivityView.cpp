/*
 * Builds the Activity page once and then only updates it: an overview card on the left, a list of
 * top activities on the right, and three popovers. A change in the model or its heat watch runs
 * refresh, which takes a new summary, rewrites the card's texts and passes the rows to showRows.
 * That method reuses the widgets in m_slots by position, so the list changes without being
 * rebuilt. A click on a row, or a choice in a breakdown, goes through select, which opens the
 * details on a copy of the task that later refreshes leave alone.
 */
#include "health/activity/MacActivityView.h"

#include "health/activity/ActivityDetails.h"
#include "health/activity/ActivityLook.h"
#include "health/activity/ActivityRows.h"
#include "health/activity/ActivityWidgets.h"
#include "health/activity/CPUHistory.h"
#include "health/activity/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace molvik {

namespace {

constexpr QSize kCard(352, 316);
constexpr QSize kPanel(388, 316);
constexpr int kRowReach = 6; // the rows' hover background reaches past the panel's content

const QString kPressureText = QStringLiteral(
    "The system reports how hard it is to keep your computer cool. The case can feel warm even when cooling is "
    "normal. The graph shows processor activity. Graphics work and charging can also add heat.");
const QString kShareText = QStringLiteral(
    "Each percentage estimates how much of your computer’s total CPU capacity a task uses. The list groups related "
    "tasks from the five busiest processes. These estimates cover a longer interval than the graph, so the numbers "
    "can differ.");

// The overview card's rounded background: a faint fill, a glow of the
// accent from the top-leading corner, and an outline.
class Card final : public activity::RoundedBox {
public:
    explicit Card(QWidget* parent) : RoundedBox(20, look::white(0.045), parent) {}

protected:
    // Both stops use the same coral, so only the opacity changes, from 7% at the corner to nothing
    // at a radius of 285. The outline is drawn last so that the glow doesn't tint it.
    void decorate(QPainter& p, const QPainterPath& shape) override
    {
        QColor glow = Color::coral();
        glow.setAlphaF(0.07f);
        QColor clear = Color::coral();
        clear.setAlphaF(0);
        QRadialGradient gradient(QPointF(0, 0), 285, QPointF(0, 0), 5);
        gradient.setColorAt(0, glow);
        gradient.setColorAt(1, clear);
        p.fillPath(shape, gradient);
        p.setPen(QPen(Color::rule(), 1));
        p.drawPath(shape);
    }
};

QLabel* paragraph(const QString& text, QWidget* parent)
{
    QLabel* label = look::label(text, parent, 13, QFont::Normal, Qt::white, true);
    // The fixed width makes the text wrap at the popover's content width; with the margins the box
    // comes to 311.
    label->setFixedWidth(275);
    return label;
}

// The content of an explanation popover: 275 points wide, 18 of margin.
QWidget* explanation(QWidget* parent, std::initializer_list<QWidget*> items, int spacing)
{
    auto* box = new QWidget(parent);
    auto* stack = new QVBoxLayout(box);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(spacing);
    for (QWidget* item : items) {
        // The items arrive without a parent. From here the box owns them and deletes them with
        // itself.
        item->setParent(box);
        stack->addWidget(item);
    }
    return box;
}

} // namespace

// The model is held by reference and must outlive the view. The client is kept because each
// details widget is given it later.
MacActivityView::MacActivityView(MacStatusModel& model, std::optional<ActivityQuitClient> client, QWidget* parent)
    : QWidget(parent), m_model(model), m_client(std::move(client))
{
    auto* page = new QHBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    // The panel is wider than its visible content by kRowReach on each side, so the gap is reduced
    // by the same amount: 22 plus the 6 inside the panel gives the 28 that is seen.
    page->setSpacing(28 - kRowReach);
    page->addStretch(1);

    // --- Overview card ---
    auto* card = new Card(this);
    card->setFixedSize(kCard);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);

    auto badgeStyle = activity::InlineStyle::of(13, QFont::DemiBold, Qt::white);
    badgeStyle.trailingSymbolSize = 12;
    m_badge = new activity::InlineButton(QStringLiteral("thermometer.medium"), QString(), QStringLiteral("info.circle"),
                                         badgeStyle, card);
    m_badge->setAccessibleDescription(QStringLiteral("More about heat and CPU use"));
    stack->addWidget(m_badge, 0, Qt::AlignLeft);

    stack->addSpacing(13);
    QFont headlineFont = activity::font(22, QFont::Bold);
    headlineFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    m_headline = new activity::LinesLabel(QString(), headlineFont, Qt::white, 1, 0.84, card);
    m_headline->setAccessibleDescription(QStringLiteral("heading"));
    stack->addWidget(m_headline);

    stack->addSpacing(6);
    m_message = new activity::LinesLabel(QString(), activity::font(14), look::white(0.83), 3, 0.91, card);
    m_message->setLineSpacing(2);
    stack->addWidget(m_message);

    // The bulb, the text and the 14 points above them share one container, so hiding it also
    // removes the space.
    m_adviceLine = new QWidget(card);
    auto* advice = new QHBoxLayout(m_adviceLine);
    advice->setContentsMargins(0, 14, 0, 0);
    advice->setSpacing(9);
    auto* bulb = new QLabel(m_adviceLine);
    bulb->setPixmap(look::symbol(QStringLiteral("lightbulb.fill"), 15, Color::coral()));
    bulb->setAccessibleName(QString());
    advice->addWidget(bulb, 0, Qt::AlignTop);
    m_advice = new activity::LinesLabel(QString(), activity::font(14, QFont::Medium), Qt::white, 3, 0.91, m_adviceLine);
    m_advice->setLineSpacing(2);
    advice->addWidget(m_advice, 1);
    stack->addWidget(m_adviceLine);

    stack->addStretch(1);
    stack->addSpacing(10);
    stack->addWidget(activity::ruleLine(card));
    stack->addSpacing(12);

    auto* totals = new QHBoxLayout;
    totals->setSpacing(16);
    auto* block = new QWidget(card);
    auto* blockStack = new QVBoxLayout(block);
    blockStack->setContentsMargins(0, 0, 0, 0);
    blockStack->setSpacing(3);
    blockStack->addWidget(look::label(QStringLiteral("Total CPU"), block, 12, QFont::Medium, Color::quiet()));
    QFont figure = activity::font(32, QFont::Bold);
    // The family from activity::font stays last in the list, as the fallback when neither of the
    // others is installed.
    figure.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Quicksand"), figure.family()});
    // Wide enough for the figure at every value it can take, in full size.
    int widest = 85;
    const QFontMetrics figureMetrics(figure);
    // Digits may differ in width, so every value is measured instead of assuming that 100 is the
    // widest. The fixed width keeps the graph beside it from shifting as the figure changes.
    for (int value = 0; value <= 100; ++value)
        widest = std::max(widest, figureMetrics.horizontalAdvance(activity::wholePercent(value)) + 1);
    block->setFixedWidth(std::max(widest, figureMetrics.horizontalAdvance(QStringLiteral("—")) + 1));
    m_total = new activity::LinesLabel(QString(), figure, Qt::white, 1, 0.85, block);
    m_total->setObjectName(QStringLiteral("total"));
    blockStack->addWidget(m_total);
    block->setAccessibleName(QStringLiteral("Total CPU"));
    totals->addWidget(block, 0, Qt::AlignVCenter);
    m_history = new CPUHistory(model.watch(), card);
    totals->addWidget(m_history, 1, Qt::AlignVCenter);
    stack->addLayout(totals);
    page->addWidget(card, 0, Qt::AlignVCenter);

    // --- Task list panel ---
    m_panel = new QWidget(this);
    // Comes to 400 by 316: the 388 of content plus 6 on both sides for the hover background.
    m_panel->setFixedSize(kPanel.width() + 2 * kRowReach, kPanel.height());
    auto* panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    auto* header = new QWidget(m_panel);
    header->setFixedHeight(36);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(kRowReach, 0, kRowReach, 0);
    QFont titleFont = activity::font(22, QFont::Bold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    QLabel* title = look::label(QStringLiteral("Top activities"), header, 22, QFont::Bold, Qt::white);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    m_shareButton = new activity::InlineButton(QString(), QStringLiteral("Estimated CPU"), QStringLiteral("info.circle"),
                                               activity::InlineStyle::of(12, QFont::Medium, Color::quiet(), 5), header);
    m_shareButton->setAccessibleName(QStringLiteral("How we estimate CPU use"));
    headerRow->addWidget(m_shareButton);
    panel->addWidget(header);
    m_body = new QWidget(m_panel);
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_empty = look::label(QString(), m_body, 13, QFont::Normal, Color::quiet());
    m_empty->setAlignment(Qt::AlignCenter);
    // The stretch of 1 centres the text in the whole body while it is shown. Its position also
    // matters to showRows, which inserts the list between this label and the stretch at the end.
    m_bodyLayout->addWidget(m_empty, 1);
    m_bodyLayout->addStretch(0); // takes the room below the rows while the empty text is hidden
    panel->addWidget(m_body, 1);
    page->addWidget(m_panel, 0, Qt::AlignVCenter);
    page->addStretch(1);

    // --- Popovers ---
    m_pressure = new activity::Popover(this);
    // Kept as a member because refresh changes it with the heat level, while the paragraph below
    // it is constant.
    m_pressureTitle = look::label(QString(), nullptr, 13, QFont::DemiBold, Qt::white);
    m_pressure->setContent(explanation(m_pressure, {m_pressureTitle, paragraph(kPressureText, nullptr)}, 8));
    // The flag is cleared from the signal, so it follows the popover however it is closed.
    connect(m_pressure, &activity::Popover::closed, this, [this] { m_pressureInfo = false; });
    m_share = new activity::Popover(this);
    m_share->setContent(explanation(m_share, {paragraph(kShareText, nullptr)}, 0));
    connect(m_share, &activity::Popover::closed, this, [this] { m_shareInfo = false; });
    m_details = new activity::Popover(this);
    connect(m_details, &activity::Popover::closed, this, [this] { m_selected.reset(); });

    connect(m_badge, &QAbstractButton::clicked, this, &MacActivityView::showPressureInfo);
    connect(m_shareButton, &QAbstractButton::clicked, this, &MacActivityView::showShareInfo);
    // The watch is observed as well as the model, because refresh reads the core count from it
    // directly.
    connect(&model, &Observable::changed, this, &MacActivityView::refresh);
    connect(&model.watch(), &Observable::changed, this, &MacActivityView::refresh);
    // Has to come last, since it writes to the labels, buttons and layouts created above.
    refresh();
}

QString MacActivityView::headline() const
{
    return m_headline->text();
}

QString MacActivityView::message() const
{
    return m_message->text();
}

QString MacActivityView::advice() const
{
    // isHidden reports only an explicit hide, so this works before the window is shown, when
    // isVisible would still be false. The label may keep text while its line is hidden.
    return m_adviceLine->isHidden() ? QString() : m_advice->text();
}

QString MacActivityView::total() const
{
    return m_total->text();
}

QString MacActivityView::emptyText() const
{
    // showRows sets this text even when there are rows, so the hidden state decides whether it
    // counts.
    return m_empty->isHidden() ? QString() : m_empty->text();
}

MacActivityTaskDetails* MacActivityView::details() const
{
    // Null while the popover holds no task details.
    return qobject_cast<MacActivityTaskDetails*>(m_details->content());
}

void MacActivityView::showPressureInfo()
{
    m_pressureInfo = true;
    m_pressure->open(m_badge);
}

void MacActivityView::showShareInfo()
{
    m_shareInfo = true;
    m_share->open(m_shareButton);
}

// Takes the task by value, because the row or breakdown it came from may be updated or dropped by
// the next refresh.
void MacActivityView::select(MacActivitySummary::Work work)
{
    // The details keep the task as it was when it was picked.
    m_selected = work;
    auto* details = new MacActivityTaskDetails(std::move(work), m_client, m_model.watch().cores());
    // The popover is placed again when its content is rebuilt, as the size may have changed.
    connect(details, &MacActivityTaskDetails::rebuilt, m_details, &activity::Popover::place);
    m_details->setContent(details);
    m_details->open(m_panel, Qt::BottomEdge);
}

void MacActivityView::refresh()
{
    const int cores = m_model.watch().cores();
    // One summary feeds both the card and the rows, so the headline and the list describe the same
    // reading.
    const MacActivitySummary summary = m_model.summary();
    const activity::HeatBadge badge = activity::heatBadge(m_model.heat());
    m_badge->setText(badge.text);
    m_badge->setColor(badge.color);
    // New text can change the button's preferred size, and this makes the layout ask for it again.
    m_badge->updateGeometry();
    m_pressureTitle->setText(badge.title);
    m_headline->setText(summary.headline);
    m_message->setText(summary.message);
    m_advice->setText(summary.action);
    // An empty action, as in the summary made before the first reading, removes the whole line.
    m_adviceLine->setVisible(!summary.action.isEmpty());
    const auto& total = m_model.totalPercent();
    m_total->setText(total ? activity::wholePercent(*total) : QStringLiteral("—"));
    // The parent is the block that carries the accessible name "Total CPU", so the figure is
    // announced along with it.
    m_total->parentWidget()->setAccessibleDescription(m_total->text());
    showRows(summary, cores);
}

// Slot i belongs to row i of the summary, not to a particular task: when the order changes, the
// widgets stay in place and receive other work.
void MacActivityView::showRows(const MacActivitySummary& summary, int cores)
{
    // Tells an empty list after a reading from one that is still waiting for the first.
    const bool reading = m_model.cpu().has_value();
    m_empty->setText(reading ? QStringLiteral("No task data available.") : QStringLiteral("Checking running tasks…"));
    m_empty->setVisible(summary.rows.empty());

    // Widgets are deleted once the event loop is back: this may run inside a click of theirs.
    const auto drop = [this](QWidget* widget) {
        // Null is allowed because the first slot has no rule and a single task has no breakdown.
        if (!widget)
            return;
        widget->hide();
        m_bodyLayout->removeWidget(widget);
        widget->deleteLater();
    };
    // Surplus slots go from the back, so the others keep their index: going from 5 rows to 3 drops
    // slots 4 and 3.
    while (m_slots.size() > summary.rows.size()) {
        drop(m_slots.back().rule);
        drop(m_slots.back().row);
        drop(m_slots.back().breakdown);
        m_slots.pop_back();
    }
    const auto choose = [this](MacActivitySummary::Work work) { select(std::move(work)); };
    for (std::size_t i = 0; i < summary.rows.size(); ++i) {
        const MacActivitySummary::Work& work = summary.rows[i];
        if (i == m_slots.size()) {
            Slot slot;
            // Before the stretch that ends the list.
            const int end = m_bodyLayout->count() - 1;
            // The rule belongs to the slot below it, so dropping the last slot leaves no line at
            // the end of the list.
            if (i > 0) {
                slot.rule = new QWidget(m_body);
                auto* inset = new QHBoxLayout(slot.rule);
                inset->setContentsMargins(kRowReach, 0, kRowReach, 0);
                inset->addWidget(activity::ruleLine(slot.rule));
                slot.rule->setFixedHeight(1);
                m_bodyLayout->insertWidget(end, slot.rule);
            }
            slot.row = new ActivityRow(work, i == 0, cores, m_body);
            ActivityRow* row = slot.row;
            // The work is read at the time of the click, since setWork may have replaced the one
            // the row was created with.
            connect(row, &QAbstractButton::clicked, this, [this, row] { select(row->work()); });
            // The count is read again because the rule, if there is one, has moved the stretch
            // along by one.
            m_bodyLayout->insertWidget(m_bodyLayout->count() - 1, row);
            m_slots.push_back(slot);
        } else {
            m_slots[i].row->setWork(work, i == 0, cores);
        }
        Slot& slot = m_slots[i];
        if (work.members.size() >= 2 && slot.breakdown) {
            slot.breakdown->setWork(work, cores);
        } else if (work.members.size() >= 2) {
            slot.breakdown = new TaskBreakdown(work, choose, cores, m_body);
            slot.breakdown->setContentsMargins(kRowReach, 0, kRowReach, 0);
            // Placed by the row's own index, because a breakdown can appear later, when other
            // slots already follow; it then lands before the next slot's rule.
            m_bodyLayout->insertWidget(m_bodyLayout->indexOf(slot.row) + 1, slot.breakdown);
        } else {
            // The slot's pointer is cleared at once while the widget lives on until the event loop
            // runs. Without that, a later refresh would call setWork on a deleted breakdown.
            drop(std::exchange(slot.breakdown, nullptr));
        }
    }
    // These lists repeat the pointers in m_slots and are refilled on each pass, so they keep none
    // of the widgets dropped above.
    m_rowButtons.clear();
    m_breakdowns.clear();
    m_rules.clear();
    for (const Slot& slot : m_slots) {
        m_rowButtons.push_back(slot.row);
        if (slot.breakdown)
            m_breakdowns.push_back(slot.breakdown);
        if (slot.rule)
            m_rules.push_back(slot.rule);
    }
}

} // namespace molvik
