#pragma once

// Every view that the screenshot tool draws registers itself from a file of its own:
//
//   static const screenshots::Registration shot { "knob", 96, 110,
//       [] (TorvaProcessor& p) -> std::unique_ptr<juce::Component> { ... } };
//
// The tool builds each view on a fresh, prepared processor, once per language and scale, behind
// the panel's look-and-feel and window colour.
#include "processor/TorvaProcessor.h"

#include <functional>
#include <memory>
#include <vector>

namespace screenshots
{
using Factory = std::function<std::unique_ptr<juce::Component> (TorvaProcessor&)>;

struct Entry
{
    juce::String name;
    int width, height;
    Factory make;
};

std::vector<Entry>& registry();

struct Registration
{
    Registration (const char* name, int width, int height, Factory make)
    {
        registry().push_back ({ name, width, height, std::move (make) });
    }
};

// Runs the message loop for a while, so background loads and posted calls arrive.
void pump (int milliseconds);
} // namespace screenshots
