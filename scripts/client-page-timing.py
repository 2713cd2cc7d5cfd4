#!/usr/bin/env python3
"""Times the browser client in headless Chromium against a serving session server.

Usage: client-page-timing.py URL SECONDS VIEW THROTTLE ITEMS SIGNALS
Loads the page at URL in a 1280x800 page under Chromium's CPU throttling THROTTLE (1 =
none, 4 = four times slower, standing in for an older tablet) and waits for the first
picture (header and now-and-next) and the whole one (the opening's end, and ITEMS
items drawn, which may come later: see main()), both as the page timed its drawn frames. It then shows
VIEW ("timeline", "nowNext", "shots" or "clock"), writes SIGNALS/ready, and records the
page's frames until SIGNALS/edited appears (the caller edits meanwhile): the longest
time one item change frame took to take in, the longest script time of a drawn
frame in that span, and the longest pause of the page's thread for its JavaScript
heap (a garbage collection, from the browser's trace of that span). Last, it measures for SECONDS the script time of each drawn frame
(the page's animation-frame callbacks) while the show plays. Prints one JSON object:
{"openToFirstPictureMs", "openToVisiblePictureMs", "openToWholePictureMs", "opening", "changeFrames", "changeFrameMsMax",
 "editFrameScriptMsMax", "editGcMsMax", "frames", "scriptMsMedian", "scriptMsP95", "scriptMsMax"},
"opening" being where the opening's time went on the page (OPENING below). With
QUELVO_CLIENT_OPENING_TRACE set to a file name, the page's record of its opening is also
written there entry by entry ([what, ms from the open, ms, bytes]), for a closer look at
what ran between the slices; with QUELVO_CLIENT_OPENING_CHROME_TRACE set, Chromium's own
trace of the opening (its tasks, collections, layout and painting) is written there.
"""
import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "session"))
from browser_client import Browser  # noqa: E402

FRAME_TIMER = """(() => {
    const original = window.requestAnimationFrame;
    window.frameScriptMs = [];
    window.requestAnimationFrame = (callback) => original((time) => {
        const start = performance.now();
        callback(time);
        window.frameScriptMs.push(performance.now() - start);
    });
})()"""

EDITS = """(() => {
    const costs = QuelvoClient.frameCosts.filter(([type]) => type === 6).map(([, ms]) => ms);
    const frames = window.frameScriptMs.splice(0);
    return { changeFrames: costs.length, changeFrameMsMax: Math.max(0, ...costs),
             editFrameScriptMsMax: Math.max(0, ...frames) };
})()"""

# Where the opening's time went on the page, from its own record (QuelvoClient.openingTrace)
# up to the whole picture: per kind of entry its count, the ms it took in all and at most,
# when the first began and the last ended (ms from the socket's open) and its bytes.
OPENING = """((until) => {
    const kinds = {};
    for (const [what, at, ms, bytes] of QuelvoClient.openingTrace) {
        if (at > until)
            continue;
        const k = kinds[what] ||= { count: 0, ms: 0, maxMs: 0, firstAt: at, lastAt: 0, bytes: 0 };
        k.count += 1;
        k.ms += ms;
        k.maxMs = Math.max(k.maxMs, ms);
        k.lastAt = Math.max(k.lastAt, at + ms);
        k.bytes += bytes;
    }
    return kinds;
})(%f)"""

SUMMARY = """(() => {
    const t = window.frameScriptMs.slice().sort((a, b) => a - b);
    return { frames: t.length, scriptMsMedian: t[t.length >> 1], scriptMsP95: t[Math.floor(t.length * 0.95)],
             scriptMsMax: t[t.length - 1] };
})()"""


# V8's pauses of the thread it runs on for its heap: a young generation's collection,
# the end of a full one, a step of incremental marking.
GC_PAUSES = {"V8.GCScavenger", "V8.GCFinalizeMC", "V8.GCFinalizeMCReduceMemory", "V8.GCIncrementalMarking",
             "V8.GC_MARK_COMPACTOR", "V8.GCCompactor"}


def longest_gc_ms(events):
    return max([e.get("dur", 0) / 1000.0 for e in events if e.get("name") in GC_PAUSES and e.get("ph") == "X"],
               default=0.0)


async def main(url, seconds, view, throttle, items, signals):
    browser = Browser()
    try:
        await browser.start("about:blank", 1280, 800)
        await browser.call("Emulation.setCPUThrottlingRate", {"rate": throttle})
        chrome_trace = os.environ.get("QUELVO_CLIENT_OPENING_CHROME_TRACE")
        if chrome_trace:
            await browser.start_trace(["toplevel", "devtools.timeline", "v8", "blink", "disabled-by-default-devtools.timeline"])
        await browser.call("Page.navigate", {"url": url})
        # A cold server's keeper may still be filling its documents as the page opens:
        # the opening then holds part of the items, and the rest come as changes. The
        # whole picture is the later of the opening's end and all the items in.
        # Both times are the page's own, taken as it drew: a look from here comes when the
        # page's thread next runs a timer, up to a few hundred ms late on a loaded 4x page.
        await browser.wait(60, "window.QuelvoClient && QuelvoClient.openToWholePictureMs > 0"
                               " && QuelvoClient.itemsDrawn.some(([size]) => size === %d)" % items)
        result = await browser.evaluate("({ openToFirstPictureMs: QuelvoClient.openToFirstPictureMs,"
                                        " openToVisiblePictureMs: QuelvoClient.openToVisiblePictureMs,"
                                        " openToWholePictureMs: Math.max(QuelvoClient.openToWholePictureMs,"
                                        " QuelvoClient.itemsDrawn.find(([size]) => size === %d)[1]) })" % items)
        result["opening"] = await browser.evaluate(OPENING % result["openToWholePictureMs"])
        if chrome_trace:
            with open(chrome_trace, "w") as out:
                json.dump(await browser.end_trace(), out)
        # The page's whole record of its opening, entry by entry, for a closer look.
        if os.environ.get("QUELVO_CLIENT_OPENING_TRACE"):
            with open(os.environ["QUELVO_CLIENT_OPENING_TRACE"], "w") as out:
                json.dump(await browser.evaluate("QuelvoClient.openingTrace"), out)
        await browser.evaluate("document.querySelector('[data-view=%s]').click()" % view)
        await browser.wait(10, "!document.getElementById('view-%s').classList.contains('hidden')" % view)
        await browser.evaluate(FRAME_TIMER)
        await browser.start_trace(["v8"])
        open(os.path.join(signals, "ready"), "w").close()
        while not os.path.exists(os.path.join(signals, "edited")):
            await asyncio.sleep(0.05)
        # The last change frame is taken in and drawn.
        await browser.wait(10, "window.frameScriptMs.length > 0 && (window.settled ||= performance.now())"
                               " && performance.now() - window.settled > 500")
        result.update(await browser.evaluate(EDITS))
        result["editGcMsMax"] = longest_gc_ms(await browser.end_trace())
        await browser.wait(seconds + 30, "(window.frameScriptMs.length > 0 && (window.timingStart ||= performance.now())"
                                         " && performance.now() - window.timingStart > %d)" % int(seconds * 1000))
        result.update(await browser.evaluate(SUMMARY))
        print(json.dumps(result))
    finally:
        await browser.stop()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], float(sys.argv[2]), sys.argv[3], float(sys.argv[4]), int(sys.argv[5]), sys.argv[6]))
