#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace molvik {

// The titles other applications give their windows, read to tell what they
// show. Blocks on the desktop's servers: call off the main thread.
class WindowTitles {
public:
    struct Window {
        qint32 pid = 0;
        QString title; // empty when it cannot be read
    };

    virtual ~WindowTitles() = default;

    // The normal and dialog windows of the desktop's window list, in its
    // order; none when the list cannot be read.
    virtual std::optional<std::vector<Window>> windows() = 0;
    // Whether other applications' accessible windows can be read.
    virtual bool accessible() = 0;
    // The names of up to `most` top-level frames of the process, each read
    // with a short time-out; what times out is left out.
    virtual std::vector<QString> accessibleTitles(qint32 pid, int most) = 0;
};

} // namespace molvik
