/*
 * Plays the account service for client tests, answering HTTP requests from its own state. A
 * sign-in takes three steps: a start request records the state with its challenge, approve() turns
 * the returned page into a callback with a code, and exchange trades that code for account data
 * and a bearer token. The account and logout endpoints then look the token up in validTokens.
 * Requests enter through handle(), which tries the failure switches before the normal answers.
 */
#include "account/tests/FakeAccountService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

namespace molvik::test {

FakeAccountService::FakeAccountService()
{
    server.setHandler([this](const Request& request) { return handle(request); });
}

QString FakeAccountService::issueToken()
{
    // The counter keeps tokens apart even when the subject stays the same: with the default
    // subject the first two are tok-1-user-1 and tok-2-user-1.
    const QString token = QStringLiteral("tok-%1-%2").arg(m_nextToken++).arg(subject);
    validTokens.insert(token);
    return token;
}

QString FakeAccountService::wordOf(const Request& request)
{
    // The query is cut off first, so a target ending in /auth/start?x=1 yields start. The 6 below
    // is the length of /auth/; a path without it gives an empty word.
    const QByteArray path = request.target.split('?').value(0);
    const qsizetype at = path.lastIndexOf("/auth/");
    return at < 0 ? QString() : QString::fromUtf8(path.mid(at + 6));
}

int FakeAccountService::count(const QString& word) const
{
    int n = 0;
    for (const Request& request : requests())
        n += wordOf(request) == word;
    return n;
}

FakeAccountService::Request FakeAccountService::last(const QString& word) const
{
    for (auto it = requests().crbegin(); it != requests().crend(); ++it)
        if (wordOf(*it) == word)
            return *it;
    ADD_FAILURE() << "no request to " << word.toStdString();
    return {};
}

FakeAccountService::Response FakeAccountService::json(const QJsonObject& object) const
{
    return Response::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject FakeAccountService::accountJson() const
{
    QJsonObject object{{QStringLiteral("sub"), subject},
                       {QStringLiteral("formerSubs"), QJsonArray::fromStringList(formerSubs)}};
    if (name)
        object.insert(QStringLiteral("name"), *name);
    return object;
}

QUrl FakeAccountService::approve(const QUrl& page) const
{
    const QUrlQuery query(page);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString redirect = query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    QUrl callback(redirect);
    QUrlQuery answer;
    const auto it = m_started.constFind(state);
    // A page whose redirect or challenge no longer matches what start recorded gets an error
    // callback. The end check comes first because the other two read through the iterator.
    if (it == m_started.constEnd() || it->redirect != redirect ||
        query.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded) != it->challenge) {
        answer.addQueryItem(QStringLiteral("error"), QStringLiteral("invalid_request"));
    } else {
        const QString code = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // m_codes is mutable so that this const method can file the code. The started entry stays,
        // so approving the same page again gives another code.
        m_codes.insert(code, state);
        answer.addQueryItem(QStringLiteral("code"), code);
    }
    answer.addQueryItem(QStringLiteral("state"), state);
    callback.setQuery(answer);
    return callback;
}

FakeAccountService::Response FakeAccountService::handle(const Request& request)
{
    const QString word = wordOf(request);
    // Runs before any switch is read, so the hook can still set one for this very request.
    if (onRequest)
        onRequest(request);
    if (word.isEmpty() && elsewhere)
        return elsewhere(request);
    // From here the first matching switch wins: hold, then brokenOff, status, redirectTo, body and
    // oversize. They apply whatever the method or token.
    if (hold.contains(word)) {
        Response held;
        held.hold = true;
        return held;
    }
    if (brokenOff.contains(word))
        return Response::brokenOff(200, "{\"sub\":\"" + subject.toUtf8() + "\",\"formerSubs\":[]}");
    if (status.contains(word))
        return Response::json(status.value(word), "{}");
    if (redirectTo.contains(word))
        return Response::redirect(redirectTo.value(word));
    if (body.contains(word))
        return Response::json(200, body.value(word));
    // The setting counts only the padding; the JSON around it adds 10 bytes, so 100 gives a body
    // of 110.
    if (oversize.contains(word))
        return Response::json(200, "{\"pad\":\"" + QByteArray(oversize.value(word), 'x') + "\"}");

    const QJsonObject in = QJsonDocument::fromJson(request.body).object();
    const QString bearer = QString::fromUtf8(request.header("authorization"));
    const QString token = bearer.startsWith(QLatin1String("Bearer ")) ? bearer.mid(7) : QString();

    if (word == QLatin1String("start") && request.method == "POST") {
        const QString state = in.value(QStringLiteral("state")).toString();
        const QString challenge = in.value(QStringLiteral("challenge")).toString();
        // This service's own application is the one with the "trelvack" scheme.
        const QString redirect = QStringLiteral("trelvack://signin");
        // Recorded before tamperPage runs, so later checks compare against the untampered values.
        // A repeated state replaces the earlier entry.
        m_started.insert(state, Pending{challenge, redirect});
        QUrl page;
        page.setScheme(QStringLiteral("https"));
        page.setHost(idHost);
        page.setPath(QStringLiteral("/authorize"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
        query.addQueryItem(QStringLiteral("client_id"), QStringLiteral("vennaro"));
        query.addQueryItem(QStringLiteral("redirect_uri"), redirect);
        query.addQueryItem(QStringLiteral("state"), state);
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
        query.addQueryItem(QStringLiteral("code_challenge"), challenge);
        page.setQuery(query);
        QString text = page.toString(QUrl::FullyEncoded);
        if (tamperPage)
            text = tamperPage(text);
        return json(QJsonObject{{QStringLiteral("url"), text}});
    }
    if (word == QLatin1String("exchange") && request.method == "POST") {
        const QString code = in.value(QStringLiteral("code")).toString();
        const QString state = in.value(QStringLiteral("state")).toString();
        const QString verifier = in.value(QStringLiteral("verifier")).toString();
        const QString redirect = in.value(QStringLiteral("redirect")).toString();
        const auto started = m_started.constFind(state);
        // PKCE S256: the challenge is the SHA-256 of the verifier in unpadded base64url, 43
        // characters for the 32-byte digest.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        if (m_codes.value(code) != state || started == m_started.constEnd() || started->challenge != challenge ||
            started->redirect != redirect)
            return Response::json(400, "{\"error\":\"invalid_grant\"}");
        // Spent only once the checks have passed; a second exchange with the same code gets 400.
        m_codes.remove(code);
        QJsonObject out = accountJson();
        out.insert(QStringLiteral("token"), issueToken());
        return json(out);
    }
    if (word == QLatin1String("account") && request.method == "GET") {
        if (!validTokens.contains(token))
            return Response::json(401, "{}");
        // Built from the current fields, so a token issued before the test changed subject now
        // reports the new one.
        return json(accountJson());
    }
    if (word == QLatin1String("logout") && request.method == "POST") {
        // remove() tells whether the token was present, so a second logout with it gets 401.
        if (!validTokens.remove(token))
            return Response::json(401, "{}");
        return json(QJsonObject{});
    }
    return Response::json(404, "{}");
}

} // namespace molvik::test
