"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { makeFrames, clientModule } = require("./support.js");
const { parseFrame, FrameType: T } = clientModule("frames.js");
const S = clientModule("state.js");
const Sel = clientModule("selectors.js");

const A = "a".repeat(32), B = "b".repeat(32), C = "c".repeat(32);
const note = (name, start, duration, lane, set = "0") =>
    ({ name, color: "ff112233", startSeconds: String(start), durationSeconds: String(duration), fadeInS: "0",
       fadeOutS: "0", guid_parent: lane, set });
const status = (over) => ({ status: Object.assign({ position: 12.5, playing: 0, set: 0, fps: 1, offset: 3600, end: 240 }, over) });

// A connection as the server opens it (tracks, sets, audio tracks, presets, project
// name, logo, status, then the large documents: items and thumbnails; empty documents
// are nil), then edits, a second connection and the operator's actions. Each entry:
// [frame, check of the state after it].
const presetGuid = "p".repeat(32);
const timeline = [
    [{ type: 7, document: { lane1: { guid_parent: "", guid: "lane1", type: "track", name: "Lyrics", color: "ff00ff00" },
                            cam1: { guid: "cam1", type: "track", name: "Cam 1", color: "ff0000ff" } } }],
    [{ type: 9, document: { 0: { set: "0", guid: "s0", type: "set", name: "Opener", color: "ffff0000",
                                 timecodeStart: "3600", timecodeStartOffsetInSet: "3600", extra: "kept" },
                            1: { set: "1", guid: "s1", type: "set", name: "Ballad", color: "ff00ff00",
                                 timecodeStart: "3900", timecodeStartOffsetInSet: "3900" } } }],
    [{ type: 18, document: null }, (s) => assert.deepEqual(s.audioTracks, {})],
    [{ type: 34, document: null }],
    [{ type: 21, text: "Tour 2027" }],
    [{ type: 22, document: undefined }],
    [status({}), (s) => {
        // The first picture: the header goes up before the large documents.
        assert.equal(s.incoming, null);
        assert.deepEqual(s.status, { position: 12.5, playing: false, setIndex: 0, fpsType: 1, timecodeOffset: 3600,
                                     setEnd: 240, receivedAt: 0 });
        assert.equal(s.projectName, "Tour 2027");
        assert.equal(s.logoVersion, 1);
        assert.deepEqual(Sel.setList(s).map((set) => [set.index, set.name, set.start]), [[0, "Opener", 0], [1, "Ballad", 0]]);
        assert.deepEqual(Sel.views(s).shots.lanes.map((l) => l.name), ["Cam 1"]);
        assert.equal(S.openingWhole(s), false);
    }],
    [{ type: 5, document: { [A]: note("Intro", 10, 5, "lane1"), [B]: note("Verse", 15, 20, "lane1") } }, (s) => {
        const found = Sel.nowAndNext(Sel.laneIndex(s.items, 0).get("lane1"), 12.5);
        assert.equal(found.now.name, "Intro");
        assert.equal(found.next.name, "Verse");
    }],
    [{ type: 19, document: null }, (s) => assert.equal(S.openingWhole(s), true)],
    [{ type: 6, document: { [A]: { name: "Intro (long)", remove: false },
                            [C]: { name: "Bridge", startSeconds: "40", remove: false },
                            [B]: { name: "gone", remove: true } } }, (s) => {
        assert.equal(s.items.get(A).name, "Intro (long)");
        assert.equal(s.items.get(A).startSeconds, "10");
        assert.equal(s.items.get(B), undefined);
        assert.deepEqual(s.items.get(C), { name: "Bridge", startSeconds: "40" });
    }],
    [{ type: 6, document: { [C]: { set: "0", guid_parent: "lane1", durationSeconds: "4", remove: false } } }, (s) => {
        const found = Sel.nowAndNext(Sel.laneIndex(s.items, 0).get("lane1"), 20);
        assert.equal(found.now, null);
        assert.equal(found.next.name, "Bridge");
    }],
    // Blind: set index 44 without a set 44; the operator assigns a preset.
    [status({ set: 44 }), (s) => assert.equal(Sel.isBlind(s), true)],
    [{ type: 34, document: { [presetGuid]: { guid: presetGuid, type: "preset", name: "Band", audioTracks: [],
                                             view1Enabled: "0", view1Tracks: [], view2Enabled: "1",
                                             view2Tracks: ["lane1", "cam1", "missing"], view3Enabled: "0", view3Tracks: [] } } }],
    [{ type: 33, document: { guid: presetGuid } }, (s) => {
        const v = Sel.views(s);
        assert.deepEqual([v.timeline.enabled, v.nowNext.enabled, v.shots.enabled], [false, true, false]);
        assert.deepEqual(v.nowNext.lanes.map((l) => l.name), ["Lyrics"]);
    }],
    // A new connection starts from nothing, but the last picture stays until the new
    // one is whole: the large documents that end the opening put it in place.
    [{ type: S.Event.connected }, (s) => {
        assert.deepEqual([s.items.size, s.projectName, s.status.setIndex], [2, "Tour 2027", 44]);
        assert.deepEqual([s.incoming.items.size, s.incoming.tracks, s.incoming.status, s.incoming.projectName], [0, {}, null, ""]);
        assert.equal(s.presetGuid, presetGuid, "the preset shown stays until the server says otherwise");
    }],
    [{ type: 6, document: { [A]: { name: "early", remove: false } } }, (s) => {
        assert.equal(s.incoming.items.get(A).name, "early");
        assert.equal(s.items.get(A).name, "Intro (long)");
    }],
    [{ type: 21, text: "Tour 2028" }, (s) => assert.equal(s.projectName, "Tour 2027")],
    [status({ position: 3 }), (s) => assert.deepEqual([s.projectName, s.status.position], ["Tour 2027", 12.5])],
    [{ type: 5, document: { [B]: note("Verse", 15, 20, "lane1") } }, (s) => {
        assert.deepEqual(s.incoming.items.keys(), [B]);
        assert.equal(s.items.get(A).name, "Intro (long)");
    }],
    [{ type: 19, document: null }, (s) => {
        assert.equal(s.incoming, null);
        assert.deepEqual([s.items.keys(), s.projectName, s.status.position, s.tracks], [[B], "Tour 2028", 3, {}]);
    }],
    [{ type: 33, document: { guid: "" } }, (s) => assert.equal(Sel.views(s).timeline.enabled, true)]
];

