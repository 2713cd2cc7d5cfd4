#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <functional>

class ContentComponent;

//==============================================================================
/*
    Locating media files that could not be opened when the project was loaded.

    The main timeline asks once for all of them; "Yes" walks the list and offers
    each audio or visual media item for relinking ("Locate file"), "No" marks every
    item `knownInvalid`, so that it is not asked about again. A located file's
    folder is searched for the other missing files ("Additional items found").

    Every question goes through the dialog service and the walk goes on in the
    answer's callback. Message thread only.
*/
namespace MissingMedia
{
/** A deque: a large project's open finds hundreds of thousands of missing clips one at
    a time, and a vector's growth would copy every entry (a reference count each, all
    over the heap) in one go. */
using MissingList = std::deque<juce::Component::SafePointer<juce::Component>>;

/** "1 file could not be opened", "3 files could not be opened". */
juce::String questionTitle (int count);
/** "Do you want to locate the file?" or "... the files?". */
juce::String questionMessage (int count);
/** The text of "Additional items found" for `count` files found beside the located one. */
juce::String additionalFilesMessage (int count);

/** The path an item's file is looked for at (its `filePath`, media folder resolved). */
juce::File expectedFile (const ContentComponent& item);

/** Whether an item's media can be used: it opened, or a file now lies where it points. */
bool isAvailable (ContentComponent& item);

/** Asks the operator to pick a new file for an item; `onChosen` gets it (a
    non-existent file when cancelled). Replaceable, e.g. by a test. */
using ChooseFile = std::function<void (ContentComponent& item, std::function<void (const juce::File&)> onChosen)>;
/** The default: the dialog service's chooser with the patterns of the item's kind. */
void chooseThroughDialogService (ContentComponent& item, std::function<void (const juce::File&)> onChosen);

/**
    The relinking dialogue of one item: "Locate file" with "Locate", "Skip file" and
    "Stop locating". Skipping or stopping marks the item `knownInvalid` (no undo);
    locating writes the chosen path (no undo, as the item's own "Locate file" does)
    and offers to relink the other missing items of `list` whose files lie in the
    chosen folder (with `um`). `onDone` gets false only after "Stop locating" (or a
    dismissed box); an item gone while its question was open counts as skipped.
*/
void locateMissingFile (ContentComponent& item, const MissingList& list, juce::UndoManager* um,
                        std::function<void (bool keepLocating)> onDone, ChooseFile choose = chooseThroughDialogService);

/**
    The one question for all of `list`: nothing when it is empty. "Yes" offers each
    audio (kind 0) and visual media (kind 9) item for relinking in turn until the
    operator stops; the items not offered (after "No", a dismissed box or "Stop
    locating") are marked `knownInvalid` without undo. Entries whose item has gone
    are skipped. `onFinished` runs after the last entry.
*/
void askToLocate (MissingList list, juce::UndoManager* um, std::function<void()> onFinished = {},
                  ChooseFile choose = chooseThroughDialogService);
} // namespace MissingMedia
