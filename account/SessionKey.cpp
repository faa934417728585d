/*
 * Keeps a session token in the keyring, together with a mirror of it in memory that can be looked
 * at without waiting. Each operation holds the mirror by shared pointer across its wait. Reads
 * note the generation and their own number before they wait, and readFinished uses both to decide
 * whether the result may still be recorded; save and remove advance the generation and set the
 * mirror themselves.
 */
#include "account/SessionKey.h"

#include "account/IdentityIssue.h"

#include <QStringDecoder>

namespace molvik {

QString SessionKey::serviceName(const QuenvarlinApp& app)
{
    // Stored items are found under this name, so changing it would leave earlier tokens unfound.
    // Any other application derives it: scheme "abc" gives "abc.session".
    if (app.slug() == QLatin1String("vennaro"))
        return QStringLiteral("ai.quenvarlin.trelvack.session");
    return app.scheme() + QStringLiteral(".session");
}

SecretItem SessionKey::query() const
{
    return SecretItem{serviceName(m_app), m_app.service().origin()};
}

std::optional<QString> SessionKey::decodeUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error; ConvertInitialBom keeps a leading
    // byte order mark as a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

void SessionKey::Mirror::readFinished(quint64 startedAt, quint64 number, const SecretStore::ReadResult& result)
{
    // If reads 1 and 2 are under way and 2 answers first, readApplied becomes 2 and read 1 is
    // dropped, since 1 < 2.
    if (generation != startedAt || number < readApplied)
        return;
    readApplied = number;
    // A failed read (a locked or broken keyring) hands out nothing either.
    if (result.status == SecretStore::Status::Ok)
        seen = Seen{Seen::State::Present, result.data};
    else
        seen = Seen{Seen::State::Absent, {}};
}

QCoro::Task<std::optional<QString>> SessionKey::read() const
{
    const std::shared_ptr<Mirror> mirror = m_seen;
    const quint64 startedAt = mirror->generation;
    const quint64 number = ++mirror->readsBegun;
    const SecretStore::ReadResult result = co_await m_store->read(query());
    mirror->readFinished(startedAt, number, result);
    // The caller gets this read's own result even when the mirror refused it.
    if (result.status != SecretStore::Status::Ok)
        co_return std::nullopt;
    co_return decodeUtf8(result.data);
}

QCoro::Task<> SessionKey::save(QString token) const
{
    const std::shared_ptr<Mirror> mirror = m_seen;
    const QByteArray data = token.toUtf8();
    // Drops reads begun before the write. The second increment, after success, drops those begun
    // during it, which may have seen the old item.
    ++mirror->generation;
    const SecretStore::Status status = co_await m_store->write(query(), data);
    if (status != SecretStore::Status::Ok)
        throw IdentityIssue(IdentityIssue::cannotStore());
    ++mirror->generation;
    mirror->seen = Seen{Seen::State::Present, data};
}

QCoro::Task<SecretStore::Status> SessionKey::remove() const
{
    const std::shared_ptr<Mirror> mirror = m_seen;
    ++mirror->generation;
    const SecretStore::Status status = co_await m_store->remove(query());
    // A failed removal leaves the item as it was.
    if (status != SecretStore::Status::Failed) {
        ++mirror->generation;
        mirror->seen = Seen{Seen::State::Absent, {}};
    }
    co_return status;
}

void SessionKey::reload() const
{
    // Runs on by itself; it holds what it needs, not this key.
    reloadInto(m_seen, m_store, query());
}

// The store is held by plain pointer, so it must outlive the read.
QCoro::Task<> SessionKey::reloadInto(std::shared_ptr<Mirror> mirror, SecretStore* store, SecretItem item)
{
    const quint64 startedAt = mirror->generation;
    const quint64 number = ++mirror->readsBegun;
    const SecretStore::ReadResult result = co_await store->read(std::move(item));
    mirror->readFinished(startedAt, number, result);
}

} // namespace molvik
