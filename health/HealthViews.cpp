#include "health/HealthViews.h"


#include <QLabel>
#include <QVBoxLayout>

namespace molvik {

namespace {
void oneLine(QWidget* page, const QString& text)
{
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(text, page);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(label);
}
} // namespace

MacActivityView::MacActivityView(MacStatusModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    oneLine(this, QStringLiteral("Activity is not available yet."));
}

MacActivityFooter::MacActivityFooter(MacHeatWatch& watch, QWidget* parent) : QWidget(parent), m_watch(watch)
{
    oneLine(this, QString());
}

} // namespace molvik
