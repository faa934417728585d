/*
 * Shows the state of a remote session's link as a small button and, on a click, as a popup of
 * figures. Both work from a snapshot taken by inputs(), which the free functions in linkbadge turn
 * into texts, colours and points without touching a widget. A change signal from the session leads
 * to reread(), which updates the recent round trips, the accessible description and the width,
 * schedules a repaint and refills an open popup. Painting takes its own snapshot, while the
 * round-trip history is changed by reread() alone.
 */
#include "remote/mac/viewer/RemoteLinkBadge.h"

#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/Symbols.h"
#include "remote/protocol/RemoteSession.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace molvik {

using remote::RemoteQuality;

namespace linkbadge {

namespace {

const QString kDash = QStringLiteral("—");

// Absent both when there is no sample and when the sample has no round trip, so callers need only
// one test.
std::optional<double> roundTrip(const Inputs& in)
{
    return in.sample ? in.sample->roundTripMilliseconds : std::nullopt;
}

} // namespace

Inputs inputs(const RemoteSession& session)
{
    Inputs in;
    in.recovering = session.recovering();
    // During recovery the sample stays empty, so figures turn into dashes and nextDelays() empties
    // the history.
    if (!in.recovering)
        in.sample = session.quality();
    in.tryingLocalNetwork = session.tryingLocalNetwork();
    in.videoSize = session.videoSize();
    return in;
}

QString rate(std::optional<double> value, const QString& suffix, int decimals, const QLocale& locale)
{
    if (!value || !std::isfinite(*value))
        return kDash;
    // Fixed notation, rounded in the given locale: 12.34 with one decimal and " ms" reads "12.3
    // ms" in English and "12,3 ms" in German.
    return locale.toString(*value, 'f', decimals) + suffix;
}

QString qualityLabel(const Inputs& in)
{
    if (in.recovering)
        return QStringLiteral("Reconnecting…");
    // Delayed video outranks the health, so it is named whatever health() returns.
    if (in.sample && in.sample->videoDelayed())
        return QStringLiteral("Video delayed");
    // No sample counts as unknown health, and both end at "Measuring…" below.
    switch (in.sample ? in.sample->health() : RemoteQuality::Health::unknown) {
    case RemoteQuality::Health::good:
        return QStringLiteral("Good connection");
    case RemoteQuality::Health::fair:
        return QStringLiteral("Fair connection");
    case RemoteQuality::Health::poor:
        return QStringLiteral("Poor connection");
    case RemoteQuality::Health::unknown:
        break;
    }
    return QStringLiteral("Measuring…");
}

QString pathLabel(const Inputs& in)
{
    if (in.recovering)
        return QStringLiteral("Reconnecting…");
    // The local network flag is not enough by itself; until a route is known the path stays
    // "Measuring…".
    if (!in.sample || in.sample->route == RemoteQuality::Route::unknown)
        return QStringLiteral("Measuring…");
    if (in.sample->route == RemoteQuality::Route::direct)
        return in.tryingLocalNetwork ? QStringLiteral("Direct · Local network") : QStringLiteral("Direct");
    // With unknown and direct handled above, every other route reads as the relay; a value added
    // to Route would get this text too.
    return QStringLiteral("Cloudflare relay");
}

QString resolution(const Inputs& in)
{
    // inputs() copies the video size during recovery as well, so recovery has to be tested here. A
    // default QSize is -1 × -1 and also ends as a dash.
    if (in.recovering || in.videoSize.width() <= 0 || in.videoSize.height() <= 0)
        return kDash;
    return QStringLiteral("%1 × %2").arg(in.videoSize.width()).arg(in.videoSize.height());
}

QString accessibilitySummary(const Inputs& in, const QLocale& locale)
{
    // A good, direct link with a round trip of 12.3 gives "Good connection, Direct, 12
    // milliseconds" in English. During recovery there is no sample, so "Reconnecting…" stands
    // alone.
    QStringList parts{qualityLabel(in)};
    // An unknown route is left out, since pathLabel() would answer "Measuring…" and could repeat
    // the quality label.
    if (in.sample && in.sample->route != RemoteQuality::Route::unknown)
        parts << pathLabel(in);
    if (std::optional<double> rtt = roundTrip(in))
        parts << rate(rtt, QStringLiteral(" milliseconds"), 0, locale);
    return parts.join(QStringLiteral(", "));
}

QColor healthColor(const Inputs& in)
{
    // Recovery shares its orange with poor health; the symbol tells the two apart.
    if (in.recovering)
        return look::orange();
    if (!in.sample)
        return look::quiet();
    switch (in.sample->health()) {
    case RemoteQuality::Health::good:
        return look::mint();
    case RemoteQuality::Health::fair:
        return QColor(255, 214, 10);
    case RemoteQuality::Health::poor:
        return look::orange();
    case RemoteQuality::Health::unknown:
        break;
    }
    return look::quiet();
}

QString symbol(const Inputs& in)
{
    // Only recovery changes the shape; health shows through the tint that paintEvent() applies to
    // it.
    return in.recovering ? QStringLiteral("arrow.triangle.2.circlepath") : QStringLiteral("chart.bar.fill");
}

// The order matters to the callers: reread() sizes the badge for the first text and paintEvent()
// falls back to the last. The list is never empty, because either the round trip or the path is
// added in every case.
QStringList badgeTexts(const Inputs& in, const QLocale& locale)
{
    QStringList texts;
    const std::optional<double> rtt = roundTrip(in);
    const std::optional<double> fps = in.sample ? in.sample->framesPerSecond : std::nullopt;
    // The frame rate appears only together with a round trip; without one the path is the sole
    // text, even if a frame rate is known.
    if (rtt && fps)
        texts << rate(rtt, QStringLiteral(" ms"), 0, locale) + QStringLiteral(" · ") + rate(fps, QStringLiteral(" fps"), 0, locale);
    if (rtt)
        texts << rate(rtt, QStringLiteral(" ms"), 0, locale);
    else
        texts << pathLabel(in);
    return texts;
}

std::vector<double> nextDelays(std::vector<double> delays, const Inputs& in)
{
    const std::optional<double> rtt = roundTrip(in);
    // One sample without a finite round trip discards the whole history, so the range and the
    // sparkline never bridge a gap in the measurements.
    if (!rtt || !std::isfinite(*rtt))
        return {};
    delays.push_back(*rtt);
    // Each call adds one value, so the size passes 12 by at most one and dropping the oldest is
    // enough.
    if (delays.size() >= 13)
        delays.erase(delays.begin());
    return delays;
}

std::optional<QString> recentRange(const std::vector<double>& delays, const Inputs& in, const QLocale& locale)
{
    if (in.recovering || !roundTrip(in) || delays.size() < 2)
        return std::nullopt;
    // The size test above guarantees elements here, so both iterators can be dereferenced.
    const auto [low, high] = std::minmax_element(delays.begin(), delays.end());
    // The unit stands only after the upper bound: 9.6 and 14.2 give "10–14 ms".
    return rate(*low, QString(), 0, locale) + QStringLiteral("–") + rate(*high, QStringLiteral(" ms"), 0, locale);
}

std::vector<QPointF> sparkline(const std::vector<double>& delays, QSizeF frame)
{
    std::vector<QPointF> points;
    const size_t k = delays.size();
    // Fewer than two points make no line, and a single one would divide by k - 1 = 0 below.
    if (k < 2)
        return points;
    // The scale runs from zero to the largest delay, but to at least 1, so delays that are all
    // zero draw a flat line at the bottom instead of dividing by zero. In a 58 × 14 frame, 10, 20
    // and 40 give (0, 10.5), (29, 7) and (58, 0).
    const double top = std::max(*std::max_element(delays.begin(), delays.end()), 1.0);
    for (size_t i = 0; i < k; ++i)
        points.emplace_back(double(i) * frame.width() / double(k - 1), frame.height() * (1 - delays[i] / top));
    return points;
}

} // namespace linkbadge

