/*
 * Feeds CallPresence timed readings of the services seen and checks what it reports. The table of
 * sequences runs through one parameterized test that keeps one presence for the whole row, so each
 * step depends on the entries left by the steps before it. The plain tests add the answers: which
 * confirmed call next() offers and how long a dismissal holds. Time is passed in as a number, so
 * nothing waits on a clock.
 */
#include "meetings/CallPresence.h"

#include <gtest/gtest.h>

#include <vector>

using namespace molvik;

namespace {
using Services = std::set<MeetingService>;
constexpr auto zoom = MeetingService::zoom;
constexpr auto teams = MeetingService::teams;
constexpr auto meet = MeetingService::meet;
// An empty optional is a reading that could not tell, while an empty set says that no service is
// in a call. For a confirmed call that is missing, the first restarts the absence and the second
// lets it run on.
const std::optional<Services> noVerdict;

// One reading and what the presence shows after it.
struct Step {
    double now;
    std::optional<Services> seen;
    // Confirmed services that this very reading saw.
    Services current;
    // Confirmed services not yet given up, so a superset of current: a call stays here while its
    // absence is still being counted.
    Services ongoing;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Sequence. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* os)
{
    *os << sequence.name;
}

class CallPresenceSequence : public testing::TestWithParam<Sequence> {};
} // namespace

