#pragma once

#include "timeline/TimelineTrackInfo.h"

#include "export/Ma3PropertyComponent.h"
#include "tracks/ContentBase.h"
#include "tracks/TrackTestFixture.h"
#include "triggers/AddTriggerComponent.h"
#include "triggers/InsertContentTriggerPropertyComponent.h"
#include "triggers/ZorMidiTriggerPropertyComponent.h"
#include "triggers/ZorOscTriggerPropertyComponent.h"
#include "triggers/ZorSpecialTriggerPropertyComponent.h"
#include "ui/IosLookAndFeel.h"
#include "ui/MutliLinePropertyComponent.h"
#include "ui/PropertyRowTestSupport.h"
#include "ui/TwoFunctionsButtonPropertyComponent.h"
#include "ui/ZorAudioComboPropertyComponent.h"
#include "ui/ZorColorPropertyComponent.h"
#include "ui/ZorComboPropertyComponent.h"
#include "ui/ZorMidiPropertyComponent.h"
#include "ui/ZorPropertyComponent.h"
#include "timeline/ZorSetListItemPropertyComponent.h"
#include "ui/ZorSimpleTimePropertyComponent.h"
#include "ui/ZorTimePropertyComponent.h"
#include "ui/ZorTogglePropertyComponent.h"
#include "ui/ZorTwoOptionsPropertyComponent.h"

#include <string>
#include <vector>

//==============================================================================
/** What a section of the inspector shows: its title, whether it is open, and one text
    per row (see InspectorTest::describeRow). */
struct SectionView
{
    std::string title;
    bool open = true;
    std::vector<std::string> rows;

    bool operator== (const SectionView& other) const
    {
        return title == other.title && open == other.open && rows == other.rows;
    }

    friend std::ostream& operator<< (std::ostream& os, const SectionView& s)
    {
        os << "\n  \"" << s.title << "\"" << (s.open ? "" : " (closed)") << ":";
        for (const auto& r : s.rows)
            os << " [" << r << "]";
        return os;
    }
};

