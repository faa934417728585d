#pragma once

#include "platform/Platform.h"

#include <memory>

namespace molvik {

// The one place that picks the Linux backend of every port for a real run.
class Backends {
public:
    Backends();
    ~Backends();
    Platform platform() const;

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;
};

} // namespace molvik
