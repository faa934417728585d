#include "health/StorageTrash.h"

namespace molvik {

std::optional<StorageTrash::Candidate> StorageTrash::candidate(const FileUrl&, const FileUrl&, const FileUrl&)
{
    return std::nullopt;
}

} // namespace molvik
