#include "library/LibraryPage.h"

#include "library/Library.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace molvik {

namespace {
QString line(const Clip& clip)
{
    if (!clip.link)
        return clip.title;
    const QString where = clip.link->site == Library::kLocalSite ? QStringLiteral("Local preview")
                                                                 : QStringLiteral("Shared");
    const QString views = QString::number(clip.link->views) +
                          (clip.link->views == 1 ? QStringLiteral(" view") : QStringLiteral(" views"));
    return clip.title + QStringLiteral(" · ") + where + QStringLiteral(" · ") + views;
}
} // namespace

LibraryPage::LibraryPage(Library& library, QWidget* parent) : QWidget(parent), m_library(library)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 12, 24, 12);
    m_empty = new QLabel(QStringLiteral("No captures yet."), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(m_empty);
    m_list = new QListWidget(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; color: white; font-size: 14px; }"
                                         "QListWidget::item { padding: 8px 4px; border-bottom: 1px solid "
                                         "rgba(255, 255, 255, 0.066); }"));
    layout->addWidget(m_list);
    connect(&m_library, &Observable::changed, this, &LibraryPage::reload);
    reload();
}

QStringList LibraryPage::lines() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out << m_list->item(i)->text();
    return out;
}

void LibraryPage::reload()
{
    const std::vector<Clip> clips = m_library.visibleClips();
    m_list->clear();
    for (const Clip& clip : clips)
        m_list->addItem(line(clip));
    m_empty->setVisible(clips.empty());
    m_list->setVisible(!clips.empty());
}

} // namespace molvik
