/*
 * Mirrors the project tree into the documents the session's clients are served from. Tracks, sets,
 * audio files and presets are written straight from the tree callbacks under `documentMutex`.
 * Items take a longer path: a change is queued, a timer turns it into edit records under
 * `editMutex`, and "sessionThread" swaps the record buffers and applies them in slices under
 * `documentMutex`. A rebuild skips that queue for the items and hands them over as one fill, which
 * goes in before edits drained later. The two mutexes are taken one after the other, not nested,
 * and the changed flags tell readers which document moved on.
 */
#include "session/InterSynchronizerClass.h"

#include "process/ProcessWideState.h"
#include "model/Identifiers.h"
#include "model/SharedHelpers.h"
#include "tracks/ContentBase.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <utility>
#include <thread>

namespace
{
    bool isOneOf (const juce::ValueTree& node, std::initializer_list<juce::Identifier> types)
    {
        for (auto& type : types)
            if (node.hasType (type))
                return true;
        return false;
    }

    // The node types kept in the items document. Audio files are not among them: they are stored
    // inside their track's entry, under "files".
    bool isItemNode (const juce::ValueTree& node)
    {
        return isOneOf (node, { IDs::noteNode, IDs::regionContentNode, IDs::cameraNode });
    }

    // Used for tracks and switcher sources, despite its name: a changed property is copied into
    // the tracks document under its tree name only when it is listed here, so private tree
    // properties stay out of it.
    bool isItemDocumentKey (const juce::String& name)
    {
        static const juce::StringArray keys { "name", "color", "startSeconds", "durationSeconds", "fadeInS",
                                              "fadeOutS", "guid_parent", "set", "me_track" };
        return keys.contains (name);
    }

    /** The field code of an item property, -1 for a property that has none. */
    int itemFieldForProperty (const juce::Identifier& property)
    {
        // Codes 0 to 5 are indices into the `plain` arrays of fieldText() and filledItemOf() and
        // must keep their order. Code 6 makes fieldText() look up the guid of the camera source or
        // track the item belongs to.
        if (property == IDs::name)                      return 0;
        if (property == IDs::color)                     return 1;
        if (property == IDs::startSeconds)              return 2;
        if (property == IDs::durationSeconds)           return 3;
        if (property == IDs::fadeInS)                   return 4;
        if (property == IDs::fadeOutS)                  return 5;
        if (property == IDs::videoSwitcherSourceIndex)  return 6;
        return -1;
    }

    // Values enter the documents as text whatever their type in the tree: a bool becomes "1" or
    // "0", and a missing property an empty string.
    std::string text (const juce::var& value)       { return value.toString().toStdString(); }
    std::string textOf (const juce::ValueTree& node, const juce::Identifier& property) { return text (node.getProperty (property)); }
    std::string guidText (const juce::ValueTree& node) { return textOf (node, IDs::guid); }

    // Called before a key is written, because indexing a JSON string, number or array with a text
    // key throws. Whatever non-object stood there is replaced by an empty object; an existing
    // object keeps its members.
    nlohmann::json& objectIn (nlohmann::json& document)
    {
        if (! document.is_object())
            document = nlohmann::json::object();
        return document;
    }

    // A value that is no array gives an empty array, not null, so the document's member keeps its
    // type.
    nlohmann::json textArray (const juce::var& value)
    {
        auto array = nlohmann::json::array();
        if (auto* elements = value.getArray())
            for (auto& element : *elements)
                array.push_back (text (element));
        return array;
    }

    /** The items of every `contentSet` of the track's first `contentSets` child. */
    template <typename Fn>
    void forEachContent (const juce::ValueTree& contentSets, Fn&& fn)
    {
        // An invalid tree has no children, so a track without a `contentSets` child simply runs
        // this loop zero times.
        for (auto set : contentSets)
            if (set.hasType (IDs::contentSet))
                for (auto item : set)
                    fn (set, item);
    }

}

//==============================================================================
InterSynchronizerClass::InterSynchronizerClass (juce::ValueTree root, SessionClientList* clientList)
    : juce::Thread ("sessionThread"),
      clients (clientList),
      changeRing (ringSize),
      drainBatch (ringSize),
      projectRoot (root)
{
    // Both buffers get the room, since they swap roles on each pass of run(). Clearing a vector
    // keeps its capacity, so later batches rarely allocate.
    editBuffers[0].reserve (1024);
    editBuffers[1].reserve (1024);

    videoSwitcherSettingsTree = getOrAppendChild (getOrAppendChild (projectRoot, IDs::projectSettings), IDs::videoSwitcherSettings);

    // These are looked up without being created. A missing list is an invalid tree, which
    // rebuild() walks as an empty one.
    const auto timeline = projectRoot.getChildWithName (IDs::timelineNode);
    regularTrackList = timeline.getChildWithName (IDs::regularTracksNode);
    specialTrackList = timeline.getChildWithName (IDs::specialTracksNode);

    presetList = projectRoot.getChildWithName (IDs::settingsNode).getChildWithName (IDs::synchronizerSettings)
                            .getChildWithName (IDs::presets);
    // A JUCE listener is registered on this ValueTree object, not on the node it shares, so it has
    // to be the member. It hears preset edits also while the session is switched off and the
    // project's own listener is removed.
    if (presetList.isValid())
        presetList.addListener (this);

    auto settings = getOrAppendChild (getOrAppendChild (projectRoot, IDs::settingsNode), IDs::synchronizerSettings);
    synchronizerEnabledValue.referTo (settings.getPropertyAsValue (IDs::synchronizerEnabled, nullptr));
    synchronizerEnabledValue.addListener (this);
    // Adding a listener does not report the present value, so the first call is made by hand: with
    // the session enabled it starts following the project and fills the documents.
    valueChanged (synchronizerEnabledValue);

    rawProjectName = globalProjectName.toStdString();

    // Comes last, so that run() finds the members built. A fill left by the rebuild above is not
    // missed, because run() looks for work before it first sleeps.
    startThread();
}

