#include "app/pages/Preferences.h"

#include "app/ActionStyle.h"

#include <QVBoxLayout>

namespace molvik {

Preferences::Preferences(Studio&, Library&, QWidget* parent)
    : QuietPage(QStringLiteral("gearshape"), QStringLiteral("Settings"),
                QStringLiteral("Settings are not available yet."), parent)
{
    m_done = new ActionButton(QStringLiteral("Done"), ActionStyle{true, 36}, this);
    m_done->setFixedWidth(120);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
    column()->insertWidget(column()->count() - 1, m_done, 0, Qt::AlignHCenter);
}

} // namespace molvik
