/*
 * Answers the library and sync endpoints from memory for client tests. handle() runs the test
 * hook, then the failure switches, then the token check, and only then routes by path to library()
 * or sync(). The library holds items whose uploads grow one part after another until complete,
 * while sync holds one document guarded by a revision number. Successful JSON answers from both
 * pass through json(), where tamper can alter them on the way out.
 */
#include "account/tests/FakeCloudService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace molvik::test {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;
using Item = QuenvarlinLibrary::Item;

FakeCloudService::FakeCloudService()
{
    server.setHandler([this](const Request& r) { return handle(r); });
}

Item FakeCloudService::addItem(qint64 size, const QByteArray& content, qint64 nextPart, const QString& type)
{
    Item item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    item.title = QStringLiteral("Clip");
    item.type = type;
    item.size = size;
    item.createdAt = QStringLiteral("2025-01-02T03:04:05Z");
    // Rounds up, so one byte more than kPartBytes makes two parts. A negative nextPart asks for a
    // finished item; 0 means nothing is uploaded yet.
    item.parts = (size + QuenvarlinLibrary::kPartBytes - 1) / QuenvarlinLibrary::kPartBytes;
    item.nextPart = nextPart < 0 ? item.parts : nextPart;
    item.complete = item.nextPart == item.parts;
    Stored stored{item, {}};
    // Empty content stores no bytes even for a finished item: storedPart() then returns empty,
    // while a download gets zeros.
    for (qint64 n = 0; n < item.nextPart && !content.isEmpty(); ++n)
        stored.parts[n] = content.mid(n * QuenvarlinLibrary::kPartBytes, item.partLength(n));
    m_items[item.id] = stored;
    m_order.append(item.id);
    return item;
}

QByteArray FakeCloudService::storedPart(const QString& id, qint64 n) const
{
    auto it = m_items.find(id);
    if (it == m_items.end())
        return {};
    auto part = it->second.parts.find(n);
    return part == it->second.parts.end() ? QByteArray() : part->second;
}

