#pragma once

#include "platform/Observable.h"

#include <QString>

#include <optional>
#include <vector>

namespace molvik {

// A place the storage tools measure.
struct SpaceLocation {
    QString url;
    QString name;
    QString kind;
    QString hint;
    std::optional<QString> contents;
    bool operator==(const SpaceLocation&) const = default;

    // The built-in places. None are measured yet, so the list is empty.
    static std::vector<SpaceLocation> defaults(const QString& captures);
};

// The space map of the Storage page. It measures nothing yet.
class SpaceMap : public Observable {
    Q_OBJECT
public:
    explicit SpaceMap(std::vector<SpaceLocation> locations, QObject* parent = nullptr);

    const std::vector<SpaceLocation>& locations() const { return m_locations; }
    // Whether the map may measure now; nothing is measured either way.
    bool measuring() const { return m_measuring; }
    void setMeasuring(bool on) { set(m_measuring, on); }

private:
    std::vector<SpaceLocation> m_locations;
    bool m_measuring = false;
};

} // namespace molvik
