#pragma once

//==============================================================================
/**
    Asks the display server to report a held key's auto-repeat as repeated presses
    only, without the release that X11 otherwise sends before each of them.

    The toolkit tells such a release from a real one only when the press that follows
    is already in its queue as it reads the release; on a loaded machine the two can
    be read apart, and a held key trigger then reads as released and pressed again.
    Once this is on, the server sends no release until the key really goes up.

    Needs the toolkit's display (call it after the first window exists); returns
    true when the server took the request. Elsewhere than X11 it does nothing and
    returns false. Message thread.
*/
bool reportKeyRepeatsWithoutReleases();

/** True when the server reports held keys to this program without releases. */
bool keyRepeatsComeWithoutReleases();
