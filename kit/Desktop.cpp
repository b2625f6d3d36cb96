/*
 * Hands a file drag to a hook kept in one function-local static, or, while that hook is empty, to
 * JUCE's external drag of the file's full path with moving not allowed.
 */
#include "kit/Desktop.h"

namespace gj
{
namespace
{
DragHook& dragHook()
{
    static DragHook hook;
    return hook;
}
} // namespace

bool dragFileOut (const juce::File& file, juce::Component* source, std::function<void()> done)
{
    if (auto& hook = dragHook())
        return hook (file, source, std::move (done));
    return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, source,
                                                                       std::move (done));
}

void setDragHook (DragHook hook)
{
    dragHook() = std::move (hook);
}
} // namespace gj