// The session is kept by reference and has to outlive the badge.
RemoteLinkBadge::RemoteLinkBadge(RemoteSession& session, bool compact, QWidget* parent)
    : QToolButton(parent), m_session(session), m_compact(compact)
{
    setObjectName(QStringLiteral("linkBadge"));
    setAccessibleName(QStringLiteral("Connection statistics"));
    setAutoRaise(true);
    setMinimumSize(34, 32);
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(this, &QToolButton::clicked, this, &RemoteLinkBadge::showStatistics);
    connect(&m_session, &Observable::changed, this, &RemoteLinkBadge::reread);
    // No change signal has arrived yet, so the first description, width and round trip are read
    // here.
    reread();
}

void RemoteLinkBadge::setCompact(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    // The width depends on the mode. An unchanged sample is not counted a second time by this
    // extra reading.
    reread();
}

void RemoteLinkBadge::reread()
{
    const linkbadge::Inputs in = linkbadge::inputs(m_session);
    // Round trips are collected once per new sample, and at the start.
    if (!m_sampled || in.sample != m_lastSample) {
        // The flag lets the first reading through even without a sample, which would equal the
        // initial empty m_lastSample. Afterwards a call with an equal sample, such as one from
        // setCompact(), adds nothing.
        m_sampled = true;
        m_lastSample = in.sample;
        // Losing the sample in a recovery counts as a change too, so the history is emptied and
        // starts afresh.
        m_delays = linkbadge::nextDelays(std::move(m_delays), in);
    }
    setAccessibleDescription(linkbadge::accessibilitySummary(in));
    QFont f = font();
    // Must stay the same size as the font in paintEvent(), or the width measured here would not
    // suit the text drawn there.
    f.setPixelSize(12);
    QFontMetrics metrics(f);
    const QStringList texts = linkbadge::badgeTexts(in);
    // Symbol, gap, longest text, and 8 pixels shared between the two edges. A text 80 wide asks
    // for 110; paintEvent() starts it at 26 and has 84 left, so it fits with 4 to spare.
    const int wanted = m_compact ? 34 : 16 + 6 + metrics.horizontalAdvance(texts.front()) + 8;
    setFixedWidth(std::max(34, wanted));
    update();
    // The open statistics follow every sample.
    if (m_popup)
        fillStatistics();
}

