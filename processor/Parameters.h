#pragma once

// The processor's 51 automatable parameters: IDs, Swedish names, ranges, defaults, value texts
// and the parsers that read those texts back. The creation order is the order hosts list them in.
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>

namespace params
{
constexpr int numParameters = 51;

// IDs in creation order.
const juce::StringArray& parameterIds();

// Raw-value IDs of the FRIKTION and LIM controls, in the order the processor caches them.
const juce::StringArray& frictionParameterIds();

// Raw-value IDs of the GROOVE controls, in the order the processor caches them.
const juce::StringArray& grooveParameterIds();

// Choice lists.
const juce::StringArray& driftChoices();
const juce::StringArray& ettanChoices();
const juce::StringArray& dnaChoices();

// Value texts: v is the value as stored. Whole numbers round half to even.
juce::String percentText (float v);
juce::String swingText (float v);
juce::String filterText (float v);
juce::String crossfadeText (float v);
juce::String millisecondsText (float v);
juce::String jitterText (float v);
juce::String limFilterText (float v);
juce::String limFormText (float v);
juce::String signedPercentText (float v);
juce::String decibelsText (float v);

// Parsers: the inverse of each text, also accepting a bare number (a decimal comma too).
// Unreadable text gives a finite value; the parameter then snaps it to its range.
float percentValue (const juce::String& text);
float swingValue (const juce::String& text);
float filterValue (const juce::String& text);
float crossfadeValue (const juce::String& text);
float millisecondsValue (const juce::String& text);
float jitterValue (const juce::String& text);
float limFilterValue (const juce::String& text);
float limFormValue (const juce::String& text);
float signedPercentValue (const juce::String& text);
float decibelsValue (const juce::String& text);

using TextFunction = std::function<juce::String (float)>;
using ParseFunction = std::function<float (const juce::String&)>;

// Float parameter 0-1.
void addUnitParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                       const juce::String& name, float defaultValue, TextFunction text, ParseFunction parse);

// Float parameter over its own range.
void addRangeParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const juce::String& id,
                        const juce::String& name, float start, float end, float defaultValue, TextFunction text,
                        ParseFunction parse);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The values a fresh processor gives twelve FRIKTION and LIM controls once it has built its
// first beat. They differ from the defaults, which stay what a reset to default gives.
struct StartValue
{
    const char* id;
    float value;
};
const std::array<StartValue, 12>& startValues();

// Sets a parameter from a plain (denormalised) value the way a user edit would: snapped to its
// range and reported to the host. Unknown IDs and non-finite values are ignored.
// Message thread only.
bool setPlainValue (juce::AudioProcessorValueTreeState& state, const juce::String& id, float plainValue);
} // namespace params
