#pragma once

#include "health/storage/FileUrl.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace molvik {

// The package a Go compiled-package archive holds, read from its export-data
// header with strict bounds: a few kilobytes at most, whatever the file's size.
struct GoBuildArchive {
    QString path;
    QString name;
    QString platform;
    QString architecture;
    bool operator==(const GoBuildArchive&) const = default;

    // A local regular file, opened without following links.
    static std::optional<GoBuildArchive> read(const FileUrl& url);
    // Reads count bytes at offset into out; false unless exactly count came.
    using ReadAt = std::function<bool(std::int64_t offset, std::int64_t count, QByteArray& out)>;
    static std::optional<GoBuildArchive> decode(const ReadAt& readAt, std::int64_t size);
    static std::optional<GoBuildArchive> decode(const QByteArray& file);
};

} // namespace molvik
