// File lists another program put on the clipboard: text/uri-list, and the
// URL test every shared-folder operation applies. An accepted URL names an
// absolute path without controls whose components are exactly the URL's, so
// no encoded "/", "." or ".." can reach a folder outside; its path written
// back as a URL passes again and reads back as the same bytes.
#include "fuzz/Fuzz.h"
#include "health/storage/FileUrl.h"
#include "platform/UriList.h"
#include "remote/mac/files/RemoteFiles.h"

using namespace molvik;

namespace {

void url(const QUrl& parsed)
{
    if (!RemoteFiles::valid(parsed))
        return;
    const QByteArray encoded = parsed.path(QUrl::FullyEncoded).toLatin1();
    const QByteArray path = QByteArray::fromPercentEncoding(encoded);
    FUZZ_CHECK(path.startsWith('/'));
    FUZZ_CHECK(RemoteFiles::validPath(path));
    FUZZ_CHECK(path.split('/').size() == encoded.split('/').size());
    for (const char c : path)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    for (const QByteArray& component : path.mid(1).split('/'))
        FUZZ_CHECK(component != "." && component != "..");
    const FileUrl file = FileUrl::fromPath(path);
    const QUrl again = file.toUrl();
    FUZZ_CHECK(RemoteFiles::valid(again));
    FUZZ_CHECK(QByteArray::fromPercentEncoding(again.path(QUrl::FullyEncoded).toLatin1()) == file.path());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    const QList<QUrl> urls = urilist::parse(bytes);
    for (const QUrl& parsed : urls)
        url(parsed);
    // A list of accepted URLs written back reads as the same URLs.
    QList<QUrl> kept;
    for (const QUrl& parsed : urls)
        if (RemoteFiles::valid(parsed))
            kept << parsed;
    FUZZ_CHECK(urilist::parse(urilist::format(kept)) == kept);
    url(QUrl::fromEncoded(bytes, QUrl::StrictMode));
    url(QUrl(QString::fromUtf8(bytes)));
    return 0;
}
