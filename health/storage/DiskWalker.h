#pragma once

#include "health/storage/FileTree.h"
#include "health/storage/FileUrl.h"
#include "health/storage/GoCache.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace molvik {

// Measures how much space folders (or single files) take, and which of their
// immediate entries are the largest. Roots are walked one after another,
// each by a few threads, through directory descriptors: never follows a
// link, never leaves the volume it started on, counts each file once however
// many links or places reach it, with the results of a sequential walk.
struct DiskWalker {
    using Key = filetree::FileKey;
    using KeySet = std::unordered_set<Key, filetree::FileKeyHash>;

    // A URL vetted for measuring: no key means it is skipped.
    struct Target {
        FileUrl root;
        QByteArray path;
        std::optional<Key> key;
        std::optional<std::int64_t> fileBytes; // set for a regular file only
        explicit Target(const FileUrl& url);
    };

    struct Child {
        FileUrl url;
        std::int64_t bytes = 0;
        bool isDirectory = false;
        std::optional<GoCache::Label> contents;
        std::optional<GoCache::Sample> sample; // partial results only
    };

    struct Result {
        FileUrl root;
        std::int64_t bytes = 0;
        std::int64_t skipped = 0;
        std::vector<Child> children;
        KeySet linkedFiles; // once-only files other passes must not count again
        // The root folder walked: a later pass that excludes this result
        // leaves the folder out where it lies inside another root.
        std::optional<Key> folder;
    };

    using Callback = std::function<void(const Result&)>;

    // partial, cancelled and now may be called on the walk's own threads,
    // one call at a time; each thread's working folder is the folder it
    // lists, so a callback names files by absolute paths. An exception from
    // a callback ends the walk and reaches the caller of measure.

    struct Options {
        Callback partial;  // about every 0.3 s while a root is walked
        Callback progress; // once per finished root
        std::function<bool()> cancelled;
        std::function<Duration()> now; // monotonic; steady clock when absent
        FileUrl home;                  // the user's home; FileUrl::home() when empty
        std::optional<QStringList> installedApps;
        unsigned threads = 0; // walking one root; 0: the cores, at most kMaxThreads
    };

    static constexpr int kMaxDepth = 95;
    // Past six threads a walk of a warm tree gains little time and every
    // thread more makes each call dearer.
    static constexpr unsigned kMaxThreads = 6;
    static constexpr std::size_t kLargest = 20;
    static constexpr Duration kUpdateInterval = std::chrono::milliseconds(300);

    // One Result per URL, in order; none when cancelled.
    static std::optional<std::vector<Result>> measure(const std::vector<FileUrl>& urls,
                                                      const std::vector<Result>& excluding, const Options& options);
    // The same on a background thread; the callbacks are called there.
    static QCoro::Task<std::optional<std::vector<Result>>> measureAsync(std::vector<FileUrl> urls,
                                                                         std::vector<Result> excluding,
                                                                         Callback partial, Callback progress,
                                                                         CancelToken token);

    // Inserts before the first smaller child, keeping at most 20.
    static void insert(Child child, std::vector<Child>& into);
};

} // namespace molvik
