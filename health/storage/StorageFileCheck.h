#pragma once

#include "health/storage/StorageTrash.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;

namespace molvik {

class SpaceMap;

// The control at the start of a file row: a check box once the file has
// passed the Trash eligibility check and still has its measured size, a lock
// otherwise (also while the check runs). Checking checks the file again and
// selects it only if nothing about it changed.
class StorageFileCheck : public QWidget {
    Q_OBJECT
public:
    StorageFileCheck(SpaceMap& space, FileUrl file, std::int64_t bytes, FileUrl folder,
                     std::optional<StorageTrash::Candidate> choice = std::nullopt, StorageTrash::Check check = {},
                     QWidget* parent = nullptr);
    ~StorageFileCheck() override;

    void setFile(FileUrl file, std::int64_t bytes);
    const std::optional<StorageTrash::Candidate>& choice() const { return m_choice; }
    bool showsCheckbox() const;
    bool isChecked() const;
    // What a click on the box does.
    void setChecked(bool on);

    static const QString kLockTip;
    static const QString kChangedMessage;

Q_SIGNALS:
    // The eligibility check of the current file has come back.
    void checked();

private:
    // The map may go before the rows that show its files.
    QPointer<SpaceMap> m_space;
    FileUrl m_file;
    std::int64_t m_bytes;
    FileUrl m_folder;
    std::optional<StorageTrash::Candidate> m_choice;
    StorageTrash::Check m_check;
    quint64 m_generation = 0;
    QCheckBox* m_box = nullptr;
    QLabel* m_lock = nullptr;

    void startCheck();
    void sync();
};

} // namespace molvik
