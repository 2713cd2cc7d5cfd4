"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { makeFrames, clientModule } = require("./support.js");
const { parseFrame } = clientModule("frames.js");
const S = clientModule("state.js");
const Sel = clientModule("selectors.js");

const note = (name, start, duration, lane, set = "0") =>
    ({ name, color: "ff112233", startSeconds: String(start), durationSeconds: String(duration), fadeInS: "0",
       fadeOutS: "0", guid_parent: lane, set });
const names = (state, set, lane) => {
    const found = Sel.laneIndex(state.items, set).get(lane);
    return found ? found.items.map((i) => i.name) : [];
};

// A show of two sets and three lanes, then change frames as the server sends them
// (made by python3-msgpack). Each entry: [changes, what each lane holds after them,
// how many lanes the change touched, whether set 0's lane b kept its sorted list].
const opening = {
    a1: note("A1", 0, 5, "a"), a2: note("A2", 10, 5, "a"), a3: note("A3", 20, 5, "a"),
    b1: note("B1", 0, 30, "b"), b2: note("B2", 40, 1, "b"),
    c1: note("C1", 3, 1, "a", "1")
};
const edits = [
    // A rename touches its own lane only.
    [{ a2: { name: "A2 renamed", remove: false } },
     { "0/a": ["A1", "A2 renamed", "A3"], "0/b": ["B1", "B2"], "1/a": ["C1"] }, 1, true],
    // A move to a later start re-sorts its lane.
    [{ a1: { startSeconds: "25", remove: false } },
     { "0/a": ["A2 renamed", "A3", "A1"], "0/b": ["B1", "B2"], "1/a": ["C1"] }, 1, true],
    // A move to another lane and another set touches both lanes.
    [{ b2: { guid_parent: "a", set: "1", remove: false } },
     { "0/a": ["A2 renamed", "A3", "A1"], "0/b": ["B1"], "1/a": ["C1", "B2"] }, 2, false],
    // An item arriving in parts is placed once it has a start; a removal; an unknown removal.
    [{ n1: { name: "New", set: "0", guid_parent: "b", remove: false }, a3: { remove: true }, zz: { remove: true } },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1"], "1/a": ["C1", "B2"] }, 1, true],
    [{ n1: { startSeconds: "35", durationSeconds: "2", remove: false } },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1", "New"], "1/a": ["C1", "B2"] }, 1, false],
    // The last item of a lane leaves: the lane goes.
    [{ c1: { remove: true }, b2: { remove: true } },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1", "New"], "1/a": [] }, 1, true],
    // A lane that went comes back with the next item placed on it, also after its
    // only item left again (the store keeps the lane it placed into last).
    [{ c2: note("C2", 4, 1, "a", "1") },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1", "New"], "1/a": ["C2"] }, 1, true],
    [{ c2: { remove: true } },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1", "New"], "1/a": [] }, 1, true],
    [{ c3: note("C3", 5, 1, "a", "1") },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1", "New"], "1/a": ["C3"] }, 1, true],
    // Bad entries are passed over.
    [{ a1: null, a2: [1], b1: "x" },
     { "0/a": ["A2 renamed", "A1"], "0/b": ["B1", "New"] }, 0, true]
];

// A change frame read whole, or (as the page takes a large one in slices) an entry at
// a time through the decoder straight into the store.
const changeWays = {
    whole: (state, bytes) => S.applyFrame(state, parseFrame(bytes)),
    "entry by entry": (state, bytes) => {
        const taker = state.items.changesTaker();
        const entries = clientModule("msgpack.js").mapEntries(bytes.subarray(1));
        while (entries.left > 0)
            entries.nextInto(taker);
        taker.finish();
        return S.applyFrame(state, { type: S.Event.itemsChanged });
    }
};

test("item changes update the entries they name and re-sort only the lanes they touch", () => {
    const bytes = makeFrames([{ type: 5, document: opening }].concat(edits.map(([changes]) => ({ type: 6, document: changes }))));
    for (const [way, take] of Object.entries(changeWays)) {
        let state = S.applyFrame(S.initialState(), parseFrame(bytes[0]));
        assert.equal(state.items.size, 6);
        edits.forEach(([, lanes, touched, bKept], i) => {
            const sortedB = Sel.laneIndex(state.items, 0).get("b").items;
            const version = state.itemsVersion;
            state = take(state, bytes[i + 1]);
            for (const place of Object.keys(lanes)) {
                const [set, lane] = place.split("/");
                assert.deepEqual(names(state, set, lane), lanes[place], way + ": edit " + i + ", lane " + place);
            }
            assert.equal(state.items.touchedLanes, touched, way + ": edit " + i);
            assert.equal(state.itemsVersion, version + 1, way + ": edit " + i);
            assert.equal(Sel.laneIndex(state.items, 0).get("b").items === sortedB, bKept, way + ": edit " + i + ": lane b's sorted list");
        });
        assert.equal(state.items.get("n1").name, "New", way);
        assert.equal(state.items.get("a3"), undefined, way);
    }
});

test("a change frame costs what it names, not what the show holds", () => {
    // 50,000 items; a change of one is checked by what it touches, not by a clock.
    const document = {};
    for (let i = 0; i < 50000; ++i)
        document["k" + i] = note("N" + i, i, 1, "lane" + (i % 10), String(i % 4));
    let state = S.applyFrame(S.initialState(), { type: 5, document });
    const before = Sel.laneIndex(state.items, 0);
    const kept = new Map(Array.from(before, ([lane, l]) => [lane, l.items]));
    state = S.applyFrame(state, { type: 6, document: { k8: { name: "renamed", remove: false } } });
    assert.equal(state.items.touchedLanes, 1);
    const after = Sel.laneIndex(state.items, 0);
    for (const [lane, l] of after)
        assert.equal(l.items === kept.get(lane), lane !== "lane8", lane);
    assert.equal(after.get("lane8").items.find((i) => i.key === "k8").name, "renamed");
});

test("an items document decoded member by member into the store holds what the whole decode holds", () => {
    const { decode, mapEntries } = clientModule("msgpack.js");
    const { ItemStore } = clientModule("items.js");
    const document = {
        a1: note("A1", 10, 5, "a"), a2: note("A2", 0, 5, "a"), b1: note("B1", 3, 1, "b", "1"),
        // A camera shot's extra member, a member this page does not know, one named
        // like the prototype, an item with no start yet, and entries that are no item.
        s1: Object.assign(note("Shot", 4, 2, "cam"), { me_track: "M/E 1" }),
        u1: JSON.parse('{"name": "Odd", "startSeconds": "1", "future": [1, 2], "__proto__": "p"}'),
        p1: { name: "Parts" },
        bad1: "x", bad2: [1], bad3: null,
        a3: note("A3", 1, 1, "a")
    };
    const [bytes] = makeFrames([{ msgpack: document }]);
    const decoded = decode(bytes);
    const slices = new ItemStore(null);
    const entries = mapEntries(bytes);
    while (entries.left > 0)
        entries.nextInto(slices);
    const whole = new ItemStore(decoded);
    for (const store of [slices, whole]) {
        assert.deepEqual(store.keys().sort(), ["a1", "a2", "a3", "b1", "p1", "s1", "u1"]);
        for (const key of store.keys())
            assert.deepEqual(store.get(key), decoded[key], key);
        const lanes = store.lanesOf(0);
        assert.deepEqual(lanes.get("a").items.map((i) => [i.key, i.start, i.end]), [["a2", 0, 5], ["a3", 1, 2], ["a1", 10, 15]]);
        assert.deepEqual(lanes.get("cam").items.map((i) => i.me_track), ["M/E 1"]);
        assert.deepEqual(store.lanesOf(1).get("b").items.map((i) => i.name), ["B1"]);
    }
    assert.equal(Object.getPrototypeOf(slices.get("u1")), Object.prototype);
});

test("an item that leaves a lane and comes back before the lane is read is listed once", () => {
    const { ItemStore } = clientModule("items.js");
    const store = new ItemStore({ a1: note("A1", 0, 1, "a"), a2: note("A2", 2, 1, "a") });
    assert.deepEqual(store.lanesOf(0).get("a").items.map((i) => i.key), ["a1", "a2"]);
    store.apply({ a1: { guid_parent: "b", remove: false } });
    store.apply({ a1: { guid_parent: "a", startSeconds: "5", remove: false } });
    store.apply({ a2: { remove: true } });
    store.apply({ a2: { name: "A2 again", startSeconds: "3", set: "0", guid_parent: "a", remove: false } });
    const lanes = store.lanesOf(0);
    assert.deepEqual(lanes.get("a").items.map((i) => i.key), ["a2", "a1"]);
    assert.equal(lanes.has("b"), false, "a lane left empty goes");
    assert.deepEqual(store.get("a2"), { name: "A2 again", startSeconds: "3", set: "0", guid_parent: "a" });
});

test("the items as rows go into the store as the items document does", () => {
    const { decode, mapEntries, itemRows } = clientModule("msgpack.js");
    const { ItemStore } = clientModule("items.js");
    const document = {
        a1: note("A1", 10, 5, "a"), a2: note("A2", 0, 5, "a"), b1: note("B1", 3, 1, "b", "1"),
        s1: Object.assign(note("Shot", 4, 2, "cam"), { me_track: "M/E 1" }),
        p1: { name: "Parts", locked: "1" }, "é\u0000": note("Accent", 7, 1, "a"),
        // A key longer than the decoder keeps texts for, and one it keeps.
        ["guid-".repeat(9)]: note("Long key", 9, 1, "b", "1"), "ff2196f3": note("Like a colour", 1, 1, "b", "1")
    };
    // As the server writes them: the members in the order met, tables for the members
    // whose texts repeat (here colour, lane and set), the rest as texts, nil where absent.
    const members = [...new Set(Object.values(document).flatMap((entry) => Object.keys(entry)))];
    const tabled = new Set(["color", "guid_parent", "set"]);
    const tables = members.map((m) => (tabled.has(m) ? [...new Set(Object.values(document).map((e) => e[m]).filter((v) => v !== undefined))] : null));
    const rows = Object.entries(document).map(([key, entry]) =>
        [key, ...members.map((m, i) => (entry[m] === undefined ? null : tables[i] ? tables[i].indexOf(entry[m]) : entry[m]))]);
    const [rowBytes, documentBytes, emptyRows, indexOutside, shortRow, rowsFirst] = makeFrames([
        { msgpack: { members, tables, rows } }, { msgpack: document },
        { msgpack: { members: [], tables: [], rows: [] } },
        { msgpack: { members: ["color"], tables: [["ff000000"]], rows: [["x", 1]] } },
        { msgpack: { members: ["name", "set"], tables: [null, null], rows: [["x", "X"]] } },
        { msgpack: { rows: [["x", "X"]], members: ["name"], tables: [null] } }
    ]);

    const fromRows = new ItemStore(null), fromDocument = new ItemStore(null);
    for (const [entries, store] of [[itemRows(rowBytes), fromRows], [mapEntries(documentBytes), fromDocument]])
        while (entries.left > 0)
            entries.nextInto(store);
    assert.deepEqual(fromRows.keys(), fromDocument.keys());
    for (const key of fromDocument.keys())
        assert.deepEqual(fromRows.get(key), decode(documentBytes)[key], key);
    assert.deepEqual(fromRows.lanesOf(0).get("a").items.map((i) => i.name), ["A2", "Accent", "A1"]);
    assert.deepEqual(fromRows.lanesOf(1).get("b").items.map((i) => i.name), ["Like a colour", "B1", "Long key"]);
    // A taker that takes members by name only gets the same rows, and a key that is not
    // a text is read as one.
    const named = [];
    const byName = { begin: (key) => ({ key }), member: (r, name, v) => { r[name] = v; }, end: (r) => named.push(r) };
    for (const entries = itemRows(rowBytes); entries.left > 0;)
        entries.nextInto(byName);
    assert.deepEqual(named.map(({ key, ...m }) => [key, m]), fromDocument.keys().map((key) => [key, fromDocument.get(key)]));
    const [numberKey] = makeFrames([{ msgpack: { members: ["name"], tables: [null], rows: [[7, "Seven"]] } }]);
    const seven = new ItemStore(null);
    itemRows(numberKey).nextInto(seven);
    assert.deepEqual(seven.get("7"), { name: "Seven" });

    assert.equal(itemRows(emptyRows).left, 0);
    for (const bad of [indexOutside, shortRow, rowsFirst])
        assert.throws(() => {
            const entries = itemRows(bad);
            while (entries.left > 0)
                entries.nextInto(new ItemStore(null));
        }, /MessagePack/);
});

test("the rows nearest the playhead go into a store of their own until the first that is not near", () => {
    const { itemRows } = clientModule("msgpack.js");
    const { ItemStore, nearFirstTaker } = clientModule("items.js");
    // As the server sends them for a playhead at 100 s of set 0: nearest first.
    const members = ["name", "set", "startSeconds", "durationSeconds", "guid_parent"];
    const row = (key, start, duration, set = "0") => [key, key.toUpperCase(), set, String(start), String(duration), "a"];
    const cases = [
        // [rows in the order sent, near ones shown first, whether the taking stopped]
        [[row("in", 98, 4), row("soon", 130, 1), row("past", 50, 45), row("far", 300, 1), row("late", 101, 1)],
         ["in", "soon", "past"], false],
        [[row("other", 100, 1, "1"), row("in", 100, 1)], [], false],
        [[row("nostart", "", 1), row("in", 100, 1)], [], false],
        [[row("in", 100, 1), row("edge", 160, 1)], ["in", "edge"], true],
        [[], [], true]
    ];
    for (const [rows, near, stillTaking] of cases) {
        const [bytes] = makeFrames([{ msgpack: { members, tables: members.map(() => null), rows } }]);
        const store = new ItemStore(null);
        const taker = nearFirstTaker(store, "0", 100, 60);
        const entries = itemRows(bytes);
        while (entries.left > 0)
            entries.nextInto(taker);
        assert.deepEqual(store.keys(), rows.map((r) => r[0]), "every row goes into the whole store");
        assert.deepEqual(taker.near.keys(), near);
        assert.equal(taker.taking, stillTaking);
        for (const key of near)
            assert.deepEqual(taker.near.get(key), store.get(key));
        if (near.length > 0)
            assert.deepEqual(Sel.laneIndex(taker.near, "0").get("a").items.map((i) => i.key),
                             [...near].sort((x, y) => store.entries.get(x).start - store.entries.get(y).start));
    }
});

test("an opening's items kept by key after they are placed hold what a store keeping them at once holds", () => {
    const { ItemStore } = clientModule("items.js");
    // Enough items for several steps of keeping, and a key that comes twice (the later
    // one stands, on its own lane).
    const entries = [];
    for (let i = 0; i < 700; ++i)
        entries.push(["k" + i, note("N" + i, i, 1, "lane" + (i % 3))]);
    entries.push(["k5", note("N5 again", 2.5, 1, "lane9")]);
    const reference = new ItemStore(null);
    for (const [key, value] of entries)
        reference.add(key, value);
    const lanesOf = (store) => Array.from(store.lanesOf(0), ([lane, l]) => [lane, l.items.map((i) => i.key + " " + i.name)]);
    // Kept a step at a time as the page does between its tasks, or all at once when the
    // store is read by key first (a change that comes before the keeping ended).
    const ways = {
        "in steps": (store) => {
            let steps = 0;
            while (!store.indexKeys(() => true))
                ++steps;
            assert.ok(steps >= 2, "kept in " + steps + " steps");
        },
        "by a change first": (store) => store.apply({ k1: { name: "N1", remove: false } })
    };
    for (const [way, keep] of Object.entries(ways)) {
        const store = new ItemStore(null);
        store.deferKeys = true;
        for (const [key, value] of entries)
            store.add(key, value);
        store.deferKeys = false;
        assert.equal(store.size, entries.length, way + ": placed items count before they are kept");
        keep(store);
        assert.equal(store.size, reference.size, way);
        assert.deepEqual(store.keys(), reference.keys(), way);
        assert.deepEqual(store.get("k5"), reference.get("k5"), way);
        assert.deepEqual(lanesOf(store), lanesOf(reference), way);
        assert.equal(store.indexKeys(() => true), true, way + ": nothing left to keep");
    }
});
