#pragma once

#include "link/LinkMessages.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <map>
#include <optional>
#include <vector>

//==============================================================================
/**
    The backup's check of its media against the main's: the main lists every clip,
    video and still its project plays, by the project's own paths, with each file's
    size and hash (a manifest); the backup looks each up on its own disk the way its
    working copy will play it and reports what it lacks or holds in another form.

    A path in the project's media folder ("[(media)]/Media/take.wav") is named by its
    place in the project folder ("Media/take.wav") and found under the backup's
    working-copy folder; any other path is the same absolute path on both machines. A
    relative path that climbs out of the folder ("..") is never looked up: it is
    reported missing.

    The hash is SHA-256 over the file's size, its first and last 4 MiB and 64 KiB at
    16 evenly spaced places between (the whole file when it is no larger than that):
    a show's video can run to gigabytes, and the main checks its media while it plays
    from the same disk. A file re-exported or re-encoded differs in all of those.

    Reads files: call off the message thread. Nothing here is real-time.
*/
namespace MediaCheck
{
/** The media paths the project's items name, each once, in the project's own form. */
std::vector<juce::String> pathsIn (const juce::ValueTree& project);

/** `projectPath` as a manifest names it: relative to the project folder for the
    project's own media, the path itself otherwise. */
juce::String manifestPathOf (const juce::String& projectPath);

/** Where a manifest path is on this machine; File() when it is never looked up. */
juce::File locate (const juce::String& manifestPath, const juce::File& projectFolder);

/** Remembers each file's hash by its size and modification time, so that a project
    checked again reads only the files that changed. */
class HashCache
{
public:
    /** The size and hash of `file` (lower-case hex); none when it cannot be read. */
    std::optional<LinkMediaFile> describe (const juce::String& manifestPath, const juce::File& file);

private:
    struct Known
    {
        juce::int64 size = -1, modified = 0;
        juce::String hash;
    };
    std::map<juce::String, Known> known;   // by full path
};

/** The main's side: the manifest of `paths` (project form) in `projectFolder`. A file
    that cannot be read on the main is left out: the backup cannot be asked to match
    it. Stops early (and returns what it has) once `stop` is set. */
LinkMediaManifest manifest (const std::vector<juce::String>& paths, const juce::File& projectFolder, HashCache&,
                            const std::atomic<bool>& stop);

/** The backup's side: the main's files that are missing here or differ, in the
    manifest's order. A missing entry carries the main's size and hash; a different
    one carries this machine's. Stops early once `stop` is set. */
std::vector<LinkMediaEntry> compare (const LinkMediaManifest& mains, const juce::File& projectFolder, HashCache&,
                                     const std::atomic<bool>& stop);
} // namespace MediaCheck