test("follows the frames of a show from the first connection to the next", () => {
    const bytes = makeFrames(timeline.map(([frame]) => {
        if (typeof frame.type === "string") return { raw: "" };
        if (frame.text !== undefined) return frame;
        if (frame.type === 22) return { raw: "16" };
        return frame;
    }));
    let state = S.initialState();
    timeline.forEach(([frame, check], i) => {
        const decoded = typeof frame.type === "string" ? frame : parseFrame(bytes[i]);
        state = S.applyFrame(state, decoded);
        if (check)
            check(state);
    });
});

test("reads the 28-byte status frame", () => {
    const frames = makeFrames([
        status({ position: -1.25, playing: 1, set: 7, fps: 2, offset: 86399.5, end: 1e6 }),
        status({ position: "nan" }),
        { raw: "03" + "00".repeat(26) }
    ]);
    assert.deepEqual(parseFrame(frames[0]), { type: T.status, position: -1.25, playing: true, setIndex: 7, fpsType: 2,
                                              timecodeOffset: 86399.5, setEnd: 1e6 });
    assert.ok(Number.isNaN(parseFrame(frames[1]).position));
    assert.throws(() => parseFrame(frames[2]), /27 bytes/);
});

test("an offset buffer and other frames read right", () => {
    const [name, unknown] = makeFrames([{ type: 21, text: "Café" }, { raw: "63" }]);
    const padded = new Uint8Array(name.length + 3);
    padded.set(name, 3);
    assert.equal(parseFrame(padded.subarray(3)).name, "Café");
    assert.deepEqual(parseFrame(unknown), { type: 99, unknown: true });
});

