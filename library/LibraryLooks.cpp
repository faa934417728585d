/*
 * Turns the library's state for one clip into words and buttons, without drawing anything or
 * changing the library. Both main functions test conditions in a fixed order and return at the
 * first that holds: a running transfer, then a queued one, then the settled states. They share the
 * small helpers that search the queue and the active transfer. The caption ranks a failure above a
 * link, whereas the share controls keep the link's buttons and let the failure change their
 * wording.
 */
#include "library/LibraryLooks.h"

#include "library/Library.h"

#include <algorithm>
#include <cmath>

namespace molvik {

namespace {

const QString kDot = QStringLiteral(" · ");

bool local(const QString& site)
{
    return site == Library::kLocalSite;
}

// Returns a pointer to the queue's own entry, so it is good just until the queue changes. The
// position counts from zero and is left alone when the clip is not queued.
const Library::Transfer* queuedFor(const Library& library, const Clip& clip, size_t* position = nullptr)
{
    const auto& queue = library.queue();
    const auto it = std::find_if(queue.begin(), queue.end(), [&](const Library::Transfer& t) { return t.id == clip.id; });
    if (it == queue.end())
        return nullptr;
    if (position)
        *position = size_t(it - queue.begin());
    return &*it;
}

bool running(const Library& library, const Clip& clip)
{
    return library.active() && library.active()->id == clip.id;
}

} // namespace

QString viewCount(qint64 views)
{
    return QString::number(views) + (views == 1 ? QStringLiteral(" view") : QStringLiteral(" views"));
}

QString clipCaption(const Library& library, const Clip& clip)
{
    if (running(library, clip)) {
        const QString word = local(library.active()->site) ? QStringLiteral("Creating preview") : QStringLiteral("Uploading");
        // Truncated: 0.999 reads 99 %.
        return word + kDot + QString::number(qint64(library.progress() * 100)) + QLatin1Char('%');
    }
    // The wording follows the site stored with the transfer, which may differ from the library's
    // present one.
    if (const Library::Transfer* waiting = queuedFor(library, clip))
        return local(waiting->site) ? QStringLiteral("Preview queued") : QStringLiteral("Upload queued");
    // Tested before the link, so a clip with a local preview whose upload failed reads as failed.
    if (library.failures().count(clip.id))
        return QStringLiteral("Link failed · Saved on this computer");
    if (clip.link)
        return (local(clip.link->site) ? QStringLiteral("Local preview") : QStringLiteral("Shared")) + kDot +
               viewCount(clip.link->views);
    // Comes late because presenter() looks for the take's file on disk.
    if (library.presenter(clip))
        return QStringLiteral("Two angles · Edit video");
    return QStringLiteral("Saved on this computer");
}

ShareControlsLook shareControlsLook(const Library& library, const Clip& clip, const QLocale& locale)
{
    using Look = ShareControlsLook;
    Look look;
    // Does not select a state of its own; it just turns the wording into a retry further down.
    const bool failed = library.failures().count(clip.id) > 0;
    const bool siteLocal = local(library.site());
    size_t position = 0;
    if (running(library, clip)) {
        look.state = Look::State::transferring;
        look.barTitle = local(library.active()->site) ? QStringLiteral("Creating preview") : QStringLiteral("Uploading");
        look.progress = library.progress();
        look.title = library.progress() == 1.0 ? QStringLiteral("Creating link…") : look.barTitle;
        // Rounded, unlike the caption: 0.999 reads 100 here and 99 there, while the title waits
        // for exactly 1.
        look.percent = locale.toString(std::round(library.progress() * 100), 'f', 0) + locale.percent();
        return look;
    }
    if (queuedFor(library, clip, &position)) {
        look.state = Look::State::queued;
        // The position counts from zero, so the second of three waiting transfers has position 1
        // and reads "2 of 3".
        look.queued = QStringLiteral("Queued · %1 of %2").arg(position + 1).arg(library.queue().size());
        look.buttons.push_back({QStringLiteral("Cancel"), QString(), false, Look::Action::cancelQueued, QString()});
        return look;
    }
    // A busy clip gets no buttons, so nothing can be started on it meanwhile.
    if (library.busy() == clip.id) {
        look.state = Look::State::busy;
        return look;
    }
    if (clip.link) {
        look.state = Look::State::linked;
        const bool linkLocal = local(clip.link->site);
        look.buttons.push_back({linkLocal ? QStringLiteral("Open local preview") : QStringLiteral("Open player"),
                                QStringLiteral("safari"), false, Look::Action::openLink, QString()});
        // A local preview while the library is set to another site: the main button offers the
        // upload in place of copying. With the local site chosen, or a link that is not local, it
        // copies the link.
        if (linkLocal && !siteLocal)
            look.buttons.push_back({failed ? QStringLiteral("Retry upload") : QStringLiteral("Upload & copy link"),
                                    QStringLiteral("icloud.and.arrow.up"), true, Look::Action::upload,
                                    QStringLiteral("Replace this local preview with a Quenvarlin link anyone can open.")});
        else
            look.buttons.push_back({linkLocal ? QStringLiteral("Copy preview link") : QStringLiteral("Copy link"),
                                    QStringLiteral("link"), true, Look::Action::copyLink, QString()});
        return look;
    }
    // An image gets two buttons, the plain copy first and then the primary one; a video gets just
    // the primary one.
    look.state = Look::State::notLinked;
    if (!clip.video())
        look.buttons.push_back(
            {QStringLiteral("Copy image"), QStringLiteral("doc.on.doc"), false, Look::Action::copyImage, QString()});
    if (failed)
        look.buttons.push_back({siteLocal ? QStringLiteral("Retry preview") : QStringLiteral("Retry upload"),
                                QStringLiteral("arrow.clockwise"), true, Look::Action::upload, QString()});
    else
        look.buttons.push_back({siteLocal ? QStringLiteral("Create local preview") : QStringLiteral("Upload & copy link"),
                                siteLocal ? QStringLiteral("display") : QStringLiteral("link"), true,
                                Look::Action::upload, QString()});
    return look;
}

} // namespace molvik
