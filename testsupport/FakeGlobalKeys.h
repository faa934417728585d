#pragma once

#include "platform/GlobalKeys.h"

#include <map>
#include <set>

namespace molvik::test {

// Global keys the test presses. available: false is a desktop without
// global keys; taken holds combinations another application owns.
class FakeGlobalKeys final : public GlobalKeys {
public:
    bool listen(Pressed pressed) override
    {
        stop();
        if (!available)
            return false;
        ++listens;
        m_pressed = std::move(pressed);
        m_listening = true;
        return true;
    }
    void stop() override
    {
        m_pressed = nullptr;
        m_listening = false;
        keys.clear();
    }
    bool add(int id, QKeyCombination combination) override
    {
        remove(id);
        if (!m_listening || taken.count(combination.toCombined()))
            return false;
        keys[id] = combination;
        return true;
    }
    void remove(int id) override { keys.erase(id); }

    // As the user pressing the combination anywhere on the desktop.
    bool press(QKeyCombination combination)
    {
        for (const auto& [id, keys] : keys)
            if (keys == combination && m_pressed) {
                m_pressed(id);
                return true;
            }
        return false;
    }
    bool listening() const { return m_listening; }

    bool available = true;
    std::set<int> taken;
    std::map<int, QKeyCombination> keys;
    int listens = 0;

private:
    Pressed m_pressed;
    bool m_listening = false;
};

} // namespace molvik::test
