#include "import/MidiImportModel.h"

#include "tracks/RegularFileInputStream.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <iostream>

namespace
{
struct TimedMeta
{
    double time; // file ticks
    const juce::MidiMessage* message;
};

/** Meta events of one type from every track, by time; equal times keep track order. */
std::vector<TimedMeta> gatherMetaEvents (const juce::MidiFile& file, int type)
{
    std::vector<TimedMeta> events;

    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack (t))
            if (holder->message.isMetaEvent() && holder->message.getMetaEventType() == type)
                events.push_back ({ holder->message.getTimeStamp(), &holder->message });

    std::stable_sort (events.begin(), events.end(), [] (const TimedMeta& a, const TimedMeta& b) { return a.time < b.time; });
    return events;
}

void readTempoPoints (const juce::MidiFile& file, MidiImportModel& model)
{
    struct TempoEvent
    {
        double tick;
        float bpm;
    };

    std::vector<TempoEvent> events;

    for (const auto& meta : gatherMetaEvents (file, 0x51))
    {
        if (meta.message->getMetaEventLength() < 3)
            continue;

        const auto* d = meta.message->getMetaEventData();
        const int micros = (d[0] << 16) | (d[1] << 8) | d[2];

        // A tempo of 0 µs per quarter note has no finite bpm: the event is left out.
        if (micros <= 0)
            continue;

        events.push_back ({ model.toProjectTicks (meta.time), (float) (60.0 / (micros / 1000000.0)) });
    }

    const auto n = events.size();
    auto& points = model.tempoPoints;
    std::size_t i = 0;

    // Runs of equal tempo become one segment; the last event always makes its own,
    // which ends at the file length.
    while (n > 0 && i < n - 1)
    {
        points.push_back ({ events[i].tick, events[i].bpm });
        auto j = i;

        while (j + 2 < n && events[j + 1].bpm == events[i].bpm)
            ++j;

        points.push_back ({ events[j + 1].tick, events[j].bpm });
        i = j + 1;
    }

    if (n > 0)
    {
        points.push_back ({ events[n - 1].tick, events[n - 1].bpm });
        points.push_back ({ model.fileLengthTicks, events[n - 1].bpm });
    }
}

void readTimeSignatures (const juce::MidiFile& file, MidiImportModel& model)
{
    const auto events = gatherMetaEvents (file, 0x58);
    bool haveLast = false;
    int lastNumerator = 0, lastDenominator = 0;

    for (std::size_t k = 0; k < events.size(); ++k)
    {
        if (events[k].message->getMetaEventLength() < 2)
            continue;

        const auto* d = events[k].message->getMetaEventData();
        const int numerator = d[0];
        const int power = d[1] % 32;

        // Only signatures a bar length can be computed from (as the signature track
        // reads them): anything else would put infinite or wrapped bars into the tree.
        if (numerator < 1 || numerator > 32 || power > 5)
            continue;

        const int denominator = 1 << power;

        if (haveLast && numerator == lastNumerator && denominator == lastDenominator)
            continue;

        if (k + 1 < events.size() && events[k + 1].time == events[k].time)
            continue; // the later one at a time wins

        model.timeSignatures.push_back ({ model.toProjectTicks (events[k].time), numerator, denominator });
        haveLast = true;
        lastNumerator = numerator;
        lastDenominator = denominator;
    }
}

