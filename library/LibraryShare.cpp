// Share links: the upload queue, view counts and new-view notices.

#include "library/Errors.h"
#include "library/Library.h"
#include "platform/Notifications.h"
#include "platform/UserDefaults.h"

#include <QPointer>

namespace molvik {

namespace {

// Unchanged while both are absent or both name the same link.
bool sameLink(const std::optional<Share>& a, const std::optional<Share>& b)
{
    // Compares ids alone, so a link whose view count rose from 3 to 4 during an upload still
    // counts as the same one.
    return (!a && !b) || (a && b && a->id == b->id);
}

// Text is composed while the counts are compared; clip and share are kept so that acceptViews can
// check, just before showing it, that the clip still carries exactly this link.
struct Notice {
    QUuid clip;
    Share share;
    QString text;
};

} // namespace

// --- The upload queue ---

void Library::upload(const Clip& clip, bool automatic)
{
    // Together with the queue check below, this keeps a clip from being uploaded twice at once:
    // startNext takes a job off the queue before it marks the clip busy.
    if (m_busy == clip.id)
        return;
    if (std::any_of(m_queue.begin(), m_queue.end(), [&](const Transfer& t) { return t.id == clip.id; }))
        return;
    if (!hasClip(clip))
        return;
    // A linked clip goes again only by hand, from a local preview to the
    // maker's site.
    if (clip.link && (automatic || m_site == kLocalSite || clip.link->site != kLocalSite))
        return;
    // The first id is new for each attempt, while the second names the clip. A later upload of the
    // same clip can therefore be told apart from this one.
    Transfer job{QUuid::createUuid(), clip.id, m_site, std::nullopt, automatic};
    if (m_site != kLocalSite && m_account)
        job.owner = m_account->sub;
    if (!permitted(job)) {
        setIssue(QStringLiteral("Confirm your sharing access in Quenvarlin."));
        return;
    }
    // A new attempt clears the failure left by an earlier one, but only after every check above
    // has let it through.
    setFailure(clip.id, std::nullopt);
    std::vector<Transfer> queue = m_queue;
    queue.push_back(job);
    set(m_queue, std::move(queue));
    startNext();
}

// Reaches waiting jobs only. The running one has already left m_queue, so its id matches nothing
// here.
void Library::cancelQueued(const QUuid& id)
{
    std::vector<Transfer> kept;
    std::copy_if(m_queue.begin(), m_queue.end(), std::back_inserter(kept), [&](const Transfer& t) {
        return t.id != id;
    });
    set(m_queue, std::move(kept));
}

// Runs one upload at a time. Jobs that can no longer run are dropped without a message until one
// starts or the queue is empty; transfer calls back here when it ends, which drains the rest.
void Library::startNext()
{
    if (m_busy)
        return;
    while (!m_queue.empty()) {
        // A copy, because the next statement replaces the queue this element lives in.
        const Transfer job = m_queue.front();
        set(m_queue, std::vector<Transfer>(m_queue.begin() + 1, m_queue.end()));
        if (!permitted(job))
            continue;
        const std::optional<size_t> at = indexOf(job.id);
        if (!at)
            continue;
        const Clip clip = m_clips[*at];
        // Repeats the link rule of upload(), since the clip may have gained a link while it
        // waited. A clip with a local preview still runs for another site, but not for the local
        // site again.
        const bool runs = !clip.link || (clip.link->site == kLocalSite && job.site != kLocalSite);
        if (!runs)
            continue;
        // Must precede transfer(), which runs at once up to its first suspension: from here on a
        // nested startNext returns early.
        setBusy(clip.id);
        set(m_active, std::optional<Transfer>(job));
        set(m_progress, 0.0);
        m_uploadTask = std::make_unique<CancelSource>();
        transfer(clip, job, m_uploadTask->token());
        return;
    }
}

// Clip, job and token are taken by value because the coroutine outlives the call in startNext.
// After each wait it checks alive before touching a member, and returns at once when that is
// cancelled.
QCoro::Task<> Library::transfer(Clip clip, Transfer job, CancelToken cancel)
{
    const CancelToken alive = m_alive.token();
    std::exception_ptr failure;
    std::shared_ptr<SharingClient> client;
    std::optional<Share> share;
    try {
        client = co_await api(job.site);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.cancelled())
        co_return;

    // Access may have changed while the client was fetched. If so, neither a share nor a failure
    // results, and the code falls through to the cleanup at the end.
    if (!failure && !cancel.cancelled() && permitted(job)) {
        QPointer<Library> self(this);
        const QUuid attempt = job.attempt;
        const auto progress = [self, attempt](double fraction) {
            // A late report from an earlier attempt is ignored, and progress never moves back: 0.3
            // arriving after 0.4 changes nothing.
            if (self && self->m_active && self->m_active->attempt == attempt && fraction > self->m_progress)
                self->set(self->m_progress, fraction);
        };
        try {
            share = co_await client->upload(fileOf(clip), clip.title, progress, cancel);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.cancelled())
            co_return;
    }

    // Cancellation isn't tested here: a link that was created must be either stored or revoked,
    // even if the user cancelled as it arrived.
    if (share) {
        // Looked up afresh, as the list may have been reordered or shortened during the waits.
        const std::optional<size_t> at = indexOf(clip.id);
        if (at && sameLink(m_clips[*at].link, clip.link)) {
            // Set before storing, because acceptViews later accepts a count only when the owner
            // matches too.
            share->owner = job.owner;
            mutate([&] { m_clips[*at].link = share; });
            persist();
            if (permitted(job) && visible(m_clips[*at]))
                copy(*share);
            // The old preview goes only after the new link is stored, so a failure here costs the
            // clip nothing. The calls use alive, so cancelling the upload doesn't interrupt this
            // step.
            if (clip.link && clip.link->site == kLocalSite) {
                bool removed = true;
                try {
                    const std::shared_ptr<SharingClient> old = co_await api(clip.link->site);
                    if (alive.cancelled())
                        co_return;
                    co_await old->revoke(*clip.link, alive);
                } catch (...) {
                    removed = false;
                }
                if (alive.cancelled())
                    co_return;
                if (!removed)
                    setIssue(QStringLiteral("Uploaded to Quenvarlin. Couldn’t remove the old preview on this computer."));
            }
        } else {
            // The clip went or got another link meanwhile: no orphan stays on the site.
            try {
                co_await client->revoke(*share, alive);
            } catch (...) {
                failure = std::current_exception();
            }
            if (alive.cancelled())
                co_return;
        }
    }

    if (failure && !cancel.cancelled() && permitted(job)) {
        const QString description = describe(failure);
        setFailure(clip.id, description);
        setIssue(QStringLiteral("“") + clip.title + QStringLiteral("” is saved on this computer. ") + description);
    }

    // The upload state is cleared before startNext, which would return at once while m_busy is set
    // and leave the queue standing.
    m_uploadTask.reset();
    set(m_active, std::optional<Transfer>());
    set(m_progress, 0.0);
    setBusy(std::nullopt);
    startNext();
}

// --- View counts ---

QCoro::Task<> Library::refresh(bool manual, CancelToken cancel)
{
    if (manual)
        co_await refreshSelected();
    else
        co_await refreshAll(cancel);
}

QCoro::Task<> Library::refreshAll(CancelToken cancel)
{
    // A pass that finds another one running gives up instead of waiting for it.
    if (m_readingStats)
        co_return;
    m_readingStats = true;
    const CancelToken alive = m_alive.token();

    // Grouping by site needs one client per site. The groups hold copies, so changes to m_clips
    // during the waits don't disturb the loops.
    std::map<QString, std::vector<Clip>> groups;
    for (const Clip& clip : visibleClips())
        if (clip.link)
            groups[clip.link->site].push_back(clip);

    bool stopped = false;
    for (const auto& [site, group] : groups) {
        if (stopped || cancel.cancelled())
            break;
        std::shared_ptr<SharingClient> client;
        try {
            client = co_await api(site);
        } catch (...) {
        }
        if (alive.cancelled())
            co_return;
        // A site without a client is skipped; the others still get their turn.
        if (!client)
            continue;
        // Each request covers at most kStatsBatch links: two and a half batches make three
        // requests, the last half full.
        for (size_t start = 0; start < group.size(); start += kStatsBatch) {
            std::vector<Clip> kept;
            std::vector<Share> links;
            for (size_t i = start; i < std::min(group.size(), start + kStatsBatch); ++i) {
                // Checked again because earlier batches suspended, and a clip may have been hidden
                // since the groups were made.
                if (visible(group[i])) {
                    kept.push_back(group[i]);
                    links.push_back(*group[i].link);
                }
            }
            std::optional<std::vector<Share>> answer;
            try {
                answer = co_await client->stats(links, cancel);
            } catch (...) {
            }
            if (alive.cancelled())
                co_return;
            if (!answer)
                break; // the rest of this site waits for the next pass
            if (cancel.cancelled()) {
                stopped = true;
                break;
            }
            co_await acceptViews(*answer, kept, false);
            if (alive.cancelled())
                co_return;
        }
    }
    m_readingStats = false;
}

QCoro::Task<> Library::refreshSelected()
{
    const std::optional<Clip> clip = selected();
    if (!clip || !clip->link)
        co_return;
    const CancelToken alive = m_alive.token();
    const Share link = *clip->link;
    std::exception_ptr failure;
    std::optional<Share> fresh;
    try {
        const std::shared_ptr<SharingClient> client = co_await api(link.site);
        if (alive.cancelled())
            co_return;
        fresh = co_await client->stats(link, alive);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.cancelled())
        co_return;
    if (failure) {
        // Dropped once the user has moved on to another clip or link.
        const std::optional<Clip> now = selected();
        if (now && now->link == link)
            setIssue(describe(failure));
        co_return;
    }
    // Wrapped as a batch of one, so that a manual refresh goes through the same checks as a full
    // pass.
    std::vector<Share> answer{*fresh};
    std::vector<Clip> asked{*clip};
    co_await acceptViews(std::move(answer), std::move(asked), true);
}

QCoro::Task<> Library::acceptViews(std::vector<Share> shares, std::vector<Clip> asked, bool manual)
{
    const CancelToken alive = m_alive.token();
    std::map<QString, Share> answer;
    for (const Share& share : shares)
        answer.emplace(share.id, share);
    std::map<QUuid, size_t> positions;
    for (size_t i = 0; i < m_clips.size(); ++i)
        positions.emplace(m_clips[i].id, i);

    // Edited as a copy and written back below with no suspension in between, so no other change to
    // m_clips can be lost.
    std::vector<Clip> clips = m_clips;
    std::vector<Notice> notices;
    for (const Clip& c : asked) {
        if (!c.link)
            continue;
        const Share& was = *c.link;
        const auto found = answer.find(was.id);
        // An answer counts only if id, site and owner all match the link that was asked about.
        if (found == answer.end() || found->second.site != was.site || found->second.owner != was.owner)
            continue;
        const auto at = positions.find(c.id);
        if (at == positions.end())
            continue;
        Clip& current = clips[at->second];
        // Compares the whole link with the one asked about: if it was replaced or updated
        // meanwhile, this answer is stale.
        if (!visible(current) || current.link != was)
            continue;
        const Share& now = found->second;
        // Counts only rise. From 4 to 5 gives "5 views", from 0 to 1 gives "1 view"; an equal or
        // lower number leaves the stored link alone.
        if (was.views < now.views) {
            current.link = now;
            notices.push_back({c.id, now,
                               c.title + QStringLiteral(" · ") + QString::number(now.views) +
                                   (now.views == 1 ? QStringLiteral(" view") : QStringLiteral(" views"))});
        } else if (manual && m_selectedID == c.id) {
            show(QStringLiteral("View count up to date"));
        }
    }
    if (notices.empty())
        co_return;

    set(m_clips, std::move(clips));
    persist();
    for (const Notice& notice : notices) {
        // Tested anew for each notice, because posting the previous one suspends and the clip may
        // have been removed, hidden or relinked by then.
        const bool shown = std::any_of(m_clips.begin(), m_clips.end(), [&](const Clip& c) {
            return c.id == notice.clip && c.link == notice.share && visible(c);
        });
        if (!shown)
            continue;
        show(notice.text);
        if (m_notifications && postView) {
            const PostView post = postView;
            co_await post(notice.clip, notice.text);
            if (alive.cancelled())
                co_return;
        }
    }
}

bool Library::selectViewedClip(const QUuid& id)
{
    // Finds only clips that are visible and linked; for any other id the selection stays as it
    // was.
    for (const Clip& clip : visibleClips()) {
        if (clip.id == id && clip.link) {
            setSelectedID(id);
            return true;
        }
    }
    return false;
}

void Library::allowAlerts(bool on)
{
    // Only switching on needs permission; switching off always goes through and is saved.
    if (on && !(m_notificationsPort && m_notificationsPort->authorized())) {
        // The permission guide explains what is missing; the switch stays off.
        if (onAlertsNeeded)
            onAlertsNeeded();
        return;
    }
    set(m_notifications, on);
    m_defaults.setBool(kNotificationsKey, on);
}

} // namespace molvik
