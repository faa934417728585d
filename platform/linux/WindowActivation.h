#pragma once

#include "platform/ActivationPolicy.h"

#include <QList>
#include <QPointer>

class QWidget;

namespace molvik {

// The desktop has no Dock; the policy is recorded for the code that asks, and
// hiding orders the application's own top-level windows out.
class WindowActivation final : public ActivationPolicy {
    Q_OBJECT
public:
    explicit WindowActivation(QObject* parent = nullptr);

    Policy policy() const override { return m_policy; }
    void setPolicy(Policy policy) override { m_policy = policy; }
    void hide() override;
    void unhide() override;
    bool hidden() const override { return m_hidden; }
    void activate() override;

private:
    Policy m_policy = Policy::accessory;
    bool m_hidden = false;
    QList<QPointer<QWidget>> m_hiddenWindows;
};

} // namespace molvik
