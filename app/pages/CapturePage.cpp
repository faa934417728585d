#include "app/pages/CapturePage.h"

#include "app/ActionStyle.h"
#include "app/Studio.h"

#include <QPointer>

namespace molvik {

CapturePage::CapturePage(Studio& studio, QWidget* parent)
    : QuietPage(QStringLiteral("video"), QStringLiteral("Capture"),
                QStringLiteral("Record the screen or take a screenshot. Both are saved to Captures."), parent)
{
    QPointer<Studio> model(&studio);
    m_record = new ActionButton(QStringLiteral("Start recording"), ActionStyle{true, 45}, this);
    m_record->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    m_screenshot = new ActionButton(QStringLiteral("Take screenshot"), ActionStyle{false, 42}, this);
    m_screenshot->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    for (ActionButton* button : {m_record, m_screenshot})
        button->setFixedWidth(220);
    connect(m_record, &QPushButton::clicked, this, [model] {
        if (model)
            model->capture(true);
    });
    connect(m_screenshot, &QPushButton::clicked, this, [model] {
        if (model)
            model->capture(false);
    });
    addCentred(m_record);
    addCentred(m_screenshot);
}

} // namespace molvik
