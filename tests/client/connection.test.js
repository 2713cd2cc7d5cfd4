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

test("the socket address names the device as the server reads it", () => {
    const page = { protocol: "http:", host: "10.0.0.5:51561" };
    const table = [
        ["", "ws://10.0.0.5:51561/"],
        ["Drums", "ws://10.0.0.5:51561/?id=Drums"],
        ["Stage left", "ws://10.0.0.5:51561/?id=Stage%20left"],
        ["A&B=C+D", "ws://10.0.0.5:51561/?id=A%26B%3DC%2BD"],
        ["Bühne", "ws://10.0.0.5:51561/?id=B%C3%BChne"]
    ];
    for (const [name, address] of table)
        assert.equal(C.socketAddress(page, name), address);
    assert.equal(C.socketAddress({ protocol: "https:", host: "show.local" }, ""), "wss://show.local/");
});
