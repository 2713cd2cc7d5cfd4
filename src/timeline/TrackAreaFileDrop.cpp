/*
 * Previews a single media file dragged over the bottom strip of a track area and turns it into a
 * new track on release. The interest test and the enter classify the file through a one-entry
 * cache; the enter builds the hint, moves update its tick and visibility, and paint() draws it on
 * the active time axis. Leaving discards hint and cache. The drop takes the hint over, computes
 * its position again and appends a finished track tree in one undoable step. Without an earlier
 * enter a drop does nothing, because kind and path come from the hint.
 */
#include "timeline/TrackAreaFileDrop.h"

#include "timeline/MainTimeline.h"
#include "media/MediaProbe.h"
#include "model/Identifiers.h"
#include "timeline/Timeline.h"
#include "tracks/ViewAxis.h"
#include "tracks/FfmpegAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <sys/stat.h>

namespace
{
// These are the values of DropHint::kind and Classification::kind. 0 is reserved for a file that
// is not accepted, so no kind may use it.
constexpr int kindAudio = 1;
constexpr int kindVideo = 2;
constexpr int kindImage = 3;

/** Length of a dropped image in ticks. */
constexpr int imageDurationTicks = 4800;
/** Height of the hint box below the top of the drop zone. */
constexpr int hintBoxHeight = 50;

/** Only a regular file (a link to one counts) is taken: a folder or a FIFO named like
    media is refused before anything opens it, since opening a FIFO would block. */
bool isRegularFile (const juce::String& path)
{
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

/** A pixel position truncated to int; a far zoom can put it beyond what an int holds. */
int toPixel (double x)
{
    // Converting a double that does not fit an int is undefined in C++, hence the limit before the
    // cast: 5.0e9 becomes 1000000. A NaN or an infinity becomes 0.
    return std::isfinite (x) ? (int) juce::jlimit (-1.0e6, 1.0e6, x) : 0;
}

/** Length in seconds of a file an audio reader opens; 0 when none does or it is empty. */
double readableAudioSeconds (const juce::File& file)
{
    juce::AudioFormatManager formats;
    registerClipFormats (formats);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // These tests also protect the division below from a zero rate. With both values positive,
    // 96000 samples at 48000 Hz give 2 seconds.
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
        return 0.0;

    const auto seconds = (double) reader->lengthInSamples / reader->sampleRate;
    return std::isfinite (seconds) ? seconds : 0.0;
}
} // namespace

//==============================================================================
TrackAreaFileDrop::TrackAreaFileDrop (Timeline& o, juce::Component& a) : owner (o), area (a) {}
TrackAreaFileDrop::~TrackAreaFileDrop() = default;

bool TrackAreaFileDrop::matchesPatterns (const juce::String& path, const char* patterns)
{
    const auto fileName = path.fromLastOccurrenceOf ("/", false, false);
    const auto extension = fileName.fromLastOccurrenceOf (".", true, false).toLowerCase();

    // Without a dot fromLastOccurrenceOf() returns the whole name, so the dot is tested
    // separately. The length test rejects a trailing dot: "clip." leaves just ".".
    if (! fileName.containsChar ('.') || extension.length() < 2)
        return false;

    for (const auto& entry : juce::StringArray::fromTokens (patterns, ",", {}))
        if (entry.trim().fromFirstOccurrenceOf ("*", false, false).toLowerCase() == extension)
            return true;

    return false;
}

TrackAreaFileDrop::Classification TrackAreaFileDrop::classify (const juce::String& path)
{
    if (! isRegularFile (path))
        return {};

    // Video comes first because .mp4 is in both the video and the audio list. A file that fails
    // here goes on to the later tests.
    if (matchesPatterns (path, videoPatterns) && isPlayableVideoFile (path))
        return { kindVideo, getVideoDurationSeconds (path.toRawUTF8()) };

    if (matchesPatterns (path, imagePatterns))
        return { kindImage, 0.0 };

    if (matchesPatterns (path, audioPatterns))
        if (const auto seconds = readableAudioSeconds (juce::File (path)); seconds > 0.0)
            return { kindAudio, seconds };

    return {};
}

TrackAreaFileDrop::Classification TrackAreaFileDrop::classifyCached (const juce::String& path)
{
    const juce::File file (path);
    const auto size = file.getSize();
    const auto modified = file.getLastModificationTime();

    // A file that changed during the drag has another size or time and is probed again. The
    // cleared entry has size -1, which getSize() does not return, so it matches no file.
    if (lastClassification.path != path || lastClassification.size != size || lastClassification.modified != modified)
        lastClassification = { path, size, modified, classify (path) };

    return lastClassification.result;
}

//==============================================================================
bool TrackAreaFileDrop::isInterestedInFileDrag (const juce::StringArray& files)
{
    return files.size() == 1 && classifyCached (files[0]).kind != 0;
}

void TrackAreaFileDrop::fileDragEnter (const juce::StringArray& files, int, int)
{
    dropHint.reset();

    if (files.size() == 1)
    {
        if (const auto media = classifyCached (files[0]); media.kind != 0)
        {
            dropHint = std::make_unique<DropHint>();
            dropHint->kind = media.kind;
            dropHint->durationSeconds = media.durationSeconds;
            dropHint->filePath = files[0];
        }
    }

    area.repaint();
}

void TrackAreaFileDrop::updateHintPosition (DropHint& hint, int x, int y) const
{
    // The comparison is strict: in an area 600 pixels high the zone starts at 400, so y = 400 is
    // outside and 401 inside. Outside the zone the hint keeps its last tick.
    hint.visible = y > dropZoneTop();

    // Ctrl (the command modifier) keeps the position off the grid.
    if (hint.visible)
        hint.tick = snapTicks (xToTicks (x), juce::ModifierKeys::currentModifiers.isCommandDown(), -1);
}

void TrackAreaFileDrop::fileDragMove (const juce::StringArray&, int x, int y)
{
    if (dropHint != nullptr)
        updateHintPosition (*dropHint, x, y);

    area.repaint();
}

void TrackAreaFileDrop::fileDragExit (const juce::StringArray&)
{
    dropHint.reset();
    lastClassification = {};
    area.repaint();
}

void TrackAreaFileDrop::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Taking the hint out of the member first means that each return below leaves nothing for
    // paint() to draw.
    std::unique_ptr<DropHint> hint (std::move (dropHint));
    lastClassification = {};
    area.repaint();

