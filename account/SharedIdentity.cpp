/*
 * Holds the one account object of the process and hands out its session token. installShared
 * records the backends, shared builds the object from them on first use, and token refuses to work
 * on any other object. One slot behind one mutex carries this state, so installation must come
 * before the first use. The slot keeps plain addresses of the backends, which therefore have to
 * outlive the object.
 */
#include "account/SharedIdentity.h"

#include "account/QuenvarlinID.h"
#include "platform/Platform.h"

#include <QtGlobal>

#include <memory>
#include <mutex>

namespace molvik {

namespace {
struct SharedSlot {
    std::mutex lock;
    // Doubles as the mark that the backends are installed: it is set and cleared together with the
    // other fields, under the lock.
    Clock* clock = nullptr;
    SecretStore* secrets = nullptr;
    WebAuthentication* web = nullptr;
    std::optional<QuenvarlinService> service;
    // Never deleted in a real run: it serves until the process ends.
    QuenvarlinID* identity = nullptr;
};

SharedSlot& slot()
{
    // Built on the first call, which C++ makes thread-safe, so the initialisation order of other
    // statics does not matter.
    static SharedSlot instance;
    return instance;
}

bool tokenCharacterRefused(QChar c)
{
    // Whitespace and line breaks of any kind, and control characters, which
    // have no place in a header value.
    return c.isSpace() || c.category() == QChar::Other_Control;
}
} // namespace

bool QuenvarlinID::installShared(Clock& clock, SecretStore& secrets, WebAuthentication& web,
                                 const QuenvarlinService& service)
{
    SharedSlot& s = slot();
    const std::lock_guard guard(s.lock);
    // A second installation changes nothing, even with other backends.
    if (s.clock)
        return false;
    s.clock = &clock;
    s.secrets = &secrets;
    s.web = &web;
    s.service = service;
    return true;
}

bool QuenvarlinID::installShared(const Platform& platform)
{
    if (!platform.clock || !platform.secrets || !platform.webAuth)
        return false;
    return installShared(*platform.clock, *platform.secrets, *platform.webAuth);
}

bool QuenvarlinID::sharedInstalled()
{
    SharedSlot& s = slot();
    const std::lock_guard guard(s.lock);
    return s.clock != nullptr;
}

QuenvarlinID& QuenvarlinID::shared()
{
    SharedSlot& s = slot();
    const std::lock_guard guard(s.lock);
    if (!s.identity) {
        // qFatal ends the process, so the pointers and the service below are set whenever they are
        // dereferenced.
        if (!s.clock)
            qFatal("The shared account object was used before its backends were installed");
        s.identity = new QuenvarlinID(QuenvarlinApp::vennaro(*s.service), *s.clock, *s.secrets, *s.web);
    }
    return *s.identity;
}

void QuenvarlinID::resetSharedForTests()
{
    SharedSlot& s = slot();
    QuenvarlinID* identity = nullptr;
    {
        // The slot is emptied under the lock, but the object is deleted after it is released. The
        // mutex is not recursive, so a destructor that called isShared would otherwise block for
        // good.
        const std::lock_guard guard(s.lock);
        identity = s.identity;
        s.identity = nullptr;
        s.clock = nullptr;
        s.secrets = nullptr;
        s.web = nullptr;
        s.service.reset();
    }
    delete identity;
}

bool QuenvarlinID::isShared() const
{
    SharedSlot& s = slot();
    const std::lock_guard guard(s.lock);
    return s.identity == this;
}

QString QuenvarlinID::token() const
{
    if (!isShared())
        throw MolvikSessionError();
    if (!(m_app == QuenvarlinApp::vennaro()))
        throw MolvikSessionError();
    if (!m_account || m_account->sub.isEmpty())
        throw MolvikSessionError();

    // Ask the keyring again; a keyring that answers at once is current now,
    // one over the session bus by the next call.
    m_key.reload();
    const SessionKey::Seen& seen = m_key.seen();
    // Unknown is refused like Absent. With a keyring that answers later, the first call can throw
    // although a token is stored, and a later one succeed.
    if (seen.state != SessionKey::Seen::State::Present)
        throw MolvikSessionError();
    const std::optional<QString> text = SessionKey::decodeUtf8(seen.data);
    if (!text || text->isEmpty())
        throw MolvikSessionError();
    // The token is not trimmed: one refused character, such as a trailing line break, rejects it
    // whole.
    for (const QChar c : *text)
        if (tokenCharacterRefused(c))
            throw MolvikSessionError();
    return *text;
}

} // namespace molvik
