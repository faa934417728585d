#include "health/HealthViews.h"

#include "health/MacDisk.h"
#include "health/MacStatusModel.h"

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

MacStorageView::MacStorageView(MacStatusModel& model, Binding expanded, QWidget* parent)
    : QWidget(parent), m_model(model), m_expanded(std::move(expanded))
{
    oneLine(this, QStringLiteral("Storage is not available yet."));
}

StorageFooter::StorageFooter(MacStatusModel& model, SpaceMap& space, QWidget* parent)
    : QWidget(parent), m_model(model), m_space(space)
{
    const auto disk = MacDisk::startup();
    oneLine(this, disk ? MacDisk::size(disk->available) + QStringLiteral(" available") : QString());
}

} // namespace molvik
