/*
 * Controls whether a file row offers a check box or a lock, and keeps that box in step with the
 * map's selection. startCheck() tests the file on a pool thread and hands the result back to the
 * main thread, where it becomes m_choice. The selection itself lives in the SpaceMap; sync()
 * redraws from it after each change the map reports. setChecked() repeats the test directly before
 * it adds a file to the selection.
 */
#include "health/storage/StorageFileCheck.h"

#include "health/storage/SpaceMap.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QThreadPool>

namespace molvik {

const QString StorageFileCheck::kLockTip =
    QStringLiteral("Review this item in the file manager. Only independent, local personal files can be moved here.");
const QString StorageFileCheck::kChangedMessage = QStringLiteral("This file changed. Refresh to review it again.");

StorageFileCheck::StorageFileCheck(SpaceMap& space, FileUrl file, std::int64_t bytes, FileUrl folder,
                                   std::optional<StorageTrash::Candidate> choice, StorageTrash::Check check,
                                   QWidget* parent)
    : QWidget(parent),
      m_space(&space),
      m_file(std::move(file)),
      m_bytes(bytes),
      m_folder(std::move(folder)),
      m_choice(std::move(choice)),
      m_check(check ? std::move(check) : StorageTrash::Check(&StorageTrash::candidate))
{
    setFixedWidth(17);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_box = new QCheckBox(this);
    QPalette tinted = m_box->palette();
    tinted.setColor(QPalette::Highlight, Color::coral());
    tinted.setColor(QPalette::Base, Color::overInk(Color::surface()));
    m_box->setPalette(tinted);
    m_lock = new QLabel(this);
    m_lock->setPixmap(look::symbol(QStringLiteral("lock"), 11, Color::quiet()));
    m_lock->setToolTip(kLockTip);
    m_lock->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_box, 0, Qt::AlignCenter);
    layout->addWidget(m_lock, 0, Qt::AlignCenter);
    // clicked is sent for user clicks but not for setChecked() on the box, so the update in sync()
    // doesn't come back here as a new choice.
    connect(m_box, &QCheckBox::clicked, this, [this](bool on) { setChecked(on); });
    connect(m_space, &Observable::changed, this, [this] { sync(); });
    sync();
    startCheck();
}

StorageFileCheck::~StorageFileCheck() = default;

void StorageFileCheck::setFile(FileUrl file, std::int64_t bytes)
{
    m_bytes = bytes;
    // The same file keeps its candidate, and just the measured size is compared anew. Another file
    // loses the candidate first, so the lock shows until its own check returns.
    if (file == m_file) {
        sync();
        return;
    }
    m_file = std::move(file);
    m_choice.reset();
    sync();
    startCheck();
}

void StorageFileCheck::startCheck()
{
    // Off the main thread; a result for a file the control no longer shows is
    // dropped.
    const quint64 generation = ++m_generation;
    QPointer<StorageFileCheck> self(this);
    // The worker gets copies of the check and both locations, because the control may change or be
    // destroyed while it runs.
    QThreadPool::globalInstance()->start([self, generation, check = m_check, file = m_file, folder = m_folder] {
        std::optional<StorageTrash::Candidate> found = check(file, folder, StorageTrash::home());
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, generation, found] {
                // Runs on the main thread, where self can be tested and used. If file A started
                // check 1 and file B check 2, the result of check 1 no longer matches m_generation
                // and is dropped.
                if (!self || self->m_generation != generation)
                    return;
                self->m_choice = found;
                self->sync();
                Q_EMIT self->checked();
            },
            Qt::QueuedConnection);
    });
}

bool StorageFileCheck::showsCheckbox() const
{
    return m_choice && m_choice->bytes == m_bytes;
}

bool StorageFileCheck::isChecked() const
{
    if (!m_space || !m_choice)
        return false;
    const auto it = m_space->selection().find(m_file);
    // Compares the whole candidate, so a selection made from an older state of the same file
    // doesn't count as checked.
    return it != m_space->selection().end() && it->second == *m_choice;
}

void StorageFileCheck::setChecked(bool on)
{
    if (!m_choice || !m_space)
        return;
    if (!on) {
        // toggle() serves both directions, so the current state is tested first here and below.
        if (isChecked())
            m_space->toggle(*m_choice);
        sync();
        return;
    }
    const auto again = m_check(m_file, m_folder, StorageTrash::home());
    if (again && *again == *m_choice) {
        if (!isChecked())
            m_space->toggle(*m_choice);
    } else {
        ++m_generation; // a check still on its way must not bring the box back
        m_choice.reset();
        m_space->setMessage(kChangedMessage);
    }
    sync();
}

void StorageFileCheck::sync()
{
    const bool box = showsCheckbox();
    m_box->setVisible(box);
    m_lock->setVisible(!box);
    // A click has already flipped the box. This sets it back when the file was refused.
    m_box->setChecked(isChecked());
    m_box->setAccessibleName(QStringLiteral("Select ") + m_file.displayName());
}

} // namespace molvik
