#pragma once

#include "app/pages/QuietPage.h"

#include <functional>

namespace molvik {

class ActionButton;
class Library;
class Studio;

// The settings page. It has no settings to offer yet, only its close.
class Preferences : public QuietPage {
    Q_OBJECT
public:
    Preferences(Studio& studio, Library& library, QWidget* parent = nullptr);

    // Called by Done; the presenter clears its settings flag.
    std::function<void()> dismiss;
    ActionButton* doneButton() const { return m_done; }

private:
    ActionButton* m_done = nullptr;
};

} // namespace molvik
