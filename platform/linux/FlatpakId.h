#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace molvik {

// Whether text is shaped as a Flatpak application id: at least two
// dot-separated parts of letters, digits, "_" and "-", none starting with a
// digit, at most 255 bytes. Ids come from sandboxes and peers, so anything
// else reads as no id.
inline bool isFlatpakId(const QByteArray& id)
{
    if (id.isEmpty() || id.size() > 255 || !id.contains('.'))
        return false;
    for (const QByteArray& part : id.split('.')) {
        if (part.isEmpty() || (part.front() >= '0' && part.front() <= '9'))
            return false;
        for (const char c : part)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
    }
    return true;
}

} // namespace molvik
