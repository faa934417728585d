#pragma once

#include "platform/Cancel.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace molvik {

// What the on-device model is asked to fill for one section of a transcript.
struct MeetingDigest {
    QString topic;
    QString summary;
    QStringList actions;
    bool operator==(const MeetingDigest&) const = default;

    // The descriptions the model is given for each field, by field name.
    static constexpr const char* kTopicGuide = "The main discussion topic in three to seven words.";
    static constexpr const char* kSummaryGuide =
        "A concise summary of key decisions and open questions in one or two sentences.";
    static constexpr const char* kActionsGuide =
        "Only explicit commitments, with owners and dates if stated. Empty if none.";
};

// The on-device language model the notes tool may ask. Every request is a
// fresh conversation without tools, sampled greedily, at most maxTokens
// long; a request throws on any failure. None runs on this system, so the
// application's model reports itself unavailable and is never asked; tests
// script one.
class MeetingLanguageModel {
public:
    virtual ~MeetingLanguageModel() = default;
    virtual bool available() const = 0;
    // Guided generation of a MeetingDigest, its schema in the prompt.
    virtual QCoro::Task<MeetingDigest> digest(QString instructions, QString prompt, int maxTokens,
                                              CancelToken cancel) = 0;
    // A plain text answer.
    virtual QCoro::Task<QString> respond(QString instructions, QString prompt, int maxTokens, CancelToken cancel) = 0;
};

// The model of a system that has none.
class NoMeetingLanguageModel : public MeetingLanguageModel {
public:
    bool available() const override { return false; }
    QCoro::Task<MeetingDigest> digest(QString, QString, int, CancelToken) override;
    QCoro::Task<QString> respond(QString, QString, int, CancelToken) override;
};

} // namespace molvik
