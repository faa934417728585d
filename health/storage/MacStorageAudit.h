#pragma once

#include "health/storage/FileUrl.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace molvik {

// The folder review: what kinds of file fill a folder, the largest of them,
// and which have not been modified for 90 days. Read-only; walks through the
// same directory descriptors as the disk walker, never following a link or
// leaving the folder's volume.
struct MacStorageAudit {
    enum class Kind { video, audio, images, documents, archives, other };
    static const std::array<Kind, 6>& allKinds();
    // The category name shown to the user and given to the advice model.
    static QString title(Kind kind);
    static std::optional<Kind> fromTitle(const QString& title);
    // By the last extension alone, ignoring case.
    static Kind kind(QByteArrayView fileExtension);
    static Kind kindOf(const FileUrl& url) { return kind(url.pathExtension()); }
    // One hint per kind; only archives look at the largest file.
    static QString suggestion(Kind kind, const std::optional<FileUrl>& largest);

    struct Item {
        FileUrl url;
        std::int64_t bytes = 0; // allocated
        double modified = 0;    // seconds since 1970
        bool operator==(const Item& other) const
        {
            return url == other.url && bytes == other.bytes && modified == other.modified;
        }
    };

    static constexpr std::size_t kListed = 20;

    struct Files {
        std::vector<Item> items; // the largest, at most 20
        std::int64_t scanned = 0;
        std::int64_t totalBytes = 0;
        std::map<Kind, std::int64_t> bytesByKind{{Kind::video, 0},     {Kind::audio, 0},    {Kind::images, 0},
                                                 {Kind::documents, 0}, {Kind::archives, 0}, {Kind::other, 0}};
        std::map<Kind, std::vector<Item>> largestByKind;

        // The caller has checked that totalBytes cannot overflow.
        void add(const Item& item, Kind kind);
        // Inserts after every item at least as large, keeping at most 20.
        static void retain(const Item& item, std::vector<Item>& list);
        std::int64_t bytes(Kind kind) const;
        const std::vector<Item>& largest(Kind kind) const;
        bool operator==(const Files&) const = default;
    };

    struct Report {
        Files all;
        Files unchanged; // modified at or before 90 days before the audit
        std::int64_t skipped = 0;
        bool unavailable = false;
        bool operator==(const Report&) const = default;
    };

    static constexpr std::int64_t kUnchangedSeconds = 7'776'000;
    static constexpr Duration kProgressInterval = std::chrono::milliseconds(250);

    using Progress = std::function<void(std::int64_t scanned)>;
    struct Options {
        std::function<bool()> cancelled;
        std::function<Duration()> now; // monotonic, for pacing progress; steady clock when absent
    };

    // now is the reference time in seconds since 1970. None when cancelled.
    static std::optional<Report> scan(const std::vector<FileUrl>& roots, double now, const Progress& progress,
                                      const Options& options = {});
    // The same on a walker thread; progress is called there.
    static QCoro::Task<std::optional<Report>> scanAsync(std::vector<FileUrl> roots, double now, Progress progress,
                                                        CancelToken token);
};

} // namespace molvik
