#pragma once

#include "health/storage/StorageTrash.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace molvik {

// The footer's bar while files are chosen for the Trash: how many and how
// large, a way to clear the choice, and the review sheet that moves them
// after checking every one again.
class StorageTrashBar : public QWidget {
    Q_OBJECT
public:
    struct Review {
        QUuid id;
        std::vector<StorageTrash::Candidate> items; // the choice when the review opened
        FileUrl folder;
    };
    // Called with the reviewed folder, the URLs moved and the number chosen.
    using Finished = std::function<void(const FileUrl& folder, const std::vector<FileUrl>& moved, int selected)>;

    StorageTrashBar(std::vector<StorageTrash::Candidate> selection, FileUrl folder, std::function<void()> clear,
                    Finished finished, StorageTrash::Mover mover, QWidget* parent = nullptr);
    ~StorageTrashBar() override;

    // A changed choice or folder closes an open review unless a move runs.
    void setSelection(std::vector<StorageTrash::Candidate> selection, FileUrl folder);

    static QString total(const std::vector<StorageTrash::Candidate>& items);
    static QString countWords(std::int64_t count);
    // The file list's height in the sheet.
    static int listHeight(std::size_t count);

    const std::optional<Review>& review() const { return m_review; }
    bool busy() const { return m_busy; }
    QDialog* sheet() const { return m_sheet; }
    // "Move to Trash…": opens the review.
    void openReview();
    void closeReview();
    void submit(const QUuid& id);

private:
    std::vector<StorageTrash::Candidate> m_selection;
    FileUrl m_folder;
    std::function<void()> m_clear;
    Finished m_finished;
    StorageTrash::Mover m_mover;
    std::optional<Review> m_review;
    bool m_busy = false;
    QPointer<QDialog> m_sheet;
    QLabel* m_count = nullptr;
    QLabel* m_total = nullptr;

    void sync();
    void showSheet();
    static QCoro::Task<> run(QPointer<StorageTrashBar> self, Review review, StorageTrash::Mover mover, Finished finished);
    void done(const std::vector<FileUrl>& moved);
};

} // namespace molvik
