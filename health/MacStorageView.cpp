/*
 * Lays out the Storage page as a space explorer above an issue line, and a separate footer with
 * free space or a message. The explorer gets its collaborators as callbacks, through which it
 * reads the disk, flips the expanded flag and asks for file-manager actions. Those actions first
 * test that the item is still there, then either set the issue text or clear it and hand a URL to
 * the desktop. Model changes reach the explorer through its schedule slot, while the footer
 * rereads both its sources when either one changes.
 */
#include "health/MacStorageView.h"

#include "health/MacDisk.h"
#include "health/MacStatusModel.h"
#include "health/SpaceExplorer.h"
#include "health/SpaceMap.h"
#include "platform/Look.h"
#include "platform/Palette.h"

#include <QDesktopServices>
#include <QLabel>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace molvik {

namespace {

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone.
bool exists(const FileUrl& url)
{
    struct stat st;
    return !url.isEmpty() && ::lstat(url.path().constData(), &st) == 0;
}

} // namespace

MacStorageView::MacStorageView(MacStatusModel& model, Binding expanded, QWidget* parent)
    : QWidget(parent), m_model(model), m_expanded(std::move(expanded))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    SpaceMap& space = model.space();
    m_explorer = new SpaceExplorer(
        space,
        SpaceExplorer::Actions{
            [&model] { return model.disk(); },
            [this] { return m_expanded.get && m_expanded.get(); },
            [this](bool on) {
                // Either half of the binding may be empty: a missing getter reads as false, a
                // missing setter drops the change.
                if (m_expanded.set)
                    m_expanded.set(on);
            },
            [this](const FileUrl& url) { reveal(url); },
            [this](const FileUrl& url) { openFolder(url); },
            [&space](const FileUrl&) { space.setMessage(QStringLiteral("Reviewing files by type is not available yet.")); },
            {},
        },
        this);
    layout->addWidget(m_explorer, 1);
    connect(&model, &Observable::changed, m_explorer, &SpaceExplorer::schedule);
    m_issueLine = look::label({}, this, 12, QFont::Normal, Color::coral(), true);
    m_issueLine->hide();
    layout->addWidget(m_issueLine);
}

void MacStorageView::setIssue(std::optional<QString> issue)
{
    m_issue = std::move(issue);
    m_issueLine->setText(m_issue.value_or(QString()));
    m_issueLine->setVisible(m_issue.has_value());
}

void MacStorageView::reveal(const FileUrl& url)
{
    if (!exists(url)) {
        setIssue(QStringLiteral("This file may have moved. Scan the folder again."));
        return;
    }
    setIssue(std::nullopt);
    // Opens the containing folder; the file itself is not launched.
    QDesktopServices::openUrl(url.parent().toUrl());
}

void MacStorageView::openFolder(const FileUrl& url)
{
    if (!exists(url)) {
        setIssue(QStringLiteral("This folder may have moved or become unavailable. Refresh Storage and try again."));
        return;
    }
    setIssue(std::nullopt);
    QDesktopServices::openUrl(url.toUrl());
}

StorageFooter::StorageFooter(MacStatusModel& model, SpaceMap& space, QWidget* parent)
    : QWidget(parent), m_model(model), m_space(space)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_line = look::label({}, this, 12, QFont::Normal, Color::quiet());
    layout->addWidget(m_line);
    connect(&m_space, &Observable::changed, this, [this] { sync(); });
    connect(&m_model, &Observable::changed, this, [this] { sync(); });
    // Fills the line at once, since the signals only report later changes.
    sync();
}

void StorageFooter::sync()
{
    // A message wins over free space; with neither a message nor a disk reading the line is blank.
    if (m_space.message()) {
        m_line->setText(*m_space.message());
        return;
    }
    const auto& disk = m_model.disk();
    m_line->setText(disk ? MacDisk::size(disk->available) + QStringLiteral(" available") : QString());
}

} // namespace molvik
