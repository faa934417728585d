/*
 * Puts the Activity readings on screen as plain text and lets the user switch heat alerts. Both
 * widgets work from objects passed in by reference, so the model and the watch must outlive them.
 * Each fills itself once at construction and rewrites its whole text whenever a changed signal
 * arrives, keeping no copy of the readings in between.
 */
#include "health/HealthViews.h"

#include "health/MacHeatWatch.h"
#include "health/MacStatusModel.h"
#include "health/ProcessText.h"
#include "platform/Look.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace molvik {

MacActivityView::MacActivityView(MacStatusModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(8);
    m_headline = look::label(QString(), this, 20, QFont::Bold, Qt::white, true);
    m_message = look::label(QString(), this, 13, QFont::Normal, Qt::white, true);
    m_action = look::label(QString(), this, 13, QFont::Normal, look::quiet(), true);
    m_rows = look::label(QString(), this, 13, QFont::Normal, Qt::white, true);
    for (QLabel* label : {m_headline, m_message, m_action})
        layout->addWidget(label);
    layout->addSpacing(12);
    layout->addWidget(m_rows);
    layout->addStretch(1);
    connect(&model, &Observable::changed, this, &MacActivityView::refresh);
    // The watch has its own signal because the summary also draws on its history and core count,
    // which can change without the model changing.
    connect(&model.watch(), &Observable::changed, this, &MacActivityView::refresh);
    refresh();
}

void MacActivityView::refresh()
{
    const MacActivitySummary summary = m_model.summary();
    m_headline->setText(summary.headline);
    m_message->setText(summary.message);
    m_action->setText(summary.action);
    QStringList lines;
    const int cores = m_model.watch().cores();
    for (const MacActivitySummary::Work& work : summary.rows)
        lines << displayText(work.title()) + QStringLiteral(" — ") + displayText(work.subtitle()) +
                     QStringLiteral(" — ") + MacActivitySummary::capacityText(work.total(), cores);
    // The total is a share of the whole machine, while rows count per core, so it is scaled up
    // first: 25 on 8 cores is passed as 200.
    if (const auto& total = m_model.totalPercent())
        lines << QStringLiteral("Total CPU: ") + MacActivitySummary::capacityText(*total * cores, cores);
    m_rows->setText(lines.join(QLatin1Char('\n')));
}

MacActivityFooter::MacActivityFooter(MacHeatWatch& watch, QWidget* parent) : QWidget(parent), m_watch(watch)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_alerts = new QCheckBox(QStringLiteral("Heat alerts"), this);
    m_message = look::label(QString(), this, 12, QFont::Normal, look::quiet(), true);
    row->addWidget(m_alerts);
    row->addWidget(m_message, 1);
    connect(m_alerts, &QCheckBox::toggled, this, [this](bool on) {
        if (on != m_watch.enabled())
            m_watch.setEnabled(on);
    });
    connect(&watch, &Observable::changed, this, &MacActivityFooter::refresh);
    refresh();
}

void MacActivityFooter::refresh()
{
    // Without the blocker, setChecked() would emit toggled and run the handler that writes to the
    // watch.
    const QSignalBlocker quiet(m_alerts);
    m_alerts->setChecked(m_watch.enabled());
    m_message->setText(m_watch.message().value_or(QString()));
}

} // namespace molvik
