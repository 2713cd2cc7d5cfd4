/* A stand-in libjack.so.0 for the long-show run: every call goes to the real library,
   and every absolute frame time a client sees is moved on by a fixed offset, so that a
   JACK server started a moment ago looks like one whose 32-bit frame counter is about
   to wrap. Frame offsets within a cycle (MIDI event times, jack_frames_since_cycle_start)
   and transport positions stay as they are.

   QUELVO_JACK_FRAME_OFFSET (decimal, taken modulo 2^32) is the offset; unset, 0.

   The functions that are not changed are forwarded by one-jump trampolines generated
   from the real library's export list (JackFrameOffsetForwarders.S, made by
   build-soak-tools.sh): they keep every argument register as it is, variadic calls
   (jack_client_open) included. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <jack/jack.h>

#ifndef QUELVO_REAL_LIBJACK
#define QUELVO_REAL_LIBJACK "/usr/lib/x86_64-linux-gnu/libjack.so.0"
#endif

static void* realLibrary;
static jack_nframes_t frameOffset;

/* The real functions behind the ones changed here, found once at load: a process
   callback never looks anything up. */
static jack_nframes_t (*realFrameTime) (const jack_client_t*);
static jack_nframes_t (*realLastFrameTime) (const jack_client_t*);
static int (*realGetCycleTimes) (const jack_client_t*, jack_nframes_t*, jack_time_t*, jack_time_t*, float*);
static jack_time_t (*realFramesToTime) (const jack_client_t*, jack_nframes_t);
static jack_nframes_t (*realTimeToFrames) (const jack_client_t*, jack_time_t);

/* Filled by the generated part: one pointer per forwarded function. */
void quelvoResolveForwarders (void* library);

__attribute__ ((visibility ("hidden"))) void* realFunction (const char* name)
{
    void* function = dlsym (realLibrary, name);

    if (function == NULL)
    {
        fprintf (stderr, "JackFrameOffset: the real library lacks %s\n", name);
        abort();
    }

    return function;
}

__attribute__ ((constructor)) static void quelvoLoadRealJack (void)
{
    realLibrary = dlopen (QUELVO_REAL_LIBJACK, RTLD_NOW | RTLD_LOCAL);

    if (realLibrary == NULL)
    {
        fprintf (stderr, "JackFrameOffset: %s\n", dlerror());
        abort();
    }

    const char* offset = getenv ("QUELVO_JACK_FRAME_OFFSET");
    frameOffset = offset != NULL ? (jack_nframes_t) strtoull (offset, NULL, 10) : 0;
    quelvoResolveForwarders (realLibrary);

    realFrameTime = realFunction ("jack_frame_time");
    realLastFrameTime = realFunction ("jack_last_frame_time");
    realGetCycleTimes = realFunction ("jack_get_cycle_times");
    realFramesToTime = realFunction ("jack_frames_to_time");
    realTimeToFrames = realFunction ("jack_time_to_frames");
}

jack_nframes_t jack_frame_time (const jack_client_t* client)
{
    return realFrameTime (client) + frameOffset;
}

jack_nframes_t jack_last_frame_time (const jack_client_t* client)
{
    return realLastFrameTime (client) + frameOffset;
}

int jack_get_cycle_times (const jack_client_t* client, jack_nframes_t* current_frames, jack_time_t* current_usecs,
                          jack_time_t* next_usecs, float* period_usecs)
{
    const int result = realGetCycleTimes (client, current_frames, current_usecs, next_usecs, period_usecs);
    if (result == 0 && current_frames != NULL)
        *current_frames += frameOffset;
    return result;
}

jack_time_t jack_frames_to_time (const jack_client_t* client, jack_nframes_t frames)
{
    return realFramesToTime (client, frames - frameOffset);
}

jack_nframes_t jack_time_to_frames (const jack_client_t* client, jack_time_t time)
{
    return realTimeToFrames (client, time) + frameOffset;
}
