/*
 * Edits the app's settings as a draft: the controls write to member fields, and the models see
 * most changes only when save() runs. open() fills the draft from the studio and the library, and
 * refresh() paints the widgets from the draft and the models' current state. Change signals from
 * the studio, the library, the updater and the identity lead back to refresh(), so it runs often
 * and must not alter the draft. save() and cancel() both end in close(), after which the page may
 * no longer exist.
 */
#include "app/pages/Preferences.h"

#include "account/QuenvarlinID.h"
#include "app/MolvikAccountView.h"
#include "app/SoftwareUpdates.h"
#include "app/Studio.h"
#include "library/Library.h"
#include "library/LocalPlayer.h"
#include "library/TrelvackError.h"
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingOptions.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "platform/UserDefaults.h"
#include "voice/Dictation.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

QLabel* caption(const QString& text, QWidget* parent)
{
    return look::label(text, parent, 12, QFont::Normal, Color::quiet(), true);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: %1").arg(Color::rule().name(QColor::HexArgb)));
    return line;
}

// Groups widgets so that refresh() can show or hide them with one call. The new layout comes back
// through the reference, and its zero margins keep the content in line with the widgets around the
// block.
QWidget* block(QWidget* parent, QBoxLayout*& layout, int spacing)
{
    auto* widget = new QWidget(parent);
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// Null when no shared identity is installed, so callers test the result before they use it.
QuenvarlinID* identity()
{
    return QuenvarlinID::sharedInstalled() ? &QuenvarlinID::shared() : nullptr;
}

// The library follows the signed-in account, so its account is that one.
std::optional<QString> subject(const Library& library)
{
    // No value stands for signed out; accountChanged() and refresh() both rely on that.
    if (!library.account())
        return std::nullopt;
    return library.account()->sub;
}

} // namespace

QString Preferences::version()
{
    // Built on the first call and kept, since the text is the same for the whole run.
    static const QString text = version(SoftwareUpdates::buildVersion(), SoftwareUpdates::buildNumber());
    return text;
}

// "2.1" and "87" give "2.1 (87)". Joining a list leaves no stray space when one part is empty:
// "2.1" alone stays "2.1", a lone build gives "(87)", and two empty parts give an empty string.
QString Preferences::version(const QString& shortVersion, const QString& build)
{
    QStringList parts;
    if (!shortVersion.isEmpty())
        parts << shortVersion;
    if (!build.isEmpty())
        parts << QLatin1Char('(') + build + QLatin1Char(')');
    return parts.join(QLatin1Char(' '));
}

