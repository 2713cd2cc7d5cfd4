"use strict";
// The header's line of which machine serves the page, from the server's frame through
// the state to the header view, run as the page runs it (its scripts in one context).
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { makeFrames, clientModule } = require("./support.js");
const { parseFrame } = clientModule("frames.js");
const S = clientModule("state.js");

// An element as the views use it: its text, its classes and its style.
function fakeElement() {
    const classes = new Set();
    return {
        textContent: "",
        style: {},
        classList: {
            contains: (name) => classes.has(name),
            toggle: (name, on) => (on ? classes.add(name) : classes.delete(name)),
        },
        classes
    };
}

function headerView() {
    const context = vm.createContext({});
    for (const script of ["timecode.js", "views/dom.js", "views/header.js"])
        vm.runInContext(fs.readFileSync(path.join(__dirname, "..", "..", "client", script), "utf8"), context, { filename: script });
    const elements = {};
    const view = context.QuelvoDom.views.find((v) => v.name === "header").create({
        elements(ids) {
            for (const id of ids)
                elements[id] = fakeElement();
            return elements;
        }
    });
    return { elements, update: (state) => view.update(state, { link: "live", set: null, blind: false, position: 0, playing: false, nextSet: null }) };
}

test("the header shows which machine serves the page, and nothing while it stands alone", () => {
    const header = headerView();
    const machine = header.elements.machine;
    let state = S.applyFrame(S.initialState(), { type: S.Event.connected });
    state = S.applyFrame(state, parseFrame(makeFrames([{ status: { position: 1, playing: 0, set: 0, fps: 1, offset: 0, end: 0 } }])[0]));
    header.update(state);
    assert.ok(machine.classes.has("hidden"), "hidden before any machine status");

    const cases = [
        [{ role: "backup", active: false, text: "BACKUP of main-host · outputs held" }, "BACKUP of main-host · outputs held", true],
        [{ role: "main", active: true, text: "MAIN · backup ready" }, "MAIN · backup ready", false],
        // No text: the role and whether it is active.
        [{ role: "backup", active: true, text: "" }, "BACKUP · active", false],
        [{ role: "main", active: false }, "MAIN · outputs held", true]
    ];
    const frames = makeFrames(cases.map(([document]) => ({ type: 36, document })));
    cases.forEach(([document, text, held], i) => {
        state = S.applyFrame(state, parseFrame(frames[i]));
        header.update(state);
        assert.equal(machine.classes.has("hidden"), false, document.role);
        assert.equal(machine.textContent, text);
        assert.equal(machine.classes.has("held"), held, text);
    });

    // Back to stand-alone, or a role the page does not know: hidden again.
    for (const document of [{ role: "standalone", active: true, text: "" }, { role: "other", text: "x" }]) {
        state = S.applyFrame(S.applyFrame(state, parseFrame(makeFrames([{ type: 36, document: cases[0][0] }])[0])),
                             parseFrame(makeFrames([{ type: 36, document }])[0]));
        header.update(state);
        assert.ok(machine.classes.has("hidden"), document.role);
        assert.equal(state.machine, null);
    }
});

test("a reconnect keeps the last machine line until the new opening is whole", () => {
    const [backup, status, items, thumbnails] = makeFrames([
        { type: 36, document: { role: "backup", active: false, text: "BACKUP of main-host · outputs held" } },
        { status: { position: 1, playing: 0, set: 0, fps: 1, offset: 0, end: 0 } },
        { type: 5, document: null }, { type: 19, document: null }]);
    let state = S.initialState();
    for (const frame of [{ type: S.Event.connected }, parseFrame(status), parseFrame(backup), parseFrame(items), parseFrame(thumbnails)])
        state = S.applyFrame(state, frame);
    assert.equal(state.machine.role, "backup");
    // The main took over meanwhile: the new opening says so, and is shown once whole.
    const [main] = makeFrames([{ type: 36, document: { role: "main", active: true, text: "MAIN" } }]);
    for (const frame of [{ type: S.Event.disconnected }, { type: S.Event.connected }, parseFrame(status), parseFrame(main)])
        state = S.applyFrame(state, frame);
    assert.equal(state.machine.role, "backup");
    for (const frame of [parseFrame(items), parseFrame(thumbnails)])
        state = S.applyFrame(state, frame);
    assert.deepEqual(state.machine, { role: "main", active: true, text: "MAIN" });
});
