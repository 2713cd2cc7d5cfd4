/*
 * Asks once about a list of media items that failed to open, then walks the list and relinks or
 * marks them. askToLocate() puts the shared state in a Walk and starts step() from the first
 * answer. step() runs until an item needs a dialog, hands locateMissingFile() a callback that
 * calls step() again, and returns. A chosen file also leads relinkFilesBeside() to other entries
 * of the list. The walk goes on only through these callbacks, so each path must reach its own
 * exactly once; otherwise the rest would be left out or walked twice.
 */
#include "tracks/MissingMedia.h"

#include "model/Identifiers.h"
#include "tracks/ContentComponent.h"
#include "ui/DialogService.h"

#include <memory>
#include <vector>

namespace MissingMedia
{
namespace
{
constexpr int audioKind = 0, visualMediaKind = 9;

/** The walk over the list after the operator's answer; each step may wait for a dialog. */
struct Walk : std::enable_shared_from_this<Walk>
{
    MissingList list;
    size_t next = 0;
    bool locating = false;
    // Kept as a raw pointer through all the dialogs, so an undo manager given here has to live
    // until the walk ends.
    juce::UndoManager* um = nullptr;
    std::function<void()> onFinished;
    ChooseFile choose;

    void step()
    {
        while (next < list.size())
        {
            // `next` moves on before anything is asked, so the callback resumes with the following
            // entry. The cast gives null for a deleted component as well as for one of another
            // class.
            auto* item = dynamic_cast<ContentComponent*> (list[next++].getComponent());

            if (item == nullptr)
                continue;

            // Checked ahead of the item's kind: after "Stop locating" at the second of five items,
            // entries three to five are marked here, whatever their kind.
            if (! locating)
            {
                item->item.setProperty (IDs::knownInvalid, true, nullptr);
                continue;
            }

            if (item->trackType == audioKind || item->trackType == visualMediaKind)
            {
                // The captured shared pointer keeps the Walk alive while a dialog is open. For an
                // item already available the callback runs before this call returns; the nested
                // step() then walks the rest, so the loop must not go on after it.
                locateMissingFile (*item, list, um, [self = shared_from_this()] (bool keepLocating)
                {
                    self->locating = self->locating && keepLocating;
                    self->step();
                }, choose);
                return; // goes on in the dialog's answer
            }
        }

        if (onFinished)
            onFinished();
    }
};

/** Offers the other missing files found beside `chosen`; `then` runs once that is settled. */
void relinkFilesBeside (ContentComponent& located, const juce::File& chosen, const MissingList& list, juce::UndoManager* um,
                        std::function<void()> then)
{
    struct Candidate
    {
        juce::Component::SafePointer<juce::Component> entry;
        juce::File file;
    };

    std::vector<Candidate> found;

    for (const auto& entry : list)
    {
        auto* other = dynamic_cast<ContentComponent*> (entry.getComponent());

        if (other == nullptr || other == &located || isAvailable (*other))
            continue;

        // Only the file name is carried over to the chosen folder. An item without an absolute
        // path has an empty name; its candidate is the folder itself, which existsAsFile() turns
        // down.
        const auto candidate = chosen.getParentDirectory().getChildFile (expectedFile (*other).getFileName());

        if (candidate.existsAsFile())
            found.push_back ({ entry, candidate });
    }

    if (found.empty())
    {
        then();
        return;
    }

    DialogMessage box;
    box.icon = juce::MessageBoxIconType::QuestionIcon;
    box.title = "Additional items found";
    box.message = additionalFilesMessage ((int) found.size());
    box.buttons = { "OK", "Cancel" };

    DialogService::getInstance().showMessageBox (box, [found, um, then] (int button)
    {
        // Cast again, as an item may have gone while the box was open. Any answer but "OK" writes
        // nothing, yet `then` still runs.
        if (button == 0)
            for (const auto& c : found)
                if (auto* other = dynamic_cast<ContentComponent*> (c.entry.getComponent()))
                    other->item.setProperty (IDs::filePath, c.file.getFullPathName(), um);

        then();
    });
}
} // namespace

//==============================================================================
juce::String questionTitle (int count)
{
    return juce::String (count) + " file" + (count >= 2 ? "s" : "") + " could not be opened";
}

juce::String questionMessage (int count)
{
    return juce::String ("Do you want to locate the file") + (count >= 2 ? "s?" : "?");
}

juce::String additionalFilesMessage (int count)
{
    return juce::String (count) + (count == 1 ? " additional file was found" : " additional files were found")
         + " in this directory.\n\n"
         + (count == 1 ? "Do you want to import it as well?" : "Do you want to import them as well?");
}

juce::File expectedFile (const ContentComponent& item)
{
    const auto path = resolveMediaPath (item.item.getProperty (IDs::filePath).toString());
    // juce::File expects an absolute path; anything else becomes an empty File, for which
    // existsAsFile() is false.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

bool isAvailable (ContentComponent& item)
{
    // A relinked audio file opens on a loader thread: until then its path tells. Visual
    // media opens its file as the path is written, so the open alone tells.
    if (item.trackType == visualMediaKind)
        return item.isMediaAvailable();

    return item.isMediaAvailable() || expectedFile (item).existsAsFile();
}

void chooseThroughDialogService (ContentComponent& item, std::function<void (const juce::File&)> onChosen)
{
    FileChoice choice;
    choice.title = item.trackType == visualMediaKind ? "Select a video file" : "Select a audio file";
    choice.patterns = item.trackType == visualMediaKind ? ProjectConstants::videoFilePatterns + "," + ProjectConstants::imageFilePatterns
                                                        : ProjectConstants::audioFilePatterns;

    DialogService::getInstance().chooseFiles (choice, [onChosen = std::move (onChosen)] (const juce::Array<juce::File>& files)
    {
        onChosen (files.isEmpty() ? juce::File() : files.getFirst());
    });
}

//==============================================================================
void locateMissingFile (ContentComponent& item, const MissingList& list, juce::UndoManager* um,
                        std::function<void (bool)> onDone, ChooseFile choose)
{
    // An earlier answer may have settled this item: if A's folder also held B's audio file and the
    // operator took it, the walk reaches B, asks nothing and goes on to the next entry.
    if (isAvailable (item))
    {
        onDone (true);
        return;
    }

    DialogMessage box;
    box.title = "Locate file";
    box.message = resolveMediaPath (item.getMediaFilePath());
    box.buttons = { "Locate", "Skip file", "Stop locating" };

    juce::Component::SafePointer<ContentComponent> safe (&item);

    // `item` and `list` are references that may be gone when the answer comes, so the callback
    // holds a SafePointer and its own copy of the list.
    DialogService::getInstance().showMessageBox (box, [safe, list, um, onDone, choose] (int button)
    {
        if (safe == nullptr)
        {
            onDone (true);
            return;
        }

        if (button != 0)
        {
            safe->item.setProperty (IDs::knownInvalid, true, nullptr);
            onDone (button == 1);
            return;
        }

        choose (*safe, [safe, list, um, onDone] (const juce::File& chosen)
        {
            // A cancelled chooser arrives as a file that does not exist: the item is left unmarked
            // with its old path, and the walk goes on.
            if (safe == nullptr || ! chosen.existsAsFile())
            {
                onDone (true);
                return;
            }

            safe->item.setProperty (IDs::filePath, chosen.getFullPathName(), nullptr);
            relinkFilesBeside (*safe, chosen, list, um, [onDone] { onDone (true); });
        });
    });
}

void askToLocate (MissingList list, juce::UndoManager* um, std::function<void()> onFinished, ChooseFile choose)
{
    if (list.empty())
        return;

    const int n = (int) list.size();
    DialogMessage box;
    box.icon = juce::MessageBoxIconType::WarningIcon;
    box.title = questionTitle (n);
    box.message = questionMessage (n);
    box.buttons = { "Yes", "No" };

    auto walk = std::make_shared<Walk>();
    walk->list = std::move (list);
    walk->um = um;
    walk->onFinished = std::move (onFinished);
    walk->choose = std::move (choose);

    DialogService::getInstance().showMessageBox (box, [walk] (int button)
    {
        walk->locating = button == 0;
        walk->step();
    });
}
} // namespace MissingMedia
