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
        MemoryDefaults defaults;
        if (c.enabled && c.enabled->typeId() == QMetaType::Bool)
            defaults.setBool("dictationSounds", c.enabled->toBool());
        else if (c.enabled)
            defaults.setString("dictationSounds", c.enabled->toString());
        if (c.volume && c.volume->typeId() == QMetaType::QString)
            defaults.setString("dictationVolume", c.volume->toString());
        else if (c.volume && c.volume->typeId() == QMetaType::LongLong)
            defaults.setInteger("dictationVolume", c.volume->toLongLong());
        else if (c.volume)
            defaults.setReal("dictationVolume", c.volume->toDouble());
        EXPECT_EQ(DictationSoundSettings::load(defaults), c.expected)
            << "volume " << (c.volume ? c.volume->toString().toStdString() : "absent");
    }
}
