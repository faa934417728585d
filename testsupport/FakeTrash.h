#pragma once

#include "platform/Trash.h"

#include <QFile>
#include <QStringList>

#include <optional>

namespace molvik::test {

// Deletes what it is given and remembers the paths; refuses with a sentence
// while failure holds one.
class FakeTrash final : public Trash {
public:
    bool moveToTrash(const QString& path, QString* error = nullptr) override
    {
        if (failure || !QFile::remove(path)) {
            if (error)
                *error = failure.value_or(QStringLiteral("“%1” couldn’t be moved to the Trash.").arg(path));
            return false;
        }
        trashed.append(path);
        return true;
    }
    QStringList trashed;
    std::optional<QString> failure;
};

} // namespace molvik::test
