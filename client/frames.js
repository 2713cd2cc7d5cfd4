// The frames of the session server: byte 0 is the type, the rest the payload.
(function (root) {
    "use strict";

    const msgpack = typeof module === "object" ? require("./msgpack.js") : root.QuelvoMsgpack;

    const FrameType = Object.freeze({
        status: 3,
        items: 5,
        itemChanges: 6,
        tracks: 7,
        sets: 9,
        audioTracks: 18,
        thumbnails: 19,
        projectName: 21,
        logoChanged: 22,
        assignPreset: 33,
        presets: 34,
        crewMessage: 35,
        machineStatus: 36,
        itemRows: 37    // the items as rows, in place of 5 for a page that asks (socketAddress)
    });

    const documentFrames = new Set([FrameType.items, FrameType.itemChanges, FrameType.tracks, FrameType.sets,
                                    FrameType.audioTracks, FrameType.thumbnails, FrameType.assignPreset,
                                    FrameType.presets, FrameType.crewMessage, FrameType.machineStatus]);

    const statusFrameSize = 28;
    // The set index while the operator keeps the clients blind.
    const blindSetIndex = 44;
    const textDecoder = new TextDecoder("utf-8", { fatal: false });

    function parseStatus(bytes) {
        if (bytes.length !== statusFrameSize)
            throw new Error("status frame of " + bytes.length + " bytes, not " + statusFrameSize);
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        return {
            type: FrameType.status,
            position: view.getFloat64(1, true),
            playing: bytes[9] === 1,
            setIndex: bytes[10],
            fpsType: bytes[11],
            timecodeOffset: view.getFloat64(12, true),
            setEnd: view.getFloat64(20, true)
        };
    }

    // One received frame as the state takes it: {type, ...}. Throws on a frame it
    // cannot read; unknown types come back as {type, unknown: true}.
    function parseFrame(data) {
        const bytes = data instanceof Uint8Array ? data : new Uint8Array(data);
        if (bytes.length === 0)
            throw new Error("empty frame");
        const type = bytes[0];
        if (type === FrameType.status)
            return parseStatus(bytes);
        if (documentFrames.has(type))
            return { type, document: msgpack.decode(bytes.subarray(1)) };
        if (type === FrameType.projectName)
            return { type, name: textDecoder.decode(bytes.subarray(1)) };
        if (type === FrameType.logoChanged)
            return { type };
        return { type, unknown: true };
    }

    const api = { FrameType, parseFrame, parseStatus, statusFrameSize, blindSetIndex };
    if (typeof module === "object") module.exports = api; else root.QuelvoFrames = api;
})(this);
