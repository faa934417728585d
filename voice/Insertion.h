#pragma once

#include "platform/ActiveWindow.h"
#include "platform/Cancel.h"
#include "platform/SyntheticKeys.h"
#include "platform/TextFieldAccess.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace molvik {

class Clipboard;
class Clock;
struct Platform;

using FieldRange = AccessibleField::Range;

// What a field says about its caret.
struct InsertionPoint {
    std::optional<FieldRange> range;
    std::optional<qint64> count;
    bool operator==(const InsertionPoint&) const = default;
};

// The ways pasting into another application ends, in this order.
enum class InsertionOutcome {
    inserted,
    lineBreaks,
    lostField,
    focusChanged,
    selectionChanged,
    keysHeld,
    unverified,
    pasteUnavailable,
};

// The outcome's message; app is the application's name ("App" when empty).
QString message(InsertionOutcome outcome, const QString& app);

// The ports an insertion runs on. Not owned.
struct InsertionPorts {
    TextFieldAccess* fields = nullptr;
    ActiveWindow* windows = nullptr;
    SyntheticKeys* keys = nullptr;
    Clipboard* clipboard = nullptr;
    Clock* clock = nullptr;
    // This process, which is never a destination.
    qint64 ownPid = 0;

    static InsertionPorts from(const Platform& platform);
};

// What the insertion routine needs of a target.
class InsertionTarget {
public:
    virtual ~InsertionTarget() = default;
    virtual std::optional<InsertionPoint> point() const = 0;
    virtual std::optional<QString> selection() const = 0;
    // The field's text in that range, in the field's units.
    virtual std::optional<QString> slice(qint64 location, qint64 length) const = 0;
    virtual QString name() const = 0;
    // A terminal: pasted with Ctrl+Shift+V, and never handed a line break,
    // which would run as a command.
    virtual bool terminal() const = 0;
    // The text's length in the field's units.
    virtual qint64 lengthOf(const QString& text) const = 0;
    // Whether the field, its application and the focus are still in place
    // for another read of the point.
    virtual bool worthWaitingFor() const = 0;
    virtual QCoro::Task<bool> paste(QString text, InsertionPoint expected, std::optional<QString> replacing,
                                    CancelToken token) const = 0;
    virtual Clock& clock() const = 0;
};

// What the dictation controller reads of its target beyond that.
class DictationDestination : public InsertionTarget {
public:
    virtual bool secure() const = 0;
    virtual bool hasTextRole() const = 0;
    virtual std::optional<FieldRange> selectedRange() const = 0;
    // Up to 700 units before and 300 after the selection, joined by a blank.
    virtual QString nearby() const = 0;
    // The application's name alone, for messages.
    virtual QString appName() const = 0;
};

// The text field that had the keyboard in the frontmost other application.
class Destination final : public DictationDestination {
public:
    Destination(InsertionPorts ports, ActiveApp application, std::shared_ptr<AccessibleField> field);

    // The frontmost application when it is not this process, with its
    // focused field; nothing otherwise.
    static std::optional<Destination> current(const InsertionPorts& ports);
    // The application's focused text element, or nothing.
    static std::shared_ptr<AccessibleField> focused(const InsertionPorts& ports, const ActiveApp& application);

    const ActiveApp& application() const { return m_application; }
    const std::shared_ptr<AccessibleField>& field() const { return m_field; }

    bool secure() const override;
    bool hasTextRole() const override;
    std::optional<FieldRange> selectedRange() const override;
    std::optional<QString> slice(qint64 location, qint64 length) const override;
    std::optional<QString> selection() const override;
    QString nearby() const override;
    std::optional<InsertionPoint> point() const override;
    QString name() const override;
    QString appName() const override;
    qint64 lengthOf(const QString& text) const override;
    bool worthWaitingFor() const override;
    // By the field's role, the window's class or program, or the name.
    bool terminal() const override;

    // Puts the text on the clipboard and presses the paste keys, when the
    // field is still where the take left it; whether a paste was sent.
    QCoro::Task<bool> paste(QString text, InsertionPoint expected, std::optional<QString> replacing,
                            CancelToken token) const override;
    Clock& clock() const override;

    // The careful insertion; the destination is copied into the task, so
    // it may go away meanwhile.
    QCoro::Task<InsertionOutcome> insert(QString text, std::optional<FieldRange> initialRange,
                                         std::optional<QString> replacing, CancelToken token = {}) const;

    // Electron and Chromium read the desktop's accessibility switch when
    // they start, so nothing can be switched on per application here; kept
    // so the controller's activation observer has something to call.
    static void prepareEditor(const ActiveApp&) {}

    static constexpr qint64 kSliceLimit = 16000;
    static constexpr qint64 kNearbyBefore = 700;
    static constexpr qint64 kNearbyAfter = 300;

private:
    bool readable() const;
    bool stillValid(const InsertionPoint& expected, const std::optional<QString>& replacing,
                    const CancelToken& token) const;

    InsertionPorts m_ports;
    ActiveApp m_application;
    std::shared_ptr<AccessibleField> m_field;
};

// The text with one space where it would otherwise run into a word: before
// it when it opens with a letter or digit after anything but white space or
// an opening bracket or quote, after it when a letter or digit follows.
// before holds up to the two characters ahead of the insertion point, after
// the one behind it.
QString spacedBetween(const QString& text, const QString& before, const QString& after);

// The routines written once over any target.
QCoro::Task<InsertionOutcome> insert(std::shared_ptr<const InsertionTarget> target, QString text,
                                     std::optional<FieldRange> initialRange, std::optional<QString> replacing,
                                     CancelToken token = {});
QCoro::Task<InsertionOutcome> checkDelivery(std::shared_ptr<const InsertionTarget> target, QString text,
                                            InsertionPoint before, CancelToken token = {});

} // namespace molvik
