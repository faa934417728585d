/*
 * Keeps the policy and the hidden state in memory and logs each request as a word in calls,
 * whether or not it changes anything.
 */
#pragma once

#include "platform/ActivationPolicy.h"

#include <QStringList>

namespace molvik::test {

// Records what the application asked for; hide() and unhide() announce
// themselves as the desktop would, without touching any window.
class FakeActivationPolicy final : public ActivationPolicy {
    Q_OBJECT
public:
    using ActivationPolicy::ActivationPolicy;

    Policy policy() const override { return m_policy; }
    void setPolicy(Policy policy) override
    {
        m_policy = policy;
        calls << (policy == Policy::regular ? QStringLiteral("regular") : QStringLiteral("accessory"));
    }
    void hide() override
    {
        calls << QStringLiteral("hide");
        if (!m_hidden) {
            // Set before the signal, so a slot that asks hidden() already gets true. A second
            // hide() adds another word to the log but emits nothing.
            m_hidden = true;
            Q_EMIT didHide();
        }
    }
    void unhide() override
    {
        calls << QStringLiteral("unhide");
        if (m_hidden) {
            m_hidden = false;
            Q_EMIT didUnhide();
        }
    }
    bool hidden() const override { return m_hidden; }
    void activate() override { calls << QStringLiteral("activate"); }

    QStringList calls;

private:
    Policy m_policy = Policy::accessory;
    bool m_hidden = false;
};

} // namespace molvik::test
