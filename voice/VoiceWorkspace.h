#pragma once

#include "platform/Cancel.h"
#include "platform/Observable.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace molvik {

class UserDefaults;

// The one project folder whose file names dictation may mention in code
// editors: its source-like files' relative paths, indexed in the background.
// Only names are read; no file is opened and no link is followed. Main
// thread only.
class VoiceWorkspace : public Observable {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("voiceWorkspaceURL");
    static constexpr qsizetype kLimit = 5000;
    static inline const QString kFirstLabel = QStringLiteral("Choose a project for file mentions in Cursor or Windsurf.");
    static inline const QString kNoneLabel = QStringLiteral("No workspace selected.");
    static inline const QString kChoose = QStringLiteral("Choose folder…");
    static inline const QString kRefresh = QStringLiteral("Refresh");
    static inline const QString kRemove = QStringLiteral("Remove");
    static inline const QString kCaption = QStringLiteral(
        "Say a filename in Cursor or Windsurf to insert an @mention. Only names are indexed locally. Confirm the "
        "editor’s suggestion to attach the file.");
    // Names never listed or entered, compared exactly.
    static const QStringList& skippedNames();
    // Listed extensions, compared lower-cased.
    static const QStringList& listedExtensions();

    // Reads the stored folder and, when there is one, indexes it.
    explicit VoiceWorkspace(UserDefaults& defaults, QObject* parent = nullptr);
    ~VoiceWorkspace() override;

    // The application's workspace; until one is installed, one over an
    // empty in-memory store.
    static VoiceWorkspace& shared();
    static void setShared(VoiceWorkspace* workspace);

    // An absolute path; none when no folder is chosen.
    const std::optional<QString>& folder() const { return m_folder; }
    const QString& label() const { return m_label; }
    // Sorted; empty while indexing or without a folder.
    const QStringList& paths() const { return m_paths; }
    bool indexing() const { return m_indexing; }

    // Sets or clears the folder, stores it and indexes it again (the same
    // folder too); an index in flight is cancelled.
    void select(const std::optional<QString>& folder);
    // The paths for an app whose name holds "cursor" or "windsurf" in any
    // case; none for any other app.
    QStringList files(const QString& appName) const;

    // The walk, off the main thread: at most kLimit paths in the walk's
    // order, then sorted. Hidden names, skipped names and links are left
    // out and never entered; cancelled() is asked before each item.
    static QStringList scan(const QString& folder, const std::function<bool()>& cancelled = {});

private:
    QCoro::Task<> index(QString folder, CancelToken cancel);

    UserDefaults& m_defaults;
    std::optional<QString> m_folder;
    QString m_label = kFirstLabel;
    QStringList m_paths;
    bool m_indexing = false;
    std::unique_ptr<CancelSource> m_job;
};

} // namespace molvik
