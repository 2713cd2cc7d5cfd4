// Timecode and clock texts. The show's timecode is the play position on the set's own
// time line plus the set's timecode offset.
(function (root) {
    "use strict";

    // The rates of the status frame's fps type.
    const rates = [
        { fps: 24, frames: 24, dropFrame: false, label: "24 fps" },
        { fps: 25, frames: 25, dropFrame: false, label: "25 fps" },
        { fps: 30000 / 1001, frames: 30, dropFrame: true, label: "29.97 DF" },
        { fps: 30, frames: 30, dropFrame: false, label: "30 fps" }
    ];

    function rateOf(fpsType) {
        return rates[fpsType] || rates[1];
    }

    function two(n) {
        return n < 10 ? "0" + n : String(n);
    }

    // The frame count of a drop-frame timecode address: frame numbers 0 and 1 are
    // skipped at the start of every minute except each tenth.
    function dropFrameAddress(frame) {
        const perTenMinutes = 17982;   // 10 * 60 * 30 - 9 * 2
        const perMinute = 1798;        // 60 * 30 - 2
        const tens = Math.floor(frame / perTenMinutes);
        const rest = frame % perTenMinutes;
        const skipped = 18 * tens + (rest > 1 ? 2 * Math.floor((rest - 2) / perMinute) : 0);
        return frame + skipped;
    }

    // "hh:mm:ss:ff" ("hh:mm:ss;ff" at 29.97 drop-frame) of a time in seconds; the hours
    // wrap at 24, a negative time counts back from midnight as a timecode device does.
    function timecodeText(seconds, fpsType) {
        if (!Number.isFinite(seconds))
            return "--:--:--:--";
        const rate = rateOf(fpsType);
        const day = Math.round(86400 * rate.fps);
        // A hair over the frame edge keeps 1.0 s at 25 fps from reading as 0.99999.
        let frame = Math.floor(seconds * rate.fps + 1e-6);
        frame = ((frame % day) + day) % day;
        const address = rate.dropFrame ? dropFrameAddress(frame) : frame;
        const n = rate.frames;
        const ff = address % n;
        const totalSeconds = Math.floor(address / n);
        const ss = totalSeconds % 60;
        const mm = Math.floor(totalSeconds / 60) % 60;
        const hh = Math.floor(totalSeconds / 3600) % 24;
        return two(hh) + ":" + two(mm) + ":" + two(ss) + (rate.dropFrame ? ";" : ":") + two(ff);
    }

    // "m:ss" or "h:mm:ss", with a minus sign before a negative time.
    function clockText(seconds) {
        if (!Number.isFinite(seconds))
            return "-:--";
        const sign = seconds < 0 ? "-" : "";
        const whole = Math.floor(Math.abs(seconds) + 1e-6);
        const s = whole % 60;
        const m = Math.floor(whole / 60) % 60;
        const h = Math.floor(whole / 3600);
        return sign + (h > 0 ? h + ":" + two(m) : String(m)) + ":" + two(s);
    }

    // Time until something starts: whole seconds rounded up ("in 0:05"), so the count
    // reaches 0:00 as the thing begins.
    function countdownText(seconds) {
        if (!Number.isFinite(seconds))
            return "";
        return clockText(Math.max(0, Math.ceil(seconds - 1e-6)));
    }

    const api = { rateOf, timecodeText, clockText, countdownText, dropFrameAddress };
    if (typeof module === "object") module.exports = api; else root.QuelvoTimecode = api;
})(this);
