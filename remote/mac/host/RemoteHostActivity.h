#pragma once

#include "remote/protocol/RemoteSession.h"

#include <QString>

#include <functional>
#include <optional>

namespace molvik {

// One journal line when another device starts presenting this computer and
// one when that ends: who (the owner's own device or a browser guest) and
// with which scope.
class RemoteHostActivity {
public:
    enum class State { connected, disconnected };
    enum class Actor { owner, guest };
    enum class Scope { view, control };
    struct Event {
        State state = State::connected;
        Actor actor = Actor::owner;
        Scope scope = Scope::view;
        bool operator==(const Event&) const = default;
    };
    // Writes one line; by default to the system journal.
    using Writer = std::function<void(const QString& line)>;

    explicit RemoteHostActivity(Writer writer = {});

    const std::optional<Event>& current() const { return m_current; }
    void observe(bool presenting, bool browserGuest, bool control, RemoteSession::Phase phase);
    void observe(const RemoteSession& session, RemoteSession::Phase phase);

    // "Remote host connected owner control".
    static QString line(const Event& event);
    static void writeToJournal(const QString& line);

private:
    Writer m_writer;
    std::optional<Event> m_current;
};

} // namespace molvik
