#include "voice/VoiceSettingsView.h"

#include "platform/Look.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

VoiceSettingsView::VoiceSettingsView(QWidget* parent) : QWidget(parent)
{
    look::applyDark(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Voice settings are not available yet."), this));
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    layout->addWidget(done, 0, Qt::AlignRight);
    connect(done, &QPushButton::clicked, this, [this] {
        if (dismiss)
            dismiss();
    });
}

CloudSettingsView::CloudSettingsView(const QString& subject, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    auto* header = new QLabel(QStringLiteral("Voice settings sync"), this);
    header->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_text = new QLabel(this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(m_text);
    setSubject(subject);
}

void CloudSettingsView::setSubject(const QString& subject)
{
    m_text->setText(subject.isEmpty() ? kSignedOut : kUnavailable);
}

QString CloudSettingsView::shownText() const
{
    return m_text->text();
}

} // namespace molvik
