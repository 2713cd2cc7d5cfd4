"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { makeFrames, clientModule } = require("./support.js");
const { decode, mapEntries, MessagePackError } = clientModule("msgpack.js");

const many = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const mapOf = (n) => Object.fromEntries(many(n, (i) => ["k" + String(i).padStart(5, "0"), String(i)]));

// Every format the server's documents can hold, at the edges of each width.
const values = [
    null, true, false,
    0, 1, 127, 128, 255, 256, 65535, 65536, 4294967295, 4294967296, 2 ** 53 - 1,
    -1, -32, -33, -128, -129, -32768, -32769, -2147483648, -2147483649, -(2 ** 53) + 1,
    1.5, -0.1, 1e300, 5e-324,
    "", "a", "x".repeat(31), "x".repeat(32), "y".repeat(255), "z".repeat(256), "w".repeat(70000),
    "Grüße, 🎵 Café", "\u0000inside",
    // Short texts, each seen many times among many others (the decoder keeps them).
    many(20000, (i) => ["n" + (i % 7000), "é" + (i % 13), "ff" + (i % 3) + "96f3", String(i % 17)][i & 3]),
    [], [1, "two", null], many(16, (i) => i), many(70000, (i) => i & 0xff),
    {}, { b: "1", a: "0" }, mapOf(16), mapOf(70000),
    { items: { "0123456789abcdef0123456789abcdef": { name: "Intro", startSeconds: "1.5", remove: false } } }
];

const cutText = [{ raw: "a3" + "41" + "42" + "c3" }, { raw: "d920" + "41".repeat(31) + "e2" }];
const refused = [
    ["c40201ff", /binary/],          // bin 8
    ["c5000100", /binary/],          // bin 16
    ["d40102", /extension/],         // fixext 1
    ["c7010102", /extension/],       // ext 8
    ["c1", /unknown type byte 0xc1/],
    ["a541", /ends inside/],         // text shorter than announced
    ["9201", /ends inside/],         // array missing its second element
    ["cb3ff0", /ends inside/],
    ["", /ends inside/],
    ["0101", /1 bytes after the value/]
];
const made = makeFrames([
    ...values.map((v) => ({ msgpack: v })),
    { msgpack: [0.25, -3.5, 1.100000023841858], single: true },
    { msgpack: { ["__proto__"]: { polluted: "1" } } },
    ...cutText,
    ...refused.map(([hex]) => ({ raw: hex }))
]);
const frames = made.slice(0, values.length);
const [singles, proto, cut, cutLong] = made.slice(values.length, values.length + 4);
const refusedFrames = made.slice(values.length + 4);

test("decodes what python3-msgpack encodes", () => {
    values.forEach((value, i) => assert.deepEqual(decode(frames[i]), value, "value " + i));
});

test("decodes 32-bit floats", () => {
    assert.equal(singles[1], 0xca);
    assert.deepEqual(decode(singles), [0.25, -3.5, Math.fround(1.1)]);
});

test("keeps a member named __proto__ as a member", () => {
    const decoded = decode(proto);
    assert.deepEqual(Object.keys(decoded), ["__proto__"]);
    assert.equal({}.polluted, undefined);
});

test("reads a text cut inside a character with a replacement character", () => {
    // "é" is c3 a9: the text ends after its first byte, as a 256-byte cut can leave it.
    assert.equal(decode(cut), "AB\ufffd");
    assert.equal(decode(cutLong), "A".repeat(31) + "\ufffd");
});

test("refuses what it does not read, with a clear error", () => {
    refused.forEach(([hex, message], i) => {
        assert.throws(() => decode(refusedFrames[i]), (e) => e instanceof MessagePackError && message.test(e.message), hex);
    });
});

test("reads a map document an entry at a time as decode reads it whole", () => {
    values.forEach((value, i) => {
        if (value !== null && (typeof value !== "object" || Array.isArray(value)))
            return;
        const entries = mapEntries(frames[i]), read = [];
        while (entries.left > 0)
            read.push(entries.next());
        assert.deepEqual(read, Object.entries(value || {}), "value " + i);
        assert.throws(() => entries.next(), /no entries left/);
    });
    const other = makeFrames([{ msgpack: [1, 2] }, { msgpack: "text" }, { raw: "82a16101a162" }, { raw: "81a1610101" }]);
    for (const frame of other.slice(0, 2))
        assert.throws(() => mapEntries(frame), (e) => e instanceof MessagePackError && /not a map/.test(e.message));
    // A map cut short fails on the entry it reaches, one with bytes after it on its last.
    const cutMap = mapEntries(other[2]);
    assert.deepEqual(cutMap.next(), ["a", 1]);
    assert.throws(() => cutMap.next(), /ends inside/);
    assert.throws(() => mapEntries(other[3]).next(), /1 bytes after the value/);
});