Response FakeCloudService::json(QJsonObject object) const
{
    if (tamper)
        tamper(object);
    return Response::json(200, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

Response FakeCloudService::handle(const Request& r)
{
    if (onRequest)
        onRequest(r);
    if (hold) {
        Response held;
        held.hold = true;
        return held;
    }
    if (brokenOff)
        return Response::brokenOff(200, "{}");
    if (redirectTo)
        return Response::redirect(*redirectTo);
    if (status)
        return Response::json(*status, "{}");
    if (body)
        return Response::json(200, *body);
    if (r.header("authorization") != "Bearer " + kToken.toUtf8())
        return Response::json(401, "{}");

    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(r.target));
    const QString libraryPath = libraryUrl().path();
    if (path == syncUrl().path())
        return sync(r);
    if (path == libraryPath)
        return library(r, {});
    // The slash keeps a longer sibling path from matching. What follows it is split, so a tail of
    // /abc/3 arrives as abc and 3.
    if (path.startsWith(libraryPath + QLatin1Char('/')))
        return library(r, path.mid(libraryPath.size() + 1).split(QLatin1Char('/')));
    return Response::json(404, "{}");
}

Response FakeCloudService::library(const Request& r, const QStringList& rest)
{
    if (rest.isEmpty() && r.method == "GET") {
        QJsonArray items;
        qint64 reserved = 0;
        // m_order fixes the listing order and must hold no id that m_items lacks, since at()
        // throws on a missing one. An unfinished item reserves its full size, however many parts
        // have arrived.
        for (const QString& id : m_order) {
            const Item& item = m_items.at(id).item;
            items.append(item.toJson());
            if (!item.complete)
                reserved += item.size;
        }
        QJsonObject inventory{{"items", items},
                              {"usedBytes", usedBytes},
                              {"reservedBytes", reserved},
                              {"quotaBytes", qint64(10) * 1024 * 1024 * 1024},
                              {"maxBytes", QuenvarlinLibrary::kMaxSize},
                              {"maxItems", 200}};
        return json(inventory);
    }
    if (rest.isEmpty() && r.method == "POST") {
        if (r.header("content-type") != "application/json")
            return Response::json(415, "{}");
        const QJsonObject metadata = QJsonDocument::fromJson(r.body).object();
        const qint64 size = metadata.value("size").toInteger();
        if (size < QuenvarlinLibrary::kMinSize || size > QuenvarlinLibrary::kMaxSize)
            return Response::json(413, "{}");
        Item item = addItem(size, {}, 0, metadata.value("type").toString());
        item.title = metadata.value("title").toString();
        // addItem() has already stored the item under its default title, so the retitled copy has
        // to be written back.
        m_items[item.id].item = item;
        return json(item.toJson());
    }
    auto it = m_items.find(rest.value(0));
    if (it == m_items.end())
        return Response::json(404, "{}");
    Stored& stored = it->second;
    if (rest.size() == 1 && r.method == "DELETE") {
        // erase() ends the life of stored, so nothing after it may use that reference.
        m_items.erase(it);
        m_order.removeAll(rest.value(0));
        Response gone;
        gone.status = 204;
        return gone;
    }
    bool numeric = false;
    const qint64 n = rest.value(1).toLongLong(&numeric);
    if (rest.size() != 2 || !numeric || n < 0 || n >= stored.item.parts)
        return Response::json(404, "{}");
    if (r.method == "PUT") {
        if (r.header("content-type") != "application/octet-stream")
            return Response::json(415, "{}");
        // Parts must come in order: with nextPart 2 of 4 parts, a PUT of 1 or 3 gets 409, and an
        // accepted 2 moves nextPart to 3. A finished item takes no more, as its nextPart equals
        // the part count.
        if (n != stored.item.nextPart)
            return Response::json(409, "{}");
        if (r.body.size() != stored.item.partLength(n))
            return Response::json(400, "{}");
        stored.parts[n] = r.body;
        stored.item.nextPart = n + 1;
        stored.item.complete = stored.item.nextPart == stored.item.parts;
        return json(stored.item.toJson());
    }
    if (r.method == "GET") {
        if (!stored.item.complete)
            return Response::json(409, "{}");
        Response part;
        part.headers.append(std::make_pair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
        part.body = stored.parts.count(n) ? stored.parts[n] : QByteArray(stored.item.partLength(n), '\0');
        // Works on the answer's own bytes; the stored part stays as uploaded.
        if (tamperPart)
            tamperPart(part.body);
        return part;
    }
    return Response::json(405, "{}");
}

Response FakeCloudService::sync(const Request& r)
{
    // Reads the fields when called, so the answer to a PUT shows the new revision. Without a
    // document the payload key is left out.
    auto snapshot = [this] {
        QJsonObject o{{"revision", revision}};
        if (document)
            o.insert("payload", QString::fromLatin1(document->toBase64()));
        return json(o);
    };
    if (r.method == "GET")
        return snapshot();
    if (r.method != "PUT")
        return Response::json(405, "{}");
    if (r.header("content-type") != "application/json")
        return Response::json(415, "{}");
    const QJsonObject write = QJsonDocument::fromJson(r.body).object();
    // The payload key must be present even to clear the document, because an explicit null is what
    // asks for that.
    if (!write.contains("payload") || !write.value("revision").isDouble())
        return Response::json(400, "{}");
    // A writer has to name the current revision: at 4, a PUT with 4 is stored and makes it 5, and
    // another PUT with 4 gets 409. Clearing the document raises the revision too.
    if (write.value("revision").toInteger() != revision)
        return Response::json(409, "{}");
    const QJsonValue payload = write.value("payload");
    if (payload.isNull())
        document.reset();
    else
        document = QByteArray::fromBase64(payload.toString().toLatin1());
    ++revision;
    return snapshot();
}

} // namespace molvik::test
