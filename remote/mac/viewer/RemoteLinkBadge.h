#pragma once

#include "remote/protocol/RemoteQuality.h"

#include <QColor>
#include <QLocale>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QToolButton>

#include <optional>
#include <vector>

class QLabel;

namespace molvik {

class RemoteSession;

// The link's figures as the badge and its statistics show them; plain
// functions of the session's values so each text can be checked alone.
namespace linkbadge {

struct Inputs {
    std::optional<remote::RemoteQuality> sample; // none while recovering
    bool recovering = false;
    bool tryingLocalNetwork = false;
    QSize videoSize;
};
Inputs inputs(const RemoteSession& session);

// "—" when absent or not finite; else the locale's number with exactly
// that many fraction digits, then the suffix.
QString rate(std::optional<double> value, const QString& suffix, int decimals, const QLocale& locale = QLocale());
QString qualityLabel(const Inputs& in);
QString pathLabel(const Inputs& in);
QString resolution(const Inputs& in);
QString accessibilitySummary(const Inputs& in, const QLocale& locale = QLocale());
QColor healthColor(const Inputs& in);
QString symbol(const Inputs& in);
// The badge's own text, longest first: "12 ms · 60 fps", "12 ms", the path.
QStringList badgeTexts(const Inputs& in, const QLocale& locale = QLocale());
// The last 12 round trips after a new sample (emptied by one without a
// usable round trip).
std::vector<double> nextDelays(std::vector<double> delays, const Inputs& in);
// "min–max ms" once two round trips are known, while a sample has one.
std::optional<QString> recentRange(const std::vector<double>& delays, const Inputs& in,
                                   const QLocale& locale = QLocale());
// The sparkline's points in a frame of the given size, y downwards.
std::vector<QPointF> sparkline(const std::vector<double>& delays, QSizeF frame);

} // namespace linkbadge

// The small button at the start of the viewer's toolbar: a coloured chart
// symbol and, unless compact, the round trip and frame rate. Clicking it
// shows the link's statistics in a popup.
class RemoteLinkBadge : public QToolButton {
    Q_OBJECT
public:
    RemoteLinkBadge(RemoteSession& session, bool compact, QWidget* parent = nullptr);
    void setCompact(bool compact);

    const std::vector<double>& recentDelays() const { return m_delays; }
    // The statistics popup while open.
    QWidget* statistics() const { return m_popup; }
    void showStatistics();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reread();
    void fillStatistics();

    RemoteSession& m_session;
    bool m_compact;
    std::optional<remote::RemoteQuality> m_lastSample;
    bool m_sampled = false;
    std::vector<double> m_delays;
    QPointer<QWidget> m_popup;
};

} // namespace molvik
