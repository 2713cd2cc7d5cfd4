#!/usr/bin/env python3
"""Times the browser client in headless Chromium against a serving session server.

Usage: client-page-timing.py URL SECONDS VIEW
Loads the page at URL in a 1280x800 page, waits for its first complete picture, shows
VIEW ("timeline", "nowNext" or "shots") and measures, for SECONDS, the script time of
each drawn frame (the page's animation-frame callbacks). Prints one JSON object:
{"openToFirstPictureMs", "frames", "scriptMsMedian", "scriptMsP95", "scriptMsMax",
 "items"}.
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

SUMMARY = """(() => {
    const t = window.frameScriptMs.slice().sort((a, b) => a - b);
    return { openToFirstPictureMs: QuelvoClient.openToFirstPictureMs, frames: t.length,
             scriptMsMedian: t[t.length >> 1], scriptMsP95: t[Math.floor(t.length * 0.95)],
             scriptMsMax: t[t.length - 1], items: Object.keys(QuelvoClient.state.items).length };
})()"""


async def main(url, seconds, view):
    browser = Browser()
    try:
        await browser.start(url, 1280, 800)
        await browser.wait(30, "window.QuelvoClient && QuelvoClient.openToFirstPictureMs > 0")
        await browser.evaluate("document.querySelector('[data-view=%s]').click()" % view)
        await browser.wait(10, "!document.getElementById('view-%s').classList.contains('hidden')" % view)
        await browser.evaluate(FRAME_TIMER)
        await browser.wait(seconds + 30, "(window.frameScriptMs.length > 0 && (window.timingStart ||= performance.now())"
                                         " && performance.now() - window.timingStart > %d)" % int(seconds * 1000))
        print(json.dumps(await browser.evaluate(SUMMARY)))
    finally:
        await browser.stop()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], float(sys.argv[2]), sys.argv[3]))