TEST_P(CallPresenceSequence, ShowsTheCallsAfterEachReading)
{
    CallPresence presence;
    for (const Step& step : GetParam().steps) {
        presence.sample(step.seen, step.now);
        EXPECT_EQ(presence.current(), step.current) << "at t = " << step.now;
        EXPECT_EQ(presence.ongoing(), step.ongoing) << "at t = " << step.now;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Readings, CallPresenceSequence,
    testing::Values(
        Sequence{"SeenOnceIsForgotten",
                 {{0, Services{zoom}, {}, {}},
                  {2, Services{}, {}, {}},
                  // Had the entry lived, t = 3 would confirm it.
                  {3, Services{zoom}, {}, {}}}},
        Sequence{"ConfirmedAtTheSecondReading", {{0, Services{zoom}, {}, {}}, {2, Services{zoom}, {zoom}, {zoom}}}},
        Sequence{"ConfirmedAtExactlyOnePointFive",
                 {{0, Services{zoom}, {}, {}}, {1.4, Services{zoom}, {}, {}}, {1.5, Services{zoom}, {zoom}, {zoom}}}},
        Sequence{"AGapRestartsAnUnconfirmedPresence",
                 {{0, Services{zoom}, {}, {}},
                  {5.5, Services{zoom}, {}, {}},
                  {6.9, Services{zoom}, {}, {}},
                  {7, Services{zoom}, {zoom}, {zoom}}}},
        Sequence{"AGapKeepsAConfirmedCall",
                 {{0, Services{zoom}, {}, {}}, {2, Services{zoom}, {zoom}, {zoom}}, {8, Services{zoom}, {zoom}, {zoom}}}},
        Sequence{"AbsentTwelveSecondsEndsTheCall",
                 {{8, Services{zoom}, {}, {}},
                  {9.5, Services{zoom}, {zoom}, {zoom}},
                  {10, Services{}, {}, {zoom}},
                  {12, Services{}, {}, {zoom}},
                  {14, Services{}, {}, {zoom}},
                  {16, Services{}, {}, {zoom}},
                  {18, Services{}, {}, {zoom}},
                  {20, Services{}, {}, {zoom}},
                  {21.9, Services{}, {}, {zoom}},
                  {22, Services{}, {}, {}},
                  // Gone means forgotten: seen again, it starts unconfirmed.
                  {23, Services{zoom}, {}, {}}}},
        Sequence{"BackBeforeTwelveSecondsIsTheSameCall",
                 {{8, Services{zoom}, {}, {}},
                  {9.5, Services{zoom}, {zoom}, {zoom}},
                  {10, Services{}, {}, {zoom}},
                  {20, Services{}, {}, {zoom}},
                  {20.5, Services{zoom}, {zoom}, {zoom}},
                  // The absence starts over.
                  {21, Services{}, {}, {zoom}},
                  {26, Services{}, {}, {zoom}},
                  {31, Services{}, {}, {zoom}},
                  {32.9, Services{}, {}, {zoom}},
                  {33, Services{}, {}, {}}}},
        Sequence{"AGapRestartsAnAbsence",
                 {{0, Services{zoom}, {}, {}},
                  {2, Services{zoom}, {zoom}, {zoom}},
                  {10, Services{}, {}, {zoom}},
                  {30, Services{}, {}, {zoom}},
                  {34, Services{}, {}, {zoom}},
                  {38, Services{}, {}, {zoom}},
                  {41.9, Services{}, {}, {zoom}},
                  {42, Services{}, {}, {}}}},
        Sequence{"NoVerdictRestartsAnAbsence",
                 {{0, Services{zoom}, {}, {}},
                  {2, Services{zoom}, {zoom}, {zoom}},
                  {10, Services{}, {}, {zoom}},
                  {12, Services{}, {}, {zoom}},
                  {14, noVerdict, {}, {zoom}},
                  {16, Services{}, {}, {zoom}},
                  {20, Services{}, {}, {zoom}},
                  {24, Services{}, {}, {zoom}},
                  {27.9, Services{}, {}, {zoom}},
                  {28, Services{}, {}, {}}}},
        Sequence{"NoVerdictDropsWhatIsUnconfirmed",
                 {{0, Services{zoom, teams}, {}, {}},
                  {2, Services{zoom, teams, meet}, {zoom, teams}, {zoom, teams}},
                  {4, noVerdict, {}, {zoom, teams}},
                  {5, Services{meet}, {}, {zoom, teams}},
                  {6, Services{meet, zoom}, {zoom}, {zoom, teams}}}},
        Sequence{"ServicesAreIndependent",
                 {{0, Services{zoom}, {}, {}},
                  {2, Services{zoom, teams}, {zoom}, {zoom}},
                  {4, Services{teams}, {teams}, {zoom, teams}}}}),
    [](const testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

TEST(CallPresence, OffersTheFirstUnansweredCallInServiceOrder)
{
    CallPresence presence;
    EXPECT_EQ(presence.next(), std::nullopt);
    presence.sample(Services{MeetingService::webex, zoom}, 0);
    EXPECT_EQ(presence.next(), std::nullopt) << "nothing is confirmed yet";
    presence.sample(Services{MeetingService::webex, zoom}, 2);
    // The order is that of the services, not of the readings: zoom comes before webex although
    // webex is listed first above.
    EXPECT_EQ(presence.next(), zoom);
    presence.dismiss(zoom);
    EXPECT_EQ(presence.next(), MeetingService::webex);
    presence.dismiss(MeetingService::webex);
    EXPECT_EQ(presence.next(), std::nullopt);
    // Nothing to answer for a service without an entry.
    presence.dismiss(teams);
    EXPECT_FALSE(presence.dismissed(teams));
    presence.sample(Services{teams}, 4);
    presence.sample(Services{teams}, 6);
    // Had the dismissal of teams been kept without an entry, this call would not be offered. The
    // dismissed zoom and webex are still within their twelve seconds but do not come back.
    EXPECT_EQ(presence.next(), teams);
}

TEST(CallPresence, AnAnswerLastsAsLongAsItsCall)
{
    CallPresence presence;
    presence.sample(Services{zoom}, 0);
    // The entry exists from the first sighting, so it can be answered before it is confirmed, and
    // the confirmation at 2 must not clear the answer.
    presence.dismiss(zoom);
    presence.sample(Services{zoom}, 2);
    EXPECT_EQ(presence.current(), Services{zoom});
    EXPECT_EQ(presence.next(), std::nullopt) << "answered before it was confirmed";

    // Through a short absence and a reading without verdict.
    presence.sample(Services{}, 4);
    presence.sample(noVerdict, 6);
    presence.sample(Services{zoom}, 8);
    EXPECT_TRUE(presence.dismissed(zoom));
    EXPECT_EQ(presence.next(), std::nullopt);

    // Once forgotten, the call is new again.
    for (double t : {10, 14, 18, 22})
        presence.sample(Services{}, t);
    // The steps of 4 s are short enough not to restart the absence, so it runs from 10 to 22 and
    // the entry goes together with its answer.
    EXPECT_EQ(presence.ongoing(), Services{});
    presence.sample(Services{zoom}, 24);
    EXPECT_FALSE(presence.dismissed(zoom));
    EXPECT_EQ(presence.current(), Services{});
    presence.sample(Services{zoom}, 26);
    EXPECT_EQ(presence.next(), zoom);
}

TEST(CallPresence, AFreshValueForgetsEverything)
{
    CallPresence presence;
    presence.sample(Services{zoom}, 0);
    presence.sample(Services{zoom}, 2);
    presence.dismiss(zoom);
    // Assigning a new value is the reset. With the old entry, zoom would be current at 3 and still
    // dismissed; now it is neither.
    presence = CallPresence();
    EXPECT_EQ(presence.ongoing(), Services{});
    presence.sample(Services{zoom}, 3);
    EXPECT_EQ(presence.current(), Services{}) << "confirmation starts over";
    EXPECT_FALSE(presence.dismissed(zoom));
}

TEST(MeetingService, RawValuesRoundTripAndUnknownOnesNameNoService)
{
    for (MeetingService service : kAllMeetingServices)
        EXPECT_EQ(meetingService(rawValue(service)), service);
    EXPECT_EQ(rawValue(MeetingService::faceTime), QStringLiteral("faceTime"));
    EXPECT_EQ(title(teams), QStringLiteral("Microsoft Teams"));
    EXPECT_EQ(title(MeetingService::slack), QStringLiteral("Slack Huddle"));
    // Matching is case-sensitive: faceTime names the service, facetime does not.
    EXPECT_EQ(meetingService(QStringLiteral("facetime")), std::nullopt);
    EXPECT_EQ(meetingService(QString()), std::nullopt);
}
