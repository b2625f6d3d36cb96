// A fresh processor makes sound without any file: the built-in loops fill its four slots.
#include "processor/TorvaProcessor.h"

#include <gtest/gtest.h>

TEST (BuiltinSlots, FreshProcessorHasFourBuiltinLoops)
{
    TorvaProcessor p;
    for (int i = 0; i < 4; ++i)
    {
        const auto& loop = p.slots[(size_t) i].loop;
        ASSERT_NE (loop, nullptr) << i;
        EXPECT_EQ (loop->path, "synth:" + juce::String (i));
        EXPECT_EQ (loop->buffer.getNumSamples(), 182857);
        EXPECT_FALSE (loop->pieces.empty());
        EXPECT_FALSE (loop->split) << "\"dela\" is off by default";
    }
}
