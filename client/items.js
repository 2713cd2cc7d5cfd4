// The show's items, kept across frames and indexed by set and lane. Each item is one
// flat record of a fixed shape (its members as the server sent them, its placed start
// and end, and the lane holding it), also what a lane's sorted list holds: a large
// show costs one object per item, filled straight from the decoder. The whole items
// document fills a new store; a change frame updates only the records it names and
// marks only the lanes they leave or join, which are sorted again when next read.
// Nothing a change costs grows with the show.
(function (root) {
    "use strict";

    function number(text, fallback) {
        const n = parseFloat(text);
        return Number.isFinite(n) ? n : fallback;
    }

    // The members the server writes, kept in fields of their own; others go to `extra`.
    const members = ["name", "color", "startSeconds", "durationSeconds", "fadeInS", "fadeOutS", "guid_parent", "set",
                     "me_track"];

    function Item(key) {
        this.key = key;
        // The members as sent, undefined while not sent.
        this.name = undefined;
        this.color = undefined;
        this.startSeconds = undefined;
        this.durationSeconds = undefined;
        this.fadeInS = undefined;
        this.fadeOutS = undefined;
        this.guid_parent = undefined;
        this.set = undefined;
        this.me_track = undefined;
        this.extra = null;   // Map(member -> value) of members not named above
        // Where it is placed: NaN while it has no start (a change may bring an item in parts).
        this.start = NaN;
        this.end = NaN;
        this.home = null;    // the lane holding it, or null
        this.seen = 0;       // the last sort that listed it
    }

    // A member's field by its name's number (a lookup of the name costs less than
    // comparing it with each): 0 for one kept in `extra`.
    const memberNumbers = new Map(members.map((member, i) => [member, i + 1]));

    function memberNumber(member) {
        return memberNumbers.get(member) || 0;
    }

    function setMember(item, member, value) {
        setMemberAt(item, memberNumbers.get(member) || 0, member, value);
    }

    function setMemberAt(item, number, member, value) {
        switch (number) {
            case 1: item.name = value; return;
            case 2: item.color = value; return;
            case 3: item.startSeconds = value; return;
            case 4: item.durationSeconds = value; return;
            case 5: item.fadeInS = value; return;
            case 6: item.fadeOutS = value; return;
            case 7: item.guid_parent = value; return;
            case 8: item.set = value; return;
            case 9: item.me_track = value; return;
            default:
                if (member !== "remove")
                    (item.extra || (item.extra = new Map())).set(member, value);
        }
    }

    // The members of an item as a plain object, as the document held them.
    function membersOf(item) {
        const out = {};
        for (const member of members)
            if (item[member] !== undefined)
                out[member] = item[member];
        if (item.extra)
            for (const [member, value] of item.extra)
                Object.defineProperty(out, member, { value, enumerable: true, writable: true, configurable: true });
        return out;
    }

    function isObject(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value);
    }

    function byStart(a, b) {
        return a.start - b.start || a.end - b.end;
    }

    let sorts = 0;

    function ItemStore(document) {
        this.entries = new Map();
        // set -> Map(lane -> {items: [sorted], added: [placed since], count, longest, stale})
        this.sets = new Map();
        // The lane placed into last, by the set and lane texts that named it: a large
        // document's items come lane by lane, mostly naming the same texts as the one
        // before (the same text objects, from the decoder's tables).
        this.lastSet = undefined;
        this.lastLaneGuid = undefined;
        this.lastLane = null;
        // The last duration text read and its number: durations repeat too.
        this.lastDurationText = undefined;
        this.lastDuration = 0;
        // While `deferKeys` is set (a page taking a large document in for its opening),
        // items are placed on their lanes at once but kept by key only later
        // (indexKeys): the lanes are what the first whole picture draws, and keeping
        // every key costs a slow tablet a fifth of taking the items in. Until then
        // `unkeyed` holds them in the order they came, from `unkeyedFrom` on; anything
        // that looks an item up by its key keeps the rest first.
        this.deferKeys = false;
        this.unkeyed = [];
        this.unkeyedFrom = 0;
        this.version = 0;
        this.touchedLanes = 0;   // lanes marked by the last change, for the curious
        if (isObject(document))
            for (const key of Object.keys(document))
                this.add(key, document[key]);
    }

    // One entry of a whole items document (a store is filled a slice at a time from a
    // large one); anything but an object is passed over.
    ItemStore.prototype.add = function (key, value) {
        if (!isObject(value))
            return;
        const item = this.begin(key);
        for (const member of Object.keys(value))
            setMember(item, member, value[member]);
        this.end(item);
    };

    // The same, member by member, as the decoder reads it: begin(key), member(item, name,
    // value) for each, end(item).
    ItemStore.prototype.begin = function (key) {
        return new Item(key);
    };
    ItemStore.prototype.member = setMember;
    // The same by the member's number (memberNumber(name), looked up once for a column
    // of rows instead of for every value).
    ItemStore.prototype.memberAt = setMemberAt;
    ItemStore.prototype.memberNumber = memberNumber;
    ItemStore.prototype.end = function (item) {
        if (this.deferKeys) {
            this.place(item);
            this.unkeyed.push(item);
            return;
        }
        const old = this.entries.get(item.key);
        if (old)
            this.unplace(old);
        this.entries.set(item.key, item);
        this.place(item);
    };

    ItemStore.prototype.laneOf = function (set, lane) {
        let lanes = this.sets.get(set);
        if (!lanes)
            this.sets.set(set, lanes = new Map());
        let entry = lanes.get(lane);
        if (!entry)
            lanes.set(lane, entry = { items: [], added: [], count: 0, longest: 0, stale: false });
        return entry;
    };

    // Puts the item on the lane its members name (none without a start); the lanes it
    // left and joined that changed (one when it stays) go into `touched` when given.
    ItemStore.prototype.place = function (item, touched) {
        const old = item.home;
        const start = number(item.startSeconds, NaN);
        let lane = null;
        if (Number.isFinite(start)) {
            item.start = start;
            if (item.durationSeconds !== this.lastDurationText) {
                this.lastDurationText = item.durationSeconds;
                this.lastDuration = Math.max(0, number(item.durationSeconds, 0));
            }
            item.end = start + this.lastDuration;
            if (item.set === this.lastSet && item.guid_parent === this.lastLaneGuid && this.lastLane !== null) {
                lane = this.lastLane;
            } else {
                lane = this.laneOf(String(item.set), item.guid_parent || "");
                this.lastSet = item.set;
                this.lastLaneGuid = item.guid_parent;
                this.lastLane = lane;
            }
        } else {
            item.start = item.end = NaN;
        }
        if (old && old !== lane) {
            --old.count;
            old.stale = true;
        }
        if (lane) {
            if (lane !== old) {
                ++lane.count;
                lane.added.push(item);
            }
            lane.stale = true;
        }
        item.home = lane;
        if (touched) {
            if (old)
                touched.add(old);
            if (lane)
                touched.add(lane);
        }
    };

    ItemStore.prototype.unplace = function (item) {
        const lane = item.home;
        if (lane) {
            --lane.count;
            lane.stale = true;
            item.home = null;
        }
        return lane;
    };

    // Keeps the items placed while keys were deferred by their keys, in the order they
    // came (a later one of a key takes its place, as end() would have), until
    // `enough()` says to stop; true once all are kept.
    ItemStore.prototype.indexKeys = function (enough) {
        const items = this.unkeyed;
        for (let i = this.unkeyedFrom, n = 1; i < items.length; ++i, ++n) {
            const item = items[i];
            const old = this.entries.get(item.key);
            if (old)
                this.unplace(old);
            this.entries.set(item.key, item);
            if ((n & 255) === 0 && i + 1 < items.length && enough && enough()) {
                this.unkeyedFrom = i + 1;
                return false;
            }
        }
        this.unkeyed = [];
        this.unkeyedFrom = 0;
        return true;
    };
    function keyed(store) {
        if (store.unkeyed.length > 0)
            store.indexKeys(null);
        return store;
    }

    ItemStore.prototype.get = function (key) {
        const item = keyed(this).entries.get(key);
        return item ? membersOf(item) : undefined;
    };
    ItemStore.prototype.has = function (key) {
        return keyed(this).entries.has(key);
    };
    ItemStore.prototype.keys = function () {
        return Array.from(keyed(this).entries.keys());
    };
    // Items placed but not kept by key yet count too (a key that came twice among them
    // twice, until they are kept).
    Object.defineProperty(ItemStore.prototype, "size", {
        get() { return this.entries.size + this.unkeyed.length - this.unkeyedFrom; }
    });

    // One entry of item changes: its members' names and values as sent ("remove": true
    // when the item is gone). The lanes it leaves or joins go into `touched`.
    ItemStore.prototype.change = function (key, names, values, touched) {
        let item = keyed(this).entries.get(key);
        if (values[names.indexOf("remove")] === true) {
            if (item) {
                const lane = this.unplace(item);
                if (lane)
                    touched.add(lane);
                this.entries.delete(key);
            }
            return;
        }
        if (!item)
            this.entries.set(key, item = new Item(key));
        for (let i = 0; i < names.length; ++i)
            setMember(item, names[i], values[i]);
        this.place(item, touched);
    };

    // Item changes: {key: {changed members…, "remove": bool}}; an entry may be partial and
    // may name an item not seen whole yet. A record is changed in place.
    ItemStore.prototype.apply = function (changes) {
        const touched = new Set();
        for (const key of Object.keys(changes)) {
            const change = changes[key];
            if (!isObject(change))
                continue;
            const names = Object.keys(change);
            this.change(key, names, names.map((name) => change[name]), touched);
        }
        this.touchedLanes = touched.size;
        ++this.version;
    };

    // Item changes as the decoder reads them, an entry at a time and member by member
    // (QuelvoMsgpack.mapEntries(...).nextInto): each entry is applied as apply() applies
    // it, with no decoded document in between, so that a large change frame can be
    // taken in slices. finish() ends the frame as apply() does.
    ItemStore.prototype.changesTaker = function () {
        const store = this, touched = new Set();
        return {
            begin: (key) => ({ key, names: [], values: [] }),
            member(record, name, value) {
                record.names.push(name);
                record.values.push(value);
            },
            end: (record) => store.change(record.key, record.names, record.values, touched),
            add() { /* an entry that is not a map is passed over, as apply() does */ },
            finish() {
                store.touchedLanes = touched.size;
                ++store.version;
            }
        };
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
            if (lane.count === 0) {
                lanes.delete(guid);
                if (lane === this.lastLane)
                    this.lastLane = null;
                continue;
            }
            // The lane's records: those still on it of its last list and of those
            // placed since (an item that left and came back is in both, listed once).
            const sort = ++sorts;
            const items = [];
            for (const list of [lane.items, lane.added])
                for (const item of list)
                    if (item.home === lane && item.seen !== sort) {
                        item.seen = sort;
                        items.push(item);
                    }
            items.sort(byStart);
            let longest = 0;
            for (const item of items)
                longest = Math.max(longest, item.end - item.start);
            lane.items = items;
            lane.added = [];
            lane.longest = longest;
            lane.stale = false;
        }
        return lanes;
    };

    // A taker (as the decoder feeds one: begin, member, end, add) that takes every item
    // into `store` and, while they come near the playhead (at `position` of `set`, within
    // `seconds` of the item's span), into a small store of their own (`near`) as well,
    // until the first that is not near: `taking` is then false. The server sends the
    // rows nearest its playhead first, so `near` holds what a page shows first.
    function nearFirstTaker(store, set, position, seconds) {
        const taker = {
            near: new ItemStore(null),
            taking: true,
            begin: (key) => store.begin(key),
            member: setMember,
            memberAt: setMemberAt,
            memberNumber,
            add: (key, value) => store.add(key, value),
            end(item) {
                store.end(item);
                if (!taker.taking)
                    return;
                if (String(item.set) === set && Number.isFinite(item.start)
                    && item.start - seconds <= position && position <= item.end + seconds)
                    taker.near.add(item.key, membersOf(item));
                else
                    taker.taking = false;
            }
        };
        return taker;
    }

    const api = { ItemStore, nearFirstTaker, memberNumber };
    if (typeof module === "object") module.exports = api; else root.QuelvoItems = api;
})(this);
