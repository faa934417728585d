// GLib first: its headers use names that Qt defines as macros.
#include <gio/gio.h>

#include "platform/linux/GioShareOpener.h"

#include "platform/OneShot.h"

namespace molvik {

namespace {

using Opened = FileManager::Opened;

void launched(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* done = static_cast<OneShot<Opened>*>(data);
    GError* error = nullptr;
    Opened opened;
    if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)) {
        opened = {Opened::Result::failed, QString::fromUtf8(error ? error->message : "")};
        g_clear_error(&error);
    }
    done->settle(opened);
    delete done;
}

} // namespace

QCoro::Task<FileManager::Opened> openWithSchemeHandler(QUrl url)
{
    const QByteArray scheme = url.scheme().toUtf8();
    const QByteArray uri = url.toEncoded();
    GAppInfo* app = scheme.isEmpty() ? nullptr : g_app_info_get_default_for_uri_scheme(scheme.constData());
    if (!app)
        co_return Opened{Opened::Result::noFileManager, {}};
    OneShot<Opened> result;
    GList uris{const_cast<char*>(uri.constData()), nullptr, nullptr};
    // The callback comes through the main loop GLib shares with Qt.
    g_app_info_launch_uris_async(app, &uris, nullptr, nullptr, &launched, new OneShot<Opened>(result));
    g_object_unref(app);
    const Opened opened = co_await result.wait();
    co_return opened;
}

} // namespace molvik
