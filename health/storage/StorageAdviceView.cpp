/*
 * Shows one piece of cleanup advice in a popover that opens from a capsule button. open() builds
 * and shows the popover and, if no advice is held yet, starts ask(). The answer lands in m_advice,
 * and fillBody() then replaces the waiting line with the sentence and its source. Closing takes
 * one path: whatever hides the popover triggers its hideEvent, which calls hidden() to reset the
 * state. m_advice outlives the popover, so a later opening shows it at once without asking again.
 */
#include "health/storage/StorageAdviceView.h"

#include "health/storage/StorageWidgets.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace molvik {

using namespace storageui;

namespace {

// The popover: closes on a click outside, which then goes nowhere else (the
// button under it would open it again).
class Popover : public QWidget {
public:
    Popover(std::function<void()> onHide, QWidget* parent)
        : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_onHide(std::move(onHide))
    {
        setAttribute(Qt::WA_NoMouseReplay);
    }

protected:
    // A click outside hides the popover without passing through close(), so the button learns of
    // it from this event.
    void hideEvent(QHideEvent*) override
    {
        if (m_onHide)
            m_onHide();
    }

private:
    std::function<void()> m_onHide;
};

} // namespace

CleanupPlanButton::CleanupPlanButton(MacStorageAudit::Report report, bool unchangedOnly, StorageAdvice::Model model,
                                     QWidget* parent)
    : QWidget(parent), m_report(std::move(report)), m_unchangedOnly(unchangedOnly), m_model(std::move(model))
{
    setObjectName(QStringLiteral("cleanupPlan"));
    // A default Model holds empty functions. Replacing it here gives m_model an available() that
    // can be called.
    if (!m_model.available)
        m_model = StorageAdvice::unavailableModel();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(QStringLiteral("Cleanup plan"), this);
    m_button->setObjectName(QStringLiteral("cleanupPlanButton"));
    m_button->setIcon(Symbols::icon(QStringLiteral("sparkles"), Color::coral()));
    m_button->setFont(sized(12, QFont::DemiBold));
    m_button->setFixedHeight(30);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setToolTip(QStringLiteral("Get a local review plan from the scan totals. No files will be changed."));
    // An alpha of 28 out of 255 is a tint of about 11%. The 15px radius below is half the fixed
    // height of 30, which makes the ends round.
    const QColor fill(Color::coral().red(), Color::coral().green(), Color::coral().blue(), 28);
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 15px; "
                                           "padding: 0 12px; }")
                                .arg(look::css(Color::coral()), look::css(fill)));
    connect(m_button, &QPushButton::clicked, this, &CleanupPlanButton::toggle);
    row->addWidget(m_button);
}

CleanupPlanButton::~CleanupPlanButton()
{
    // The popover is a child whose callback points back to this object. It is deleted here while
    // the members still exist; left to the base class destructor, it would go after them.
    // m_popover is emptied first, so a call of hidden() during the deletion would find nothing
    // more to delete.
    m_asking.reset();
    if (m_popover) {
        QWidget* popover = m_popover;
        m_popover = nullptr;
        delete popover;
    }
}

void CleanupPlanButton::toggle()
{
    if (m_showing)
        close();
    else
        open();
}

void CleanupPlanButton::close()
{
    if (m_popover)
        m_popover->hide(); // hidden() follows
}

void CleanupPlanButton::hidden()
{
    m_showing = false;
    // The question goes with the popover's content; a late answer is dropped.
    m_asking.reset();
    if (m_popover) {
        // This runs inside the popover's own hideEvent, so the deletion has to wait until that
        // event has returned. m_body keeps its old address, which is why fillBody() tests
        // m_popover before it uses the layout.
        m_popover->deleteLater();
        m_popover = nullptr;
    }
}

