// The client's picture of the show: one pure function takes the state and a decoded
// frame (or one of the page's own events) and returns the next state. Nothing here
// touches the page, the socket or the clock: the caller stamps status frames with the
// time they arrived.
(function (root) {
    "use strict";

    const frames = typeof module === "object" ? require("./frames.js") : root.QuelvoFrames;
    const { ItemStore } = typeof module === "object" ? require("./items.js") : root.QuelvoItems;
    const T = frames.FrameType;

    // The page's own events, beside the server's frame types.
    const Event = Object.freeze({
        connected: "connected",       // a new connection opened: everything known goes
        disconnected: "disconnected", // the connection closed: the last picture stays
        choosePreset: "choosePreset", // {guid}: the crew member's own choice
        followOperator: "followOperator", // {follow}: take the operator's assignment
        itemsPending: "itemsPending",    // the items document is being decoded apart
        itemsChanged: "itemsChanged",    // item changes were taken into the store in place (in slices)
        itemsPreview: "itemsPreview"     // {store}: the items nearest the playhead, shown while the rest are taken in
    });

    function emptyShow() {
        return {
            items: new ItemStore(null),
            itemsVersion: 0,
            itemsPending: false,
            // Whether this connection's large documents came: the server sends them last.
            itemsIn: false,
            thumbnailsIn: false,
            tracks: {},
            sets: {},
            audioTracks: {},
            thumbnails: {},
            presets: {},
            projectName: "",
            logoVersion: 0,
            status: null,
            assignedPresetGuid: null,
            crewMessage: null,
            // Which machine of a main/backup pair serves the page: {role, active, text},
            // null while it stands alone.
            machine: null,
            presetGuid: ""
        };
    }

    function initialState(settings) {
        return Object.assign(emptyShow(), {
            incoming: null,
            connected: false,
            everConnected: false,
            followOperator: !settings || settings.followOperator !== false,
            presetGuid: (settings && settings.presetGuid) || ""
        });
    }

    function objectOr(value) {
        return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
    }

    const showMembers = Object.keys(emptyShow());

    // Whether a connection's opening is all in: the small documents and the status come
    // first, then the items (perhaps still being decoded apart) and the thumbnails.
    function openingWhole(show) {
        return show.status !== null && show.itemsIn && !show.itemsPending && show.thumbnailsIn;
    }

    // A new connection's opening is gathered apart while the last picture stays, and put
    // in place in one step once it is whole. A first picture (nothing shown yet) goes up
    // with the status, before the large documents.
    function applyFrame(state, frame) {
        if (state.incoming && typeof frame.type === "number") {
            const incoming = applyFrame(state.incoming, frame);
            if (!incoming.status || (state.status !== null && !openingWhole(incoming)))
                return incoming === state.incoming ? state : Object.assign({}, state, { incoming });
            const next = Object.assign({}, state, { incoming: null });
            for (const member of showMembers)
                next[member] = incoming[member];
            return next;
        }
        const next = Object.assign({}, state);
        switch (frame.type) {
            case Event.connected:
                // A new connection starts clean (the crew member's settings stay), but
                // the last picture is shown until the new one is whole.
                return Object.assign(next, {
                    connected: true,
                    everConnected: true,
                    incoming: Object.assign(emptyShow(), { presetGuid: state.presetGuid, followOperator: state.followOperator,
                                                           logoVersion: state.logoVersion })
                });
            case Event.disconnected:
                next.connected = false;
                next.incoming = null;
                return next;
            case Event.itemsPending:
                if (state.incoming)
                    next.incoming = Object.assign({}, state.incoming, { itemsPending: true });
                else
                    next.itemsPending = true;
                return next;
            case Event.itemsPreview:
                // A first picture's items as far as they are in; a reconnection keeps its
                // last picture whole instead. The opening is still not whole.
                if (state.incoming || state.itemsIn || !frame.store)
                    return state;
                next.items = frame.store;
                next.itemsVersion = frame.store.version;
                return next;
            case Event.itemsChanged:
                if (state.incoming)
                    next.incoming = Object.assign({}, state.incoming, { itemsVersion: state.incoming.items.version });
                else
                    next.itemsVersion = state.items.version;
                return next;
            case Event.choosePreset:
                next.presetGuid = frame.guid || "";
                if (state.incoming)
                    next.incoming = applyFrame(state.incoming, frame);
                return next;
            case Event.followOperator:
                next.followOperator = !!frame.follow;
                if (state.incoming)
                    next.incoming = applyFrame(state.incoming, frame);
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
                // A store filled from the document apart (in slices) comes whole.
                next.items = frame.store || new ItemStore(objectOr(frame.document));
                next.itemsVersion = next.items.version;
                next.itemsPending = false;
                next.itemsIn = true;
                return next;
            case T.itemChanges:
                // The store is changed in place (a copy would cost the whole show on
                // every edit): states before this one see the change too.
                state.items.apply(objectOr(frame.document));
                next.itemsVersion = state.items.version;
                return next;
            case T.tracks: next.tracks = objectOr(frame.document); return next;
            case T.sets: next.sets = objectOr(frame.document); return next;
            case T.audioTracks: next.audioTracks = objectOr(frame.document); return next;
            case T.thumbnails:
                next.thumbnails = objectOr(frame.document);
                next.thumbnailsIn = true;
                return next;
            case T.presets: next.presets = objectOr(frame.document); return next;
            case T.projectName: next.projectName = frame.name; return next;
            case T.logoChanged: next.logoVersion = state.logoVersion + 1; return next;
            case T.crewMessage: {
                // The operator's message: {id, target (a preset guid, "" for all), text}.
                const m = objectOr(frame.document);
                next.crewMessage = typeof m.text === "string" && m.text !== ""
                    ? { id: String(m.id || ""), target: typeof m.target === "string" ? m.target : "", text: m.text } : null;
                return next;
            }
            case T.machineStatus: {
                const m = objectOr(frame.document);
                next.machine = m.role === "main" || m.role === "backup"
                    ? { role: m.role, active: m.active !== false, text: typeof m.text === "string" ? m.text : "" } : null;
                return next;
            }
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

    const api = { Event, initialState, applyFrame, openingWhole, objectOr };
    if (typeof module === "object") module.exports = api; else root.QuelvoState = api;
})(this);
