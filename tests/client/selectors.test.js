"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { makeFrames, clientModule } = require("./support.js");
const { parseFrame } = clientModule("frames.js");
const S = clientModule("state.js");
const Sel = clientModule("selectors.js");

const note = (name, start, duration, lane = "cues", set = "0") =>
    ({ name, color: "ff112233", startSeconds: String(start), durationSeconds: String(duration), fadeInS: "0",
       fadeOutS: "0", guid_parent: lane, set });

// A cue lane as the server sends it: short cues with gaps between them.
function cueLane() {
    const [frame] = makeFrames([{ type: 5, document: { q1: note("Q1 house out", 10, 0.5), q2: note("Q2 lights up", 30, 0),
                                                        q3: note("Q3 sound", 31, 4) } }]);
    const state = S.applyFrame(S.initialState(), parseFrame(frame));
    return Sel.laneIndex(state.items, 0).get("cues");
}

test("between cues the last one that went is given, with the one still playing first", () => {
    const lane = cueLane();
    const table = [
        // time, now, last, next
        [5, null, null, "Q1 house out"],
        [10.2, "Q1 house out", null, "Q2 lights up"],
        [20, null, "Q1 house out", "Q2 lights up"],
        [30, null, "Q2 lights up", "Q3 sound"],      // a cue of no length has gone at its moment
        [32, "Q3 sound", null, null],
        [60, null, "Q3 sound", null]
    ];
    for (const [time, now, last, next] of table) {
        const found = Sel.nowAndNext(lane, time);
        assert.deepEqual([found.now && found.now.name, found.last && found.last.name, found.next && found.next.name],
                         [now, last, next], "at " + time);
    }
});

test("standby counts down the last 10 s before a cue, then go for 2 s from its moment", () => {
    const lane = cueLane();
    const table = [
        [0, "standby", "Q1 house out", 10],
        [-1, "", "Q1 house out"],
        [0.5, "standby", "Q1 house out", 9.5],
        [9.99, "standby", "Q1 house out"],
        [10, "go", "Q1 house out"],
        [11.9, "go", "Q1 house out"],
        [12, "", "Q2 lights up"],
        [20, "standby", "Q2 lights up", 10],
        [30.5, "go", "Q2 lights up"],
        [31, "go", "Q3 sound"],                      // the next cue's go takes over
        [33.5, "", null],
        [NaN, "", null]
    ];
    for (const [time, phase, name, seconds] of table) {
        const call = Sel.cueCall(lane, time, 10, 2);
        assert.deepEqual([call.phase, call.item && call.item.name], [phase, name], "at " + time);
        if (seconds !== undefined)
            assert.ok(Math.abs(call.seconds - seconds) < 1e-9, "at " + time);
    }
    assert.equal(Sel.cueCall(undefined, 5, 10, 2).phase, "", "a lane with nothing in this set");
});

test("time left is white, amber under its threshold and red under its own", () => {
    const table = [
        [600, 120, 30, "white"], [120, 120, 30, "white"], [119.9, 120, 30, "amber"], [30, 120, 30, "amber"],
        [29.9, 120, 30, "red"], [0, 120, 30, "red"], [NaN, 120, 30, "white"],
        // Thresholds set by hand: amber below 5 min, red below 1 min; and red above amber.
        [299, 300, 60, "amber"], [59, 300, 60, "red"], [50, 10, 60, "red"]
    ];
    for (const [left, amber, red, colour] of table)
        assert.equal(Sel.leftColour(left, amber, red), colour, JSON.stringify([left, amber, red]));
});

test("what one frame reads is worked out once, and its slow parts only when their documents change", () => {
    let state = S.initialState();
    for (const frame of [{ type: 9, document: { 0: { set: "0", name: "One", timecodeStart: "0", timecodeStartOffsetInSet: "0" },
                                                1: { set: "1", name: "Two", timecodeStart: "600", timecodeStartOffsetInSet: "600" } } },
                         { type: 7, document: { cues: { guid_parent: "", name: "Cues" }, cam: { name: "Cam" } } },
                         { type: 3, position: 5, playing: true, setIndex: 0, fpsType: 1, timecodeOffset: 0, setEnd: 300, receivedAt: 0 }])
        state = S.applyFrame(state, frame);
    const memo = {};
    const first = Sel.derive(state, 500, "live", memo);
    assert.deepEqual([first.set.name, first.nextSet.name, first.position, first.noteLanes.map((l) => l.name)],
                     ["One", "Two", 5.5, ["Cues"]]);
    const second = Sel.derive(state, 600, "live", memo);
    assert.equal(second.sets, first.sets, "the set list is kept while the sets are the same");
    assert.equal(second.views, first.views);
    state = S.applyFrame(state, { type: 9, document: { 1: { set: "1", name: "Two" } } });
    const third = Sel.derive(state, 700, "live", memo);
    assert.notEqual(third.sets, first.sets);
    assert.equal(third.set, null, "the played set is gone");
    assert.equal(third.views, first.views, "the views hang on tracks and presets, not on sets");
});

test("the operator's message shows on the devices it is meant for until cleared or tapped away", () => {
    const frames = makeFrames([
        { type: 35, document: { id: "1", target: "", text: "Places please" } },
        { type: 35, document: { id: "2", target: "band", text: "Band to the stage" } },
        { type: 35, document: { id: "3", target: "", text: "" } },
        { type: 35, document: null },
        { type: 35, document: { id: "4", target: 5, text: "Odd target" } }
    ]).map(parseFrame);
    let state = S.initialState({ presetGuid: "crew" });
    const table = [
        // frame, dismissed id, text shown here, text shown on a device of preset "band"
        [0, "", "Places please", "Places please"],
        [0, "1", null, null],
        [1, "", null, "Band to the stage"],
        [1, "1", null, "Band to the stage"],
        [2, "", null, null],
        [3, "", null, null],
        [4, "", "Odd target", "Odd target"]
    ];
    for (const [i, dismissed, here, band] of table) {
        state = S.applyFrame(state, frames[i]);
        const shown = (s) => { const m = Sel.crewMessageShown(s, dismissed); return m && m.text; };
        assert.equal(shown(state), here, "frame " + i);
        assert.equal(shown(Object.assign({}, state, { presetGuid: "band" })), band, "frame " + i + ", band");
    }
});