InterSynchronizerClass::~InterSynchronizerClass()
{
    // The thread ends at its next pass; it is joined, never cut short.
    signalThreadShouldExit();
    // run() sleeps without a time limit. Without this wake it would not see the exit request, and
    // the unlimited join below would never return.
    notify();
    waitForThreadToExit (-1);
    // JUCE's join polls a flag of its own: this makes everything run() did happen
    // before the members go, also for ThreadSanitizer.
    while (! runFinished.load (std::memory_order_acquire))
        juce::Thread::yield();
    // Changes still waiting in the ring or the overflow list are dropped here, as the thread that
    // would apply their records has ended.
    stopTimer();
    synchronizerEnabledValue.removeListener (this);
    projectRoot.removeListener (this);
    presetList.removeListener (this);
}

// Counts tree changes not yet turned into edit records. Zero does not mean that the documents are
// up to date: records may still wait for "sessionThread" or be in the middle of being applied.
int InterSynchronizerClass::pendingChangeCount() const noexcept
{
    return ringIndex.getNumReady() + static_cast<int> (overflowChanges.size());
}

//==============================================================================
bool InterSynchronizerClass::isShown (const juce::ValueTree& node) const
{
    // A track answers for itself, whatever the flag of a group above it says; another node answers
    // through its track. No track, or a track without the property, counts as not shown.
    const auto track = isOneOf (node, { IDs::noteTrackNode, IDs::regionTrackNode, IDs::audioTrackNode,
                                        IDs::cameraTrackNode, IDs::groupTrackNode })
                           ? node : getParentTrackNode (node);
    return track.isValid() && static_cast<bool> (track.getProperty (IDs::trackInClient, false));
}

void InterSynchronizerClass::forEachItem (const juce::ValueTree& track, const std::function<void (juce::ValueTree&)>& fn)
{
    forEachContent (track.getChildWithName (IDs::contentSets), [&] (juce::ValueTree, juce::ValueTree item) { fn (item); });
}

void InterSynchronizerClass::valueChanged (juce::Value& value)
{
    // JUCE hands the listener a copy of the Value, so the two are compared by the source they
    // refer to and not by address.
    if (! value.refersToSameSourceAs (synchronizerEnabledValue))
        return;

    if (! static_cast<bool> (synchronizerEnabledValue.getValue()))
    {
        // Switching off leaves the documents with their last content. What changes in the tree
        // meanwhile is picked up by the rebuild when the session is switched on again.
        projectRoot.removeListener (this);
        listeningToProject = false;
        return;
    }

    sessionDocumentsActive = true;
    if (! listeningToProject)
        projectRoot.addListener (this);
    listeningToProject = true;
    rebuild();
}

void InterSynchronizerClass::rebuild()
{
    {
        // Everything is emptied in one locked step, so a reader sees either the old content or
        // none of it. The flags go up even if nothing follows, since a document that became empty
        // is a change too.
        std::lock_guard<std::mutex> lock (documentMutex);
        for (auto* document : { &tracksDocument, &setsDocument, &itemChangesDocument,
                                &audioTracksDocument, &presetsDocument })
            if (document->is_object())
                *document = nlohmann::json::object();
        itemsDocument.entries.clear();
        preparedItemRows = nullptr;
        for (auto* changed : { &tracksChanged, &setsChanged, &itemsChanged, &audioTracksChanged, &presetsChanged })
            *changed = true;
    }

    // The shown items are read in this one pass and their document is built from what
    // it read on "sessionThread": queued one by one, a large show's items cost the
    // message thread seconds of edit records and "sessionThread" as long again to apply
    // them field by field.
    const auto readStarted = juce::Time::getMillisecondCounterHiRes();
    auto fill = std::make_unique<ItemsFill>();
    // While this is set, childAdded() appends a shown item to the fill instead of queuing it. It
    // is reset right after the walk, so that later additions take the queue again; both happen on
    // the message thread, so no callback comes in between unnoticed.
    collectingFill = fill.get();
    for (auto* list : { &regularTrackList, &specialTrackList, &videoSwitcherSettingsTree })
        for (auto child : *list)
            addTrackToDocuments (child);
    collectingFill = nullptr;
    fillReadMsTotal.store (fillReadMsTotal.load (std::memory_order_relaxed) + juce::Time::getMillisecondCounterHiRes() - readStarted,
                           std::memory_order_relaxed);
    {
        // Edits drained before the pass are superseded by it; those drained after it
        // are applied after the fill.
        std::lock_guard<std::mutex> edits (editMutex);
        // Changes still in the ring need no clearing: their records are made later from the nodes'
        // values at that time, and are applied on top of the fill.
        writeEdits->clear();
        // A fill that "sessionThread" has not taken yet is replaced, so two rebuilds in quick
        // succession cost it one build.
        pendingFill = std::move (fill);
    }
    notify();

    // Sets and presets do not pass through the fill: their entries are written directly, under the
    // documents' lock.
    auto sets = projectRoot.getChildWithName (IDs::timelineNode).getChildWithName (IDs::masterSets);
    for (auto set : sets)
        childAdded (sets, set);

    for (auto preset : presetList)
        if (preset.hasType (IDs::preset))
            childAdded (presetList, preset);
}

