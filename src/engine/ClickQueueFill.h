#pragma once

#include "engine/ClickBeatQueue.h"

class Timeline;

/**
    Tops `queue` up to 20 beats of a set's bar/beat grid on `timeline`, from
    `fromSeconds` on (message thread): each next beat is the grid point at or after
    0.01 s past the last one queued, one per denominator note of the signature in
    force there (quarters in 4/4, eighths in 6/8, halves in 2/2); a beat that starts
    a bar is a downbeat. Stops early when the grid gives no later point.
*/
void fillClickQueue (ClickBeatQueue& queue, Timeline& timeline, int setIndex, double fromSeconds);
