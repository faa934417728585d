#pragma once

#include "platform/InputInjector.h"

#include <QString>

#include <set>
#include <vector>

namespace molvik::test {

// Records what would be posted, as lines: "key AC01 down", "button 1 up",
// "move 10,20"; keeps the key repeat setting and what is held.
class FakeInputInjector final : public InputInjector {
public:
    bool offered = true;
    std::optional<bool> repeat = true;
    std::vector<QString> posted;
    std::set<QByteArray> heldKeys;
    std::set<int> heldButtons;

    bool available() override { return offered; }
    // False: the setting cannot be read, though it can be set.
    bool repeatReadable = true;
    std::optional<bool> keyRepeat() override { return repeatReadable ? repeat : std::nullopt; }
    bool setKeyRepeat(bool on) override
    {
        if (!repeat)
            return false;
        repeat = on;
        return true;
    }
    bool key(const QByteArray& name, bool down) override
    {
        posted.push_back(QStringLiteral("key %1 %2").arg(QString::fromLatin1(name), down ? u"down" : u"up"));
        if (down)
            heldKeys.insert(name);
        else
            heldKeys.erase(name);
        return true;
    }
    bool button(int button, bool down) override
    {
        posted.push_back(QStringLiteral("button %1 %2").arg(button).arg(down ? u"down" : u"up"));
        if (down)
            heldButtons.insert(button);
        else
            heldButtons.erase(button);
        return true;
    }
    bool move(QPoint pixel) override
    {
        posted.push_back(QStringLiteral("move %1,%2").arg(pixel.x()).arg(pixel.y()));
        return true;
    }
    void releaseAll() override
    {
        for (const QByteArray& name : std::set<QByteArray>(heldKeys))
            key(name, false);
        for (int b : std::set<int>(heldButtons))
            button(b, false);
    }
    void flush() override {}
};

} // namespace molvik::test