    if (hint == nullptr || files.size() != 1 || y <= dropZoneTop())
        return;

    // The drop's own position, in case no move reported it.
    updateHintPosition (*hint, x, y);
    const bool audio = hint->kind == kindAudio;

    juce::ValueTree sets (IDs::contentSets);
    juce::ValueTree set (IDs::contentSet);
    set.setProperty (IDs::setIndex, (int) viewedSetIndex.load(), nullptr);
    // ValueTree handles share their node, so the item appended to `set` further down still ends up
    // inside the track. The tree is built without undo while it is detached.
    sets.appendChild (set, nullptr);

    juce::ValueTree track (audio ? IDs::audioTrackNode : IDs::videoTrackNode);
    track.appendChild (sets, nullptr);

    juce::ValueTree item (audio ? IDs::audioFileNode : IDs::videoFileNodeType);
    item.setProperty (IDs::filePath, hint->filePath, nullptr);
    item.setProperty (IDs::name, hint->filePath.fromLastOccurrenceOf ("/", false, false), nullptr);
    item.setProperty (IDs::startTicks, hint->tick, nullptr);

    // Only an image gets a stored duration here, since it has no length of its own.
    if (hint->kind == kindImage)
        item.setProperty (IDs::durationTick, imageDurationTicks, nullptr);

    set.appendChild (item, nullptr);

    // One undoable addition: undoing it takes the track with its sets and item.
    auto regularTracks = owner.timelineNode.getChildWithName (IDs::regularTracksNode);

    // Without a regular tracks node the finished tree is dropped and the project stays unchanged.
    if (regularTracks.isValid())
        regularTracks.appendChild (track, owner.undoManager);
}

//==============================================================================
void TrackAreaFileDrop::paint (juce::Graphics& g)
{
    if (dropHint == nullptr || ! dropHint->visible)
        return;

    const auto& hint = *dropHint;
    const int top = dropZoneTop();
    const int x0 = toPixel ((double) ticksToX (hint.tick));
    double endX;

    if (hint.kind == kindImage)
    {
        endX = (double) ticksToX (hint.tick + imageDurationTicks);
    }
    else
    {
        // The length is added in seconds before any conversion to ticks, because under a changing
        // tempo the same clip covers a different number of ticks at another start.
        const double endSeconds = currentTicksToSeconds (hint.tick, -1) + hint.durationSeconds;

        if (absoluteTimeMode != 0)
        {
            const double span = viewEndSeconds - viewStartSeconds;
            const double width = (double) owner.getTrackAreaWidth();
            // With 10 to 20 seconds visible over 1000 pixels, an end at 15 seconds gives x = 500.
            // An empty range gives 0 instead of a division by zero.
            endX = span != 0.0 ? (endSeconds - viewStartSeconds) / span * width : 0.0;
        }
        else
        {
            endX = (double) ticksToX (currentSecondsToTicks (-1, endSeconds));
        }
    }

    const int w = toPixel (endX - (double) x0);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.fillRoundedRectangle (juce::Rectangle<int> (x0, top, w, hintBoxHeight).toFloat(), 10.0f);

    // The text is 20 pixels narrower than the box, so a box of 20 pixels or less has no room for
    // it.
    if (w > 20)
    {
        g.setColour (juce::Colour (0xff787878));
        g.drawText (hint.filePath, juce::Rectangle<int> (x0 + 15, top + 2, w - 20, 20),
                    juce::Justification::left, true);
    }
}
