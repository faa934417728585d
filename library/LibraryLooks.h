#pragma once

#include "library/Clip.h"

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace molvik {

class Library;

// The line under a clip's title in the list.
QString clipCaption(const Library& library, const Clip& clip);
// "1 view", "0 views", "3 views".
QString viewCount(qint64 views);

// What the share controls of a capture show, decided from the library's
// published state; the first state that holds wins.
struct ShareControlsLook {
    enum class State { transferring, queued, busy, linked, notLinked };
    enum class Action { none, cancelQueued, upload, copyLink, openLink, copyImage };
    struct Button {
        QString label;
        QString symbol;
        bool primary = false;
        Action action = Action::none;
        QString tooltip;
        bool operator==(const Button&) const = default;
    };

    State state = State::notLinked;
    // Transferring: the line's text ("Creating link…" at exactly 1), the
    // bar's accessible title and the percentage.
    QString title;
    QString barTitle;
    QString percent;
    double progress = 0;
    // Queued: "Queued · 2 of 3".
    QString queued;
    std::vector<Button> buttons;
    bool operator==(const ShareControlsLook&) const = default;
};
ShareControlsLook shareControlsLook(const Library& library, const Clip& clip, const QLocale& locale = QLocale());

} // namespace molvik
