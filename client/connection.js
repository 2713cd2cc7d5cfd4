// What the page's connection follows: its address and how long it waits before the
// next attempt.
(function (root) {
    "use strict";

    const firstRetryMs = 500, lastRetryMs = 5000;

    // The session server's socket on the page's own host; the device name, when there
    // is one, is the first parameter ("id"), as the server reads it.
    function socketAddress(location, deviceName) {
        const id = deviceName ? "?id=" + encodeURIComponent(deviceName) : "";
        return (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/" + id;
    }

    // The wait before attempt `attempt` (0 for the first after a drop): 0.5 s doubling
    // up to 5 s, each spread by up to a quarter either way (`random` in [0, 1)) so the
    // tablets of a show do not all come back in the same instant.
    function retryDelayMs(attempt, random) {
        const base = Math.min(lastRetryMs, firstRetryMs * Math.pow(2, Math.max(0, attempt)));
        return base * (0.75 + random * 0.5);
    }

    const api = { socketAddress, retryDelayMs };
    if (typeof module === "object") module.exports = api; else root.QuelvoConnection = api;
})(this);
