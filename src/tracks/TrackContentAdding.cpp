// The pointer on a lane (hover marker, edit cursor, marked range, the one-entry
// menu) and the operations that add an item of a lane's kind. Message thread only.

#include "tracks/TimelineTrack.h"

#include "process/ProcessWideState.h"
#include "timeline/MainTimeline.h"
#include "media/MediaProbe.h"
#include "model/Identifiers.h"
#include "tempo/GridComponent.h"
#include "tracks/ViewAxis.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr int addContentMenuItemId = 1;

// A horizontal drag of this many pixels or fewer is still a click.
constexpr int rangeDragThreshold = 2;

constexpr int regionDefaultTicks = 5760;       // twelve quarter notes
constexpr int visualMediaDefaultTicks = 4800;  // ten quarter notes
constexpr int timecodeDefaultSeconds = 600;

/** The `lastUsedPaths` child of the project's settings, made (without undo) when
    missing; invalid while no project is open. */
juce::ValueTree lastUsedPathsNode()
{
    if (! globalProjectSettings.isValid())
        return {};

    return globalProjectSettings.getOrCreateChildWithName (IDs::lastUsedPaths, nullptr);
}

/** The remembered import folder, or an invalid File when it is empty or gone. */
juce::File rememberedImportFolder (const juce::ValueTree& lastUsed)
{
    const auto path = lastUsed.getProperty (IDs::importPath).toString();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return {};

    const juce::File folder (path);
    return folder.exists() ? folder : juce::File();
}

/** A chooser's answer becomes the remembered folder; a cancel empties it. */
void rememberImportFolder (const juce::File& chosen)
{
    auto lastUsed = globalProjectSettings.isValid() ? globalProjectSettings.getChildWithName (IDs::lastUsedPaths)
                                                    : juce::ValueTree();

    if (lastUsed.isValid())
        lastUsed.setProperty (IDs::importPath,
                              chosen == juce::File() ? juce::String() : chosen.getParentDirectory().getFullPathName(),
                              nullptr);
}

bool isChoosableFile (const juce::File& f)
{
    return f != juce::File() && f.existsAsFile();
}

/** Whether a chosen visual media file must show that its video decodes before it is
    added: its path from the last dot, lower-cased, is found in the video patterns. */
bool needsVideoProbe (const juce::File& f)
{
    const auto tail = f.getFullPathName().fromLastOccurrenceOf (".", true, false).toLowerCase();
    return ProjectConstants::videoFilePatterns.contains (tail);
}
} // namespace

//==============================================================================
// The pointer

int TimelineTrack::snappedTickAt (int x, const juce::ModifierKeys& mods)
{
    return snapTicks (xToTicks (x), mods.isCommandDown(), -1);
}

void TimelineTrack::mouseMove (const juce::MouseEvent& e)
{
    hoverActive = true;
    hoverTick = snappedTickAt (e.x, e.mods);
    repaint();
}

void TimelineTrack::mouseExit (const juce::MouseEvent&)
{
    // The menu takes the pointer when it opens: that first exit keeps the marker and
    // the range, which the menu's close drops.
    if (menuOpen)
    {
        menuOpen = false;
    }
    else
    {
        hoverActive = false;
        rangeActive = false;
    }

    repaint();
}

void TimelineTrack::mouseDown (const juce::MouseEvent& e)
{
    const int tick = snappedTickAt (e.x, e.mods);

    if (auto* previous = cursorTrack.get())
        previous->repaint();

    cursorTrack = this;
    cursorTick = tick;
    // The lane gaining the cursor shows it at once, not at its next hover repaint.
    repaint();

    if (! rangeBounds.contains (e.position.toDouble()))
        rangeActive = false;
}

void TimelineTrack::mouseDrag (const juce::MouseEvent& e)
{
    if (e.mods.isMiddleButtonDown())
        return;

    if (std::abs (e.x - e.getMouseDownX()) <= rangeDragThreshold)
        return;

    if (! getLocalBounds().contains (e.getPosition()))
    {
        hoverActive = false;
        repaint();
    }

    rangeActive = true;
    rangeStartTick = snappedTickAt (e.getMouseDownX(), e.mods);

    // The range end keeps to the musical grid even with snapping off; only the
    // Command key frees it.
    int end = xToTicks (e.x);
    auto* owner = getOwnerTimeline();

    if (! e.mods.isCommandDown() && owner != nullptr && owner->grid != nullptr)
        end = owner->grid->snapTicksToGrid (end, end >= rangeStartTick, true, -1.0);

    rangeEndTick = end;
    repaint();
}

