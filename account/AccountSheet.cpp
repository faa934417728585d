/*
 * Shows one account object and its private storage as a widget whose rows are built once and then
 * only updated. On each redraw, render() takes a snapshot from facts(), lets accountSheetLook()
 * decide what it means, and copies the outcome into the widgets. Redraws come from the account
 * object's changed signal and from load(), the coroutine that fetches the storage figures. The
 * buttons keep no state here: they call the account object, open the account page or start a new
 * load. Runs of load() are kept apart by a cancel token, since an old answer may arrive after a
 * newer run has begun.
 */
#include "account/AccountSheet.h"

#include "platform/Look.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace molvik {

namespace accountlook {
QColor signedOutTint() { return QColor::fromRgbF(0.69f, 0.28f, 0.04f); }
QColor destructive() { return QColor(255, 69, 58); }
} // namespace accountlook

// Works from its arguments alone and touches no widget. The storage state is the first that fits:
// hidden without an account, figures when they belong to this account, retry after an error,
// otherwise progress. With figures owned by "a" while "b" is signed in and no error, the result is
// progress, so b is not shown a's numbers.
AccountSheetLook accountSheetLook(const AccountSheetFacts& facts, const QLocale& locale)
{
    AccountSheetLook look;
    look.signedIn = facts.account.has_value();
    look.identityEnabled = !facts.busy;
    look.progress = facts.busy;
    look.message = facts.message;
    look.cancel = facts.authorizing;
    // Set before the early return below, like the message, progress and cancel fields, so these
    // rows also work while nobody is signed in, for instance during a sign-in.
    if (facts.keptInMemory)
        look.keyringNotice = AccountSheet::kKeyringNotice;
    if (!facts.account) {
        look.storage = AccountSheetLook::Storage::hidden;
        return look;
    }
    look.accountLabel = facts.account->name.value_or(AccountSheet::kSignedIn);
    if (facts.inventory && facts.inventory->owner == facts.account->sub) {
        look.storage = AccountSheetLook::Storage::figures;
        look.used = formatByteCount(facts.inventory->usedBytes, locale) + QStringLiteral(" / ") +
                    formatByteCount(facts.inventory->quotaBytes, locale);
        // Zero leaves the text empty, and render() hides the row for an empty text; a single
        // reserved byte is enough to show it.
        if (facts.inventory->reservedBytes >= 1)
            look.reserved = formatByteCount(facts.inventory->reservedBytes, locale);
    } else if (facts.storageError) {
        look.storage = AccountSheetLook::Storage::retry;
    } else {
        look.storage = AccountSheetLook::Storage::progress;
    }
    return look;
}

namespace {
// The default loader. The account object is used only to obtain the client, before the wait
// begins; the client itself lives in the coroutine frame until the list is there.
QCoro::Task<QuenvarlinLibrary::Inventory> listInventory(QuenvarlinID& identity, CancelToken cancel)
{
    // The client is kept here until the list arrives.
    const QuenvarlinLibrary library = identity.library();
    co_return co_await library.list(std::move(cancel));
}

// The style selector names the card's object name, so background and rounding stay off the child
// widgets. The layout installed here is a QVBoxLayout, and build() casts it back to that type
// without a check.
QWidget* card(QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("accountCard"));
    widget->setAttribute(Qt::WA_StyledBackground);
    widget->setStyleSheet(QStringLiteral("#accountCard { background: %1; border-radius: 10px; }")
                              .arg(look::css(accountlook::surface())));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
    return widget;
}

QLabel* header(const QString& text, QWidget* parent)
{
    auto* l = look::label(text, parent, 11, QFont::DemiBold, accountlook::quiet());
    l->setContentsMargins(14, 0, 0, 0);
    return l;
}

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QProgressBar* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // An empty range makes Qt show a busy indicator rather than a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    return bar;
}

