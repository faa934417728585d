#pragma once

#include <QString>

namespace molvik {

// The private folder a render writes into, beside its destination:
// ".edit-<UUID>", mode 0700, made without making missing parents. It is held
// by descriptor (opened without following links), so removing it unlinks
// only the two names a render writes there, whatever the path later leads
// to. Removed when this goes.
class RenderFolder {
public:
    static constexpr const char* kExport = "export.mp4";
    static constexpr const char* kScore = "score.wav";

    // Throws std::system_error with the folder's path when it cannot be made.
    explicit RenderFolder(const QString& destination);
    ~RenderFolder();
    RenderFolder(const RenderFolder&) = delete;
    RenderFolder& operator=(const RenderFolder&) = delete;

    const QString& path() const { return m_path; }
    QString file(const char* name) const { return m_path + QLatin1Char('/') + QLatin1String(name); }
    // Makes one of the folder's files that must not exist yet (O_EXCL, 0600).
    // Throws std::system_error.
    void create(const char* name) const;
    // Unlinks the files and the folder; failures are ignored.
    void remove();

private:
    QString m_path;
    QString m_name;
    int m_parent = -1;
    int m_folder = -1;
};

} // namespace molvik
