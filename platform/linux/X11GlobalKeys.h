#pragma once

#include "platform/GlobalKeys.h"

#include <QByteArray>

#include <memory>

namespace molvik {

// Global keys as passive key grabs on the X11 root window, over a
// connection of its own read on the main thread's event loop. A grab another
// client holds already is refused by the server, which is how a taken
// combination shows.
class X11GlobalKeys final : public GlobalKeys {
    Q_OBJECT
public:
    // display: the X11 display name; empty reads $DISPLAY.
    explicit X11GlobalKeys(QByteArray display = {}, QObject* parent = nullptr);
    ~X11GlobalKeys() override;

    bool listen(Pressed pressed) override;
    void stop() override;
    bool add(int id, QKeyCombination keys) override;
    void remove(int id) override;

private:
    void readEvents();

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace molvik