MidiTrackCues readTrack (const juce::MidiMessageSequence& sequence, std::vector<MidiMarker>& markers)
{
    MidiTrackCues track;
    std::array<double, 128> noteOnTimes;
    std::array<int, 128> noteToRow;
    noteOnTimes.fill (-1.0);
    noteToRow.fill (-1);

    for (const auto* holder : sequence)
    {
        const auto& m = holder->message;
        const double t = m.getTimeStamp();
        const bool isNote = m.isNoteOn (false) || m.isNoteOff (true);

        // A damaged file can hand a data byte of 128 or more to the reader as a note number.
        if (isNote && (m.getNoteNumber() < 0 || m.getNoteNumber() > 127))
            continue;

        if (m.isNoteOn (false))
        {
            noteOnTimes[(std::size_t) m.getNoteNumber()] = t;
        }
        else if (m.isNoteOff (true))
        {
            const auto note = (std::size_t) m.getNoteNumber();

            if (noteOnTimes[note] < 0.0)
                continue;

            if (noteToRow[note] < 0)
            {
                noteToRow[note] = (int) track.notes.size();
                track.notes.push_back ({ (int) note, {} });
            }

            track.notes[(std::size_t) noteToRow[note]].cues.push_back ({ noteOnTimes[note], t });
            ++track.totalCues;
            noteOnTimes[note] = -1.0;
        }
        else if (m.isTextMetaEvent())
        {
            if (m.getMetaEventType() == 4)
                track.trackName = m.getTextFromTextMetaEvent();
            else if (m.getMetaEventType() == 6)
                markers.push_back ({ t, m.getTextFromTextMetaEvent() });
        }
    }

    return track;
}
} // namespace

std::vector<const MidiNoteCues*> MidiTrackCues::notesByNumber() const
{
    std::vector<const MidiNoteCues*> sorted;

    for (const auto& n : notes)
        sorted.push_back (&n);

    std::sort (sorted.begin(), sorted.end(), [] (auto* a, auto* b) { return a->noteNumber < b->noteNumber; });
    return sorted;
}

MidiImportModel MidiImportModel::read (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        MidiImportModel model;
        model.problem = "MIDI file not found!";
        std::cerr << model.problem << std::endl;
        return model;
    }

    // Opened without blocking and only as a regular file: a FIFO or a device chosen
    // by mistake must not stall the message thread.
    juce::MemoryBlock bytes;
    const auto stream = RegularFileInputStream::open (file);

    if (stream == nullptr || stream->readIntoMemoryBlock (bytes) != (size_t) stream->getTotalLength())
    {
        MidiImportModel model;
        model.problem = "The MIDI file could not be read";
        std::cerr << model.problem << std::endl;
        return model;
    }

    return read (bytes.getData(), bytes.getSize());
}

MidiImportModel MidiImportModel::read (const void* data, size_t numBytes)
{
    MidiImportModel model;
    juce::MidiFile file;
    juce::MemoryInputStream stream (data, numBytes, false);

    // Without matching note-offs: the reader would otherwise end every repeated
    // note-on with a note-off of its own, and the pairing below needs the file's own.
    file.readFrom (stream, false);

    const auto division = (short) file.getTimeFormat();

    if (file.getNumTracks() > 0 && division <= 0)
    {
        model.problem = division == 0 ? "The MIDI file's time division is 0: nothing to import"
                                      : "The MIDI file counts time in SMPTE frames, not in quarter notes: nothing to import";
        std::cerr << model.problem << std::endl;
        return model;
    }

    model.ticksPerQuarter = division > 0 ? (double) division : 480.0;

    double lastTime = 0.0;

    for (int t = 0; t < file.getNumTracks(); ++t)
        if (const auto* track = file.getTrack (t); track->getNumEvents() > 0)
            lastTime = std::max (lastTime, track->getEndTime());

    model.fileLengthTicks = model.toProjectTicks (lastTime);

    readTempoPoints (file, model);
    readTimeSignatures (file, model);

    for (int t = 0; t < file.getNumTracks(); ++t)
        if (auto track = readTrack (*file.getTrack (t), model.markers); ! track.notes.empty())
            model.tracks.push_back (std::move (track));

    return model;
}

juce::String midiNoteName (int noteNumber)
{
    static const char* const names[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int octave = noteNumber / 12 - 5;
    return juce::String (names[((noteNumber % 12) + 12) % 12]) + juce::String (octave);
}
