#include "tracks/ContentGui.h"

#include "model/Identifiers.h"
#include "timeline/Timeline.h"
#include "timeline/TimelineView.h"
#include "tracks/ContentBase.h"
#include "tracks/TimelineTrack.h"

#include <cmath>

ContentGui* hoveredContentGui = nullptr;

namespace
{
TriggerNoteBase* asViewedItem (ContentBase* model)
{
    return dynamic_cast<TriggerNoteBase*> (model);
}
} // namespace

void removeHoveredContentGui()
{
    auto* view = std::exchange (hoveredContentGui, nullptr);

    if (view == nullptr)
        return;

    auto* track = view->getModel() != nullptr ? view->getModel()->track : nullptr;
    view->releaseModel();
    delete view;

    if (track != nullptr)
        track->repaint();
}

//==============================================================================
ContentGui::ContentGui (Timeline* t, ContentBase* m) : model (m), timeline (t)
{
    setAccessible (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
}

ContentGui::~ContentGui()
{
    releaseModel();

    if (hoveredContentGui == this)
        hoveredContentGui = nullptr;
}

void ContentGui::releaseModel()
{
    if (auto* item = asViewedItem (model); item != nullptr && item->view == this)
        item->view = nullptr;

    model = nullptr;
}

void ContentGui::itemDeleted()
{
    // The model clears its link before it calls this; it must not be touched again.
    model = nullptr;

    if (hoveredContentGui == this)
    {
        hoveredContentGui = nullptr;
        delete this;
    }
}

void ContentGui::updateBounds()
{
    if (model == nullptr || model->track == nullptr)
        return;

    auto* track = model->track;
    const int x = (int) std::trunc (ticksToX (model->startTicks));
    int width = 8;

    if (track->contentDurationType == 1)
    {
        const auto name = model->item.getProperty (IDs::name).toString();
        width = (int) std::ceil (juce::Font (16.0f).getStringWidthFloat (name)) + 15;
    }
    else
    {
        int end = model->startTicks + model->durationTicks;

        if (track->contentDurationType == 2)
            end -= model->fadeOutTicks;

        width = juce::jmax (8, (int) std::trunc (ticksToX (end) - (float) x));
    }

    setBounds (x, track->getY(), width, track->getHeight());
    repaint();
}

void ContentGui::paint (juce::Graphics& g)
{
    if (model == nullptr)
        return;

    const auto colour = juce::Colour (model->colour != 0 ? model->colour : 0xffd2d2d2u);
    const auto box = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (colour.withAlpha (isMouseOver (true) ? 0.35f : 0.2f));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (colour);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    g.drawText (model->item.getProperty (IDs::name).toString(), getLocalBounds().reduced (4, 2).removeFromTop (18),
                juce::Justification::centredLeft, true);
}

void ContentGui::mouseDown (const juce::MouseEvent& e)
{
    if (model != nullptr && model->track != nullptr)
        model->track->mouseDown (e.getEventRelativeTo (model->track));
}

void ContentGui::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown())
        if (auto* t = timeline.get())
            t->itemDragInProgress = true;
}

//==============================================================================
KeyPassingContentGui::KeyPassingContentGui (Timeline* t, const juce::ValueTree&, ContentBase* m) : ContentGui (t, m)
{
    addKeyListener (this);
}

KeyPassingContentGui::~KeyPassingContentGui()
{
    removeKeyListener (this);
}