void TimelineTrack::mouseUp (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown())
        return;

    int start, end;

    if (rangeBounds.contains (e.position.toDouble()))
    {
        start = juce::jmin (rangeStartTick, rangeEndTick);
        end = juce::jmax (rangeStartTick, rangeEndTick);
    }
    else
    {
        start = snappedTickAt (e.getMouseDownX(), e.mods);
        end = -1;
    }

    juce::PopupMenu menu;
    const auto entry = addContentMenuText (trackType);

    if (entry.isNotEmpty())
        menu.addItem (addContentMenuItemId, entry);

    menuOpen = true;
    popupAction (menu, start, end);
}

void TimelineTrack::popupAction (const juce::PopupMenu& menu, int startTicks, int endTicks)
{
    // An empty menu shows nothing, and so never closes either.
    if (menu.getNumItems() == 0)
        return;

    juce::WeakReference<TimelineTrack> self (this);

    DialogService::getInstance().showPopupMenu (menu, juce::PopupMenu::Options(),
                                                [self, startTicks, endTicks] (int chosen)
    {
        auto* lane = self.get();

        if (lane == nullptr)
            return;

        if (chosen == addContentMenuItemId)
            lane->addContentOfLaneKind (startTicks, endTicks);

        lane->rangeActive = false;
        lane->hoverActive = false;
        lane->repaint();
    });
}

juce::String TimelineTrack::addContentMenuText (int kind)
{
    switch (kind)
    {
        case TrackType::audio:    return "Add audio file";
        case TrackType::note:     return "Add note";
        case TrackType::timecode: return "Add timecode";
        case TrackType::region:   return "Add region";
        case TrackType::trigger:  return "Add trigger";
        case TrackType::video:    return "Add visual media file";
        case TrackType::camera:   return "Add shot";
        default:                  return {};
    }
}

void TimelineTrack::addContentOfLaneKind (int startTicks, int endTicks)
{
    switch (trackType)
    {
        case TrackType::audio:    insertAudioFile (startTicks, endTicks); break;
        case TrackType::note:     addNoteContent (startTicks, endTicks); break;
        case TrackType::timecode: addTimecodeContent (startTicks, endTicks); break;
        case TrackType::region:   addRegionContent (startTicks, endTicks); break;
        case TrackType::trigger:  addTriggerContent (startTicks, endTicks); break;
        case TrackType::video:    insertVideoFile (startTicks, endTicks); break;
        case TrackType::camera:   addCameraContent (startTicks, endTicks); break;
        default: break;
    }
}

//==============================================================================
// Adding items

void TimelineTrack::appendNewContent (juce::ValueTree item)
{
    auto* um = getProjectUndoManager();
    auto set = getContentSet (false, false);

    // A set seen for the first time: its `contentSet` joins the same undo step as the item.
    if (! set.getParent().isValid())
    {
        if (! contentSetsNode.isValid())
            return; // a group holds no items

        contentSetsNode.appendChild (set, um);
    }

    set.appendChild (item, um);
    rangeActive = false;
}

void TimelineTrack::addNoteContent (int startTicks, int endTicks)
{
    juce::ValueTree note (IDs::noteNode);
    note.setProperty (IDs::name, "Untitled", nullptr);
    note.setProperty (IDs::startTicks, startTicks, nullptr);
    note.setProperty (IDs::durationTick,
                      endTicks >= 0 ? endTicks - startTicks : getDefaultContentDuration (TrackType::note, startTicks),
                      nullptr);
    appendNewContent (note);
}

void TimelineTrack::addTriggerContent (int startTicks, int endTicks)
{
    juce::ValueTree trigger (IDs::triggerNodeType);
    trigger.setProperty (IDs::name, juce::String(), nullptr);
    trigger.setProperty (IDs::startTicks, startTicks, nullptr);
    trigger.setProperty (IDs::durationTick,
                         endTicks >= 0 ? endTicks - startTicks : getDefaultContentDuration (TrackType::trigger, startTicks),
                         nullptr);
    appendNewContent (trigger);
}

void TimelineTrack::addCameraContent (int startTicks, int endTicks)
{
    juce::ValueTree shot (IDs::cameraNode);
    shot.setProperty (IDs::startTicks, startTicks, nullptr);
    // Shots take the note default, not the trigger one.
    shot.setProperty (IDs::durationTick,
                      endTicks >= 0 ? endTicks - startTicks : getDefaultContentDuration (TrackType::camera, startTicks),
                      nullptr);
    appendNewContent (shot);
}

void TimelineTrack::addRegionContent (int startTicks, int endTicks)
{
    juce::ValueTree region (IDs::regionContentNode);
    region.setProperty (IDs::name, "Untitled", nullptr);
    region.setProperty (IDs::startTicks, startTicks, nullptr);
    region.setProperty (IDs::durationTick, endTicks >= 0 ? endTicks - startTicks : regionDefaultTicks, nullptr);
    appendNewContent (region);
}