//==============================================================================
/**
    A project timeline with a tempo lane (set 0 at 120 bpm: 960 ticks are one second),
    its main timeline and the inspector on it, 400 x 900 in a real window, drawn with
    the application's look and feel.
*/
class InspectorTest : public TrackTest
{
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        tempoNode = juce::ValueTree (IDs::tempoTrackNode);
        timelineNode.getChildWithName (IDs::specialTracksNode).appendChild (tempoNode, nullptr);
        contentSetOf (tempoNode, 0).appendChild (juce::ValueTree (IDs::bpmPoint, { { IDs::bpm, 120.0 }, { IDs::startTicks, 0 } }),
                                                 nullptr);
    }

    void TearDown() override
    {
        host.reset();
        inspector.reset();
        contentRegistry.clear();
        TrackTest::TearDown();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    /** Builds the timeline over the tree as it is, then the inspector in its window. */
    TimelineTrackInfo& open()
    {
        buildTimeline();
        ui_test::pump (30);
        deselectAll();
        undo.clearUndoHistory();

        inspector = std::make_unique<TimelineTrackInfo> (timeline.get(), &undo, juce::ValueTree());
        inspector->setSize (400, 900);
        host = std::make_unique<ui_test::DesktopHost> (*inspector);
        ui_test::pump (30);
        return *inspector;
    }

    //==============================================================================
    /** Appends an item node (with a guid) to set 0 of a lane and returns its object. */
    ContentBase* addItem (juce::ValueTree trackNode, const juce::Identifier& type, int start, int duration,
                          juce::NamedValueSet extra = {})
    {
        juce::ValueTree node (type, { { IDs::guid, juce::Uuid().toString() }, { IDs::startTicks, start },
                                      { IDs::durationTick, duration }, { IDs::name, "item" } });

        for (const auto& p : extra)
            node.setProperty (p.name, p.value, nullptr);

        contentSetOf (trackNode, 0).appendChild (node, nullptr);
        ui_test::pump (10);

        auto object = contentRegistry[node[IDs::guid].toString()].lock();
        EXPECT_NE (object, nullptr) << "no object for the " << type.toString();
        deselectAll();
        return object.get();
    }

    TimelineTrack* laneObject (const juce::ValueTree& trackNode)
    {
        auto found = lane (trackNode);
        EXPECT_NE (found, nullptr) << "no lane for " << trackNode.getType().toString();
        return found.get();
    }

    void deselectAll()
    {
        timeline->selectedItems.clear();
        timeline->selectedTracks.clear();
    }

    /** Makes this the selection and lets the inspector's posted rebuild run. */
    void select (std::vector<ContentBase*> items, std::vector<TimelineTrack*> tracks = {})
    {
        std::sort (items.begin(), items.end());
        timeline->selectedItems = items;
        timeline->selectedTracks = tracks;
        refresh();
    }

    /** A rebuild request as the program sends one, and the message loop after it. */
    void refresh()
    {
        inspector->triggerAsyncUpdate();
        ui_test::pump (30);
    }

    //==============================================================================
    juce::OwnedArray<zor::ZorPropertyPanel::SectionComponent>& sections()
    {
        return inspector->propertyPanel.propertyHolderComponent->sections;
    }

    zor::ZorPropertyPanel::SectionComponent* section (const juce::String& title)
    {
        for (auto* s : sections())
            if (s->getName() == title)
                return s;

        return nullptr;
    }

    template <typename Row>
    Row* findRow (const juce::String& title, int index = 0)
    {
        if (auto* s = section (title))
            for (auto* row : s->propertyComps)
                if (auto* r = dynamic_cast<Row*> (row))
                    if (index-- == 0)
                        return r;

        return nullptr;
    }

    /** Whether a row fills itself with the shade 0x1A646464 (its own drawing, children aside). */
    static bool isShaded (juce::PropertyComponent& row)
    {
        const auto image = ui_test::draw (juce::jmax (1, row.getWidth()), juce::jmax (1, row.getHeight()),
                                          [&row] (juce::Graphics& g) { row.paint (g); });
        const auto pixel = image.getPixelAt (0, image.getHeight() - 1);

        if (pixel.getAlpha() == 0)
            return false;

        EXPECT_TRUE (ui_test::colourNear (pixel, juce::Colour (0x1a646464)));
        return true;
    }

    /** One text per row: its kind and label, and " *" when the row is shaded (for the
        kinds that take a shaded flag). The trigger editors, the add-trigger panel and the
        input-trigger editor show their kind; the switcher rows their component name. */
    static std::string describeRow (juce::PropertyComponent* row)
    {
        juce::String text;
        bool shadable = true;

        if (auto* p = dynamic_cast<ZorPropertyComponent*> (row))
        {
            const bool editable = p->valueLabel.isEditable();
            if (p->isNameField)
                text = editable ? "name" : "name (read-only)";
            else
                text = (editable ? "edit:" : "text:") + p->nameLabel.getText();
        }
        else if (dynamic_cast<MutliLinePropertyComponent*> (row) != nullptr)
            text = "multiline:" + row->getName();
        else if (auto* a = dynamic_cast<ZorAudioComboPropertyComponent*> (row))
            text = "audioOutput:" + a->nameLabel.getText();
        else if (auto* m = dynamic_cast<ZorMidiPropertyComponent*> (row))
            text = "midiOutput:" + m->nameLabel.getText();
        else if (auto* c = dynamic_cast<ZorComboPropertyComponent*> (row))
        {
            text = "combo:" + c->nameLabel.getText();

            if (c->nameLabel.getText() == "Content duration")
            {
                juce::StringArray items;
                for (int i = 0; i < c->comboBox.getNumItems(); ++i)
                    items.add (c->comboBox.getItemText (i));
                text << "[" << items.joinIntoString (",") << "]";
            }
        }
        else if (dynamic_cast<ZorColorPropertyComponent*> (row) != nullptr)
            text = "colour", shadable = false;
        else if (auto* t = dynamic_cast<ZorTimePropertyComponent*> (row))
            text = "time:" + t->nameLabel.getText();
        else if (auto* st = dynamic_cast<ZorSimpleTimePropertyComponent*> (row))
            text = "timeOfDay:" + st->nameLabel.getText();
        else if (auto* tg = dynamic_cast<ZorTogglePropertyComponent*> (row))
            text = "toggle:" + tg->getNameLabel().getText();
        else if (auto* two = dynamic_cast<ZorTwoOptionsPropertyComponent*> (row))
            text = "twoOptions:" + two->nameLabel.getText() + ":" + two->option1Button.getButtonText() + "/"
                 + two->option2Button.getButtonText(), shadable = false;
        else if (auto* b = dynamic_cast<TwoFunctionsButtonPropertyComponent*> (row))
            text = "buttons:" + b->button1.getButtonText() + "|" + b->button2.getButtonText() + "|"
                 + b->button3.getButtonText(), shadable = false;
        else if (auto* set = dynamic_cast<ZorSetListItemPropertyComponent*> (row))
            text = "set:" + set->nameButton.getButtonText(), shadable = false;
        else if (dynamic_cast<Ma3PropertyComponent*> (row) != nullptr)
            text = "ma3", shadable = false;
        else if (dynamic_cast<ZorMidiTriggerPropertyComponent*> (row) != nullptr)
            text = "midiTrigger", shadable = false;
        else if (dynamic_cast<ZorOscTriggerPropertyComponent*> (row) != nullptr)
            text = "oscTrigger", shadable = false;
        else if (dynamic_cast<ZorSpecialTriggerPropertyComponent*> (row) != nullptr)
            text = "specialTrigger", shadable = false;
        else if (dynamic_cast<AddTriggerComponent*> (row) != nullptr)
            text = "addTrigger", shadable = false;
        else if (dynamic_cast<InsertContentTriggerPropertyComponent*> (row) != nullptr)
            text = "inputTriggers", shadable = false;
        else
            text = row->getName(), shadable = false;

        if (shadable && isShaded (*row))
            text << " *";

        return text.toStdString();
    }

    std::vector<SectionView> shown()
    {
        std::vector<SectionView> result;

        for (auto* s : sections())
        {
            SectionView view { s->getName().toStdString(), s->isOpen, {} };

            for (auto* row : s->propertyComps)
                view.rows.push_back (describeRow (row));

            result.push_back (view);
        }

        return result;
    }

    /** A point inside a row, in the window's coordinates. */
    juce::Point<float> centreOf (juce::Component& c) { return ui_test::centreIn (*inspector, c); }

    /** The right end of a section's header, where a single click toggles it. */
    juce::Point<float> headerToggleOf (zor::ZorPropertyPanel::SectionComponent& s)
    {
        return inspector->getLocalPoint (&s, juce::Point<float> ((float) s.getWidth() - 15.0f, (float) s.titleHeight / 2.0f));
    }

    IosLookAndFeel lookAndFeel;
    juce::ValueTree tempoNode;
    std::unique_ptr<TimelineTrackInfo> inspector;
    std::unique_ptr<ui_test::DesktopHost> host;
};

