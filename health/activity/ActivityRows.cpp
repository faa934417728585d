/*
 * Paints the rows of a task list and, for a task of several processes, one smaller line per
 * process. Both kinds are buttons that draw themselves from the reading they hold: a new reading
 * goes in through setWork() or setMember(), the texts for it are stored, and a repaint follows. A
 * click on a small line builds a task of that one process and passes it to the callback given at
 * construction. Widgets are kept from one reading to the next, so the member at an index may
 * change while its line stays.
 */
#include "health/activity/ActivityRows.h"

#include "health/activity/ProcessText.h"
#include "health/activity/ActivityWidgets.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace molvik {

namespace {

constexpr int kIcon = 35;
constexpr int kSpacing = 11;
// The content is inset by this much at the left and right, while the hover fill covers the whole
// widget.
constexpr int kHoverReach = 6;

// One member line: arrow, component title, share and chevron.
class BreakdownLine final : public QAbstractButton {
public:
    BreakdownLine(const MacCPUProcess& member, int cores, QWidget* parent) : QAbstractButton(parent)
    {
        setMember(member, cores);
        setFont(activity::font(12, QFont::Medium));
        setCursor(Qt::PointingHandCursor);
        // The lines expand in height because they split the fixed height of TaskBreakdown: three
        // members give 112, less the bottom margin of 6, so 106 for three lines.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Serves the constructor and a reused line alike. The texts are made once per reading, so
    // painting only measures and draws. The share uses the same capacityText() and core count as
    // the row's total, which keeps the two comparable.
    void setMember(const MacCPUProcess& member, int cores)
    {
        m_member = member;
        m_title = displayText(member.componentTitle());
        m_share = MacActivitySummary::capacityText(member.percent, cores);
        setText(m_title);
        setToolTip(QStringLiteral("Inspect ") + displayText(member.name));
        update();
    }
    const MacCPUProcess& member() const { return m_member; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = isDown() ? look::white(0.4) : Color::quiet();
        const int middle = height() / 2;
        const int small = 11;
        p.drawPixmap(QRect(0, middle - small / 2, small, small),
                     look::symbol(QStringLiteral("arrow.turn.down.right"), small, color));
        p.drawPixmap(QRect(width() - small, middle - small / 2, small, small),
                     look::symbol(QStringLiteral("chevron.right"), small, color));
        // The share is measured first and the title gets what is left. At width 300 with a share
        // 30 wide, the share ends at 300 - 11 - 10 = 279 and starts at 249, so the title has 249 -
        // 4 - 21 = 224.
        QFont digits = font();
        const int shareWidth = QFontMetrics(digits).horizontalAdvance(m_share);
        const int shareRight = width() - small - 10;
        p.setPen(color);
        p.setFont(digits);
        p.drawText(QRect(shareRight - shareWidth, 0, shareWidth, height()), Qt::AlignVCenter, m_share);
        const int left = small + 10;
        const int room = std::max(0, shareRight - shareWidth - 4 - left);
        p.setFont(font());
        p.drawText(QRect(left, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_title, Qt::ElideMiddle, room));
    }

private:
    MacCPUProcess m_member;
    QString m_title;
    QString m_share;
};

} // namespace

QString ActivityRow::symbolOf(const MacActivitySummary::Work& work)
{
    return work.lead.owner == QStringLiteral("Simulator") ? QStringLiteral("iphone") : work.lead.symbol();
}

QString ActivityRow::helpText(const MacActivitySummary::Work& work)
{
    // With a quit target the tip names that target instead of the task's title.
    if (work.lead.quitTarget)
        return QStringLiteral("Inspect this task or quit ") + displayText(work.lead.quitTarget->name);
    return QStringLiteral("Inspect ") + displayText(work.title());
}

QString ActivityRow::accessibilityHint(const MacActivitySummary::Work& work)
{
    return work.lead.quitTarget ? QStringLiteral("Show task details and options to quit the app")
                                : QStringLiteral("Show task details and CPU use");
}

QString ActivityRow::shareText(const MacActivitySummary::Work& work, int cores)
{
    return MacActivitySummary::capacityText(work.total(), cores);
}

ActivityRow::ActivityRow(MacActivitySummary::Work work, bool top, int cores, QWidget* parent) : QAbstractButton(parent)
{
    // m_top has no default value, so setWork() must run before the first paint or call of top().
    setWork(std::move(work), top, cores);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // A click gives no focus, so the ring marks only the keyboard's place.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void ActivityRow::setWork(MacActivitySummary::Work work, bool top, int cores)
{
    // The work and the share are stored first because the texts below are built from them.
    m_work = std::move(work);
    m_top = top;
    m_share = shareText(m_work, cores);
    setText(displayText(m_work.title()));
    setToolTip(helpText(m_work));
    setAccessibleName(displayText(m_work.title()) + QStringLiteral(", ") + m_share);
    setAccessibleDescription(accessibilityHint(m_work));
    update();
}

QSize ActivityRow::sizeHint() const
{
    return {300, kHeight};
}

void ActivityRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ActivityRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Places the parts from both ends towards the middle: the icon at the left, the chevron and then
// the share at the right, and the two text lines in what remains between them.
void ActivityRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The hover background reaches beyond the row's content on both sides.
    if (m_hovered) {
        QPainterPath back;
        back.addRoundedRect(QRectF(rect()), 9, 9);
        p.fillPath(back, look::white(0.05));
    }
    const int left = kHoverReach;
    const int right = width() - kHoverReach;
    const int middle = height() / 2;

    // A row 55 high has its middle at 27, so the square runs from 9.5 to 44.5, which needs QRectF.
    const QRectF square(left, middle - kIcon / 2.0, kIcon, kIcon);
    QPainterPath frame;
    frame.addRoundedRect(square, 10, 10);
    QColor tint = Color::coral();
    tint.setAlphaF(0.12f);
    p.fillPath(frame, m_top ? tint : Color::surface());
    const int symbol = 15;
    p.drawPixmap(QRect(int(square.center().x()) - symbol / 2, int(square.center().y()) - symbol / 2, symbol, symbol),
                 look::symbol(symbolOf(m_work), symbol, m_top ? Color::coral() : look::white(0.8)));

    const int chevron = 11;
    p.drawPixmap(QRect(right - chevron, middle - chevron / 2, chevron, chevron),
                 look::symbol(QStringLiteral("chevron.right"), chevron, Color::quiet()));

    QFont shareFont = activity::font(15, QFont::DemiBold);
    const int shareWidth = QFontMetrics(shareFont).horizontalAdvance(m_share);
    const int shareRight = right - chevron - kSpacing;
    p.setFont(shareFont);
    p.setPen(m_top ? Color::coral() : QColor(Qt::white));
    p.drawText(QRect(shareRight - shareWidth, 0, shareWidth, height()), Qt::AlignVCenter, m_share);

    // The text column gives way first: the share never shrinks.
    const int textLeft = left + kIcon + kSpacing;
    // At width 300 with a share 40 wide, the share ends at 294 - 11 - 11 = 272 and starts at 232,
    // and the text starts at 6 + 35 + 11 = 52, so the room is 232 - 11 - 52 = 169. The lower bound
    // keeps a narrow row from giving a negative width.
    const int room = std::max(0, shareRight - shareWidth - kSpacing - textLeft);
    const QFont titleFont = activity::font(14, QFont::DemiBold);
    const QFont subtitleFont = activity::font(12);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    // Title, a gap of 3 and subtitle are centred as one block: heights of 17 and 15 make 35, which
    // starts at (55 - 35) / 2 = 10.
    const int block = titleMetrics.height() + 3 + subtitleMetrics.height();
    const int top = (height() - block) / 2;
    p.setFont(titleFont);
    p.setPen(Qt::white);
    p.drawText(QRect(textLeft, top, room, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleMetrics.elidedText(text(), Qt::ElideMiddle, room));
    p.setFont(subtitleFont);
    p.setPen(Color::quiet());
    p.drawText(QRect(textLeft, top + titleMetrics.height() + 3, room, subtitleMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter,
               subtitleMetrics.elidedText(displayText(m_work.subtitle()), Qt::ElideMiddle, room));
    if (hasFocus()) {
        p.setPen(QPen(look::white(0.5), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts a pen one wide on the pixel centres, so the ring is sharp and
        // not cut at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
    }
}

int TaskBreakdown::heightFor(std::size_t members)
{
    // The test comes before the subtraction because the count is unsigned and 0 - 1 would wrap to
    // a huge number. One member gives 0 too, so a task of a single process takes up no height
    // here; three give 112.
    return members < 1 ? 0 : static_cast<int>(members - 1) * kLine;
}

TaskBreakdown::TaskBreakdown(const MacActivitySummary::Work& work,
                             std::function<void(MacActivitySummary::Work)> select, int cores, QWidget* parent)
    : QWidget(parent), m_select(std::move(select))
{
    // The layout has to exist before setWork(), which adds lines to layout() and removes them from
    // it.
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(46, 0, 0, 6);
    stack->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setWork(work, cores);
}

// Matches lines to members by position. Going from four members to two drops the last two lines
// and refills the first two; going back makes two new ones. Afterwards m_lines has one entry per
// member, in the layout's order.
void TaskBreakdown::setWork(const MacActivitySummary::Work& work, int cores)
{
    while (m_lines.size() > work.members.size()) {
        // Deleted once the event loop is back: this may run inside its click.
        QAbstractButton* gone = m_lines.back();
        m_lines.pop_back();
        // The button lives on until its deferred deletion, so it is hidden now or it would still
        // be drawn.
        gone->hide();
        layout()->removeWidget(gone);
        gone->deleteLater();
    }
    for (std::size_t i = 0; i < work.members.size(); ++i) {
        if (i < m_lines.size()) {
            // The cast holds because m_lines is filled only below, and only with BreakdownLine
            // objects.
            static_cast<BreakdownLine*>(m_lines[i])->setMember(work.members[i], cores);
            continue;
        }
        auto* line = new BreakdownLine(work.members[i], cores, this);
        connect(line, &QAbstractButton::clicked, this, [this, line] {
            // The member is read at the click, not captured, so a reused line selects the process
            // it shows now. That process becomes both the lead and the sole member. With an empty
            // callback the click does nothing.
            if (m_select)
                m_select(MacActivitySummary::Work{line->member(), {line->member()}});
        });
        layout()->addWidget(line);
        m_lines.push_back(line);
    }
    setFixedHeight(heightFor(work.members.size()));
}

} // namespace molvik
