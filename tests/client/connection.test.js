"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { clientModule } = require("./support.js");
const C = clientModule("connection.js");

test("the wait before each attempt grows from 0.5 s to 5 s, spread by a quarter either way", () => {
    const table = [[0, 500], [1, 1000], [2, 2000], [3, 4000], [4, 5000], [30, 5000]];
    for (const [attempt, base] of table) {
        assert.equal(C.retryDelayMs(attempt, 0.5), base, "attempt " + attempt);
        assert.equal(C.retryDelayMs(attempt, 0), base * 0.75);
        assert.ok(C.retryDelayMs(attempt, 0.999999) < base * 1.25);
    }
});

test("the socket address names the device as the server reads it and asks for the items as rows", () => {
    const page = { protocol: "http:", host: "10.0.0.5:51561" };
    const table = [
        ["", "ws://10.0.0.5:51561/?items=rows"],
        ["Drums", "ws://10.0.0.5:51561/?id=Drums&items=rows"],
        ["Stage left", "ws://10.0.0.5:51561/?id=Stage%20left&items=rows"],
        ["A&B=C+D", "ws://10.0.0.5:51561/?id=A%26B%3DC%2BD&items=rows"],
        ["Bühne", "ws://10.0.0.5:51561/?id=B%C3%BChne&items=rows"]
    ];
    for (const [name, address] of table)
        assert.equal(C.socketAddress(page, name), address);
    assert.equal(C.socketAddress({ protocol: "https:", host: "show.local" }, ""), "wss://show.local/?items=rows");
});

test("the lamp is live only while frames arrive and a playing clock is fresh", () => {
    // [link, now, state]: frames at 0 ms, the status of a playing show at 0 ms.
    const open = { open: true, lastFrameAt: 0, playing: false, statusAt: 0 };
    const table = [
        [open, 0, "live"],
        [open, C.silentLinkMs, "live"],
        [open, C.silentLinkMs + 1, "offline"],
        [Object.assign({}, open, { open: false }), 0, "offline"],
        [Object.assign({}, open, { playing: true }), C.lateStatusMs, "live"],
        [Object.assign({}, open, { playing: true }), C.lateStatusMs + 1, "late"],
        // The stopped show's ping answers keep frames coming; an old status is no sign.
        [Object.assign({}, open, { lastFrameAt: 9000 }), 10000, "live"],
        [Object.assign({}, open, { playing: true, lastFrameAt: 9000 }), 10000, "late"],
        [Object.assign({}, open, { playing: true, lastFrameAt: 9000 }), 14000, "offline"]
    ];
    for (const [link, now, wanted] of table)
        assert.equal(C.linkState(link, now), wanted, JSON.stringify([link, now]));
});

test("the watchdog asks every 2 s and gives up a silent or unopened connection after 4 s", () => {
    const table = [
        [{ readyState: 0, startedAt: 0 }, C.silentLinkMs, ""],
        [{ readyState: 0, startedAt: 0 }, C.silentLinkMs + 1, "abandon"],
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 0 }, C.pingEveryMs - 1, ""],
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 0 }, C.pingEveryMs, "ping"],
        [{ readyState: 1, lastFrameAt: 3000, pingedAt: 2000 }, 4000, "ping"],
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 4000 }, C.silentLinkMs + 1, "abandon"],
        // Before the opening's first frame the server may still be encoding the show.
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 9000, awaitingOpening: true }, C.openingSilenceMs, ""],
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 8000, awaitingOpening: true }, C.openingSilenceMs + 1, "abandon"],
        // A page held up for seconds reads its queued frames before it judges the link.
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 0, stalledMs: C.stallMs + 1 }, 60000, ""],
        [{ readyState: 0, startedAt: 0, stalledMs: C.stallMs + 1 }, 60000, ""],
        [{ readyState: 1, lastFrameAt: 0, pingedAt: 4000, stalledMs: C.stallMs }, C.silentLinkMs + 1, "abandon"],
        [{ readyState: 2, lastFrameAt: 0, pingedAt: 0 }, 60000, ""],
        [{ readyState: 3, startedAt: 0 }, 60000, ""]
    ];
    for (const [link, now, wanted] of table)
        assert.equal(C.watchdogStep(link, now), wanted, JSON.stringify([link, now]));
});

test("an address chooses the view, cue lane, device name and theme", () => {
    const table = [
        ["", {}],
        ["?view=clock&lane=Cues&name=SM&night=1", { view: "clock", lane: "Cues", deviceName: "SM", night: "1" }],
        ["?night=0", { night: "0" }],
        ["?night=yes&name=Stage%20left", { night: "1", deviceName: "Stage left" }],
        ["?night=maybe", { night: "0" }],
        ["?name=" + "x".repeat(80), { deviceName: "x".repeat(64) }],
        ["?lane=%20Q%26A%20&other=1", { lane: "Q&A" }]
    ];
    for (const [search, wanted] of table)
        assert.deepEqual(C.addressSettings(search), wanted, search);
});
