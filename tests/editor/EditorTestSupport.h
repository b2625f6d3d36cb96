#pragma once

// What the panel tests share: a real processor, the language for one test, synthetic mouse events,
// a pixel of a component's snapshot and the items of a built popup menu.
#include "processor/TorvaProcessor.h"
#include "support/HostHarness.h"
#include "support/LanguageScope.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace editortest
{
// A real processor, prepared the way a host prepares it before opening the editor.
class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<TorvaProcessor>();
        host = std::make_unique<testsupport::HostHarness> (*processor);
        ASSERT_TRUE (host->prepare (48000.0, 512));
    }

    void TearDown() override
    {
        host.reset();
        processor.reset();
    }

    std::unique_ptr<TorvaProcessor> processor;
    std::unique_ptr<testsupport::HostHarness> host;
};

using testsupport::LanguageScope;

// The colour at (x, y) of the component's own snapshot at the given scale (component coordinates).
juce::Colour pixel (juce::Component& component, int x, int y, float scale = 1.0f);

// A mouse event on the component at a point, for a gesture that was pressed at downAt (the same
// point when not given); it counts as dragged when the two differ.
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> where, juce::ModifierKeys mods = {},
                             std::optional<juce::Point<float>> downAt = {}, int clicks = 1);

// A mouse press and release at a point of the component (component coordinates).
void click (juce::Component& component, juce::Point<float> where, juce::ModifierKeys mods = {});

// A mouse move to a point of the component (enter, then move).
void hover (juce::Component& component, juce::Point<float> where);

// A wheel turn over the component: deltaY > 0 is away from the user.
void wheel (juce::Component& component, juce::Point<float> where, float deltaY);

struct MenuItem
{
    int id;
    juce::String text;
    bool ticked, enabled;
};

// Every item of a built menu, submenus flattened in order (separators and headers left out).
std::vector<MenuItem> menuItems (const juce::PopupMenu& menu);
} // namespace editortest
