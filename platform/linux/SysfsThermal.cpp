/*
 * Grades heat by comparing each thermal zone's temperature with that zone's own trip points and
 * reporting the worst level found. The files under the given root are read afresh on each call,
 * and nothing is kept in between. A zone or trip point whose number cannot be read is left out
 * instead of failing the whole query.
 */
#include "platform/linux/SysfsThermal.h"

#include <QDir>
#include <QFile>

#include <optional>

namespace molvik {

namespace {

std::optional<qint64> readNumber(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 value = file.read(64).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray readWord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64).trimmed();
}

// Orders the levels for comparison. Unknown ranks below nominal, so the first zone that can be
// judged replaces it.
int rank(Thermal::Pressure p)
{
    switch (p) {
    case Thermal::Pressure::nominal: return 0;
    case Thermal::Pressure::fair: return 1;
    case Thermal::Pressure::serious: return 2;
    case Thermal::Pressure::critical: return 3;
    case Thermal::Pressure::unknown: break;
    }
    return -1;
}

} // namespace

SysfsThermal::SysfsThermal(QString root) : m_root(std::move(root)) {}

Thermal::Pressure SysfsThermal::pressure() const
{
    Pressure worst = Pressure::unknown;
    const QDir root(m_root);
    for (const QString& zone : root.entryList({QStringLiteral("thermal_zone*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir folder(root.filePath(zone));
        const auto temperature = readNumber(folder.filePath(QStringLiteral("temp")));
        if (!temperature)
            continue;
        bool trips = false;
        Pressure level = Pressure::nominal;
        for (int i = 0;; ++i) {
            const QString prefix = QStringLiteral("trip_point_%1_").arg(i);
            const QByteArray type = readWord(folder.filePath(prefix + QStringLiteral("type")));
            // The list ends at the first index without a readable type; a trip point skipped
            // further down does not end it.
            if (type.isEmpty())
                break;
            const auto at = readNumber(folder.filePath(prefix + QStringLiteral("temp")));
            // Firmware leaves unused trip points at zero or below.
            if (!at || *at <= 0)
                continue;
            Pressure reached;
            if (type == "critical" || type == "hot")
                reached = Pressure::critical;
            else if (type == "passive")
                reached = Pressure::serious;
            else if (type == "active")
                reached = Pressure::fair;
            else
                continue;
            // Set before the comparison, so a cool zone with a usable trip point counts as
            // nominal, not unknown.
            trips = true;
            // Trip points may come in any order, as only a higher rank replaces the level. At
            // 85000, with passive at 80000 and critical at 100000, the zone is serious.
            if (*temperature >= *at && rank(reached) > rank(level))
                level = reached;
        }
        if (trips && rank(level) > rank(worst))
            worst = level;
    }
    return worst;
}

} // namespace molvik
