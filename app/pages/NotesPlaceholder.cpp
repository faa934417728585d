/*
 * Puts one button under a quiet page's icon and text and runs the callback it was given on each
 * click.
 */
#include "app/pages/NotesPlaceholder.h"

#include "app/ActionStyle.h"

namespace molvik {

NotesPlaceholder::NotesPlaceholder(std::function<void()> openNotes, QWidget* parent)
    : QuietPage(QStringLiteral("note.text"), QStringLiteral("Meeting notes"),
                QStringLiteral("Record a meeting, paste a transcript or search your notes."), parent)
{
    m_open = new ActionButton(QStringLiteral("Open notes"), ActionStyle{true, 40}, this);
    m_open->setFixedWidth(160);
    connect(m_open, &QPushButton::clicked, this, [openNotes = std::move(openNotes)] {
        // Calling an empty std::function throws, so without a callback the click does nothing.
        if (openNotes)
            openNotes();
    });
    addCentred(m_open);
}

} // namespace molvik
