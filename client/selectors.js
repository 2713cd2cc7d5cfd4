// Reading the client's picture of the show: the sets in order, the lanes each view
// shows, the items of a lane around a moment, and what the views read on one frame.
(function (root) {
    "use strict";

    const frames = typeof module === "object" ? require("./frames.js") : root.QuelvoFrames;
    const { objectOr } = typeof module === "object" ? require("./state.js") : root.QuelvoState;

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
        return items.lanesOf(setIndex);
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

    // The item playing at `time` (the latest started one), the next one to start, and
    // where none plays the last one that went (the latest started before `time`): a
    // stage manager calls the show by the last cue that went.
    function nowAndNext(lane, time) {
        if (!lane || !Number.isFinite(time))
            return { now: null, next: null, last: null };
        const items = lane.items;
        const after = firstStartingAt(items, time + 1e-9);
        let now = null;
        for (let i = after - 1; i >= 0 && items[i].start >= time - lane.longest - 1e-9; --i) {
            if (items[i].end > time && (!now || items[i].start > now.start))
                now = items[i];
        }
        return { now, next: after < items.length ? items[after] : null, last: !now && after > 0 ? items[after - 1] : null };
    }

    // The colour of the time left: "red" under `redBelow` seconds, "amber" under
    // `amberBelow`, else "white" (also when there is no time left to tell).
    function leftColour(left, amberBelow, redBelow) {
        if (!Number.isFinite(left))
            return "white";
        if (left < redBelow)
            return "red";
        return left < amberBelow ? "amber" : "white";
    }

    // A called cue on `lane` at `time`: "standby" for the next item from `standbyFrom`
    // seconds before it (with the seconds to go), "go" for `goFor` seconds from an
    // item's start, else "" (with the next item, if any).
    function cueCall(lane, time, standbyFrom, goFor) {
        const found = nowAndNext(lane, time);
        const items = lane ? lane.items : [];
        const started = firstStartingAt(items, time + 1e-9) - 1;
        const went = started >= 0 ? items[started] : null;
        if (went && time - went.start < goFor)
            return { phase: "go", item: went, seconds: 0 };
        if (found.next && found.next.start - time <= standbyFrom)
            return { phase: "standby", item: found.next, seconds: found.next.start - time };
        return { phase: "", item: found.next, seconds: found.next ? found.next.start - time : NaN };
    }

    // The operator's message as this device shows it, or null: meant for every client
    // or for this device's preset, and not tapped away (`dismissedId`).
    function crewMessageShown(state, dismissedId) {
        const m = state.crewMessage;
        if (!m || m.id === dismissedId)
            return null;
        return m.target === "" || m.target === state.presetGuid ? m : null;
    }

    // What the views read on a frame, worked out once for all of them. `memo` keeps
    // what depends on documents that rarely change from one frame to the next;
    // `link` is what the lamp says (see linkState).
    function derive(state, now, link, memo) {
        if (memo.tracks !== state.tracks) {
            memo.tracks = state.tracks;
            memo.noteLanes = laneList(state).filter((l) => !l.camera).sort(byName);
        }
        if (memo.sets !== state.sets) {
            memo.sets = state.sets;
            memo.setList = setList(state);
        }
        const viewsKey = [state.tracks, state.presets, state.audioTracks, state.presetGuid];
        if (!memo.views || viewsKey.some((k, i) => k !== memo.viewsKey[i])) {
            memo.viewsKey = viewsKey;
            memo.views = views(state);
        }
        const status = state.status;
        const blind = isBlind(state);
        const sets = memo.setList;
        const at = blind || !status ? -1 : sets.findIndex((set) => set.index === status.setIndex);
        return {
            now,
            link,
            position: positionAt(state, now),
            playing: !!status && status.playing,
            blind,
            sets,
            set: at >= 0 ? sets[at] : null,
            nextSet: at >= 0 && at + 1 < sets.length ? sets[at + 1] : null,
            views: memo.views,
            noteLanes: memo.noteLanes,
            lanes: laneIndex(state.items, status ? status.setIndex : -1)
        };
    }

    const api = {
        isBlind, positionAt, setList, laneList, views, preset, laneIndex, firstStartingAt, nowAndNext, isRegionLane, derive,
        leftColour, cueCall, crewMessageShown
    };
    if (typeof module === "object") module.exports = api; else root.QuelvoSelectors = api;
})(this);
