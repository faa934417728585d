#pragma once

#include "health/storage/SpaceBreakdown.h"

#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// The shares of one level as slices of a circle, clockwise from the top:
// one per entry, then the remainder of the whole when the whole is larger.
struct SpaceRingScale {
    struct Slice {
        int index = 0;
        double start = 0;
        double end = 0;
        bool operator==(const Slice&) const = default;
    };
    std::vector<Slice> slices;
    QString basis;
    double denominator = 0;

    SpaceRingScale() = default;
    SpaceRingScale(const SpaceBreakdown& data, bool folder);
    QString percent(std::int64_t bytes) const;
    // The slice under a point of the ring's square of the given side.
    std::optional<int> index(const QPointF& point, double size) const;
};

// One sector's outline: trimmed at both ends so neighbours show a gap, its
// outer edge pulled in by inset.
struct StorageSector {
    SpaceRingScale::Slice slice;
    double inset = 0;
    QPainterPath path(const QRectF& rect) const;
};

// What the ring shows besides its geometry, kept apart from painting so the
// rules can be checked directly.
struct SpaceRingText {
    static std::int64_t remainder(const SpaceBreakdown& data);
    static QString remainderTitle(bool folder);
    // Whether a sector is wide enough for its symbol.
    static bool showsIcon(const SpaceRingScale::Slice& slice, double side);
    static QString sectorLabel(const SpaceBreakdown& data, const SpaceRingScale& scale, int index, bool folder);
};

// The ring chart of the storage map.
class SpaceRing : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<QColor(int)> tint;
        std::function<std::optional<FileUrl>()> hovered;
        std::function<void(std::optional<FileUrl>)> setHovered;
        std::function<void(const SpaceItem&)> visit;
        std::function<void()> explain;
    };
    SpaceRing(Actions actions, QWidget* parent = nullptr);
    void setData(SpaceBreakdown data, bool folder);
    bool onRemainder() const { return m_onRemainder; }
    // The entry the centre names: hovered, else the largest.
    std::optional<int> selected() const;
    bool inspectingOther() const;
    QRectF square() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    bool event(QEvent*) override;

private:
    Actions m_actions;
    SpaceBreakdown m_data;
    SpaceRingScale m_scale;
    bool m_folder = false;
    bool m_onRemainder = false;
    std::optional<int> hit(const QPointF& point) const;
};

} // namespace molvik
