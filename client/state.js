// The client's picture of the show: one pure function takes the state and a decoded
// frame (or one of the page's own events) and returns the next state. Nothing here
// touches the page, the socket or the clock: the caller stamps status frames with the
// time they arrived.
(function (root) {
    "use strict";

    const frames = typeof module === "object" ? require("./frames.js") : root.QuelvoFrames;
    const T = frames.FrameType;

    // The page's own events, beside the server's frame types.
    const Event = Object.freeze({
        connected: "connected",       // a new connection opened: everything known goes
        disconnected: "disconnected", // the connection closed: the last picture stays
        choosePreset: "choosePreset", // {guid}: the crew member's own choice
        followOperator: "followOperator" // {follow}: take the operator's assignment
    });

    function emptyShow() {
        return {
            items: {},
            tracks: {},
            sets: {},
            audioTracks: {},
            thumbnails: {},
            presets: {},
            projectName: "",
            logoVersion: 0,
            status: null,
            assignedPresetGuid: null,
            presetGuid: ""
        };
    }

    function initialState(settings) {
        return Object.assign(emptyShow(), {
            connected: false,
            everConnected: false,
            followOperator: !settings || settings.followOperator !== false,
            presetGuid: (settings && settings.presetGuid) || ""
        });
    }

    function objectOr(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
    }

    // Item changes: each entry carries the members that changed and "remove"; an entry
    // may be partial, and may name an item this client has not seen whole yet.
    function mergeItemChanges(items, changes) {
        const next = Object.assign({}, items);
        for (const key of Object.keys(changes)) {
            const change = objectOr(changes[key]);
            if (change.remove === true) {
                delete next[key];
                continue;
            }
            const entry = Object.assign({}, next[key]);
            for (const member of Object.keys(change))
                if (member !== "remove")
                    entry[member] = change[member];
            next[key] = entry;
        }
        return next;
    }

    function applyFrame(state, frame) {
        const next = Object.assign({}, state);
        switch (frame.type) {
            case Event.connected:
                // A new connection starts clean; the crew member's settings stay.
                return Object.assign(next, emptyShow(), {
                    connected: true,
                    everConnected: true,
                    presetGuid: state.presetGuid
                });
            case Event.disconnected:
                next.connected = false;
                return next;
            case Event.choosePreset:
                next.presetGuid = frame.guid || "";
                return next;
            case Event.followOperator:
                next.followOperator = !!frame.follow;
                if (next.followOperator && next.assignedPresetGuid !== null)
                    next.presetGuid = next.assignedPresetGuid;
                return next;
            case T.status:
                next.status = {
                    position: frame.position,
                    playing: frame.playing,
                    setIndex: frame.setIndex,
                    fpsType: frame.fpsType,
                    timecodeOffset: frame.timecodeOffset,
                    setEnd: frame.setEnd,
                    receivedAt: frame.receivedAt || 0
                };
                return next;
            case T.items:
                // The decoded document is the frame's own: it becomes the items as it is.
                next.items = objectOr(frame.document);
                return next;
            case T.itemChanges:
                next.items = mergeItemChanges(state.items, objectOr(frame.document));
                return next;
            case T.tracks: next.tracks = objectOr(frame.document); return next;
            case T.sets: next.sets = objectOr(frame.document); return next;
            case T.audioTracks: next.audioTracks = objectOr(frame.document); return next;
            case T.thumbnails: next.thumbnails = objectOr(frame.document); return next;
            case T.presets: next.presets = objectOr(frame.document); return next;
            case T.projectName: next.projectName = frame.name; return next;
            case T.logoChanged: next.logoVersion = state.logoVersion + 1; return next;
            case T.assignPreset: {
                const guid = objectOr(frame.document).guid;
                next.assignedPresetGuid = typeof guid === "string" ? guid : "";
                if (next.followOperator)
                    next.presetGuid = next.assignedPresetGuid;
                return next;
            }
            default:
                return state;
        }
    }

    //==========================================================================
    // Reading the state.

    function number(text, fallback) {
        const n = parseFloat(text);
        return Number.isFinite(n) ? n : fallback;
    }

    // Whether the operator keeps the clients blind: set index 44 while no set 44 exists.
    function isBlind(state) {
        return !!state.status && state.status.setIndex === frames.blindSetIndex
            && !Object.prototype.hasOwnProperty.call(state.sets, String(frames.blindSetIndex));
    }

    // The play position now: between status frames a playing show moves on with the clock.
    function positionAt(state, now) {
        const s = state.status;
        if (!s || !Number.isFinite(s.position))
            return NaN;
        if (!s.playing)
            return s.position;
        const elapsed = Math.min(Math.max(0, (now - s.receivedAt) / 1000), 1);
        return s.position + elapsed;
    }

    // The sets in timecode order: [{index, name, color, timecodeStart, start}].
    function setList(state) {
        return Object.keys(state.sets).map((key) => {
            const set = objectOr(state.sets[key]);
            const timecodeStart = number(set.timecodeStart, 0);
            return {
                index: parseInt(set.set !== undefined ? set.set : key, 10),
                name: set.name || "",
                color: set.color || "",
                timecodeStart,
                start: timecodeStart - number(set.timecodeStartOffsetInSet, 0)
            };
        }).filter((set) => Number.isFinite(set.index))
          .sort((a, b) => a.timecodeStart - b.timecodeStart || a.index - b.index);
    }

    // A region track cannot be told from a note track by its entry: its name can.
    function isRegionLane(lane) {
        return /^regions?\b/i.test(lane.name);
    }

    // Every lane the tracks document gives: note and region tracks, and camera sources
    // (the entries without "guid_parent").
    function laneList(state) {
        return Object.keys(state.tracks).map((guid) => {
            const t = objectOr(state.tracks[guid]);
            return { guid, name: t.name || "", color: t.color || "", camera: !("guid_parent" in t) };
        });
    }

    function preset(state) {
        const p = state.presetGuid ? state.presets[state.presetGuid] : null;
        return p && typeof p === "object" ? p : null;
    }

    const collator = new Intl.Collator(undefined, { numeric: true });
    function byName(a, b) {
        return collator.compare(a.name, b.name);
    }

    // What the three views show: {enabled, lanes} each, and the audio lanes of the
    // timeline. Without a preset every view is on with every lane, ordered by name.
    function views(state) {
        const lanes = laneList(state);
        const p = preset(state);
        const audio = Object.keys(state.audioTracks).map((guid) => {
            const t = objectOr(state.audioTracks[guid]);
            return { guid, name: t.name || "", color: t.color || "", audio: true };
        });
        if (!p) {
            const notes = lanes.filter((l) => !l.camera).sort(byName);
            const regions = notes.filter(isRegionLane);
            const others = notes.filter((l) => !isRegionLane(l));
            const cameras = lanes.filter((l) => l.camera).sort(byName);
            return {
                timeline: { enabled: true, lanes: regions.concat(others, cameras), audio: audio.sort(byName) },
                nowNext: { enabled: true, lanes: regions.concat(others) },
                shots: { enabled: true, lanes: cameras }
            };
        }
        const byGuid = new Map(lanes.map((l) => [l.guid, l]));
        const listed = (list) => (Array.isArray(list) ? list : []).map((g) => byGuid.get(g)).filter(Boolean);
        const audioByGuid = new Map(audio.map((a) => [a.guid, a]));
        const nowNextLanes = listed(p.view2Tracks).filter((l) => !l.camera);
        return {
            timeline: {
                enabled: p.view1Enabled === "1",
                lanes: listed(p.view1Tracks),
                audio: (Array.isArray(p.audioTracks) ? p.audioTracks : []).map((g) => audioByGuid.get(g)).filter(Boolean)
            },
            nowNext: {
                enabled: p.view2Enabled === "1",
                lanes: nowNextLanes.filter(isRegionLane).concat(nowNextLanes.filter((l) => !isRegionLane(l)))
            },
            shots: { enabled: p.view3Enabled === "1", lanes: listed(p.view3Tracks).filter((l) => l.camera) }
        };
    }

    // The items of one set by lane, each lane sorted by start:
    // Map(laneGuid -> {items: [{key, start, end, name, color}], longest}).
    function laneIndex(items, setIndex) {
        const lanes = new Map();
        const wanted = String(setIndex);
        for (const key of Object.keys(items)) {
            const item = items[key];
            if (String(item.set) !== wanted)
                continue;
            const start = number(item.startSeconds, NaN);
            if (!Number.isFinite(start))
                continue;
            const duration = Math.max(0, number(item.durationSeconds, 0));
            const laneGuid = item.guid_parent || "";
            let lane = lanes.get(laneGuid);
            if (!lane)
                lanes.set(laneGuid, lane = { items: [], longest: 0 });
            lane.items.push({ key, start, end: start + duration, name: item.name || "", color: item.color || "" });
            lane.longest = Math.max(lane.longest, duration);
        }
        for (const lane of lanes.values())
            lane.items.sort((a, b) => a.start - b.start || a.end - b.end);
        return lanes;
    }

    // The first index in `items` (sorted by start) whose start is at or after `time`.
    function firstStartingAt(items, time) {
        let lo = 0, hi = items.length;
        while (lo < hi) {
            const mid = (lo + hi) >> 1;
            if (items[mid].start < time) lo = mid + 1; else hi = mid;
        }
        return lo;
    }

    // The item playing at `time` (the latest started one) and the next one to start.
    function nowAndNext(lane, time) {
        if (!lane || !Number.isFinite(time))
            return { now: null, next: null };
        const items = lane.items;
        const after = firstStartingAt(items, time + 1e-9);
        let now = null;
        for (let i = after - 1; i >= 0 && items[i].start >= time - lane.longest - 1e-9; --i) {
            if (items[i].end > time && (!now || items[i].start > now.start))
                now = items[i];
        }
        return { now, next: after < items.length ? items[after] : null };
    }

    const api = {
        Event, initialState, applyFrame, isBlind, positionAt, setList, laneList, views, preset,
        laneIndex, firstStartingAt, nowAndNext, isRegionLane
    };
    if (typeof module === "object") module.exports = api; else root.QuelvoState = api;
})(this);
