#include "app/pages/Preferences.h"

#include "app/MolvikAccountView.h"
#include "account/QuenvarlinID.h"
#include "app/ActionStyle.h"

#include <QDialog>

namespace molvik {

Preferences::Preferences(Studio&, Library&, QWidget* parent)
    : QuietPage(QStringLiteral("gearshape"), QStringLiteral("Settings"),
                QStringLiteral("Settings are not available yet."), parent)
{
    m_account = new ActionButton(QStringLiteral("Account…"), ActionStyle{false, 36}, this);
    m_account->setFixedWidth(160);
    m_account->setEnabled(QuenvarlinID::sharedInstalled());
    connect(m_account, &QPushButton::clicked, this, [this] { MolvikAccountView::presentOnce(m_accountSheet, this); });
    addCentred(m_account);

    m_done = new ActionButton(QStringLiteral("Done"), ActionStyle{true, 36}, this);
    m_done->setFixedWidth(120);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
    addCentred(m_done);
}

} // namespace molvik
