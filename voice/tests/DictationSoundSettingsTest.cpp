/*
 * Stores pairs of enabled and volume values in a MemoryDefaults and compares what
 * DictationSoundSettings::load() makes of them. Both fields are compared in each case, so a
 * fallback in one cannot hide a change in the other.
 */
#include "platform/UserDefaults.h"
#include "voice/DictationSoundSettings.h"

#include <gtest/gtest.h>

#include <limits>

using namespace molvik;

TEST(DictationSoundSettings, ReadsDefaultsWithFallbacksAndClamping)
{
    struct Case {
        std::optional<QVariant> enabled;
        std::optional<QVariant> volume;
        DictationSoundSettings expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Strings are not converted: "no" and "1" give the fallbacks true and 0.4. NaN and infinity
    // fall back too, while finite volumes clamp: 1.5 to 1.0, -0.2 to 0.0.
    const Case cases[] = {
        {{}, {}, {true, 0.4}},
        {QVariant(false), QVariant(0.7), {false, 0.7}},
        {QVariant(QStringLiteral("no")), QVariant(QStringLiteral("1")), {true, 0.4}},
        {{}, QVariant(nan), {true, 0.4}},
        {{}, QVariant(inf), {true, 0.4}},
        {{}, QVariant(1.5), {true, 1.0}},
        {{}, QVariant(-0.2), {true, 0.0}},
        {{}, QVariant(qlonglong(1)), {true, 1.0}},
    };
    for (const auto& c : cases) {
        QVariantMap stored;
        if (c.enabled)
            stored.insert("dictationSounds", *c.enabled);
        if (c.volume)
            stored.insert("dictationVolume", *c.volume);
        MemoryDefaults defaults;
        defaults.replaceAll(stored);
        EXPECT_EQ(DictationSoundSettings::load(defaults), c.expected)
            << "volume " << (c.volume ? c.volume->toString().toStdString() : "absent");
    }
}