namespace
{
/** A copy of `text` that shares no storage with the tree: the fill is read on
    "sessionThread" while the message thread edits the tree and lets its texts go. */
juce::String unsharedText (const juce::String& text)
{
    // Copying a juce::String only raises the reference count of its buffer. Going through UTF-8
    // with an explicit length builds a new buffer.
    return juce::String::fromUTF8 (text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}

// Numbers and bools sit in the var itself, so a plain copy of them shares nothing with the tree.
juce::var unsharedValue (const juce::var& value)
{
    return value.isString() ? juce::var (unsharedText (value.toString())) : value;
}
} // namespace

// Reads on the message thread what the edit records of a whole item would carry, so that
// applyFill() needs no access to the tree. The parent, set and track name come from fieldText(),
// which the records use too, so both paths give the same values.
InterSynchronizerClass::FilledItem InterSynchronizerClass::filledItemOf (const juce::ValueTree& item) const
{
    static const juce::Identifier plain[] = { IDs::name, IDs::color, IDs::startSeconds, IDs::durationSeconds, IDs::fadeInS, IDs::fadeOutS };
    FilledItem filled;
    filled.key = guidOf (item).toStdString();
    // appendEdit() zeroes the record before copying the guid, and applyEdits() takes the array's
    // full width as key. Without the same padding, a guid shorter than the array would put one
    // item under two keys.
    filled.key.resize (sizeof ItemEdit::guid, '\0');   // as an edit record keys it
    for (std::size_t i = 0; i < std::size (plain); ++i)
        filled.plain[i] = unsharedValue (item.getProperty (plain[i]));
    filled.lane = unsharedText (fieldText (item, static_cast<std::uint8_t> (ItemField::guidParent)));
    filled.set = unsharedText (fieldText (item, static_cast<std::uint8_t> (ItemField::set)));
    filled.camera = item.hasType (IDs::cameraNode);
    if (filled.camera)
        filled.meTrack = unsharedText (fieldText (item, static_cast<std::uint8_t> (ItemField::meTrack)));
    return filled;
}

void InterSynchronizerClass::applyFill (const ItemsFill& fill)
{
    // Built without the documents' lock, put in place under it at once, with the
    // texts an edit record would have carried. The entries and their members go in in
    // key order, each placed at the end of its map without a search; an item whose
    // guid comes twice takes the later one's members, as its edits would have.
    // An open client (one came while the fill waited) is sent the items as changes, as
    // the edits would have sent them.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Indices are sorted instead of the items, which hold several strings each. The sort is
    // stable, so items with the same guid keep the order they were read in: keys b, a, a give the
    // order 1, 2, 0, and item 2 is merged into the entry of item 1.
    std::vector<std::uint32_t> order (fill.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort (order.begin(), order.end(), [&fill] (auto a, auto b) { return fill[a].key < fill[b].key; });

    ItemsDocument document;
    document.stored = true;
    auto& entries = document.entries;
    const auto textOfName = [] (const juce::String& value)
    {
        return itemDocumentText (std::string_view (value.toRawUTF8(), value.getNumBytesAsUTF8()));
    };
    const auto textOfField = [&textOfName] (const juce::var& value) { return textOfName (value.toString()); };
    for (const auto i : order)
    {
        const auto& item = fill[i];
        ItemEntry entry;
        for (std::uint8_t field = 0; field < std::size (item.plain); ++field)
            entry.set (field, textOfField (item.plain[field]));
        entry.set (static_cast<std::uint8_t> (ItemField::guidParent), textOfName (item.lane));
        entry.set (static_cast<std::uint8_t> (ItemField::set), textOfName (item.set));
        if (item.camera)
            entry.set (static_cast<std::uint8_t> (ItemField::meTrack), textOfName (item.meTrack));

        // In sorted order a repeated guid can only match the entry placed last, so one comparison
        // finds it. Fields the later item lacks, such as the track name of a camera shot, stay as
        // the earlier one set them.
        if (! entries.empty() && std::prev (entries.end())->first == item.key)
        {
            auto& held = std::prev (entries.end())->second;
            for (std::uint8_t field = 0; field < itemFieldCount; ++field)
                if (entry.has (field))
                    held.set (field, std::move (entry.texts[field]));
        }
        else
            entries.emplace_hint (entries.end(), item.key, std::move (entry));
    }

    // With no client open the rows a client's opening will be sent are prepared here,
    // before the documents are put in place: nobody waits for them yet. An open client
    // gets the fill as changes, and the items in place sooner.
    std::shared_ptr<const PreparedItemRows> rows;
    if (! itemChangesWanted.load())
        rows = std::make_shared<const PreparedItemRows> (prepareItemRows (document));

    // Declared outside the locked block so that it outlives the lock: the old document, possibly
    // with thousands of entries, is destroyed at the end of the function while readers can already
    // use the new one.
    ItemsDocument replaced;
    {
        std::lock_guard<std::mutex> documents (documentMutex);
        // A client may have opened while the rows were being prepared, so the flag is read again
        // under the lock. In that case the rows are dropped and the items go out as changes.
        preparedItemRows = itemChangesWanted.load() ? nullptr : std::move (rows);
        if (itemChangesWanted.load())
            for (const auto& [key, entry] : entries)
            {
                auto& change = objectIn (objectIn (itemChangesDocument)[key]);
                for (std::uint8_t field = 0; field < itemFieldCount; ++field)
                    if (entry.has (field))
                        change[itemFieldName (field)] = entry.texts[field];
                // Withdraws a removal noted earlier under the same key, since the item exists
                // again.
                change["remove"] = false;
            }
        replaced = std::exchange (itemsDocument, std::move (document));
        itemsChanged = true;
    }
    const auto ended = juce::Time::getMillisecondCounterHiRes();
    fillBuildMsTotal.store (fillBuildMsTotal.load (std::memory_order_relaxed) + ended - started, std::memory_order_relaxed);
    lastFilledAtMs.store (ended, std::memory_order_relaxed);
    itemsFilled.fetch_add (fill.size(), std::memory_order_relaxed);
}

// The filter in front of childAdded() for walks over whole lists. Groups are opened to any depth
// and get no entry of their own; a track passes when it is shown, and a switcher configuration
// passes regardless, as it carries no such flag.
void InterSynchronizerClass::addTrackToDocuments (juce::ValueTree node)
{
    if (node.hasType (IDs::groupTrackNode))
    {
        for (auto child : node)
            addTrackToDocuments (child);
        return;
    }

    if ((isShown (node) && isOneOf (node, { IDs::noteTrackNode, IDs::audioTrackNode, IDs::regionTrackNode, IDs::cameraTrackNode }))
        || node.hasType (IDs::videoSwitcherConfiguration))
        childAdded (node.getParent(), node);
}

//==============================================================================
void InterSynchronizerClass::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    childAdded (parent, child);
}

// Shared by the tree callbacks, rebuild() and its own descent from tracks into their content. The
// branches let go of `documentMutex` before they descend: it is not recursive, and the nested
// calls lock it themselves.
void InterSynchronizerClass::childAdded (juce::ValueTree parent, juce::ValueTree child)
{
    // A remembered client's `guid` names the preset assigned to it, not the node: a
    // new one has none, and an invented one would be sent to the client as its preset.
    if (! child.hasProperty (IDs::guid) && ! child.hasType (IDs::sessionConnection))
        child.setProperty (IDs::guid, juce::Uuid().toString(), nullptr);

    // Read only after the step above, which may just have given the child its guid. That write
    // bypasses the undo history, so it is no undo step of its own.
    const auto guid = guidText (child);

    if (child.hasType (IDs::videoSwitcherConfiguration))
    {
        // The switcher's camera sources act as tracks for the clients: a camera shot names its
        // source as parent, see field 6 in fieldText(). They are therefore stored in the tracks
        // document, without a parent of their own.
        auto sources = child.getChildWithName (IDs::videoSwitcherCameraSources);
        for (auto source : sources)
            childAdded (sources, source);
    }
    else if (child.hasType (IDs::videoSwitcherSource))
    {
        std::lock_guard<std::mutex> lock (documentMutex);
        objectIn (tracksDocument)[guid] = { { "guid", guid }, { "type", "track" },
                                            { "name", textOf (child, IDs::name) }, { "color", textOf (child, IDs::color) } };
        tracksChanged = true;
    }
    else if (child.hasType (IDs::groupTrackNode))
    {
        for (auto track : child)
            addTrackToDocuments (track);
    }
    else if (isOneOf (child, { IDs::noteTrackNode, IDs::regionTrackNode }))
    {
        // A hidden track leaves no trace. When its `trackInClient` is switched on later,
        // valueTreePropertyChanged() passes it through here again, and its content follows.
        if (! isShown (child))
            return;
        {
            std::lock_guard<std::mutex> lock (documentMutex);
            objectIn (tracksDocument)[guid] = { { "guid_parent", guidText (getParentTrackNode (child)) }, { "guid", guid },
                                                { "type", "track" }, { "name", textOf (child, IDs::name) },
                                                { "color", textOf (child, IDs::color) } };
            tracksChanged = true;
        }
        // The items only queue; no document lock is held while their guids are written.
        forEachContent (child.getChildWithName (IDs::contentSets), [this] (juce::ValueTree set, juce::ValueTree item) { childAdded (set, item); });
    }
    else if (child.hasType (IDs::audioTrackNode))
    {
        if (! isShown (child))
            return;
        {
            std::lock_guard<std::mutex> lock (documentMutex);
            // The assignment replaces the whole entry, including its "files", so it has to come
            // before the files are added below.
            objectIn (audioTracksDocument)[guid] = { { "guid_parent", guidText (getParentTrackNode (child)) }, { "guid", guid },
                                                     { "type", "audioTrack" }, { "name", textOf (child, IDs::name) },
                                                     { "color", textOf (child, IDs::color) } };
        }
        forEachContent (child.getChildWithName (IDs::contentSets), [this] (juce::ValueTree set, juce::ValueTree file) { childAdded (set, file); });
        std::lock_guard<std::mutex> lock (documentMutex);
        // Raised here as well for a track without files, because storeFileEntry() raises it only
        // when it stores one.
        audioTracksChanged = true;
    }
    else if (child.hasType (IDs::audioFileNode))
    {
        if (! isShown (child))
            return;
        // The clip answers at once and may write the thumbnails document: no lock held here.
        child.sendPropertyChangeMessage (IDs::requireThumbnail);
        // Stored after the message, so that a thumbnail hash the clip wrote in its answer is
        // already part of the entry.
        storeFileEntry (child);
    }
    else if (child.hasType (IDs::cameraTrackNode))
    {
        // A camera track has no entry in the tracks document. Its shots appear under their camera
        // source and carry this track's name as a field.
        if (isShown (child))
            forEachContent (child.getChildWithName (IDs::contentSets), [this] (juce::ValueTree set, juce::ValueTree shot) { childAdded (set, shot); });
    }
    else if (isItemNode (child))
    {
        if (! isShown (child))
            return;
        // The two ways in for an item: a rebuild collects its values at once, while a single
        // addition queues the node and has its fields read at the next drain.
        if (collectingFill != nullptr)
            collectingFill->push_back (filledItemOf (child));
        else
            queueChange (child, static_cast<std::uint8_t> (ItemField::all));
    }
    else if (child.hasType (IDs::masterSet))
    {
        storeSetEntry (child);
    }
    else if (child.hasType (IDs::preset))
    {
        storePresetEntry (child);
    }
    juce::ignoreUnused (parent);
}

void InterSynchronizerClass::storeFileEntry (const juce::ValueTree& file)
{
    const auto trackGuid = guidText (getParentTrackNode (file));
    const auto guid = guidText (file);

    std::lock_guard<std::mutex> lock (documentMutex);
    // Missing levels are created on the way, so a file stored before its track has an entry makes
    // one holding just "files". The file's own entry is replaced as a whole.
    objectIn (objectIn (objectIn (audioTracksDocument)[trackGuid])["files"])[guid] = {
        { "guid", guid }, { "type", "audio" }, { "set", std::to_string (getContentSetIndex (file)) },
        { "name", textOf (file, IDs::name) }, { "color", textOf (file, IDs::color) },
        { "startSeconds", textOf (file, IDs::startSeconds) }, { "contentStart", textOf (file, IDs::contentStart) },
        { "contentEnd", textOf (file, IDs::contentEnd) }, { "thumbnailHash", textOf (file, IDs::thumbnailHash) } };
    audioTracksChanged = true;
}

void InterSynchronizerClass::storeSetEntry (const juce::ValueTree& set)
{
    std::lock_guard<std::mutex> lock (documentMutex);
    // Sets are keyed by their index, not by their guid: the set with index 2 is found under "2". A
    // change of index therefore has to move the entry, which valueTreePropertyChanged() does.
    objectIn (setsDocument)[textOf (set, IDs::setIndex)] = {
        { "set", textOf (set, IDs::setIndex) }, { "guid", guidText (set) }, { "type", "set" },
        { "name", textOf (set, IDs::name) }, { "color", textOf (set, IDs::color) },
        { "timecodeStart", textOf (set, IDs::timecodeStart) },
        { "timecodeStartOffsetInSet", textOf (set, IDs::timecodeStartOffsetInSet) } };
    setsChanged = true;
}

void InterSynchronizerClass::storePresetEntry (const juce::ValueTree& preset)
{
    const auto guid = guidText (preset);
    std::lock_guard<std::mutex> lock (documentMutex);
    // The views' switches are read with false as default, so a preset that never stored one sends
    // "0" and not an empty text.
    objectIn (presetsDocument)[guid] = {
        { "guid", guid }, { "type", "preset" }, { "name", textOf (preset, IDs::name) },
        { "audioTracks", textArray (preset.getProperty (IDs::presetAudioTracks)) },
        { "view1Enabled", text (preset.getProperty (IDs::presetView1Enabled, false)) },
        { "view1Tracks", textArray (preset.getProperty (IDs::presetView1Tracks)) },
        { "view2Enabled", text (preset.getProperty (IDs::presetView2Enabled, false)) },
        { "view2Tracks", textArray (preset.getProperty (IDs::presetView2Tracks)) },
        { "view3Enabled", text (preset.getProperty (IDs::presetView3Enabled, false)) },
        { "view3Tracks", textArray (preset.getProperty (IDs::presetView3Tracks)) } };
    presetsChanged = true;
}

void InterSynchronizerClass::updatePresetMember (const juce::ValueTree& preset, const juce::Identifier& property)
{
    // Pairs the tree's property names with the document's member names; they must match the
    // members storePresetEntry() writes.
    static const std::pair<juce::Identifier, const char*> enabled[] = {
        { IDs::presetView1Enabled, "view1Enabled" }, { IDs::presetView2Enabled, "view2Enabled" }, { IDs::presetView3Enabled, "view3Enabled" } };
    static const std::pair<juce::Identifier, const char*> arrays[] = {
        { IDs::presetAudioTracks, "audioTracks" }, { IDs::presetView1Tracks, "view1Tracks" },
        { IDs::presetView2Tracks, "view2Tracks" }, { IDs::presetView3Tracks, "view3Tracks" } };

    std::lock_guard<std::mutex> lock (documentMutex);
    // Left as a function, so that the entry is looked up, and created if missing, only when a
    // property matches. A property the document does not carry makes no empty entry.
    auto entry = [&]() -> nlohmann::json& { return objectIn (objectIn (presetsDocument)[guidText (preset)]); };

    if (property == IDs::name)
        entry()["name"] = textOf (preset, IDs::name);
    for (auto& [id, key] : enabled)
        if (property == id)
            entry()[key] = text (preset.getProperty (id, false));
    for (auto& [id, key] : arrays)
        if (property == id)
            entry()[key] = textArray (preset.getProperty (id));

    presetsChanged = true;
}

//==============================================================================
void InterSynchronizerClass::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    childRemoved (parent, child);
}