test("the position moves on with the clock only while playing, and never past a second of silence", () => {
    let s = S.applyFrame(S.initialState(), { type: T.status, position: 10, playing: true, setIndex: 0, fpsType: 1,
                                              timecodeOffset: 0, setEnd: 0, receivedAt: 1000 });
    assert.equal(Sel.positionAt(s, 1250), 10.25);
    assert.equal(Sel.positionAt(s, 9000), 11);
    s = S.applyFrame(s, { type: T.status, position: 42, playing: false, setIndex: 0, fpsType: 1,
                          timecodeOffset: 0, setEnd: 0, receivedAt: 1300 });
    assert.equal(Sel.positionAt(s, 5000), 42, "a locate snaps");
});

test("now and next across overlapping items, and without a preset regions come first", () => {
    const items = {};
    [["long", 0, 100], ["short", 10, 2], ["after", 50, 1], ["late", 50, 3]].forEach(([name, start, d], i) => {
        items["k" + i] = note(name, start, d, "lane");
    });
    const lane = Sel.laneIndex(S.applyFrame(S.initialState(), { type: T.items, document: items }).items, 0).get("lane");
    const table = [[5, "long", "short"], [11, "short", "after"], [20, "long", "after"], [50, "late", null], [200, null, null]];
    for (const [time, now, next] of table) {
        const found = Sel.nowAndNext(lane, time);
        assert.deepEqual([found.now && found.now.name, found.next && found.next.name], [now, next], "at " + time);
    }
    const tracks = { t1: { guid_parent: "", name: "Lyrics" }, t2: { guid_parent: "", name: "Regions" },
                     t3: { guid_parent: "", name: "Chords" }, c: { name: "Cam" } };
    const state = S.applyFrame(S.initialState(), { type: T.tracks, document: tracks });
    assert.deepEqual(Sel.views(state).nowNext.lanes.map((l) => l.name), ["Regions", "Chords", "Lyrics"]);
});

test("items decoded apart: a first picture shows its header at once, a reconnect waits for the large documents", () => {
    const [items, tracks, name, first, later, thumbnails] = makeFrames([
        { type: 5, document: { [A]: note("Intro", 10, 5, "lane1") } },
        { type: 7, document: { lane1: { guid_parent: "", guid: "lane1", name: "Lyrics" } } },
        { type: 21, text: "Tour" },
        status({ position: 11 }),
        status({ position: 12 }),
        { type: 19, document: null }
    ]).map(parseFrame);
    const E = S.Event;
    // The first connection: nothing shown yet, so the header goes up with its status.
    let s = S.initialState();
    for (const frame of [{ type: E.connected }, tracks, name, first, { type: E.itemsPending }, thumbnails])
        s = S.applyFrame(s, frame);
    assert.deepEqual([s.incoming, s.projectName, s.itemsPending, s.items.size, S.openingWhole(s)], [null, "Tour", true, 0, false]);
    // The items near the playhead are shown while the rest are taken in; the whole
    // store replaces them.
    const near = new (clientModule("items.js").ItemStore)({ near: note("Near", 11, 1, "lane1") });
    s = S.applyFrame(s, { type: E.itemsPreview, store: near });
    assert.deepEqual([s.items, s.itemsPending, S.openingWhole(s)], [near, true, false]);
    s = S.applyFrame(s, items);
    assert.deepEqual([s.itemsPending, s.items.get(A).name, S.openingWhole(s)], [false, "Intro", true]);
    assert.equal(S.applyFrame(s, { type: E.itemsPreview, store: near }), s, "a whole picture's items stay");

    // A reconnect: the old picture stays through the status and the thumbnails until
    // the items are in, in either order.
    for (const [order, status] of [[[{ type: E.itemsPending }, thumbnails, items], later],
                                   [[thumbnails, { type: E.itemsPending }, items], first]]) {
        const shown = s.status.position;
        for (const frame of [{ type: E.connected }, tracks, name, status, ...order.slice(0, 2)]) {
            s = S.applyFrame(s, frame);
            assert.equal(s.status.position, shown, "the old picture stays");
            assert.equal(s.items.size, 1);
        }
        const kept = s.items;
        s = S.applyFrame(s, { type: E.itemsPreview, store: near });
        assert.equal(s.items, kept, "a reconnect keeps its last picture's items");
        s = S.applyFrame(s, order[2]);
        assert.deepEqual([s.incoming, s.status.position, s.itemsPending, s.items.get(A).name],
                         [null, status.position, false, "Intro"]);
    }
});
