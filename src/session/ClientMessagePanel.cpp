/*
 * Builds the message form and hands its text and target to the session server. The combo box and
 * `targetGuids` are filled in step, so that a chosen item leads back to a preset's guid. Sending
 * and clearing use the same server call, and both do nothing once the server is gone.
 */
#include "session/ClientMessagePanel.h"

#include "model/Identifiers.h"
#include "session/SessionProtocol.h"
#include "session/SynchronizerClass.h"

ClientMessagePanel::ClientMessagePanel (SynchronizerClass& s, juce::ValueTree presets) : server (&s)
{
    title.setFont (juce::Font (16.0f, juce::Font::bold));
    addAndMakeVisible (title);

    text.setMultiLine (false);
    text.setInputRestrictions (static_cast<int> (maxCrewMessageBytes));
    text.setTextToShowWhenEmpty ("e.g. Places for the second half", juce::Colours::grey);
    text.setText (s.clientMessageText(), false);
    text.onReturnKey = [this] { send(); };
    addAndMakeVisible (text);

    target.addItem ("All clients", 1);
    // Item id 1 is index 0 here: the empty guid stands for every client.
    targetGuids.add ({});
    for (const auto& preset : presets)
    {
        const auto guid = preset[IDs::guid].toString();
        if (guid.isEmpty())
            continue;
        targetGuids.add (guid);
        // The guid went in first, so the new size is the item's id: the first preset makes the
        // size 2 and gets id 2, read back at index 1.
        target.addItem ("Preset: " + preset[IDs::name].toString(), targetGuids.size());
    }
    target.setSelectedId (1, juce::dontSendNotification);
    addAndMakeVisible (target);

    sendButton.onClick = [this] { send(); };
    clearButton.onClick = [this] { clear(); };
    addAndMakeVisible (sendButton);
    addAndMakeVisible (clearButton);
    setSize (420, 150);
}

void ClientMessagePanel::show (SynchronizerClass& server, juce::ValueTree presets, juce::Rectangle<int> area)
{
    auto panel = std::make_unique<ClientMessagePanel> (server, presets);
    // Taken before the panel is moved into the call-out, which owns it from then on.
    auto* editor = &panel->text;
    juce::CallOutBox::launchAsynchronously (std::move (panel), area, nullptr);
    editor->grabKeyboardFocus();
}

juce::String ClientMessagePanel::targetGuid() const
{
    return targetGuids[target.getSelectedId() - 1];
}

void ClientMessagePanel::chooseTarget (const juce::String& guid)
{
    // An unknown guid gives index -1, so 0, raised to 1: every client.
    target.setSelectedId (std::max (1, targetGuids.indexOf (guid) + 1), juce::dontSendNotification);
}

void ClientMessagePanel::send()
{
    if (text.getText().trim().isNotEmpty())
        if (server != nullptr)
            server->messageClients (text.getText(), targetGuid());
}

void ClientMessagePanel::clear()
{
    text.clear();
    // An empty text with an empty target takes the message off.
    if (server != nullptr)
        server->messageClients ({}, {});
}

void ClientMessagePanel::resized()
{
    auto area = getLocalBounds().reduced (10);
    title.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);
    text.setBounds (area.removeFromTop (28));
    area.removeFromTop (8);
    auto row = area.removeFromTop (28);
    clearButton.setBounds (row.removeFromRight (80));
    row.removeFromRight (8);
    sendButton.setBounds (row.removeFromRight (80));
    row.removeFromRight (8);
    target.setBounds (row);
}