void InterSynchronizerClass::eraseFileEntry (const std::string& trackGuid, const std::string& fileGuid)
{
    std::lock_guard<std::mutex> lock (documentMutex);
    if (! audioTracksDocument.is_object())
        return;
    // Searches with find() where the writers use operator[], because indexing would create the
    // entry that is to be removed. The flag goes up only when a file was really erased.
    const auto track = audioTracksDocument.find (trackGuid);
    if (track == audioTracksDocument.end() || ! track->is_object())
        return;
    const auto files = track->find ("files");
    if (files != track->end() && files->is_object() && files->erase (fileGuid) > 0)
        audioTracksChanged = true;
}

// In a removal callback the child is already detached, so its former place is known only through
// `parent`. The same path serves a track that is merely hidden and still sits in the tree.
void InterSynchronizerClass::childRemoved (juce::ValueTree parent, juce::ValueTree child)
{
    const auto guid = guidText (child);

    auto eraseFrom = [this] (nlohmann::json& document, std::atomic<bool>& flag, const std::string& key)
    {
        std::lock_guard<std::mutex> lock (documentMutex);
        if (document.is_object() && document.erase (key) > 0)
            flag = true;
    };

    // Everything below a track or a content level leaves with it: items are queued for
    // removal whether or not their addition was applied yet (applying erases only what
    // is there), files leave their track's entry.
    auto removeContent = [this] (const juce::ValueTree& track, const juce::ValueTree& set)
    {
        const auto trackGuid = guidText (track);
        for (auto item : set)
        {
            if (isItemNode (item))
                queueChange (item, static_cast<std::uint8_t> (ItemField::removed));
            else if (item.hasType (IDs::audioFileNode))
            {
                eraseFileEntry (trackGuid, guidText (item));
            }
        }
    };

    auto removeAllContent = [&] (const juce::ValueTree& track)
    {
        for (auto set : track.getChildWithName (IDs::contentSets))
            if (set.hasType (IDs::contentSet))
                removeContent (track, set);
    };

    if (isOneOf (child, { IDs::noteTrackNode, IDs::regionTrackNode }))
    {
        eraseFrom (tracksDocument, tracksChanged, guid);
        removeAllContent (child);
    }
    else if (child.hasType (IDs::cameraTrackNode))
    {
        removeAllContent (child);
    }
    else if (child.hasType (IDs::groupTrackNode))
    {
        // The tracks still hang below the detached group, so the group is passed on as their
        // parent and nested groups are taken apart the same way.
        for (auto track : child)
            childRemoved (child, track);
    }
    else if (child.hasType (IDs::videoSwitcherSource))
    {
        eraseFrom (tracksDocument, tracksChanged, guid);
    }
    else if (child.hasType (IDs::masterSet))
    {
        // Uses the key under which storeSetEntry() filed the set, its index, and the guid only
        // when the node has no index.
        eraseFrom (setsDocument, setsChanged, child.hasProperty (IDs::setIndex) ? textOf (child, IDs::setIndex) : guid);
    }
    else if (child.hasType (IDs::preset))
    {
        eraseFrom (presetsDocument, presetsChanged, guid);
    }
    else if (isItemNode (child))
    {
        queueChange (child, static_cast<std::uint8_t> (ItemField::removed));
    }
    else if (child.hasType (IDs::audioTrackNode))
    {
        // No walk over the content is needed: the files are nested in the track's entry and go
        // with it.
        eraseFrom (audioTracksDocument, audioTracksChanged, guid);
    }
    else if (child.hasType (IDs::audioFileNode))
    {
        // The removed file cannot name its track any more. From `parent`, a `contentSet`, one step
        // up leads to `contentSets` and a second one to the track.
        eraseFileEntry (guidText (parent.getParent().getParent()), guid);
    }
    else if (child.hasType (IDs::contentSets))
    {
        for (auto set : child)
            if (set.hasType (IDs::contentSet))
                removeContent (parent, set);
    }
    else if (child.hasType (IDs::contentSet))
    {
        // Here `parent` is the `contentSets` node, so the track is one level up; in the branch
        // above, `parent` is the track itself.
        removeContent (parent.getParent(), child);
    }
}