QString textButtonStyle(const QColor& color)
{
    return QStringLiteral("QPushButton { color: %1; background: transparent; border: none; text-align: left;"
                          " padding: 2px 0; font-size: 13px; }"
                          "QPushButton:disabled { color: %2; }")
        .arg(look::css(color), look::css(accountlook::quiet()));
}
} // namespace

// build() has to come first, because render() and setTint() use the child widgets without null
// checks. No load starts here; the first one waits for showEvent().
AccountSheet::AccountSheet(QuenvarlinID& identity, QWidget* parent)
    : QWidget(parent), m_identity(&identity), m_tint(accountlook::coral()), m_loader(listInventory),
      m_open([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    build();
    connect(&identity, &Observable::changed, this, &AccountSheet::render);
    // Only an assignment of a different record reloads the figures.
    connect(&identity, &QuenvarlinID::accountAssigned, this, [this] {
        // Before the first show there is nothing to reload: showEvent() starts a load that reads
        // whatever account is current by then.
        if (m_shown)
            startLoad();
    });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (m_followApp && m_shown)
            setPhaseActive(state == Qt::ApplicationActive);
    });
    render();
}

// Cancelling is enough because load() holds its token by value and checks it after the wait,
// before it reads any member.
AccountSheet::~AccountSheet()
{
    // A load still waiting ends without touching this sheet.
    m_loadRun.cancel();
}

// The scheme is https whatever the service's site uses, so a loopback service with a plain http
// site still yields an https account page on its ID host.
QUrl AccountSheet::accountPage(const QuenvarlinApp& app)
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(app.service().idHost());
    url.setPath(QStringLiteral("/account"));
    return url;
}

void AccountSheet::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);

    column->addWidget(header(kIdentityHeader, this));
    QWidget* identityCard = card(this);
    // Valid because card() has just installed a QVBoxLayout.
    auto* identityLayout = static_cast<QVBoxLayout*>(identityCard->layout());

    // Holds the sign-in button and the account rows, which render() disables together while an
    // operation runs. The progress bar, message and cancel button are siblings in the card
    // instead; placed in here, Cancel would be disabled just when it is needed.
    m_identityRows = new QWidget(identityCard);
    auto* rows = new QVBoxLayout(m_identityRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);

    m_signIn = new QPushButton(kSignIn, m_identityRows);
    m_signIn->setMinimumHeight(32);
    m_signIn->setCursor(Qt::PointingHandCursor);
    rows->addWidget(m_signIn);

    m_accountRows = new QWidget(m_identityRows);
    auto* accountRows = new QVBoxLayout(m_accountRows);
    accountRows->setContentsMargins(0, 0, 0, 0);
    accountRows->setSpacing(4);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    m_icon = new QLabel(m_accountRows);
    m_icon->setPixmap(look::symbol(QStringLiteral("person.crop.circle"), 18, Qt::white));
    m_name = look::label(QString(), m_accountRows, 14, QFont::Medium, Qt::white);
    nameRow->addWidget(m_icon);
    nameRow->addWidget(m_name, 1);
    accountRows->addLayout(nameRow);
    m_manage = textButton(kManage, m_accountRows);
    m_check = textButton(kCheck, m_accountRows);
    m_signOut = textButton(kSignOut, m_accountRows);
    // Styled once here, since setTint() leaves this button out and its colour does not follow the
    // tint.
    m_signOut->setStyleSheet(textButtonStyle(accountlook::destructive()));
    accountRows->addWidget(m_manage);
    accountRows->addWidget(m_check);
    accountRows->addWidget(m_signOut);
    rows->addWidget(m_accountRows);
    identityLayout->addWidget(m_identityRows);

    m_identityProgress = spinner(identityCard);
    identityLayout->addWidget(m_identityProgress);
    m_message = look::label(QString(), identityCard, 12, QFont::Normal, accountlook::quiet(), true);
    identityLayout->addWidget(m_message);
    m_cancel = textButton(kCancel, identityCard);
    identityLayout->addWidget(m_cancel);
    m_notice = look::label(kKeyringNotice, identityCard, 12, QFont::Normal, accountlook::quiet(), true);
    identityLayout->addWidget(m_notice);
    column->addWidget(identityCard);

    m_storageSection = new QWidget(this);
    auto* storage = new QVBoxLayout(m_storageSection);
    storage->setContentsMargins(0, 12, 0, 0);
    storage->setSpacing(6);
    storage->addWidget(header(kStorageHeader, m_storageSection));
    QWidget* storageCard = card(m_storageSection);
    auto* storageLayout = static_cast<QVBoxLayout*>(storageCard->layout());
    m_figures = new QWidget(storageCard);
    auto* figures = new QVBoxLayout(m_figures);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(8);
    // Adds a title and value line to the figures. The value label is handed back through the
    // reference so render() can fill it, and the line is returned so that the reserved row can be
    // hidden as a whole.
    auto row = [this, figures](const QString& title, QLabel*& value) {
        auto* line = new QWidget(m_figures);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(look::label(title, line, 13, QFont::Normal, Qt::white));
        layout->addStretch(1);
        value = look::label(QString(), line, 13, QFont::Normal, accountlook::quiet());
        layout->addWidget(value);
        figures->addWidget(line);
        return line;
    };
    row(kUsed, m_used);
    m_reservedRow = row(kReserved, m_reserved);
    storageLayout->addWidget(m_figures);
    m_retry = textButton(kRetry, storageCard);
    storageLayout->addWidget(m_retry);
    m_storageProgress = spinner(storageCard);
    storageLayout->addWidget(m_storageProgress);
    storage->addWidget(storageCard);
    column->addWidget(m_storageSection);
    column->addStretch(1);

    // Operations belong to the account object: closing the sheet does not stop them.
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        // m_identity is a QPointer and turns null when the account object is destroyed, so a click
        // after that does nothing.
        if (m_identity)
            m_identity->signIn();
    });
    connect(m_check, &QPushButton::clicked, this, [this] {
        if (m_identity)
            m_identity->refresh();
    });
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_identity)
            m_identity->signOut();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_identity)
            m_identity->cancelSignIn();
    });
    connect(m_manage, &QPushButton::clicked, this, [this] {
        if (m_identity && m_open)
            m_open(accountPage(m_identity->app()));
    });
    connect(m_retry, &QPushButton::clicked, this, &AccountSheet::startLoad);
    // Comes last because it styles buttons and progress bars created above.
    setTint(m_tint);
}

