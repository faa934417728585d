#pragma once

#include <QString>

namespace molvik {

// The desktop's clipboard, for handing the user a link.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Replaces whatever the clipboard held with the text alone, as plain text.
    virtual void setText(const QString& text) = 0;
};

} // namespace molvik
