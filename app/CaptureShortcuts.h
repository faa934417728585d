#pragma once

#include "app/Studio.h"

#include <QKeyCombination>
#include <QObject>

#include <functional>
#include <vector>

namespace molvik {

class GlobalKeys;

// The two desktop-wide capture keys: Ctrl+Shift+7 records, Ctrl+Shift+8
// takes a screenshot. Knows nothing of recording; it tells perform which key
// was pressed (true for the recording key), on the main thread after the
// press has been read.
class CaptureShortcuts final : public Studio::Shortcuts {
public:
    static inline const QString kCannotListen = QStringLiteral("Couldn’t register global shortcuts.");
    static inline const QString kInUse =
        QStringLiteral("Ctrl+Shift+7 or Ctrl+Shift+8 is already in use. Free both shortcuts to enable quick capture.");

    struct Key {
        int id;
        QKeyCombination keys;
        bool movie;
    };
    static const std::vector<Key>& table();

    // keys: none fails every enable().
    CaptureShortcuts(GlobalKeys* keys, std::function<void(bool movie)> perform);
    ~CaptureShortcuts() override;

    // Both keys or neither: throws a TrelvackError and stays off on failure.
    void enable() override;
    void disable() override;

    bool enabled() const { return m_listening; }
    // The ids registered, in registration order.
    const std::vector<int>& registered() const { return m_registered; }

private:
    GlobalKeys* m_keys;
    const std::function<void(bool)> m_perform;
    bool m_listening = false;
    std::vector<int> m_registered;
    // Pending performs die with the object.
    QObject m_context;
};

} // namespace molvik
