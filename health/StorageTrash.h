#pragma once

#include "health/FileTree.h"
#include "health/FileUrl.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace molvik {

// Which files the Storage tool may offer for the Trash. A candidate records
// the file's identity when it was offered, so a file changed since then no
// longer compares equal.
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

    // The eligibility test; reads metadata only. Until the rules for personal
    // files exist, no file is offered.
    static std::optional<Candidate> candidate(const FileUrl& file, const FileUrl& folder, const FileUrl& home);

    using Check = std::function<std::optional<Candidate>(const FileUrl& file, const FileUrl& folder, const FileUrl& home)>;
};

} // namespace molvik
