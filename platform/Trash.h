#pragma once

#include <QString>

namespace molvik {

// The user's Trash: files put there can be restored from the file manager.
class Trash {
public:
    virtual ~Trash() = default;
    // Moves the file into the Trash. On failure the file stays where it was
    // and error, when given, holds a sentence for the user.
    virtual bool moveToTrash(const QString& path, QString* error = nullptr) = 0;
};

} // namespace molvik
