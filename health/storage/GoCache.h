#pragma once

#include "health/storage/FileUrl.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace molvik {

struct GoBuildArchive;

// The Go build cache seen from one measured root: the cache folder itself or
// one of its two-hex-digit buckets. Turns cache entries into readable labels.
class GoCache {
public:
    struct Label {
        QString title;
        QString shortTitle;
        QString subtitle;
        QString hint;
        std::optional<QString> platform;
        bool operator==(const Label&) const = default;
    };

    // The files counted directly in one bucket, and its two largest.
    struct Sample {
        int count = 0;
        std::vector<std::pair<QByteArray, std::int64_t>> largest;
        bool operator==(const Sample&) const = default;
    };

    static bool isRootURL(const FileUrl& url, const FileUrl& home);
    static bool isBucket(QByteArrayView name);

    // No value unless root is the cache folder or one of its buckets.
    // installedApps names the applications whose display names title the
    // projects packages come from; absent: the desktop entries installed here.
    static std::optional<GoCache> make(const FileUrl& root, const FileUrl& home,
                                       std::optional<QStringList> installedApps = std::nullopt);

    bool isRoot() const { return m_isRoot; }
    const QHash<QString, QString>& displayNames() const { return m_displayNames; }

    // The label of one immediate entry of the measured root. checkCancel
    // throws to stop (between the files of a bucket).
    std::optional<Label> describe(const FileUrl& url, bool isDirectory, const std::optional<Sample>& sample,
                                  const std::function<void()>& checkCancel = {}) const;
    // A cache file's label, from its name and, for a build output, its header.
    std::optional<Label> file(const FileUrl& url) const;
    std::pair<QString, QString> titles(const GoBuildArchive& archive) const;

    static QString platformName(const QString& word);

private:
    bool m_isRoot = false;
    QHash<QString, QString> m_displayNames;
};

} // namespace molvik
