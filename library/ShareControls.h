#pragma once

#include "library/Clip.h"
#include "library/LibraryLooks.h"

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

namespace molvik {

class Library;

// The sharing row of the selected capture: its link being made, its place
// in the queue, the library at work on it, its link, or none; each button
// calls one library operation.
class ShareControls : public QWidget {
    Q_OBJECT
public:
    ShareControls(Library& library, Clip clip, QWidget* parent = nullptr);
    void setClip(Clip clip);
    const ShareControlsLook& look() const { return m_look; }
    // The button with this label, null when none shows.
    QAbstractButton* button(const QString& label) const;

private:
    void sync();
    void rebuild();
    void act(ShareControlsLook::Action action);

    Library& m_library;
    Clip m_clip;
    ShareControlsLook m_look;
    bool m_built = false;
    QHBoxLayout* m_row = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace molvik
