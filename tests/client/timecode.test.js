"use strict";
const test = require("node:test");
const assert = require("node:assert/strict");
const { clientModule } = require("./support.js");
const TC = clientModule("timecode.js");

const DF = 2, fps24 = 0, fps25 = 1, fps30 = 3;

test("timecode text at each rate", () => {
    const table = [
        [0, fps25, "00:00:00:00"],
        [1, fps25, "00:00:01:00"],
        [0.04 * 3, fps25, "00:00:00:03"],
        [3599.999, fps30, "00:59:59:29"],
        [3661.5, fps24, "01:01:01:12"],
        [86400 + 2, fps25, "00:00:02:00"],        // the hours wrap at 24
        [-0.04, fps25, "23:59:59:24"],            // before midnight
        [NaN, fps25, "--:--:--:--"],
        // 29.97 drop-frame: frame numbers 0 and 1 are skipped each minute but every tenth.
        [0, DF, "00:00:00;00"],
        [1799 / (30000 / 1001), DF, "00:00:59;29"],
        [1800 / (30000 / 1001), DF, "00:01:00;02"],
        [17982 / (30000 / 1001), DF, "00:10:00;00"],
        [17981 / (30000 / 1001), DF, "00:09:59;29"],
        [3600, DF, "01:00:00;00"],                // drop-frame keeps to the clock each hour
        [1078920 / (30000 / 1001), DF, "10:00:00;00"]
    ];
    for (const [seconds, rate, text] of table)
        assert.equal(TC.timecodeText(seconds, rate), text, seconds + " s at rate " + rate);
});

test("every drop-frame address is a valid one and follows the one before", () => {
    let previous = -1;
    for (let frame = 0; frame < 2 * 17982 + 5; ++frame) {
        const address = TC.dropFrameAddress(frame);
        const ff = address % 30, minute = Math.floor(address / 1800);
        assert.ok(address > previous);
        assert.ok(!(ff < 2 && address % 1800 < 2 && minute % 10 !== 0), "address of frame " + frame + " is dropped");
        assert.equal(address - previous, frame === 0 || address % 1800 !== 2 || minute % 10 === 0 ? 1 : 3);
        previous = address;
    }
});

test("the timecode is the set's position plus its offset, as the header shows it", () => {
    // Position 12.5 s into a set whose timecode starts at 01:00:00:00.
    assert.equal(TC.timecodeText(12.5 + 3600, fps25), "01:00:12:12");
    assert.equal(TC.rateOf(DF).label, "29.97 DF");
    assert.equal(TC.rateOf(fps24).label, "24 fps");
});

test("clock and countdown texts", () => {
    const table = [[0, "0:00"], [59.9999, "0:59"], [61, "1:01"], [3600 + 62, "1:01:02"], [-5.5, "-0:05"], [NaN, "-:--"]];
    for (const [seconds, text] of table)
        assert.equal(TC.clockText(seconds), text, String(seconds));
    assert.equal(TC.countdownText(4.2), "0:05");
    assert.equal(TC.countdownText(0), "0:00");
    assert.equal(TC.countdownText(-1), "0:00");
});
