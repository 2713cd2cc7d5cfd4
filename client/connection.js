// What the page's connection follows: its address and how long it waits before the
// next attempt.
(function (root) {
    "use strict";

    const firstRetryMs = 500, lastRetryMs = 5000;
    // The page asks every 2 s and the server answers with its status; 4 s without any
    // frame (two answers missed) and the link counts as gone. A playing show's clock is
    // carried on from the last status for at most 1 s: older than that it is late.
    const pingEveryMs = 2000, silentLinkMs = 4000, lateStatusMs = 1000, openingSilenceMs = 10000, stallMs = 1000;

    // The session server's socket on the page's own host; the device name, when there
    // is one, is the first parameter ("id"), as the server reads it. "items=rows" asks
    // for the items as rows (frame 37), a third of the items document's bytes.
    function socketAddress(location, deviceName) {
        const id = deviceName ? "id=" + encodeURIComponent(deviceName) + "&" : "";
        return (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/?" + id + "items=rows";
    }

    // The wait before attempt `attempt` (0 for the first after a drop): 0.5 s doubling
    // up to 5 s, each spread by up to a quarter either way (`random` in [0, 1)) so the
    // tablets of a show do not all come back in the same instant.
    function retryDelayMs(attempt, random) {
        const base = Math.min(lastRetryMs, firstRetryMs * Math.pow(2, Math.max(0, attempt)));
        return base * (0.75 + random * 0.5);
    }

    // What the lamp says, at `now` (ms, the clock the arrival times were taken on):
    // "offline" without an open connection or after `silentLinkMs` without a frame;
    // "late" while a playing show's last status is older than its clock may be carried
    // on (the clock stands still); "live" otherwise.
    function linkState(link, now) {
        if (!link.open || now - link.lastFrameAt > silentLinkMs)
            return "offline";
        if (link.playing && now - link.statusAt > lateStatusMs)
            return "late";
        return "live";
    }

    // What the watchdog does at `now` with a socket in `readyState` (0 connecting, 1 open):
    // "abandon" a connection that is silent or never opened within `silentLinkMs`,
    // "ping" when the last ask is `pingEveryMs` old, else nothing (""). Before the first
    // frame of an opening (`awaitingOpening`) the server may be busy encoding a large
    // show for it: that silence is given `openingSilenceMs`.
    // A page that was itself held up (`stalledMs`: how late this check runs) has not yet
    // read what arrived meanwhile: silence is not judged on that turn.
    function watchdogStep(link, now) {
        if (link.stalledMs > stallMs)
            return "";
        if (link.readyState === 0)
            return now - link.startedAt > silentLinkMs ? "abandon" : "";
        if (link.readyState !== 1)
            return "";
        if (now - link.lastFrameAt > (link.awaitingOpening ? openingSilenceMs : silentLinkMs))
            return "abandon";
        return now - link.pingedAt >= pingEveryMs ? "ping" : "";
    }

    // The settings an address chooses: ?view=clock&lane=Cues&name=SM&night=1 gives
    // {view: "clock", lane: "Cues", deviceName: "SM", night: "1"}. Parameters that are
    // missing choose nothing; texts are cut at 64 characters; night is "1" or "0".
    function addressSettings(search) {
        const query = new URLSearchParams(search || "");
        const chosen = {};
        for (const [parameter, key] of [["view", "view"], ["lane", "lane"], ["name", "deviceName"]]) {
            const value = query.get(parameter);
            if (value !== null)
                chosen[key] = value.trim().slice(0, 64);
        }
        const night = query.get("night");
        if (night !== null)
            chosen.night = /^(1|true|yes|on)$/i.test(night.trim()) ? "1" : "0";
        return chosen;
    }

    const api = { socketAddress, retryDelayMs, linkState, addressSettings, watchdogStep, pingEveryMs, silentLinkMs, lateStatusMs,
                  openingSilenceMs, stallMs };
    if (typeof module === "object") module.exports = api; else root.QuelvoConnection = api;
})(this);