// The text colour follows the tint's weighted brightness. The signed-out tint (0.69, 0.28, 0.04)
// gives about 0.147 + 0.200 + 0.003 = 0.35, which is not above 0.5, so its text is white; pure
// green gives 0.7152 and gets the ink colour.
void AccountSheet::setTint(const QColor& tint)
{
    m_tint = tint;
    // Dark text on the light accent, white on the dark one.
    const double luminance = 0.2126 * tint.redF() + 0.7152 * tint.greenF() + 0.0722 * tint.blueF();
    const QColor text = luminance > 0.5 ? accountlook::ink() : QColor(Qt::white);
    QColor disabled = tint;
    disabled.setAlphaF(0.4f);
    m_signIn->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                           " border-radius: 7px; font-size: 13px; font-weight: 600; }"
                                           "QPushButton:disabled { background: %3; }")
                                .arg(look::css(tint), look::css(text), look::css(disabled)));
    for (QPushButton* button : {m_manage, m_check, m_cancel, m_retry})
        button->setStyleSheet(textButtonStyle(tint));
    const QString bar = QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                       "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                            .arg(look::css(accountlook::rule()), look::css(tint));
    m_identityProgress->setStyleSheet(bar);
    m_storageProgress->setStyleSheet(bar);
}

// Without an account object the identity fields keep their defaults, which reads as signed out and
// hides the storage section even if figures are still held.
AccountSheetFacts AccountSheet::facts() const
{
    AccountSheetFacts facts;
    if (m_identity) {
        facts.account = m_identity->account();
        facts.busy = m_identity->busy();
        facts.message = m_identity->message();
        facts.authorizing = m_identity->authorizing();
        facts.keptInMemory = m_identity->sessionKeptInMemory();
    }
    facts.inventory = m_inventory;
    facts.storageError = m_storageError;
    return facts;
}

