#pragma once

#include "platform/Trash.h"

namespace molvik {

// The freedesktop.org Trash: the home trash under the data home, or the
// trash at the top of the file's own mount.
class FreedesktopTrash final : public Trash {
public:
    bool moveToTrash(const QString& path, QString* error = nullptr) override;
};

} // namespace molvik
