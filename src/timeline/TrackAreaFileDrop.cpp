#include "timeline/TrackAreaFileDrop.h"

#include "timeline/Timeline.h"

TrackAreaFileDrop::TrackAreaFileDrop (Timeline& o, juce::Component& a) : owner (o), area (a) {}
TrackAreaFileDrop::~TrackAreaFileDrop() = default;

bool TrackAreaFileDrop::isInterestedInFileDrag (const juce::StringArray&) { return false; }
void TrackAreaFileDrop::fileDragEnter (const juce::StringArray&, int, int) {}
void TrackAreaFileDrop::fileDragMove (const juce::StringArray&, int, int) {}
void TrackAreaFileDrop::fileDragExit (const juce::StringArray&) {}
void TrackAreaFileDrop::filesDropped (const juce::StringArray&, int, int) {}
void TrackAreaFileDrop::paint (juce::Graphics&) {}