//==============================================================================
/**
    One lane of every kind: audio "A", visual media "V", timecode "TC", note "N", a note
    lane in "Go" mode "NG", trigger "T" and "TG" (in "Go" mode), video switcher "C",
    group "G", click "K", and the region and signature lanes beside the tempo lane.
*/
class InspectorSectionsTest : public InspectorTest
{
protected:
    void SetUp() override
    {
        InspectorTest::SetUp();
        auto special = timelineNode.getChildWithName (IDs::specialTracksNode);
        regionNode = juce::ValueTree (IDs::regionTrackNode, { { IDs::name, "Regions" } });
        signatureNode = juce::ValueTree (IDs::signatureTrackNode);
        special.appendChild (signatureNode, nullptr);
        special.appendChild (regionNode, nullptr);

        audio = addTrackNode (IDs::audioTrackNode, "A");
        video = addTrackNode (IDs::videoTrackNode, "V");
        timecode = addTrackNode (IDs::timecodeTrackNode, "TC");
        note = addTrackNode (IDs::noteTrackNode, "N");
        noteGo = addTrackNode (IDs::noteTrackNode, "NG");
        noteGo.setProperty (IDs::contentDurationType, 2, nullptr);
        triggerLane = addTrackNode (IDs::triggerTrackNode, "T");
        triggerGo = addTrackNode (IDs::triggerTrackNode, "TG");
        triggerGo.setProperty (IDs::contentDurationType, 2, nullptr);
        camera = addTrackNode (IDs::cameraTrackNode, "C");
        group = addTrackNode (IDs::groupTrackNode, "G");
        click = addTrackNode (IDs::clickTrackNode, "K");
    }

    juce::ValueTree regionNode, signatureNode, audio, video, timecode, note, noteGo, triggerLane, triggerGo, camera,
                    group, click;
};
