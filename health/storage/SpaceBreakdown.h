#pragma once

#include "health/storage/SpaceLocation.h"

#include <QRectF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace molvik {

class UserDefaults;

// One measured entry of the storage map.
struct SpaceItem {
    SpaceLocation location;
    std::int64_t bytes = 0;
    bool isDirectory = true;
    bool partial = false; // still being measured: bytes is what was counted so far

    const FileUrl& id() const { return location.url; }
    bool operator==(const SpaceItem&) const = default;

    // The byte-size text of every storage view, in decimal units.
    static QString size(std::int64_t bytes);
    // "≥ " for an entry still being measured, then its size.
    QString sizeText() const;
    // The entry's symbol: its kind's for a folder, a document otherwise.
    QString symbol() const;
};

// The entries of one level with more than 0 bytes, largest first (equal
// sizes by name, in code-point order), the whole they belong to and their sum.
struct SpaceBreakdown {
    std::vector<SpaceItem> items;
    std::optional<std::int64_t> total;
    std::int64_t measured = 0;

    SpaceBreakdown() = default;
    SpaceBreakdown(std::vector<SpaceItem> items, std::optional<std::int64_t> total);
};

// The treemap: the list is cut in two at its half-sum across the longer side
// of the rectangle, again and again, in the order given.
struct SpaceLayout {
    static std::vector<QRectF> tiles(const std::vector<std::int64_t>& sizes, const QRectF& area);
};

// Tiles or ring, kept in the user defaults.
enum class StorageChart { map, ring };

struct StorageCharts {
    static constexpr const char* kKey = "storageChart";
    static constexpr const char* kLegacyKey = "storageRing";
    static QString raw(StorageChart chart);
    static StorageChart preferred(const UserDefaults& defaults);
    static void store(UserDefaults& defaults, StorageChart chart);
};

} // namespace molvik
