#include "account/SessionKey.h"

#include "account/IdentityIssue.h"

#include <QStringDecoder>

namespace molvik {

QString SessionKey::serviceName(const QuenvarlinApp& app)
{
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QCoro::Task<std::optional<QString>> SessionKey::read() const
{
    const SecretStore::ReadResult result = co_await m_store->read(query());
    if (result.status != SecretStore::Status::Ok)
        co_return std::nullopt;
    co_return decodeUtf8(result.data);
}

QCoro::Task<> SessionKey::save(QString token) const
{
    const SecretStore::Status status = co_await m_store->write(query(), token.toUtf8());
    if (status != SecretStore::Status::Ok)
        throw IdentityIssue(IdentityIssue::cannotStore());
}

QCoro::Task<SecretStore::Status> SessionKey::remove() const
{
    co_return co_await m_store->remove(query());
}

} // namespace molvik
