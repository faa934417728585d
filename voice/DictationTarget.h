#pragma once

#include "platform/Cancel.h"
#include "voice/Insertion.h"

#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace molvik {

// What the dictation controller needs of the field a hold-key take goes
// into: the reads that shape the take, the identity that learning compares,
// and the careful insertion. Main thread.
class DictationTarget {
public:
    virtual ~DictationTarget() = default;

    virtual bool hasField() const = 0;
    virtual bool secure() const = 0;
    // The same field as other's.
    virtual bool sameField(const DictationTarget& other) const = 0;
    virtual std::optional<InsertionPoint> point() const = 0;
    virtual std::optional<QString> selection() const = 0;
    virtual std::optional<QString> slice(qint64 location, qint64 length) const = 0;
    virtual QString nearby() const = 0;
    // The application's name and identifier, for style and workspace files.
    virtual QString name() const = 0;
    // The application's name as messages show it.
    virtual QString appName() const = 0;
    // A terminal, which pastes with Ctrl+Shift+V.
    virtual bool terminal() const { return false; }
    virtual QCoro::Task<InsertionOutcome> insert(QString text, std::optional<FieldRange> initialRange,
                                                         std::optional<QString> replacing, CancelToken cancel) = 0;
};

class Dictation;
struct Platform;

// The focused field of the frontmost other application, or nothing.
std::shared_ptr<DictationTarget> currentTarget(const InsertionPorts& ports);
// Whether other applications' fields can be read at all.
bool fieldsReadable(const InsertionPorts& ports);
// Hands the controller the platform's focused fields and their readability.
void useFocusedFields(Dictation& voice, const Platform& platform);
// Hands the controller the shared workspace's files for each destination.
void useWorkspaceFiles(Dictation& voice);

} // namespace molvik
