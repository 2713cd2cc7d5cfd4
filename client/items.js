// The show's items, kept across frames and indexed by set and lane. The whole items
// document fills a new store; a change frame updates only the entries it names and
// marks only the lanes they leave or join, which are sorted again when next read.
// Nothing a change costs grows with the show.
(function (root) {
    "use strict";

    function number(text, fallback) {
        const n = parseFloat(text);
        return Number.isFinite(n) ? n : fallback;
    }

    // What a lane holds of an item, or null for one that cannot be placed (no start yet:
    // a change may bring an item in parts).
    function placed(key, item) {
        const start = number(item.startSeconds, NaN);
        if (!Number.isFinite(start))
            return null;
        const duration = Math.max(0, number(item.durationSeconds, 0));
        return { key, start, end: start + duration, name: item.name || "", color: item.color || "",
                 set: String(item.set), lane: item.guid_parent || "" };
    }

    function byStart(a, b) {
        return a.start - b.start || a.end - b.end;
    }

    function ItemStore(document) {
        this.entries = new Map();
        // set -> Map(lane -> {byKey: Map(key -> placed), items: [sorted], longest, stale})
        this.sets = new Map();
        this.version = 0;
        this.touchedLanes = 0;   // lanes marked by the last change, for the curious
        if (document && typeof document === "object" && !Array.isArray(document))
            for (const key of Object.keys(document))
                this.add(key, document[key]);
    }

    // One entry of a whole items document (a store is filled a slice at a time from a
    // large one); anything but an object is passed over.
    ItemStore.prototype.add = function (key, item) {
        if (item !== null && typeof item === "object" && !Array.isArray(item)) {
            this.entries.set(key, item);
            this.place(key, item);
        }
    };

    ItemStore.prototype.laneOf = function (set, lane) {
        let lanes = this.sets.get(set);
        if (!lanes)
            this.sets.set(set, lanes = new Map());
        let entry = lanes.get(lane);
        if (!entry)
            lanes.set(lane, entry = { byKey: new Map(), items: [], longest: 0, stale: false });
        return entry;
    };

    ItemStore.prototype.place = function (key, item) {
        const p = placed(key, item);
        if (!p)
            return null;
        const lane = this.laneOf(p.set, p.lane);
        lane.byKey.set(key, p);
        lane.stale = true;
        return lane;
    };

    ItemStore.prototype.unplace = function (key, item) {
        const lanes = this.sets.get(String(item.set));
        const lane = lanes && lanes.get(item.guid_parent || "");
        if (lane && lane.byKey.delete(key)) {
            lane.stale = true;
            return lane;
        }
        return null;
    };

    ItemStore.prototype.get = function (key) {
        return this.entries.get(key);
    };
    ItemStore.prototype.has = function (key) {
        return this.entries.has(key);
    };
    ItemStore.prototype.keys = function () {
        return Array.from(this.entries.keys());
    };
    Object.defineProperty(ItemStore.prototype, "size", { get() { return this.entries.size; } });

    // Item changes: {key: {changed members…, "remove": bool}}; an entry may be partial and
    // may name an item not seen whole yet.
    ItemStore.prototype.apply = function (changes) {
        const touched = new Set();
        for (const key of Object.keys(changes)) {
            const change = changes[key];
            if (change === null || typeof change !== "object" || Array.isArray(change))
                continue;
            const old = this.entries.get(key);
            if (old) {
                const lane = this.unplace(key, old);
                if (lane)
                    touched.add(lane);
            }
            if (change.remove === true) {
                this.entries.delete(key);
                continue;
            }
            const entry = Object.assign({}, old);
            for (const member of Object.keys(change))
                if (member !== "remove")
                    entry[member] = change[member];
            this.entries.set(key, entry);
            const lane = this.place(key, entry);
            if (lane)
                touched.add(lane);
        }
        this.touchedLanes = touched.size;
        ++this.version;
    };

    // The lanes of one set: Map(lane guid -> {items sorted by start, longest}). Lanes an
    // edit touched are sorted again here, the others are as they were.
    ItemStore.prototype.lanesOf = function (set) {
        const lanes = this.sets.get(String(set));
        if (!lanes)
            return new Map();
        for (const [guid, lane] of lanes) {
            if (!lane.stale)
                continue;
            if (lane.byKey.size === 0) {
                lanes.delete(guid);
                continue;
            }
            lane.items = Array.from(lane.byKey.values()).sort(byStart);
            let longest = 0;
            for (const item of lane.items)
                longest = Math.max(longest, item.end - item.start);
            lane.longest = longest;
            lane.stale = false;
        }
        return lanes;
    };

    const api = { ItemStore };
    if (typeof module === "object") module.exports = api; else root.QuelvoItems = api;
})(this);