void RemoteLinkBadge::paintEvent(QPaintEvent*)
{
    const linkbadge::Inputs in = linkbadge::inputs(m_session);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor tint = linkbadge::healthColor(in);
    const int y = (height() - 16) / 2;
    // Compact centres the symbol; otherwise it sits 4 pixels from the left edge, which the width
    // computed in reread() allows for.
    const int x = m_compact ? (width() - 16) / 2 : 4;
    painter.drawPixmap(x, y, Symbols::pixmap(linkbadge::symbol(in), 16, tint, devicePixelRatioF()));
    if (m_compact)
        return;
    QFont f = font();
    f.setPixelSize(12);
    painter.setFont(f);
    painter.setPen(Qt::white);
    // The text starts 22 pixels after the symbol's left edge: 16 for the symbol and 6 for the gap.
    const QRect room(x + 22, 0, width() - x - 22, height());
    // The longest text that fits.
    const QStringList texts = linkbadge::badgeTexts(in);
    // Starts from the last text, so that something is drawn even when none of them fits.
    QString shown = texts.back();
    for (const QString& text : texts)
        if (QFontMetrics(f).horizontalAdvance(text) <= room.width()) {
            shown = text;
            break;
        }
    painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

void RemoteLinkBadge::showStatistics()
{
    // A click while the statistics are open closes them, so the button works as a toggle.
    if (m_popup) {
        m_popup->close();
        return;
    }
    auto* popup = new QFrame(this, Qt::Popup);
    popup->setObjectName(QStringLiteral("linkStatistics"));
    // Closing leads to deletion, which resets the QPointer m_popup to null; reread() and
    // statistics() then see no popup without further bookkeeping.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    look::applyDark(popup);
    popup->setFrameShape(QFrame::StyledPanel);
    popup->setFixedWidth(272);
    auto* outer = new QVBoxLayout(popup);
    outer->setContentsMargins(0, 0, 0, 0);
    // Has to be set, with the layout already in place, before fillStatistics(), which works on the
    // member. Filling before show() lets the popup appear at its final size.
    m_popup = popup;
    fillStatistics();
    // The popup is a window of its own despite its parent, so it takes global coordinates: its top
    // left corner goes to the badge's bottom left.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
}

// Needs an open popup whose layout is the QVBoxLayout made in showStatistics(). Both callers see
// to it: reread() tests m_popup, and showStatistics() has just set it.
void RemoteLinkBadge::fillStatistics()
{
    const linkbadge::Inputs in = linkbadge::inputs(m_session);
    QWidget* popup = m_popup;
    auto* outer = static_cast<QVBoxLayout*>(popup->layout());
    // The open popup keeps its place; only what it shows is made again.
    while (QLayoutItem* item = outer->takeAt(0)) {
        // The old content leaves the popup at once, so it no longer counts in the new size, but is
        // destroyed only when control returns to the event loop.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        // takeAt() hands the item to the caller, and deleting the item does not delete its widget,
        // hence the two separate steps.
        delete item;
    }
    // Has no parent until the end of the method, where the outer layout or the scroll area takes
    // it over.
    auto* body = new QWidget;
    auto* stack = new QVBoxLayout(body);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(9);

    auto* header = new QHBoxLayout;
    auto* mark = new QLabel(body);
    mark->setPixmap(Symbols::pixmap(QStringLiteral("desktopcomputer"), 22, Qt::white, devicePixelRatioF()));
    header->addWidget(mark, 0, Qt::AlignTop);
    auto* who = new QVBoxLayout;
    QLabel* name = look::label(displayText(m_session.peerName()), body, 13, QFont::DemiBold, Qt::white, true);
    // Caps the name at the height of two lines, so a long one cannot push the figures down.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2);
    who->addWidget(name);
    auto* caption = new QHBoxLayout;
    caption->setSpacing(5);
    auto* dot = new QLabel(body);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(look::css(linkbadge::healthColor(in))));
    caption->addWidget(dot);
    QLabel* quality = look::label(linkbadge::qualityLabel(in), body, 11, QFont::Normal, look::quiet());
    quality->setObjectName(QStringLiteral("statisticsQuality"));
    caption->addWidget(quality);
    caption->addWidget(look::label(QStringLiteral("·"), body, 11, QFont::Normal, look::quiet()));
    caption->addWidget(look::label(m_session.control() ? QStringLiteral("Control") : QStringLiteral("View only"), body,
                                   11, QFont::Normal, look::quiet()));
    caption->addStretch();
    who->addLayout(caption);
    header->addLayout(who, 1);
    stack->addLayout(header);

    auto divider = [&] {
        auto* line = new QFrame(body);
        line->setFixedHeight(1);
        line->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(look::rule())));
        stack->addWidget(line);
    };
    // The object name is built from the row's label, as in "stat:Jitter", so each value can be
    // found in the popup; renaming a label renames its widget as well.
    auto value = [&](const QString& label, const QString& text) {
        QLabel* shown = look::label(text, body, 12, QFont::Normal, Qt::white);
        shown->setObjectName(QStringLiteral("stat:") + label);
        shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return shown;
    };
    // Each call makes a grid of its own below what the stack already holds, so the order of the
    // calls is the order on screen.
    auto rows = [&](const std::vector<std::pair<QString, QWidget*>>& list) {
        auto* grid = new QGridLayout;
        grid->setVerticalSpacing(9);
        int r = 0;
        for (const auto& [label, shown] : list) {
            grid->addWidget(look::label(label, body, 12, QFont::Normal, look::quiet()), r, 0);
            grid->addWidget(shown, r, 1, Qt::AlignRight);
            ++r;
        }
        stack->addLayout(grid);
    };
    const std::optional<RemoteQuality>& s = in.sample;
    // A pointer to member lets one helper read any optional figure of the sample. Without a sample
    // the result is empty, and rate() turns that into a dash.
    auto field = [&](std::optional<double> RemoteQuality::*member) -> std::optional<double> {
        return s ? (*s).*member : std::nullopt;
    };
    // Makes a whole row: "Jitter" with 2.34, " ms" and one decimal shows "2.3 ms" in an English
    // locale.
    auto figure = [&](const QString& label, std::optional<double> RemoteQuality::*member, const QString& suffix,
                      int decimals) {
        return std::pair<QString, QWidget*>(label, value(label, linkbadge::rate(field(member), suffix, decimals)));
    };

    divider();
    std::vector<std::pair<QString, QWidget*>> link;
    // An unknown route shows a dash here, where pathLabel() would say "Measuring…".
    link.emplace_back(QStringLiteral("Path"),
                      value(QStringLiteral("Path"), s && s->route != RemoteQuality::Route::unknown
                                                        ? linkbadge::pathLabel(in)
                                                        : QStringLiteral("—")));
    link.push_back(figure(QStringLiteral("Round trip"), &RemoteQuality::roundTripMilliseconds, QStringLiteral(" ms"), 0));
    // The row is left out, not dashed, while there is no range, so the popup's height can change
    // between two fills.
    if (std::optional<QString> range = linkbadge::recentRange(m_delays, in)) {
        // The line beside the range; one element for accessibility.
        auto* cell = new QWidget(body);
        cell->setObjectName(QStringLiteral("stat:Recent RTT"));
        cell->setAccessibleName(QStringLiteral("Recent round trip range"));
        cell->setAccessibleDescription(*range);
        auto* h = new QHBoxLayout(cell);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // A range exists only with two or more delays, so there are at least two points and
        // front() below is valid.
        const std::vector<QPointF> points = linkbadge::sparkline(m_delays, QSizeF(58, 14));
        const qreal ratio = devicePixelRatioF();
        // The pixmap is sized in device pixels, 116 × 28 at a ratio of 2, while setting the ratio
        // lets the painter keep to the 58 × 14 coordinates.
        QPixmap line(QSize(58, 14) * ratio);
        line.setDevicePixelRatio(ratio);
        // A new pixmap's content is undefined, so it is cleared before drawing.
        line.fill(Qt::transparent);
        QPainter painter(&line);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path(points.front());
        for (size_t i = 1; i < points.size(); ++i)
            path.lineTo(points[i]);
        painter.setPen(QPen(linkbadge::healthColor(in), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
        // The painter lives to the end of the block, so painting is ended by hand before the label
        // takes the pixmap.
        painter.end();
        auto* spark = new QLabel(cell);
        spark->setObjectName(QStringLiteral("sparkline"));
        spark->setPixmap(line);
        h->addWidget(spark);
        h->addWidget(look::label(*range, cell, 12, QFont::Normal, Qt::white));
        link.emplace_back(QStringLiteral("Recent RTT"), cell);
    }
    link.push_back(figure(QStringLiteral("Jitter"), &RemoteQuality::jitterMilliseconds, QStringLiteral(" ms"), 1));
    link.push_back(figure(QStringLiteral("Packet loss"), &RemoteQuality::packetLossPercent, QStringLiteral("%"), 1));
    rows(link);
    divider();
    // These rows are there on every fill, with dashes for missing figures. The resolution comes
    // from the session's video size and needs no sample.
    rows({{QStringLiteral("Resolution"), value(QStringLiteral("Resolution"), linkbadge::resolution(in))},
          {QStringLiteral("Codec"),
           value(QStringLiteral("Codec"), s && s->codec ? displayText(*s->codec) : QStringLiteral("—"))},
          figure(QStringLiteral("Bitrate"), &RemoteQuality::megabitsPerSecond, QStringLiteral(" Mbps"), 2),
          figure(QStringLiteral("Decoded"), &RemoteQuality::framesPerSecond, QStringLiteral(" fps"), 1),
          figure(QStringLiteral("Dropped"), &RemoteQuality::droppedFramesPerSecond, QStringLiteral(" fps"), 1),
          figure(QStringLiteral("Video buffer"), &RemoteQuality::videoBufferMilliseconds, QStringLiteral(" ms"), 0),
          figure(QStringLiteral("Decode per frame"), &RemoteQuality::decodeMillisecondsPerFrame, QStringLiteral(" ms"), 1)});
    stack->addWidget(look::label(
        QStringLiteral("Video buffer shows how long frames wait before decoding. A still desktop uses fewer frames."),
        body, 11, QFont::Normal, look::quiet(), true));

    // Natural height when it fits the screen, else scrolled.
    body->adjustSize();
    // Leaves 40 pixels of the available height free: 1080 gives a limit of 1040. Without a screen,
    // 800 is used.
    const int limit = screen() ? screen()->availableGeometry().height() - 40 : 800;
    if (body->sizeHint().height() > limit) {
        auto* scroll = new QScrollArea(popup);
        scroll->setWidget(body);
        // Lets the content follow the scroll area's width, so only the height is scrolled when it
        // is too tall.
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(limit);
        outer->addWidget(scroll);
    } else {
        outer->addWidget(body);
    }
    // The new content may be taller or shorter than the old; the width stays at the fixed 272.
    popup->adjustSize();
}

} // namespace molvik
