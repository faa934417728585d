/*
 * Gives hosting a session whose state a test sets by hand and whose received calls are kept or
 * counted. The public fields back the getters, so a test can write a phase or flag directly, which
 * emits nothing. allowHosting(), refreshAvailability(), end() and disconnect() change the same
 * fields and then emit changed(). Availability is computed by slot, which the test supplies, and
 * stays cached in hostAvailability_ until the next refresh.
 */
#pragma once

#include "platform/Clock.h"
#include "remote/mac/host/MacRemoteHosting.h"

#include <vector>

namespace molvik::test {

// The remote session as hosting sees it, with what hosting asked of it.
class FakeHostingSession final : public Observable, public MacHostingSession {
public:
    explicit FakeHostingSession(Clock& clock) : m_clock(clock) {}

    Phase phase_ = Phase::online;
    bool hosting_ = false;
    bool presenting_ = false;
    bool control_ = false;
    bool browserGuest_ = false;
    std::optional<QString> subject_;
    RemoteAvailability hostAvailability_ = RemoteAvailability::unknown;
    std::function<RemoteAvailability()> slot;
    bool mayRetry_ = false;

    std::vector<std::optional<QString>> ended;
    std::vector<bool> approved;
    int refreshes = 0;
    int disconnects = 0;

    Phase phase() const override { return phase_; }
    bool hosting() const override { return hosting_; }
    bool presenting() const override { return presenting_; }
    bool control() const override { return control_; }
    bool browserGuest() const override { return browserGuest_; }
    std::optional<QString> subject() const override { return subject_; }
    RemoteAvailability hostAvailability() const override { return hostAvailability_; }
    std::optional<RemoteAvailability> displayAvailability() const override
    {
        return slot ? std::optional<RemoteAvailability>(slot()) : std::nullopt;
    }
    void allowHosting(bool allowed) override
    {
        // Switching on needs an online phase and a slot. Asking for the present state does
        // nothing, so a repeated call emits no second signal.
        if (allowed == hosting_ || (allowed && (phase_ != Phase::online || !slot)))
            return;
        // Ends while hosting_ is still true, so listeners to end()'s signal see a hosted session
        // that has stopped presenting. A second signal follows for the switch itself.
        if (!allowed && presenting_)
            end(std::nullopt);
        hosting_ = allowed;
        hostAvailability_ = allowed ? slot() : RemoteAvailability::unknown;
        emit changed();
    }
    void refreshAvailability() override
    {
        ++refreshes;
        if (!hosting_ || !slot)
            return;
        const RemoteAvailability now = slot();
        if (now == hostAvailability_)
            return;
        // Stored before end(), whose signal would otherwise reach listeners with the old
        // availability. Losing the view emits twice, once from end() and once below.
        hostAvailability_ = now;
        if (presenting_ && !canView(now))
            end(guidance(now));
        emit changed();
    }
    void approve(bool control) override { approved.push_back(control); }
    void end(std::optional<QString> reason) override
    {
        ended.push_back(reason);
        presenting_ = false;
        phase_ = Phase::online;
        emit changed();
    }
    void disconnect(std::optional<QString>) override
    {
        ++disconnects;
        phase_ = Phase::offline;
        subject_.reset();
        hosting_ = false;
        presenting_ = false;
        emit changed();
    }
    bool mayRetryDiscovery() const override { return mayRetry_; }
    QCoro::Task<bool> waitForDiscoveryRetry(Duration delay, CancelToken token) override
    {
        return m_clock.sleepContinuous(delay, std::move(token));
    }
    Observable& changes() override { return *this; }
    void announce() { emit changed(); }

private:
    Clock& m_clock;
};

} // namespace molvik::test
