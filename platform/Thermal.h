#pragma once

namespace molvik {

// How hot the machine runs, as its thermal sensors report against their
// trip points.
class Thermal {
public:
    enum class Pressure { nominal, fair, serious, critical, unknown };

    virtual ~Thermal() = default;
    virtual Pressure pressure() const = 0;
};

} // namespace molvik
