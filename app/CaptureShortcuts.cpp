#include "app/CaptureShortcuts.h"

#include "library/TrelvackError.h"
#include "platform/GlobalKeys.h"

namespace molvik {

const std::vector<CaptureShortcuts::Key>& CaptureShortcuts::table()
{
    static const std::vector<Key> keys{
        {1, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_7), true},
        {2, QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_8), false},
    };
    return keys;
}

CaptureShortcuts::CaptureShortcuts(GlobalKeys* keys, std::function<void(bool movie)> perform)
    : m_keys(keys), m_perform(std::move(perform))
{
}

// The owner keeps it for the life of the process; grabs die with the
// connection, so nothing is removed here.
CaptureShortcuts::~CaptureShortcuts() = default;

void CaptureShortcuts::enable()
{
    disable();
    if (!m_keys || !m_keys->listen([this](int id) {
            // Answer the press first; the action runs on a later turn.
            QMetaObject::invokeMethod(
                &m_context,
                [this, movie = id == 1] {
                    if (m_perform)
                        m_perform(movie);
                },
                Qt::QueuedConnection);
        }))
        throw TrelvackError(kCannotListen);
    m_listening = true;
    for (const Key& key : table()) {
        if (!m_keys->add(key.id, key.keys)) {
            disable();
            throw TrelvackError(kInUse);
        }
        m_registered.push_back(key.id);
    }
}

void CaptureShortcuts::disable()
{
    if (m_keys)
        for (int id : m_registered)
            m_keys->remove(id);
    m_registered.clear();
    if (m_keys && m_listening)
        m_keys->stop();
    m_listening = false;
}

} // namespace molvik