//==============================================================================
void InterSynchronizerClass::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    if (property == IDs::trackInClient)
    {
        // Showing or hiding a track is handled as if it had just been added or removed, content
        // included.
        if (static_cast<bool> (node.getProperty (IDs::trackInClient, false)))
            childAdded (node.getParent(), node);
        else
            childRemoved (node.getParent(), node);
    }

    if (node.hasType (IDs::sessionConnection) && property == IDs::guid && clients != nullptr)
    {
        const auto ip = textOf (node, IDs::ip);
        const auto guid = guidText (node);
        // The client records have a lock of their own, as they are not part of the documents. The
        // count moves on once for each record whose display name equals the node's address, so two
        // matches raise it by two.
        std::lock_guard<std::mutex> lock (clients->clientsMutex);
        for (auto& record : clients->clientRecords)
        {
            if (record.displayName == ip)
            {
                record.presetGuid = guid;
                ++clients->presetAssignmentCount;
            }
        }
    }

    if (node.hasType (IDs::masterNode) && property == IDs::projectName)
    {
        // Name and flag change together under the name's own mutex, so a reader that takes it does
        // not find the flag with the old name.
        std::lock_guard<std::mutex> lock (projectNameMutex);
        projectNameChanged = true;
        rawProjectName = textOf (node, IDs::projectName);
        return;
    }

    const auto name = property.toString();
    const auto value = textOf (node, property);

    // Writes one member and leaves the rest of the entry alone. A missing entry is created, so the
    // callers check first that the node is shown where that matters.
    auto writeMember = [&] (nlohmann::json& document, std::atomic<bool>& flag, const std::string& key)
    {
        std::lock_guard<std::mutex> lock (documentMutex);
        objectIn (objectIn (document)[key])[name.toStdString()] = value;
        flag = true;
    };

    if (isOneOf (node, { IDs::noteTrackNode, IDs::regionTrackNode }))
    {
        if (isShown (node) && isItemDocumentKey (name))
            writeMember (tracksDocument, tracksChanged, guidText (node));
    }
    else if (node.hasType (IDs::videoSwitcherSource))
    {
        if (isItemDocumentKey (name))
            writeMember (tracksDocument, tracksChanged, guidText (node));
    }
    else if (node.hasType (IDs::cameraTrackNode))
    {
        // The track's name is stored in its shots, not in an entry of the track, so renaming it
        // queues that one field for each of them.
        if (property == IDs::name && isShown (node))
            forEachItem (node, [this] (juce::ValueTree& shot) { queueChange (shot, static_cast<std::uint8_t> (ItemField::meTrack)); });
    }
    else if (node.hasType (IDs::masterSet))
    {
        if (property == IDs::setIndex)
        {
            // The entry moves to its new key as a whole.
            const auto guid = guidText (node);
            {
                std::lock_guard<std::mutex> lock (documentMutex);
                // Erases entries of this guid under other keys. If set A goes from 1 to 2 and then
                // B from 2 to 1, A's entry takes over key "2"; B then finds none of its own to
                // erase and is stored under "1". Comparing guids is what keeps A's entry in the
                // second step.
                if (setsDocument.is_object())
                    for (auto it = setsDocument.begin(); it != setsDocument.end();)
                        it = (it.key() != value && it->is_object() && it->value ("guid", std::string()) == guid)
                                 ? setsDocument.erase (it) : std::next (it);
            }
            storeSetEntry (node);
        }
        // Unlike tracks, sets are not filtered: any changed property is written under its tree
        // name.
        writeMember (setsDocument, setsChanged, textOf (node, IDs::setIndex));
    }
    else if (node.hasType (IDs::preset))
    {
        updatePresetMember (node, property);
    }
    else if (isItemNode (node))
    {
        const auto field = itemFieldForProperty (property);
        // Properties without a field code are ignored, among them the guid that childAdded() may
        // write.
        if (field >= 0 && isShown (node))
            queueChange (node, static_cast<std::uint8_t> (field));
    }
    else if (node.hasType (IDs::audioTrackNode))
    {
        if (isShown (node) && (property == IDs::name || property == IDs::color))
            writeMember (audioTracksDocument, audioTracksChanged, guidText (node));
    }
    else if (node.hasType (IDs::audioFileNode))
    {
        // The members of storeFileEntry() that can change while the file stays where it is; guid,
        // type and set are written only when it is stored as a whole.
        static const juce::Identifier fileMembers[] = { IDs::name, IDs::color, IDs::startSeconds,
                                                        IDs::contentStart, IDs::contentEnd, IDs::thumbnailHash };
        if (isShown (node) && std::find (std::begin (fileMembers), std::end (fileMembers), property) != std::end (fileMembers))
        {
            std::lock_guard<std::mutex> lock (documentMutex);
            auto& track = objectIn (objectIn (audioTracksDocument)[guidText (getParentTrackNode (node))]);
            objectIn (objectIn (objectIn (track["files"]))[guidText (node)])[name.toStdString()] = value;
            audioTracksChanged = true;
        }
    }
}

