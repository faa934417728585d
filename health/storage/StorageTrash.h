#pragma once

#include "health/storage/FileTree.h"
#include "health/storage/FileUrl.h"
#include "platform/Cancel.h"

#include <QCoroTask>
#include <QDateTime>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace molvik {

// Which files the Storage tool may offer for the Trash, and the move itself.
// A file is offered only when it is plainly the user's own: a regular, singly
// linked file owned by the user, below a reviewed folder strictly inside the
// home folder, on the home folder's local, writable volume, with no hidden,
// system, developer, cache or sync folder on the way. A candidate records the
// file's identity when it was offered; the move measures every file again
// and moves only those still exactly the same.
struct StorageTrash {
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modified = 0;
        std::int64_t modifiedNanos = 0;
        std::int64_t changed = 0;
        std::int64_t changedNanos = 0;
        bool operator==(const Identity&) const = default;
        // The identity of an item as one statx call read it.
        static Identity of(const filetree::Node& node)
        {
            return {node.key.device, node.key.inode, node.size, node.modified, node.modifiedNanos, node.changed,
                    node.changedNanos};
        }
    };

    struct Candidate {
        FileUrl url;
        std::int64_t bytes = 0; // allocated
        FileUrl folder;
        Identity identity;
        bool operator==(const Candidate& other) const
        {
            return url == other.url && bytes == other.bytes && folder == other.folder && identity == other.identity;
        }
    };

    // The current user's home folder, the one the measured places lie in
    // (FileUrl::home()).
    static FileUrl home();
    // Whether a folder name (any case) is of a system, developer, cache or
    // cloud-sync kind.
    static bool managed(QByteArrayView name);

    // The eligibility rules; reads metadata only, folder by folder from the
    // home folder down through descriptors that never follow a link.
    static std::optional<Candidate> candidate(const FileUrl& file, const FileUrl& folder, const FileUrl& home);

    using Check = std::function<std::optional<Candidate>(const FileUrl& file, const FileUrl& folder, const FileUrl& home)>;

    struct MoveOptions {
        FileUrl home;         // home() when empty
        QByteArray dataHome;  // where the home Trash lives; the XDG data home when empty
        QDateTime deleted;    // the deletion date written into each entry; now when invalid
        // Called for each file just before its last check, between that
        // check and the rename, and just after the rename; let a test change
        // the tree at the worst moments.
        std::function<void(const FileUrl&)> beforeRename;
        std::function<void(const FileUrl&)> afterCheck;
        std::function<void(const FileUrl&)> afterRename;
    };

    // The URLs, in order and once each, that were offered under folder and
    // are still the same files. None when cancelled.
    static std::vector<FileUrl> revalidate(const std::vector<Candidate>& candidates, const FileUrl& folder,
                                           const FileUrl& home, const std::function<bool()>& cancelled = {});
    // Checks the candidates again and moves those still the same into the
    // freedesktop Trash (the home Trash, or the $topdir Trash of a file on
    // another volume), each renamed from the folder descriptor that was
    // vetted for it. Answers the URLs moved. Runs on the calling thread.
    static std::vector<FileUrl> moveNow(const std::vector<Candidate>& candidates, const FileUrl& folder,
                                        const MoveOptions& options, const std::function<bool()>& cancelled = {});
    // The same on a walker thread. Never fails: a file not moved is only
    // missing from the answer.
    static QCoro::Task<std::vector<FileUrl>> move(std::vector<Candidate> candidates, FileUrl folder,
                                                  MoveOptions options = {}, CancelToken token = {});

    // The move as the Trash bar calls it, so tests can stand in for it.
    using Mover = std::function<QCoro::Task<std::vector<FileUrl>>(std::vector<Candidate> candidates, FileUrl folder)>;
};

} // namespace molvik
