#pragma once

#include "health/storage/FileUrl.h"
#include "health/storage/GoCache.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace molvik {

// A folder the storage map measures and shows: a built-in place, a folder
// the user added, or an entry found inside one. Identified by its URL.
struct SpaceLocation {
    enum class Kind { models, simulators, builds, projects, apps, cache, temporary, downloads, tools, captures, personal };

    FileUrl url;
    QString name;
    Kind kind = Kind::personal;
    QString hint;
    std::optional<GoCache::Label> contents;

    bool operator==(const SpaceLocation& other) const
    {
        return url == other.url && url.isDirectory() == other.url.isDirectory() && name == other.name
            && kind == other.kind && hint == other.hint && contents == other.contents;
    }

    // The built-in places, in display order, whether or not they exist.
    static std::vector<SpaceLocation> defaults(const QString& captures);
    static std::vector<SpaceLocation> defaults(const FileUrl& captures, const FileUrl& home);
    static SpaceLocation personal(const FileUrl& url);
    static SpaceLocation personal(const FileUrl& url, const FileUrl& home);

    // The location of an entry inside this one.
    SpaceLocation child(const FileUrl& url, const QHash<QString, QString>& deviceNames,
                        const std::optional<GoCache::Label>& label) const;
    SpaceLocation child(const FileUrl& url, const QHash<QString, QString>& deviceNames,
                        const std::optional<GoCache::Label>& label, const FileUrl& home) const;
    // What goes on the navigation stack when this one is opened.
    SpaceLocation openedFolder() const;

    // The symbol and the one-line caption of each kind.
    static QString icon(Kind kind);
    static QString caption(Kind kind);
};

} // namespace molvik