//==============================================================================
void InterSynchronizerClass::queueChange (const juce::ValueTree& node, std::uint8_t field)
{
    // Once one change waits in the overflow list, later ones follow it there, so the
    // order holds.
    if (overflowChanges.empty() && ringIndex.getFreeSpace() > 0)
    {
        int start1, size1, start2, size2;
        ringIndex.prepareToWrite (1, start1, size1, start2, size2);
        auto& slot = changeRing[static_cast<size_t> (size1 > 0 ? start1 : start2)];
        // The node is queued, not the value: the text is read at the drain, so several changes of
        // one field in quick succession all yield the latest value. The handle also keeps a
        // removed node alive until its record is made.
        slot.node = node;
        slot.field = field;
        ringIndex.finishedWrite (1);
    }
    else
    {
        overflowChanges.push_back ({ node, field });
    }

    // The drain runs while changes wait, and stops once it took the last.
    if (! isTimerRunning())
        startTimer (10);
}

void InterSynchronizerClass::timerCallback()
{
    // The message thread does not wait here. If "sessionThread" holds the lock for its swap, the
    // timer keeps running and the next tick tries again; nothing has left the queue yet.
    std::unique_lock<std::mutex> lock (editMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return;

    const auto drainStarted = juce::Time::getMillisecondCounterHiRes();
    const auto editsBefore = writeEdits->size();
    // Bounds the work of one tick, so that a large paste does not hold up the message thread; the
    // remainder waits for later ticks.
    const int ready = std::min (ringIndex.getNumReady(), ringDrainPerTick);
    int start1, size1, start2, size2;
    ringIndex.prepareToRead (ready, start1, size1, start2, size2);

    int n = 0;
    // The readable part can wrap round the end of the ring. In a ring of 8 with the read position
    // at 6 and 4 changes ready, the blocks are slots 6 and 7, then 0 and 1, which keeps the order
    // of arrival.
    for (auto [start, size] : { std::pair { start1, size1 }, std::pair { start2, size2 } })
        for (int i = 0; i < size; ++i)
            drainBatch[(size_t) n++] = std::move (changeRing[(size_t) (start + i)]);

    ringIndex.finishedRead (n);

    for (int i = 0; i < n; ++i)
    {
        makeItemEdits (drainBatch[(size_t) i]);
        // Lets go of the node at once; otherwise the reused batch would keep removed items alive
        // until a later drain overwrote the slot.
        drainBatch[(size_t) i] = {};
    }

    // The overflow list is touched only when the ring was empty. While it holds anything, nothing
    // new enters the ring, so whatever is in the ring is older and has to be applied first.
    if (n == 0 && ! overflowChanges.empty())
    {
        const auto count = std::min<size_t> (overflowChanges.size(), overflowDrainPerTick);
        for (size_t i = 0; i < count; ++i)
            makeItemEdits (overflowChanges[i]);
        overflowChanges.erase (overflowChanges.begin(), overflowChanges.begin() + (std::ptrdiff_t) count);
    }

    // "sessionThread" sleeps until there are edits (woken after the lock is let go, so
    // that it finds them).
    const bool madeEdits = writeEdits->size() > editsBefore;
    // Compared with the size before the drain, because the buffer may still hold records of an
    // earlier tick that "sessionThread" has not taken.
    if (madeEdits)
    {
        const auto ended = juce::Time::getMillisecondCounterHiRes();
        drainMsTotal.store (drainMsTotal.load (std::memory_order_relaxed) + ended - drainStarted, std::memory_order_relaxed);
        lastDrainAtMs.store (ended, std::memory_order_relaxed);
        drainsTimed.fetch_add (1, std::memory_order_relaxed);
    }

    if (pendingChangeCount() == 0)
        stopTimer();

    lock.unlock();
    if (madeEdits)
        notify();
}

void InterSynchronizerClass::makeItemEdits (const QueuedChange& change)
{
    const auto guid = guidOf (change.node).toStdString();
    if (change.field == static_cast<std::uint8_t> (ItemField::all))
    {
        // A whole item becomes one record per field: 0 to 8 for a camera shot, which makes 9, and
        // 0 to 7 for a note or region, which makes 8. Field 8, the track's name, exists for shots
        // alone.
        const int last = change.node.hasType (IDs::cameraNode) ? 8 : 7;
        for (int f = 0; f <= last; ++f)
            appendEdit (change.node, guid, static_cast<std::uint8_t> (f));
        return;
    }
    appendEdit (change.node, guid, change.field);
}

// Turns a field code into its text for both the edit records and the fill. It walks the tree, so
// it has to run on the message thread.
juce::String InterSynchronizerClass::fieldText (const juce::ValueTree& node, std::uint8_t field) const
{
    static const juce::Identifier plain[] = { IDs::name, IDs::color, IDs::startSeconds, IDs::durationSeconds, IDs::fadeInS, IDs::fadeOutS };

    if (field <= 5)
        return node.getProperty (plain[field]).toString();

    if (field == 6)
    {
        // A shot belongs to the camera it cuts to, not to the track it lies on: its parent is the
        // source with the same switcher index. With no such source the text is empty.
        if (node.hasType (IDs::cameraNode))
        {
            const auto sources = videoSwitcherSettingsTree.getChildWithName (IDs::videoSwitcherConfiguration)
                                                          .getChildWithName (IDs::videoSwitcherCameraSources);
            const auto index = node.getProperty (IDs::videoSwitcherSourceIndex);
            for (auto source : sources)
                if (source.getProperty (IDs::videoSwitcherSourceIndex) == index)
                    return guidOf (source);
            return {};
        }
        return guidOf (getParentTrackNode (node));
    }

    if (field == 7)
        return juce::String (static_cast<int> (getContentSetIndex (node)));

    if (field == 8)
        return getParentTrackNode (node).getProperty (IDs::name).toString();

    return {};
}

// Expects `editMutex` to be held, as timerCallback() does: the push may move the buffer, which
// "sessionThread" swaps under the same lock.
void InterSynchronizerClass::appendEdit (const juce::ValueTree& node, const std::string& guid, std::uint8_t field)
{
    ItemEdit edit;
    // Zeroes the whole record, so that the bytes behind a short guid are defined. applyEdits()
    // compares and stores the guid at full width.
    std::memset (&edit, 0, sizeof edit);
    edit.field = field;

    // Copies at most the array's width. A guid that fills it has no terminating zero, which is why
    // readers take the size of the array and do not search for an end.
    std::memcpy (edit.guid, guid.data(), std::min (guid.size(), sizeof edit.guid));

    fillEditText (edit, fieldText (node, field).toStdString());

    writeEdits->push_back (edit);
}

void InterSynchronizerClass::run()
{
    std::unique_ptr<ItemsFill> fill;
    while (! threadShouldExit())
    {
        // The drain notifies after each batch it made, once its lock is free: without
        // edits the thread sleeps. The batch is taken under the edit lock, and applied
        // under the documents' lock alone (the drain fills the other buffer meanwhile).
        {
            std::unique_lock<std::mutex> edits (editMutex, std::try_to_lock);
            if (! edits.owns_lock())
            {
                wait (5);   // the drain is filling the buffer: its notification may have come already
                continue;
            }
            // Fill and records are taken under one lock. rebuild() emptied the buffer as it left
            // the fill, so the records that come along are newer and belong on top of it.
            fill = std::move (pendingFill);
            std::swap (readEdits, writeEdits);
        }
        if (fill != nullptr)
            applyFill (*fill);
        fill = nullptr;
        applyEditsInSlices (*readEdits);
        // The next swap hands this buffer to the drain, which appends to it; left uncleared, its
        // records would be applied a second time.
        readEdits->clear();
        // A notification that comes while a batch is being applied is not lost: JUCE's thread
        // event stays signalled, and this wait then returns at once.
        wait (-1);
    }
    runFinished.store (true, std::memory_order_release);
}

std::unique_lock<std::mutex> InterSynchronizerClass::lockDocumentsForReading()
{
    // Announced before the lock is asked for and confirmed once it is held. The gap between the
    // two counts is the number of readers still waiting, which applyEditsInSlices() looks at
    // between slices.
    documentReadersArrived.fetch_add (1, std::memory_order_acq_rel);
    std::unique_lock<std::mutex> lock (documentMutex);
    documentReadersServed.fetch_add (1, std::memory_order_acq_rel);
    return lock;
}

void InterSynchronizerClass::applyEditsInSlices (const std::vector<ItemEdit>& edits)
{
    // A large batch (every field of every item of a show, as hosting starts) is applied
    // a slice at a time, so that a new client's opening and the message thread's own
    // writers never wait for all of it. A freed mutex is mostly taken again at once by
    // the thread that let it go: the readers that said they wait are let in first
    // (those that come meanwhile wait for the next slice, so readers in a row cannot
    // hold the edits up for good). The thread's own event is not waited on here: that
    // would take the drain's notification of its next batch, and run() would sleep on it.
    for (std::size_t from = 0; from < edits.size(); from += editsPerSlice)
    {
        // A snapshot of the arrivals. With 5 arrived and 4 served, the loop waits until 5 are
        // served; a sixth reader coming meanwhile does not prolong it. "Served" means that the
        // reader has the lock, so the lock below still waits until it is done.
        const auto arrived = documentReadersArrived.load (std::memory_order_acquire);
        while (documentReadersServed.load (std::memory_order_acquire) < arrived && ! threadShouldExit())
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        // The last slice may be shorter: 2500 edits in slices of 1000 would give 0 to 999, 1000 to
        // 1999 and 2000 to 2499. An item's fields may be split between two slices.
        const auto to = std::min (edits.size(), from + editsPerSlice);
        std::lock_guard<std::mutex> documents (documentMutex);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        applyEdits (edits.data() + from, edits.data() + to);
        const auto ended = juce::Time::getMillisecondCounterHiRes();
        applyMsTotal.store (applyMsTotal.load (std::memory_order_relaxed) + ended - started, std::memory_order_relaxed);
        lastAppliedAtMs.store (ended, std::memory_order_relaxed);
        editsApplied.fetch_add (to - from, std::memory_order_relaxed);
    }
}

InterSynchronizerClass::WorkTimes InterSynchronizerClass::workTimes() const noexcept
{
    // The order must match the members of WorkTimes. The values are loaded one by one, so a set
    // read in the middle of a pass can mix old and new ones.
    return { drainsTimed.load(), editsApplied.load(), drainMsTotal.load(), lastDrainAtMs.load(),
             applyMsTotal.load(), lastAppliedAtMs.load(), itemsFilled.load(), fillReadMsTotal.load(),
             fillBuildMsTotal.load(), lastFilledAtMs.load() };
}

// Expects `documentMutex` to be held by the caller, which applyEditsInSlices() does for each
// slice.
void InterSynchronizerClass::applyEdits (const ItemEdit* first, const ItemEdit* last)
{
    if (first != last)
    {
        itemsChanged = true;
        // The prepared rows describe the items before these edits, so they are dropped with the
        // first one.
        preparedItemRows = nullptr;
    }

    // An item's fields come in a row (every field of each item, as a show is filled):
    // its entries in both documents are looked up once for its run of edits. Entries of
    // a JSON object stay where they are while others are added; a removal forgets them.
    std::string_view entryGuid;
    ItemEntry* entry = nullptr;
    nlohmann::json* change = nullptr;
    const bool changesWanted = itemChangesWanted.load();

    for (const auto& edit : std::span (first, last))
    {
        const std::string_view guid (edit.guid, sizeof edit.guid);

        if (edit.field == static_cast<std::uint8_t> (ItemField::removed))
        {
            const std::string key (guid);
            const bool held = itemsDocument.entries.erase (key) > 0;
            // A removal is passed on only for an item the documents or the pending changes know.
            // One that was added and removed before it was ever applied leaves nothing for the
            // clients to remove.
            if (changesWanted && (held || (itemChangesDocument.is_object() && itemChangesDocument.contains (key))))
                objectIn (objectIn (itemChangesDocument)[key])["remove"] = true;
            // The erased entry was possibly the one these point to, so the next edit has to look
            // its item up again, even under the same guid.
            entry = nullptr;
            change = nullptr;
            continue;
        }

        // Checked before the code is used to pick a text and a member name below.
        if (edit.field > 8)
            continue;

        if (entry == nullptr || guid != entryGuid)
        {
            const std::string key (guid);
            itemsDocument.stored = true;
            // An existing entry is kept, so an edit of one field leaves the others as they are.
            // For a new note, the 8 records in a row cost this lookup once.
            entry = &itemsDocument.entries.try_emplace (key).first->second;
            change = changesWanted ? &objectIn (objectIn (itemChangesDocument)[key]) : nullptr;
            // Points into the record itself, which is enough: the batch does not change while it
            // is being applied.
            entryGuid = guid;
        }

        auto value = editText (edit);
        if (change != nullptr)
        {
            (*change)[itemFieldName (edit.field)] = value;
            (*change)["remove"] = false;
        }
        // Comes after the change entry was written, because moving the text leaves nothing
        // reliable to copy from.
        entry->set (edit.field, std::move (value));
    }
}
