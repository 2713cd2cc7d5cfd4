// Test frames made by python3-msgpack (frame_maker.py), so the client is checked
// against an encoder that is not its own.
"use strict";
const { execFileSync } = require("node:child_process");
const path = require("node:path");

function makeFrames(entries) {
    const out = execFileSync("/usr/bin/python3", [path.join(__dirname, "frame_maker.py")],
                             { input: JSON.stringify(entries), maxBuffer: 64 * 1024 * 1024 });
    return JSON.parse(out).map((hex) => Uint8Array.from(Buffer.from(hex, "hex")));
}

function clientModule(name) {
    return require(path.join(__dirname, "..", "..", "client", name));
}

module.exports = { makeFrames, clientModule };
