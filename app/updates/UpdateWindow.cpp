/*
 * Shows the state of an update check as a headline, a detail text and a download button that
 * appears only for a newer version. showChecking() and showResult() each set all of these afresh,
 * so one window can serve check after check. m_page holds the page behind the button and is empty
 * unless a newer version is on display.
 */
#include "app/updates/UpdateWindow.h"

#include "app/updates/FeedUpdater.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

UpdateWindow::UpdateWindow(std::function<void(const QUrl&)> openPage, QWidget* parent)
    : QWidget(parent, Qt::Window), m_openPage(std::move(openPage)), m_headline(new QLabel(this)),
      m_detail(new QLabel(this)), m_download(new QPushButton(QStringLiteral("Open Download Page"), this))
{
    setWindowTitle(QStringLiteral("Software Update"));
    // Closing only hides the window, so its owner can show the same one again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    // The notes come from the feed: never rich text.
    m_headline->setTextFormat(Qt::PlainText);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_download);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_headline);
    layout->addWidget(m_detail, 1);
    layout->addLayout(buttons);
    setMinimumWidth(380);

    connect(ok, &QPushButton::clicked, this, &QWidget::close);
    connect(m_download, &QPushButton::clicked, this, [this] {
        if (m_page.isValid())
            m_openPage(m_page);
        close();
    });
    // Starts in a defined state, with the download button hidden and no page set.
    showChecking();
}

void UpdateWindow::showChecking()
{
    m_page = QUrl();
    m_headline->setText(QStringLiteral("Checking for updates…"));
    m_detail->clear();
    m_download->hide();
}

void UpdateWindow::showResult(const UpdateCheck& result, const QString& runningVersion)
{
    // Cleared before the outcome is looked at, so a failed or up-to-date result keeps no page or
    // button from an earlier offer.
    m_page = QUrl();
    m_download->hide();
    switch (result.outcome) {
    case UpdateCheck::Outcome::upToDate:
        m_headline->setText(QStringLiteral("Molvik is up to date."));
        m_detail->setText(QStringLiteral("Version %1 is the newest.").arg(runningVersion));
        break;
    case UpdateCheck::Outcome::newer:
        m_headline->setText(QStringLiteral("Molvik %1 is available. You have %2.").arg(result.version, runningVersion));
        m_detail->setText(result.notes);
        m_page = result.page;
        m_download->show();
        m_download->setDefault(true);
        break;
    case UpdateCheck::Outcome::failed:
        m_headline->setText(QStringLiteral("The update check failed."));
        m_detail->setText(result.message);
        break;
    }
    // Notes can be far longer than the text they replace, so the window is fitted to the new
    // content.
    adjustSize();
}

QString UpdateWindow::headline() const
{
    return m_headline->text();
}

QString UpdateWindow::detail() const
{
    return m_detail->text();
}

} // namespace molvik