void TimelineTrack::addTimecodeContent (int startTicks, int endTicks)
{
    juce::ValueTree timecode (IDs::timecodeContentNode);
    timecode.setProperty (IDs::name, "Untitled", nullptr);
    timecode.setProperty (IDs::contentStart, 0, nullptr);

    if (endTicks >= 0)
    {
        timecode.setProperty (IDs::contentEnd, currentTicksToSeconds (endTicks, -1) - currentTicksToSeconds (startTicks, -1),
                              nullptr);
        timecode.setProperty (IDs::startTicks, startTicks, nullptr);
        timecode.setProperty (IDs::durationTick, endTicks - startTicks, nullptr);
    }
    else
    {
        // 600 seconds from the start under the set's tempo map.
        const double endSeconds = currentTicksToSeconds (startTicks, -1) + timecodeDefaultSeconds;
        timecode.setProperty (IDs::contentEnd, timecodeDefaultSeconds, nullptr);
        timecode.setProperty (IDs::startTicks, startTicks, nullptr);
        timecode.setProperty (IDs::durationTick, currentSecondsToTicks (-1, endSeconds) - startTicks, nullptr);
    }

    appendNewContent (timecode);
}

//==============================================================================
// Adding media files

void TimelineTrack::openFileChooser (FileChoice choice, std::function<void (const juce::File&)> onChosen)
{
    // Replacing the lane's chooser drops the answer of the one it held.
    auto request = std::make_shared<FileChoice> (std::move (choice));
    fileChooser = request;

    juce::WeakReference<TimelineTrack> self (this);
    std::weak_ptr<FileChoice> asked (request);

    DialogService::getInstance().chooseFiles (*request, [self, asked, onChosen = std::move (onChosen)]
                                                        (const juce::Array<juce::File>& files)
    {
        auto* lane = self.get();
        auto current = asked.lock();

        if (lane == nullptr || current == nullptr || lane->fileChooser != current)
            return;

        onChosen (files.isEmpty() ? juce::File() : files.getFirst());
    });
}

void TimelineTrack::insertVideoFile (int startTicks, int endTicks)
{
    FileChoice choice;
    choice.title = "Select a video file";
    choice.initialLocation = rememberedImportFolder (lastUsedPathsNode());
    choice.patterns = ProjectConstants::videoFilePatterns + "," + ProjectConstants::imageFilePatterns;
    choice.mode = FileChoice::Mode::openFile;

    juce::WeakReference<TimelineTrack> self (this);

    openFileChooser (std::move (choice), [self, startTicks, endTicks] (const juce::File& chosen)
    {
        rememberImportFolder (chosen);

        if (! isChoosableFile (chosen))
            return;

        // The probe blocks while it decodes a first frame.
        if (needsVideoProbe (chosen) && ! isPlayableVideoFile (chosen.getFullPathName()))
        {
            DialogService::getInstance().showWarning ("Unsupported codec",
                                                      "The video could not be loaded because its codec is not supported.");
            return;
        }

        auto* lane = self.get();

        if (lane == nullptr)
            return;

        juce::ValueTree media (IDs::videoFileNodeType);
        media.setProperty (IDs::filePath, chosen.getFullPathName(), nullptr);
        media.setProperty (IDs::name, chosen.getFileName(), nullptr);
        media.setProperty (IDs::startTicks, startTicks, nullptr);
        media.setProperty (IDs::durationTick, endTicks >= 0 ? endTicks - startTicks : visualMediaDefaultTicks, nullptr);
        lane->appendNewContent (media);
    });

    rangeActive = false;
}

void TimelineTrack::insertAudioFile (int startTicks, int endTicks)
{
    // A clip takes its extent from its file: only the start of a range is used.
    juce::ignoreUnused (endTicks);

    FileChoice choice;
    choice.title = "Select a audio file";
    choice.initialLocation = rememberedImportFolder (lastUsedPathsNode());

    if (choice.initialLocation == juce::File())
        choice.initialLocation = juce::File (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                                 .getFullPathName() + "/Quelvo");

    choice.patterns = ProjectConstants::audioFilePatterns;
    choice.mode = FileChoice::Mode::openFile;

    juce::WeakReference<TimelineTrack> self (this);

    openFileChooser (std::move (choice), [self, startTicks] (const juce::File& chosen)
    {
        rememberImportFolder (chosen);

        auto* lane = self.get();

        if (lane == nullptr || ! isChoosableFile (chosen))
            return;

        juce::ValueTree clip (IDs::audioFileNode);
        clip.setProperty (IDs::filePath, chosen.getFullPathName(), nullptr);
        clip.setProperty (IDs::name, chosen.getFileName(), nullptr);
        clip.setProperty (IDs::startTicks, startTicks, nullptr);
        lane->appendNewContent (clip);
    });

    rangeActive = false;
}
