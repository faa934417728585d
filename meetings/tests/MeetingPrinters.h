/*
 * Lets gtest, which finds PrintTo through the argument's namespace, show a service as its raw
 * value and a suggestion as its quoted title with attendees.
 */
#pragma once

#include "meetings/MeetingCalendar.h"
#include "meetings/MeetingService.h"

#include <ostream>

namespace molvik {

inline void PrintTo(MeetingService service, std::ostream* os)
{
    *os << rawValue(service).toStdString();
}

inline void PrintTo(const MeetingSuggestion& suggestion, std::ostream* os)
{
    *os << '"' << suggestion.title.toStdString() << "\" with [" << suggestion.attendees.join(QStringLiteral(", ")).toStdString()
        << ']';
}

} // namespace molvik