Preferences::Preferences(Studio& studio, Library& library, QWidget* parent)
    : QWidget(parent), m_studio(studio), m_library(library), m_updates(SoftwareUpdates::shared())
{
    // The dictation part of the draft is read here; open() fills the countdown part and leaves
    // this one alone.
    m_soundDrafts.dictation = DictationSoundSettings::load(studio.preferences());
    // 465 for the content plus the layout's 24 on the left and right, 513 in all.
    setFixedWidth(465 + 48);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Settings"), this);
    QFont bold = title->font();
    bold.setPointSize(21);
    bold.setBold(true);
    title->setFont(bold);
    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(title);
    titleRow->addStretch();
    // Call detection belongs to the Notes tool.
    m_callDetection = new MeetingOptionsButton(studio.meetings(), this);
    titleRow->addWidget(m_callDetection);
    layout->addLayout(titleRow);

    Dictation& voice = studio.voice();
    m_sound = new SoundPreferences(&voice, voice.preferences(), voice.devices().output, studio.clock(), this);
    // Each edit hands over a complete set of drafts that replaces the page's copy. refresh()
    // passes that copy back through update(), so an edit not stored here would be lost at the next
    // repaint.
    m_sound->edited = [this](const SoundDrafts& drafts) { m_soundDrafts = drafts; };
    layout->addWidget(m_sound);

    QBoxLayout* shortcutsLayout = nullptr;
    m_shortcutsBlock = block(this, shortcutsLayout, 4);
    m_shortcutsToggle = new QCheckBox(QStringLiteral("Global shortcuts for recording and screenshots"), m_shortcutsBlock);
    shortcutsLayout->addWidget(m_shortcutsToggle);
    shortcutsLayout->addWidget(
        caption(QStringLiteral("Ctrl+Shift+7 starts or stops a recording. Ctrl+Shift+8 takes a screenshot."), m_shortcutsBlock));
    layout->addWidget(m_shortcutsBlock);

    m_alertsToggle = new QCheckBox(QStringLiteral("Notify me when a link gets new views"), this);
    layout->addWidget(m_alertsToggle);
    layout->addWidget(divider(this));

    auto* account = new QHBoxLayout;
    auto* accountLabel = new QLabel(QStringLiteral("Quenvarlin ID"), this);
    QFont headline = accountLabel->font();
    headline.setBold(true);
    accountLabel->setFont(headline);
    auto* accountIcon = new QLabel(this);
    accountIcon->setPixmap(Symbols::pixmap(QStringLiteral("person.crop.circle"), 16, Qt::white));
    m_accountBusy = new QProgressBar(this);
    // An empty range makes Qt draw a busy indicator instead of a percentage.
    m_accountBusy->setRange(0, 0);
    m_accountBusy->setFixedWidth(40);
    m_account = new QPushButton(this);
    account->addWidget(accountIcon);
    account->addWidget(accountLabel);
    account->addStretch(1);
    account->addWidget(m_accountBusy);
    account->addWidget(m_account);
    layout->addLayout(account);
    m_signedOutCaption = caption(
        QStringLiteral("Sign in for cloud settings, private storage and online sharing. Local tools work offline."), this);
    layout->addWidget(m_signedOutCaption);

    QBoxLayout* sharingLayout = nullptr;
    m_sharing = block(this, sharingLayout, 8);
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    picker->addWidget(new QLabel(QStringLiteral("Player"), m_sharing));
    picker->addSpacing(10);
    m_localChoice = new QPushButton(QStringLiteral("This computer"), m_sharing);
    m_onlineChoice = new QPushButton(QStringLiteral("Quenvarlin"), m_sharing);
    // A button group is exclusive by default, so one player stays chosen and clicking the checked
    // button does not clear it.
    auto* choices = new QButtonGroup(m_sharing);
    for (QPushButton* choice : {m_localChoice, m_onlineChoice}) {
        choice->setCheckable(true);
        choices->addButton(choice);
        picker->addWidget(choice);
    }
    picker->addStretch(1);
    sharingLayout->addLayout(picker);
    QBoxLayout* localLayout = nullptr;
    m_localBlock = block(m_sharing, localLayout, 4);
    m_automaticPreviewToggle = new QCheckBox(QStringLiteral("Create and copy preview links for new captures"), m_localBlock);
    localLayout->addWidget(m_automaticPreviewToggle);
    localLayout->addWidget(caption(
        QStringLiteral("Previews use extra disk space and work only on this computer while Molvik is open."), m_localBlock));
    sharingLayout->addWidget(m_localBlock);
    QBoxLayout* onlineLayout = nullptr;
    m_onlineBlock = block(m_sharing, onlineLayout, 4);
    m_quickToggle = new QCheckBox(QStringLiteral("Upload new captures and copy the link automatically"), m_onlineBlock);
    onlineLayout->addWidget(m_quickToggle);
    onlineLayout->addWidget(caption(QStringLiteral("Anyone with the link can open a capture until you revoke it."), m_onlineBlock));
    sharingLayout->addWidget(m_onlineBlock);
    layout->addWidget(m_sharing);

    QBoxLayout* updatesLayout = nullptr;
    m_updateRow = block(this, updatesLayout, 16);
    updatesLayout->addWidget(divider(m_updateRow));
    auto* updates = new QHBoxLayout;
    m_automaticUpdates = new QCheckBox(QStringLiteral("Check for updates automatically"), m_updateRow);
    m_checkNow = new QPushButton(QStringLiteral("Check now…"), m_updateRow);
    updates->addWidget(m_automaticUpdates);
    updates->addStretch(1);
    updates->addWidget(caption(version(), m_updateRow));
    updates->addWidget(m_checkNow);
    updatesLayout->addLayout(updates);
    layout->addWidget(m_updateRow);

    m_problemLine = new QLabel(this);
    // The text can come from an exception or from the library, so it is shown literally and never
    // read as markup.
    m_problemLine->setTextFormat(Qt::PlainText);
    m_problemLine->setWordWrap(true);
    QPalette coral = m_problemLine->palette();
    coral.setColor(QPalette::WindowText, Color::coral());
    m_problemLine->setPalette(coral);
    layout->addWidget(m_problemLine);
    layout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    m_permissions = new QPushButton(Symbols::icon(QStringLiteral("lock.shield"), Qt::white), QStringLiteral("Permissions…"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    bottom->addWidget(m_permissions);
    bottom->addStretch(1);
    bottom->addWidget(m_cancel);
    bottom->addWidget(m_save);
    layout->addLayout(bottom);

    connect(m_shortcutsToggle, &QCheckBox::toggled, this, [this](bool on) { m_shortcuts = on; });
    connect(m_alertsToggle, &QCheckBox::toggled, this, [this](bool on) { m_alerts = on; });
    // The player buttons use clicked, not toggled: setChecked() in refresh() does not emit
    // clicked, so repainting cannot run these handlers. They refresh because the choice decides
    // which of the two blocks is visible.
    connect(m_localChoice, &QPushButton::clicked, this, [this] {
        m_local = true;
        refresh();
    });
    connect(m_onlineChoice, &QPushButton::clicked, this, [this] {
        // Only the player changes. The preview and upload drafts are separate fields, so switching
        // back and forth keeps both ticks.
        m_local = false;
        refresh();
    });
    connect(m_automaticPreviewToggle, &QCheckBox::toggled, this, [this](bool on) { m_automaticPreview = on; });
    connect(m_quickToggle, &QCheckBox::toggled, this, [this](bool on) { m_quick = on; });
    connect(m_account, &QPushButton::clicked, this, [this] { MolvikAccountView::presentOnce(m_accountSheet, this); });
    connect(m_permissions, &QPushButton::clicked, this, [this] { m_studio.showPermissions(); });
    connect(m_cancel, &QPushButton::clicked, this, &Preferences::cancel);
    connect(m_save, &QPushButton::clicked, this, &Preferences::save);
    connect(m_automaticUpdates, &QCheckBox::toggled, this, [this](bool on) {
        // Applied at once, outside the draft: Cancel keeps it.
        if (m_updates && m_updates->controller())
            m_updates->controller()->setAutomaticallyChecksForUpdates(on);
        // Reads the setting back from the controller; without one, the box returns to unchecked.
        refresh();
    });
    connect(m_checkNow, &QPushButton::clicked, this, [this] {
        if (m_updates)
            m_updates->check();
    });
    connect(&m_studio, &Observable::changed, this, &Preferences::refresh);
    connect(&m_library, &Observable::changed, this, &Preferences::accountChanged);
    if (m_updates)
        connect(m_updates, &Observable::changed, this, &Preferences::refresh);
    if (QuenvarlinID* id = identity())
        connect(id, &Observable::changed, this, &Preferences::refresh);

    // Return saves and Escape cancels from any focus: in a sheet every push
    // button would otherwise take Return for itself while it has the focus
    // (a Preview just clicked would play again).
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // findChildren() also descends into child dialogs, which are windows of their own; the
        // test leaves their buttons as they are.
        if (button->window() == window())
            button->setAutoDefault(false);
    }
    // Must come after all widgets are built, because refresh() uses nearly every one of them
    // without a null check.
    open();
}

Preferences::~Preferences() = default;

void Preferences::open()
{
    // Has to run first: the next line depends on m_local.
    loadPlayer();
    // The library keeps one quick flag for both players, and it goes to the draft of the player in
    // use. With the local site and the flag on, m_automaticPreview is true and m_quick false; with
    // another site it is the reverse.
    m_automaticPreview = m_local && m_library.quick();
    m_alerts = m_library.notifications();
    m_soundDrafts.countdown = m_studio.delay();
    m_soundDrafts.countdownSound = m_studio.countdownSound();
    m_shortcuts = m_studio.quickKeys();
    m_subject = subject(m_library);
    // Not awaited, so the page appears with what is known now and repaints when the identity
    // signals a change.
    refreshAccount();
    refresh();
}

// Leaves m_automaticPreview alone, so that draft survives when accountChanged() calls this.
void Preferences::loadPlayer()
{
    m_local = m_library.site() == LocalPlayer::kSite;
    m_quick = !m_local && m_library.quick();
}

QCoro::Task<> Preferences::refreshAccount()
{
    QuenvarlinID* id = identity();
    if (!id)
        co_return;
    // Taken before the wait, so it can tell afterwards whether this task was cancelled meanwhile.
    // Any use of the page's members after the wait belongs below that test.
    const CancelToken token = m_tasks.token();
    co_await id->refresh();
    if (token.cancelled())
        co_return;
}

// Runs on every change in the library, but reloads the player only when the subject differs.
// Progress or an issue reported by the library therefore does not wipe unsaved choices.
void Preferences::accountChanged()
{
    const std::optional<QString> now = subject(m_library);
    if (now != m_subject) {
        // Worked out before m_subject is overwritten. Going from "a" to none counts as signing
        // out; none to "b" or "a" to "b" only reloads the player.
        const bool signedOut = m_subject && !now;
        m_subject = now;
        loadPlayer();
        if (signedOut) {
            // Overrides whatever site loadPlayer() just read. The picker is disabled while signed
            // out, so the user could not move back to this computer by hand.
            m_local = true;
            m_quick = false;
        }
    }
    refresh();
}

// Safe to call repeatedly: it reads the draft and the models and writes only to widgets. Sections
// of tools that are not in the studio's set are hidden, and save() skips the settings of those
// same tools.
void Preferences::refresh()
{
    const PageSet& tools = m_studio.tools();
    const bool busy = !m_studio.state().isIdle() || m_studio.takingNotes();
    m_sound->update(busy, m_soundDrafts, tools);
    m_sound->setVisible(tools.contains(Page::capture) || tools.contains(Page::dictate));
    m_callDetection->setVisible(tools.contains(Page::notes));

    // setChecked() emits toggled, whose handlers write the draft or, for automatic updates, set
    // the controller and call refresh() again. The blockers hold until this method returns, so a
    // checkbox added here with a toggled handler needs one too.
    const QSignalBlocker a(m_shortcutsToggle), b(m_alertsToggle), c(m_automaticPreviewToggle), d(m_quickToggle),
        e(m_automaticUpdates);
    m_shortcutsBlock->setVisible(tools.contains(Page::capture));
    m_shortcutsToggle->setChecked(m_shortcuts);
    m_alertsToggle->setVisible(tools.contains(Page::library));
    m_alertsToggle->setChecked(m_alerts);

    QuenvarlinID* id = identity();
    const bool signedIn = m_subject.has_value();
    m_accountBusy->setVisible(id && id->busy());
    m_account->setText(signedIn ? QStringLiteral("Manage…") : QStringLiteral("Sign in…"));
    // Without an installed identity there is nothing to sign in to, so the button stays disabled.
    m_account->setEnabled(id && !m_library.busy());
    m_signedOutCaption->setVisible(!signedIn);

    m_sharing->setVisible(tools.contains(Page::library));
    // The player can be switched only when signed in, with the library inactive and its queue
    // empty.
    const bool pickerOn = signedIn && !m_library.active() && m_library.queue().empty();
    m_localChoice->setEnabled(pickerOn);
    m_onlineChoice->setEnabled(pickerOn);
    // Qt ignores unchecking the checked button of an exclusive group, so the call that passes true
    // moves the choice. From local to online, the first call does nothing and the second checks
    // online, which unchecks local.
    m_localChoice->setChecked(m_local);
    m_onlineChoice->setChecked(!m_local);
    m_localBlock->setVisible(m_local);
    m_automaticPreviewToggle->setChecked(m_automaticPreview);
    m_onlineBlock->setVisible(!m_local);
    m_quickToggle->setChecked(m_quick);

    const bool updates = m_updates && m_updates->available();
    m_updateRow->setVisible(updates);
    m_automaticUpdates->setChecked(updates && m_updates->controller()
                                   && m_updates->controller()->automaticallyChecksForUpdates());

    // A failed save takes precedence over the library's own issue. An empty text hides the line
    // just as no text does.
    const std::optional<QString> line = m_problem ? m_problem : m_library.issue();
    m_problemLine->setVisible(line && !line->isEmpty());
    m_problemLine->setText(line.value_or(QString()));

    m_permissions->setVisible(tools.contains(Page::capture) || tools.contains(Page::notes)
                              || tools.contains(Page::dictate) || tools.contains(Page::library));
    // Wrapped captions need the height their width gives them.
    setMinimumHeight(layout()->totalHeightForWidth(width()));
}

// Calls that may throw come first. On failure the page stays open with its draft intact, so the
// user can read the message and try again; settings applied before the failure are not rolled
// back.
void Preferences::save()
{
    const PageSet& tools = m_studio.tools();
    try {
        if (tools.contains(Page::capture)) {
            // Shortcuts, like the alerts below, are sent only when they differ from the current
            // state, so saving an untouched page does not set them again.
            if (m_shortcuts != m_studio.quickKeys())
                m_studio.useShortcuts(m_shortcuts);
            m_studio.setDelay(m_soundDrafts.countdown);
            m_studio.setCountdownSound(m_soundDrafts.countdownSound);
        }
        if (tools.contains(Page::library)) {
            // Folds the two drafts back into the library's single flag. With m_local true,
            // m_automaticPreview true and m_quick false, it receives true and true; the upload
            // draft is dropped.
            m_library.configure(m_local, m_local ? m_automaticPreview : m_quick);
            if (m_alerts != m_library.notifications())
                m_library.allowAlerts(m_alerts);
        }
    } catch (const TrelvackError& error) {
        m_problem = error.errorDescription();
        refresh();
        return;
    } catch (const std::exception& error) {
        // fromStdString() reads the message as UTF-8.
        m_problem = QString::fromStdString(error.what());
        refresh();
        return;
    }
    if (tools.contains(Page::dictate)) {
        // Outside the try block, so a failure above returns before the dictation sounds are
        // stored.
        m_studio.preferences().setBool(DictationSoundSettings::kEnabledKey, m_soundDrafts.dictation.enabled);
        m_studio.preferences().setReal(DictationSoundSettings::kVolumeKey, m_soundDrafts.dictation.volume);
    }
    // Keep this last, as no member may be used once it returns.
    close();
}

// The draft reaches the models only through save(), so there is nothing to undo.
void Preferences::cancel()
{
    close();
}

void Preferences::close()
{
    // Comes first, while the page and its sound section surely still exist.
    m_sound->stopPreview();
    // Closing the sheet may delete this page.
    Studio& studio = m_studio;
    // An owner that set dismiss closes the sheet itself; otherwise the studio's settings flag is
    // cleared. The calls after this go through the local reference, not through m_studio.
    if (dismiss)
        dismiss();
    else
        studio.setSettings(false);
    studio.syncViewfinder();
    studio.meetings().hideInviteIfBusy();
}

void Preferences::keyPressEvent(QKeyEvent* event)
{
    // Gets the keys that the focused child does not take, which is why the constructor turns off
    // autoDefault on the buttons. Key_Enter is the keypad's key. The cases return at once because
    // cancel() and save() may delete the page.
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        save();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace molvik
