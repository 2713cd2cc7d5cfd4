#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

//==============================================================================
/*
    libjack's functions, loaded at run time ("libjack.so.0", else "libjack.so") so
    that the program runs where JACK is not installed. The library stays loaded for
    the process's life; libjack keeps one state per process whichever handle opened it.
*/
class JackLibrary
{
public:
    /** The library, loaded on first use. Any thread once loaded. */
    static const JackLibrary& get();

    /** True when libjack and every function below were found. */
    bool loaded() const noexcept { return complete; }

#define QUELVO_JACK_FUNCTIONS(X) \
    X (client_open) X (client_close) X (get_client_name) X (activate) X (deactivate) \
    X (get_buffer_size) X (get_sample_rate) X (on_info_shutdown) X (set_process_callback) \
    X (set_port_connect_callback) X (set_xrun_callback) X (set_sample_rate_callback) X (set_buffer_size) X (port_register) X (port_unregister) \
    X (port_get_buffer) X (port_name) X (port_connected) X (port_get_latency_range) \
    X (port_name_size) X (get_ports) X (connect) X (free) \
    X (last_frame_time) X (frame_time) X (time_to_frames) X (frames_to_time) X (get_time) \
    X (midi_get_event_count) X (midi_event_get) X (midi_clear_buffer) X (midi_event_write)

#define QUELVO_JACK_MEMBER(name) decltype (&::jack_##name) name = nullptr;
    QUELVO_JACK_FUNCTIONS (QUELVO_JACK_MEMBER)
#undef QUELVO_JACK_MEMBER

private:
    JackLibrary();

    bool complete = false;
};
