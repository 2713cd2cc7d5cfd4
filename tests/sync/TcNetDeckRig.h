/*
 * Wires a project tree, its sets and a disabled sidebar together, then logs what the sidebar hands
 * over while tests change decks or settings.
 */
#pragma once

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "sync/TcNetSidebar.h"
#include "tempo/TempoFixture.h"
#include "timeline/MasterSets.h"

#include <memory>
#include <vector>

/** A sidebar on three sets ("Intro", "Main", "Main", each of its own colour) and a
    recording hand-over. */
struct DeckRig
{
    static constexpr juce::uint32 setColours[3] { 0xff3366cc, 0xffcc6633, 0xff66cc33 };

    DeckRig()
    {
        /* The repeated "Main" lets tests check that a title matching slots 1 and 2 maps to 1. */
        const char* names[] { "Intro", "Main", "Main" };
        for (int i = 0; i < 3; ++i)
        {
            tree.masterSets.getChild (i).setProperty (IDs::name, names[i], nullptr);
            tree.masterSets.getChild (i).setProperty (IDs::color, juce::Colour (setColours[i]).toString(), nullptr);
        }

        sets = std::make_unique<MasterSets> (tree.masterSets);
        sidebar = std::make_unique<TcNetSidebar> (sets.get(), tree.masterSets, nullptr);
        sidebar->onTransportSourceChanged = [this] (TransportSource* source)
        {
            handedOver.push_back (source);
            /* True when the mutex was already held during the callback; a successful try_lock is
               undone at once and logs false. */
            locked.push_back (! transportSourceMutex.try_lock() || (transportSourceMutex.unlock(), false));
        };
        settings.setProperty (IDs::tcNetEnabled, false, nullptr);
        settings.setProperty (IDs::tcNetIp, "127.0.0.1", nullptr);
        sidebar->setTcNetSettings (settings);
        /* Tests start with empty logs, whatever attaching the settings reported. */
        handedOver.clear();
        locked.clear();
    }

    /* The process-wide pointer may refer to a deck's record, which dies with the sidebar. */
    ~DeckRig() { activeTransportSource = nullptr; }

    TransportSource* deckRecord (int k) { return &sidebar->getDeck (k).transportSource; }

    tempo_test::ProjectTree tree { 3 };
    tempo_test::TimelineWithMaps maps { tree };
    /* Declared before the sidebar, which keeps a raw pointer to it, so it is destroyed after it. */
    std::unique_ptr<MasterSets> sets;
    std::unique_ptr<TcNetSidebar> sidebar;
    juce::ValueTree settings { IDs::tcNetSettings };
    /* A nullptr entry means the source was withdrawn. */
    std::vector<TransportSource*> handedOver;
    std::vector<bool> locked;
};
