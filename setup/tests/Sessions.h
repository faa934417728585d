#pragma once

#include "setup/SetupSession.h"

#include <optional>

namespace molvik::test {

// A session for a goal with the capture options its needs depend on.
inline SetupSession session(SetupGoal goal, bool mic = true, bool camera = false, bool audio = false,
                            std::optional<bool> pack = std::nullopt)
{
    SetupSession s;
    s.goal = goal;
    s.microphone = mic;
    s.camera = camera;
    s.systemAudio = audio;
    s.localSpeechPack = pack;
    return s;
}

} // namespace molvik::test
