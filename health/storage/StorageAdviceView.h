#pragma once

#include "health/storage/MacStorageAudit.h"
#include "health/storage/StorageAdvice.h"
#include "platform/Cancel.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace molvik {

// The footer's "Cleanup plan" capsule: a popover with one piece of advice
// for the audited folder, asked for when the popover opens and kept for as
// long as the button lives. It never changes a file.
class CleanupPlanButton : public QWidget {
    Q_OBJECT
public:
    // model chooses among the options; none here, so the local choice holds.
    CleanupPlanButton(MacStorageAudit::Report report, bool unchangedOnly, StorageAdvice::Model model = {},
                      QWidget* parent = nullptr);
    ~CleanupPlanButton() override;

    bool showing() const { return m_showing; }
    const std::optional<StorageAdvice>& advice() const { return m_advice; }
    QWidget* popover() const { return m_popover; }
    // A press of the button: opens a closed popover, closes an open one.
    void toggle();
    void close();

private:
    MacStorageAudit::Report m_report;
    bool m_unchangedOnly;
    StorageAdvice::Model m_model;
    bool m_showing = false;
    std::optional<StorageAdvice> m_advice;
    QPushButton* m_button = nullptr;
    QPointer<QWidget> m_popover;
    QVBoxLayout* m_body = nullptr;
    std::unique_ptr<CancelSource> m_asking;

    void open();
    void hidden();
    void fillBody();
    void place();
    QCoro::Task<> ask(CancelToken token);
};

} // namespace molvik