// Sets each changing row from the snapshot instead of tracking differences, so it can be called at
// any time after build() and repeated calls do no harm.
void AccountSheet::render()
{
    const AccountSheetLook shown = look();
    m_identityRows->setEnabled(shown.identityEnabled);
    m_signIn->setVisible(!shown.signedIn);
    m_accountRows->setVisible(shown.signedIn);
    m_name->setText(shown.accountLabel);
    m_identityProgress->setVisible(shown.progress);
    m_message->setText(shown.message);
    m_message->setVisible(!shown.message.isEmpty());
    m_cancel->setVisible(shown.cancel);
    m_notice->setVisible(!shown.keyringNotice.isEmpty());
    m_storageSection->setVisible(shown.storage != AccountSheetLook::Storage::hidden);
    m_figures->setVisible(shown.storage == AccountSheetLook::Storage::figures);
    m_used->setText(shown.used);
    m_reserved->setText(shown.reserved);
    m_reservedRow->setVisible(!shown.reserved.isEmpty());
    m_retry->setVisible(shown.storage == AccountSheetLook::Storage::retry);
    m_storageProgress->setVisible(shown.storage == AccountSheetLook::Storage::progress);
}

void AccountSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // m_shown is never reset, so hiding the sheet and showing it again neither reloads the figures
    // nor repeats the phase check below.
    if (m_shown)
        return;
    m_shown = true;
    startLoad();
    if (m_followApp)
        setPhaseActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
}

// Only a change of phase counts. m_phaseActive starts empty, so the first call always passes: a
// first true refreshes, a first false is just recorded. The sequence true, true, false, true
// refreshes twice.
void AccountSheet::setPhaseActive(bool active)
{
    if (m_phaseActive == active)
        return;
    m_phaseActive = active;
    // The account object ignores a refresh while another operation runs.
    if (active && m_identity)
        m_identity->refresh();
}

// The order matters: the earlier run is cancelled first, and the token taken afterwards belongs to
// the new run. This relies on the source handing out an uncancelled token after cancel().
void AccountSheet::startLoad()
{
    m_loadRun.cancel();
    m_loadTask.emplace(load(m_loadRun.token()));
}

// Clears the old outcome and redraws first, so the section shows progress while the list is
// fetched. After the wait the outcome is stored only if this run is still current and the same
// subject is still signed in.
QCoro::Task<> AccountSheet::load(CancelToken run)
{
    m_inventory.reset();
    m_storageError = false;
    render();
    if (!m_identity || !m_identity->account())
        co_return;
    // Copied before the wait, because the account may change or vanish while the list is on its
    // way.
    const QString owner = m_identity->account()->sub;
    // A copy, so that setInventoryLoader() can replace the member during the wait without
    // destroying the function this run is using.
    const InventoryLoader loader = m_loader;
    std::optional<Inventory> result;
    bool failed = false;
    try {
        result = co_await loader(*m_identity, run);
    } catch (...) {
        // Only noted here. The checks below come first, so a failure of an outdated run does not
        // put up the retry button.
        failed = true;
    }
    // A newer run, or the sheet gone: this result is nobody's.
    if (run.cancelled())
        co_return;
    // A run that was not cancelled can still find another subject, or none, so the account is read
    // again. Leaving here keeps the figures empty and the error flag off.
    const std::optional<QuenvarlinAccount> account = m_identity ? m_identity->account() : std::nullopt;
    if (!account || account->sub != owner)
        co_return;
    if (failed || !result) {
        m_storageError = true;
    } else {
        // The owner is stored with the figures so that accountSheetLook() can compare it with the
        // account at every redraw.
        m_inventory = AccountSheetFacts::Storage{owner, result->usedBytes, result->reservedBytes, result->quotaBytes};
    }
    render();
}

} // namespace molvik
