#pragma once

#include "app/pages/QuietPage.h"

namespace molvik {

class ActionButton;
class Studio;

// The Capture page: its record and screenshot actions start the recording
// flow (Ctrl+Shift+R and Ctrl+Shift+S while the window is active).
class CapturePage : public QuietPage {
    Q_OBJECT
public:
    explicit CapturePage(Studio& studio, QWidget* parent = nullptr);
    ActionButton* recordButton() const { return m_record; }
    ActionButton* screenshotButton() const { return m_screenshot; }

private:
    ActionButton* m_record = nullptr;
    ActionButton* m_screenshot = nullptr;
};

} // namespace molvik
