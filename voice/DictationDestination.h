#pragma once

#include "platform/Cancel.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace molvik {

// A selection in a text field, in UTF-16 units.
struct FieldRange {
    qint64 location = 0;
    qint64 length = 0;
    bool operator==(const FieldRange&) const = default;
};

// What a field says about its caret.
struct InsertionPoint {
    std::optional<FieldRange> range;
    std::optional<qint64> count;
    bool operator==(const InsertionPoint&) const = default;
};

// How typing a result into another application ended.
enum class InsertionOutcome {
    inserted,
    lineBreaks,
    lostField,
    focusChanged,
    selectionChanged,
    keysHeld,
    unverified,
    pasteUnavailable
};
// app: the application's name, "App" when it has none.
QString message(InsertionOutcome outcome, const QString& app);

// The text field that had the focus in another application when a take
// began. Main thread; every read gives nothing once the field is gone,
// moved or secure.
class DictationDestination {
public:
    virtual ~DictationDestination() = default;

    virtual bool hasField() const = 0;
    virtual bool secure() const = 0;
    // The same field as other's.
    virtual bool sameField(const DictationDestination& other) const = 0;
    virtual std::optional<InsertionPoint> point() const = 0;
    virtual std::optional<QString> selection() const = 0;
    virtual std::optional<QString> slice(qint64 location, qint64 length) const = 0;
    // Text around the caret, for hints and cleanup.
    virtual QString nearby() const = 0;
    // The application's name and identifier, for style and workspace files.
    virtual QString name() const = 0;
    // The application's name as texts show it ("App" when it has none).
    virtual QString appName() const = 0;

    // Pastes text where the caret was at initialRange, replacing the selected
    // text replacing when given.
    virtual QCoro::Task<InsertionOutcome> insert(QString text, std::optional<FieldRange> initialRange,
                                                 std::optional<QString> replacing, CancelToken cancel) = 0;
};

} // namespace molvik