void CleanupPlanButton::open()
{
    m_showing = true;
    auto* popover = new Popover([this] { hidden(); }, this);
    m_popover = popover;
    popover->setObjectName(QStringLiteral("cleanupPopover"));
    popover->setPalette(look::palette());
    popover->setAutoFillBackground(true);
    // The texts are 314 wide, and the layout adds a margin of 18 on each side.
    popover->setFixedWidth(314 + 36);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(icon(QStringLiteral("sparkles"), 16, Color::coral(), popover));
    QLabel* title = text(m_unchangedOnly ? QStringLiteral("Unchanged for 90+ days") : QStringLiteral("Cleanup plan"),
                         popover, 16, QFont::DemiBold, Color::coral());
    title->setObjectName(QStringLiteral("planTitle"));
    header->addWidget(title);
    header->addStretch(1);
    QPushButton* closeButton = plain(popover);
    closeButton->setObjectName(QStringLiteral("closePlan"));
    closeButton->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), Color::quiet()));
    closeButton->setAccessibleName(QStringLiteral("Close cleanup plan"));
    connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
    header->addWidget(closeButton);
    column->addLayout(header);

    m_body = new QVBoxLayout;
    m_body->setSpacing(12);
    column->addLayout(m_body);
    QLabel* footnote = text(QStringLiteral("Review files in the file manager before making changes. Space recovered can vary."),
                            popover, 12, QFont::Normal, Color::quiet());
    footnote->setWordWrap(true);
    footnote->setFixedWidth(314);
    footnote->setFixedHeight(footnote->heightForWidth(314));
    column->addWidget(footnote);
    // Advice kept from an earlier opening appears here straight away; otherwise this adds the
    // waiting line.
    fillBody();
    // Placed before show(), so the popover appears in its final position.
    place();
    popover->show();

    if (!m_advice) {
        m_asking = std::make_unique<CancelSource>();
        // Dropping the task object doesn't stop the coroutine, which runs on by itself. It starts
        // at once and may finish within this call if nothing has to be waited for, so the popover
        // and its body must already exist.
        auto task = ask(m_asking->token());
        Q_UNUSED(task);
    }
}

void CleanupPlanButton::place()
{
    if (!m_popover)
        return;
    // Above the button, its bottom edge kept there as the content grows.
    m_popover->layout()->activate();
    // The layout is brought up to date and the popover resized first, because the position below
    // depends on its new height.
    m_popover->adjustSize();
    QPoint at = m_button->mapToGlobal(QPoint(0, 0));
    // With the button's top at 700 and a height of 200, the popover starts at 494 and ends 6 above
    // the button.
    at.ry() -= m_popover->height() + 6;
    // Moves the popover left when it would pass the screen's right edge. With that edge at 1439
    // and a width of 350, x is at most 1089.
    if (const QScreen* screen = m_button->screen())
        at.setX(std::min(at.x(), screen->availableGeometry().right() - m_popover->width()));
    m_popover->move(at);
}

void CleanupPlanButton::fillBody()
{
    if (!m_popover || !m_body)
        return;
    clear(m_body);
    QWidget* popover = m_popover;
    if (!m_advice) {
        auto* waiting = new QHBoxLayout;
        waiting->setSpacing(8);
        auto* spinner = new QProgressBar(popover);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(28, 5);
        waiting->addWidget(spinner);
        QLabel* line = text(QStringLiteral("Reviewing totals on this computer…"), popover, 13, QFont::Normal, Qt::white);
        line->setObjectName(QStringLiteral("planWaiting"));
        waiting->addWidget(line, 1);
        m_body->addLayout(waiting);
        // No place() here, since open() calls it after filling the body.
        return;
    }
    QLabel* summary = text(m_advice->summary, popover, 14, QFont::Normal, Qt::white);
    summary->setObjectName(QStringLiteral("planSummary"));
    summary->setWordWrap(true);
    // Never cut off: as many lines as the width needs, a little apart.
    summary->setFixedWidth(314);
    summary->setFixedHeight(summary->heightForWidth(314));
    m_body->addWidget(summary);
    m_body->addWidget(divider(popover));
    QLabel* source = text(m_advice->usedModel ? QStringLiteral("On-device AI · Category totals only")
                                              : QStringLiteral("Based on this folder’s file types and sizes"),
                          popover, 12, QFont::Normal, Color::quiet());
    source->setObjectName(QStringLiteral("planSource"));
    m_body->addWidget(source);
    // The sentence can need more lines than the waiting text, so the popover is sized and
    // positioned again.
    place();
}

QCoro::Task<> CleanupPlanButton::ask(CancelToken token)
{
    // The button may be destroyed while the coroutine is suspended. After the wait, self has to be
    // tested before a member is touched; token is a copy held by the coroutine, so it can still be
    // read.
    QPointer<CleanupPlanButton> self(this);
    QCoro::Task<StorageAdvice> request = StorageAdvice::suggest(m_report, m_unchangedOnly, m_model, token);
    StorageAdvice answer = co_await std::move(request);
    if (!self || token.cancelled())
        co_return;
    m_advice = std::move(answer);
    fillBody();
}

} // namespace molvik
