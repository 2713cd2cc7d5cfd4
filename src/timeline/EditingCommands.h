#pragma once

class TimelineTrack;

//==============================================================================
/*
    The edit cursor as the editing commands see it. The commands themselves are
    members of MainTimeline (selectAll(), duplicateSelection(), splitSelected(),
    splitAll(), insertAtCursor(), getEditPosition(); defined in EditingCommands.cpp).
*/

/** The lane last clicked, or null when there is none or it is gone. The menu shell
    enables "Insert at cursor" only while there is one. Message thread. */
TimelineTrack* getCursorTrack();
