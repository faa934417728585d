#pragma once

#include "app/pages/QuietPage.h"

#include <functional>

namespace molvik {

class ActionButton;

// The Notes tool's page while no meeting is recorded: it offers the notes.
class NotesPlaceholder : public QuietPage {
    Q_OBJECT
public:
    explicit NotesPlaceholder(std::function<void()> openNotes, QWidget* parent = nullptr);
    ActionButton* openButton() const { return m_open; }

private:
    ActionButton* m_open = nullptr;
};

} // namespace molvik
