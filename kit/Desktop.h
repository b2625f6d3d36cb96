#pragma once

// Dragging a file out of the program to another one, through a replaceable hook, so tests see
// what would have been dragged without a window. (Showing a file: gj::revealInFileManager.)
#include "kit/Platform.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace gj
{
// Starts an external drag of one file from the source component; done runs when the drag ends.
// False when the drag could not start (done is then not called).
bool dragFileOut (const juce::File& file, juce::Component* source, std::function<void()> done);

// Test hook for the drag start. An empty function restores the real one.
using DragHook = std::function<bool (const juce::File& file, juce::Component* source, std::function<void()> done)>;
void setDragHook (DragHook hook);
} // namespace gj
