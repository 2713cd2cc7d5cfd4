// The page: the connection to the session server, the settings kept on the device and
// the drawing loop. Frames go through applyFrame; the views only read the state.
(function (root) {
    "use strict";

    const S = root.QuelvoState, Sel = root.QuelvoSelectors, F = root.QuelvoFrames, D = root.QuelvoDom,
          C = root.QuelvoConnection;
    const $ = (id) => document.getElementById(id);

    const storageKeys = { deviceName: "quelvoClient.deviceName", presetGuid: "quelvoClient.presetGuid",
                          follow: "quelvoClient.followOperator", view: "quelvoClient.view", night: "quelvoClient.night",
                          lane: "quelvoClient.lane", amberBelow: "quelvoClient.amberBelow", redBelow: "quelvoClient.redBelow" };
    const longSleepMs = 10000;

    function stored(key, fallback) {
        try {
            const value = root.localStorage.getItem(key);
            return value === null ? fallback : value;
        } catch (e) {
            return fallback;
        }
    }
    function store(key, value) {
        try { root.localStorage.setItem(key, value); } catch (e) { /* private mode: kept for this page only */ }
    }

    const settings = {
        deviceName: stored(storageKeys.deviceName, ""),
        view: stored(storageKeys.view, "nowNext"),
        night: stored(storageKeys.night, "0"),
        lane: stored(storageKeys.lane, ""),
        amberBelow: stored(storageKeys.amberBelow, "120"),
        redBelow: stored(storageKeys.redBelow, "30")
    };
    // An address can choose, so a tablet is set up once with a bookmark:
    // ?view=clock&lane=Cues&name=SM&night=1 (kept as this device's settings too).
    const chosen = C.addressSettings(location.search);
    for (const key of Object.keys(chosen)) {
        settings[key] = chosen[key];
        store(storageKeys[key], chosen[key]);
    }
    function changeSetting(key, value) {
        settings[key] = value;
        store(storageKeys[key], value);
        dirty = true;
    }

    let state = S.initialState({ followOperator: stored(storageKeys.follow, "1") === "1",
                                 presetGuid: stored(storageKeys.presetGuid, "") });

    let socket = null, retryTimer = 0, attempts = 0, lastFrameAt = 0, hiddenSince = 0;
    let framesReceived = 0, framesSinceOpen = 0, frameCostCount = 0;
    const frameCosts = [];
    let dirty = true, lastDrawnAt = 0, logoShownFor = -1;
    // From the socket's open to the first picture drawn with the show's status in it.
    let openedAt = 0, openToFirstPictureMs = 0, openToWholePictureMs = 0;
    // ... and to the first picture with the items near the playhead in (the whole one
    // when it came first, or no preview was shown).
    let openToVisiblePictureMs = 0, previewShown = false;
    // When a drawn frame first showed the item store at a size: [items, ms from the
    // open] for each size drawn since the open (a cold server's keeper may send the
    // show's last items as changes after the opening, so the whole show can be drawn
    // after the opening's whole picture). The people who time the page read when all
    // the show's items were first drawn from it, not from a look of their own, which
    // comes when the page's thread next runs a timer.
    const itemsDrawnLimit = 256;
    let itemsDrawn = [], itemsDrawnSize = -1;

    function dispatch(frame) {
        const wasWhole = S.openingWhole(state.incoming || state);
        state = S.applyFrame(state, frame);
        dirty = true;
        // The whole picture is drawn on the next frame, not when the next drawing was due.
        if (!wasWhole && S.openingWhole(state.incoming || state))
            wakeFrames();
    }

    //==========================================================================
    // What a connection's opening cost the page, for the people who time it: entries
    // [what, start, ms, bytes] (start in ms from the socket's open) of the frames taken
    // in, the slices of the items document, the drawn frames and the long tasks, from
    // the open until the limit (a page left open records nothing more). Each but the
    // status frames' is also a measure on the browser's performance timeline, as its
    // profiler shows it: a playing show's status comes a hundred times a second, and
    // its two measures cost a slow tablet about as much as taking the frame in.
    const traceLimit = 4096;
    let openingTrace = [];
    function traced(what, start, end, bytes, unmeasured) {
        if (openingTrace.length >= traceLimit)
            return;
        openingTrace.push([what, start - openedAt, end - start, bytes || 0]);
        if (unmeasured)
            return;
        try {
            performance.measure(what, { start, end });
        } catch (e) { /* an older browser: the list above has it */ }
    }
    try {
        new PerformanceObserver((list) => {
            for (const task of list.getEntries())
                traced("long task", task.startTime, task.startTime + task.duration);
        }).observe({ type: "longtask" });
    } catch (e) { /* no long tasks reported here */ }

    //==========================================================================
    // The large frames, the items document and item changes of more than a few
    // entries, are taken in slices of a few ms each, in the order they came, decoded an
    // entry at a time, member by member, straight into the item store (no decoded
    // document in between): the page draws and reads the other frames meanwhile, and
    // no frame blocks it for longer than a slice. A worker would decode them off this
    // thread, but handing decoded items back to this thread costs it more than decoding
    // them here (even as columns of texts: in Node, copying 50,000 rows' columns to the
    // other thread cost about as much as taking the rows in here). The opening's items
    // go in slices of about two frames: each turn between slices costs the page a few ms
    // of its own besides what runs in it (at 4x throttling on a loaded machine about
    // 10 ms a turn with 16 ms slices, as long as the slices themselves in all). Item
    // changes, which come while the operator edits, keep the short slices.
    const sliceMs = 6, itemsSliceMs = 32, smallChangesBytes = 16384;
    // A first picture's items: the server sends the rows nearest its playhead first, so
    // the page shows those (within this many seconds of the playhead: the timeline's
    // usual view holds 7.5 s behind it and 22.5 s ahead) as soon as they are in, in a
    // small store of their own, and takes the rest in behind them; the whole store
    // replaces it once it is whole. The small store is the one drawn meanwhile: the
    // lanes of the one being filled are not sorted again on every drawn frame. While the
    // opening's items are taken in the page is drawn four times a second (the near items
    // at once when they are in): a drawn frame of the now-and-next view costs a 4x page
    // about 40 ms of layout and painting beside its few ms of script.
    const previewSeconds = 25, openingDrawEveryMs = 250;

    function openingItemsBeingTaken() {
        return sliced.length > 0 && sliced[0].type === F.FrameType.items && sliced[0].taker !== null;
    }
    // Whether the page waits for the rest of an opening it shows a picture of already
    // (the first one, or the last one over a reconnection): the large documents come
    // last, and the page's thread takes a large frame in from the socket a piece at a
    // time between its other tasks. A server that never sends them is not waited for
    // longer than `openingAwaitedMs`.
    const openingAwaitedMs = 10000;
    function openingAwaited(now) {
        if (!socket || framesSinceOpen === 0 || now - openedAt > openingAwaitedMs)
            return false;
        return !S.openingWhole(state.incoming || state) && (openToFirstPictureMs > 0 || state.incoming !== null);
    }
    // Set when the near items are in: the next frame draws them at once.
    let drawNow = false;
    let slicing = false;
    // Frames waiting to be taken in, oldest first: {type, entries, taker, store, ms, longestMs}.
    const sliced = [];
    const slices = new MessageChannel();
    // A job of `sliced` that keeps an opening's items by key once they are drawn.
    const keysJob = "keys";

    // Queues a large frame of this connection; false for a frame read at once (a
    // small change waits too while others wait, so that the changes keep their order).
    function takeApart(data) {
        const frameType = new Uint8Array(data, 0, 1)[0];
        const rows = frameType === F.FrameType.itemRows;
        // The items as rows come in place of the items document and are taken as it is.
        const type = rows ? F.FrameType.items : frameType;
        if (type !== F.FrameType.items
            && !(type === F.FrameType.itemChanges && (sliced.length > 0 || data.byteLength > smallChangesBytes)))
            return false;
        let entries = null;
        try {
            const bytes = new Uint8Array(data, 1);
            entries = rows ? root.QuelvoMsgpack.itemRows(bytes) : root.QuelvoMsgpack.mapEntries(bytes);
        } catch (e) {
            console.warn("Unreadable items:", e.message);
        }
        if (type === F.FrameType.items)
            dispatch({ type: S.Event.itemsPending });
        traced(type === F.FrameType.items ? "items received" : "changes received", lastFrameAt, performance.now(),
               data.byteLength);
        sliced.push({ type, entries, taker: null, store: null, ms: 0, longestMs: 0, rows });
        if (!slicing) {
            slicing = true;
            askForSlice();
        }
        return true;
    }

    // When the last slice ended (or the next was asked for): the time from there to the
    // next slice's start is what the page's other work and its idle time took between
    // slices ("slice wait" in the opening's record).
    let sliceAskedAt = 0;
    function askForSlice() {
        sliceAskedAt = performance.now();
        slices.port2.postMessage(0);
    }

    slices.port1.onmessage = () => {
        const job = sliced[0];
        if (!job) {
            slicing = false;   // the connection was given up meanwhile
            return;
        }
        if (job.type === keysJob) {
            // After a whole picture, before the changes behind it: the items kept by key.
            const started = performance.now();
            const done = job.store.indexKeys(() => performance.now() - started > itemsSliceMs);
            traced("items keys slice", started, performance.now());
            if (!done) {
                askForSlice();
                return;
            }
            sliced.shift();
            if (sliced.length > 0)
                askForSlice();
            else
                slicing = false;
            return;
        }
        if (sliceAskedAt > 0)
            traced(job.type === F.FrameType.items ? "items slice wait" : "changes slice wait", sliceAskedAt, performance.now());
        const items = job.type === F.FrameType.items;
        if (!job.taker) {
            // Changes go to the store the picture being built holds at their turn: the
            // items document before them is in by then. The opening's items are kept
            // by key only once its picture is drawn (a job of their own, before any
            // change behind them).
            job.store = items ? new root.QuelvoItems.ItemStore(null) : (state.incoming || state).items;
            if (items)
                job.store.deferKeys = true;
            job.taker = items ? job.store : job.store.changesTaker();
            if (items && job.rows && !state.incoming && !state.itemsIn && state.status)
                job.taker = job.preview = previewTaker(job.store, state.status, performance.now());
        }
        const started = performance.now();
        let done = true;
        try {
            for (let n = 0; job.entries && job.entries.left > 0; ++n) {
                if ((n & 63) === 63 && performance.now() - started > (items ? itemsSliceMs : sliceMs)) {
                    done = false;
                    break;
                }
                job.entries.nextInto(job.taker);
            }
        } catch (e) {
            console.warn("Unreadable items:", e.message);
            if (items)
                job.store = new root.QuelvoItems.ItemStore(null);
        }
        const ended = performance.now();
        job.ms += ended - started;
        job.longestMs = Math.max(job.longestMs, ended - started);
        traced(items ? "items slice" : "changes slice", started, ended);
        if (job.preview && (!job.preview.taking || done)) {
            // The rows near the playhead are in: they are shown while the rest follow.
            dispatch({ type: S.Event.itemsPreview, store: job.preview.near });
            traced("items preview", started, performance.now());
            previewShown = true;
            drawNow = true;
            wakeFrames();
            job.preview = null;
        }
        if (!done) {
            dirty = true;
            askForSlice();
            return;
        }
        sliced.shift();
        wakeFrames();
        if (items) {
            job.store.deferKeys = false;
            if (job.store.unkeyed.length > 0)
                sliced.unshift({ type: keysJob, store: job.store });
            dispatch({ type: F.FrameType.items, store: job.store });
            frameCosts[frameCostCount++ & 255] = [F.FrameType.items, job.ms];
        } else {
            job.taker.finish();
            dispatch({ type: S.Event.itemsChanged });
            // A change frame taken in slices blocked the page for its longest slice.
            frameCosts[frameCostCount++ & 255] = [F.FrameType.itemChanges, job.longestMs];
        }
        if (sliced.length > 0)
            askForSlice();
        else
            slicing = false;
    };

    // The items near the show's playhead for a first picture: the set and position the
    // status said, moved on by the time since while playing.
    function previewTaker(store, status, now) {
        const position = status.position + (status.playing ? Math.max(0, now - status.receivedAt) / 1000 : 0);
        return root.QuelvoItems.nearFirstTaker(store, String(status.setIndex), position, previewSeconds);
    }

    //==========================================================================
    // The connection.

    function connect() {
        clearTimeout(retryTimer);
        retryTimer = 0;
        if (socket)
            return;
        let ws;
        try {
            ws = new WebSocket(C.socketAddress(location, settings.deviceName));
        } catch (e) {
            scheduleRetry();
            return;
        }
        ws.binaryType = "arraybuffer";
        socket = ws;
        socketStartedAt = performance.now();
        ws.onopen = () => {
            attempts = 0;
            lastFrameAt = pingedAt = openedAt = performance.now();
            openToFirstPictureMs = openToWholePictureMs = openToVisiblePictureMs = 0;
            previewShown = false;
            itemsDrawn = [];
            itemsDrawnSize = -1;
            openingTrace = [];
            performance.clearMeasures();
            framesSinceOpen = 0;
            dispatch({ type: S.Event.connected });
            if (!state.followOperator && state.presetGuid)
                sendPresetChoice();
        };
        sliced.length = 0;   // what the last connection left untaken is superseded by the new opening
        ws.onmessage = (message) => {
            if (typeof message.data === "string")
                return;
            lastFrameAt = performance.now();
            ++framesReceived;
            ++framesSinceOpen;
            if (takeApart(message.data))
                return;
            let frame;
            try {
                frame = F.parseFrame(message.data);
            } catch (e) {
                console.warn("Unreadable frame:", e.message);
                return;
            }
            if (frame.type === F.FrameType.status) {
                frame.receivedAt = lastFrameAt;
                dispatch(frame);
                const appliedAt = performance.now();
                traced("status", lastFrameAt, appliedAt, message.data.byteLength, true);
                frameCosts[frameCostCount++ & 255] = [frame.type, appliedAt - lastFrameAt];
                return;
            }
            const decodedAt = performance.now();
            traced("decode " + frame.type, lastFrameAt, decodedAt, message.data.byteLength);
            dispatch(frame);
            traced("apply " + frame.type, decodedAt, performance.now());
            // What each frame cost the page, read + decoded + taken in (the last 256).
            frameCosts[frameCostCount++ & 255] = [frame.type, performance.now() - lastFrameAt];
        };
        ws.onclose = () => {
            if (socket !== ws)
                return;
            socket = null;
            dispatch({ type: S.Event.disconnected });
            scheduleRetry();
        };
    }

    function scheduleRetry() {
        clearTimeout(retryTimer);
        retryTimer = setTimeout(connect, C.retryDelayMs(attempts++, Math.random()));
    }

    // A fresh connection now: after a long sleep the old one may be dead without knowing.
    function reconnectNow() {
        if (socket) {
            const old = socket;
            socket = null;
            old.onclose = null;
            old.close();
            dispatch({ type: S.Event.disconnected });
        }
        attempts = 0;
        connect();
    }

    function wake() {
        if (document.hidden)
            return;
        const slept = hiddenSince > 0 && performance.now() - hiddenSince > longSleepMs;
        hiddenSince = 0;
        if (!socket || slept)
            reconnectNow();
        dirty = true;
    }

    document.addEventListener("visibilitychange", () => {
        if (document.hidden)
            hiddenSince = performance.now();
        else
            wake();
    });
    root.addEventListener("online", () => reconnectNow());

    // The server answers a "ping" with its status: every 2 s the page asks, and a link
    // that brought no frame for 4 s (or a connection that never opened) is given up and
    // made anew; meanwhile the lamp says "Offline". Checked every quarter second.
    let socketStartedAt = 0, pingedAt = 0, lastSilenceMs = 0;
    const watchEveryMs = 250;
    let lastWatchAt = performance.now();
    setInterval(() => {
        const now = performance.now(), last = lastWatchAt;
        lastWatchAt = now;
        if (!socket)
            return;
        const step = C.watchdogStep({ readyState: socket.readyState, startedAt: socketStartedAt, lastFrameAt, pingedAt,
                                      awaitingOpening: framesSinceOpen === 0, stalledMs: now - last - watchEveryMs }, now);
        if (step === "ping") {
            pingedAt = now;
            socket.send("ping");
        } else if (step === "abandon") {
            if (socket.readyState === WebSocket.OPEN)
                lastSilenceMs = now - lastFrameAt;
            abandon();
        }
        dirty = true;
    }, watchEveryMs);

    // A silent connection is closed and the next attempt waits as after a drop.
    function abandon() {
        const old = socket;
        socket = null;
        old.onclose = null;
        old.onmessage = null;
        old.close();
        dispatch({ type: S.Event.disconnected });
        scheduleRetry();
    }

    function linkNow(now) {
        const status = state.status;
        // Until a new connection's picture is whole, the one shown is the old one: not live.
        const open = !!socket && socket.readyState === WebSocket.OPEN && state.connected && !state.incoming;
        return C.linkState({ open, lastFrameAt,
                             playing: !!status && status.playing, statusAt: status ? status.receivedAt : 0 }, now);
    }

    function sendPresetChoice() {
        if (!socket || socket.readyState !== WebSocket.OPEN)
            return;
        const p = state.presets[state.presetGuid];
        socket.send(JSON.stringify({ type: "preset", presetName: p ? String(p.name || "") : "", guid: state.presetGuid }));
    }

    //==========================================================================
    // The views: each registered itself as its script loaded (QuelvoDom.registerView).

    const context = {
        settings,
        elements(ids) {
            const found = {};
            for (const id of ids)
                found[id] = $(id);
            return found;
        },
        expose(name, get) {
            Object.defineProperty(debugFace, name, { get, enumerable: true });
        },
        actions: {
            renameDevice(name) {
                changeSetting("deviceName", name);
                reconnectNow();
            },
            choosePreset(guid) {
                store(storageKeys.presetGuid, guid);
                dispatch({ type: S.Event.choosePreset, guid });
                sendPresetChoice();
            },
            followOperator(follow) {
                store(storageKeys.follow, follow ? "1" : "0");
                dispatch({ type: S.Event.followOperator, follow });
            },
            change: changeSetting
        }
    };
    const debugFace = {};

    const always = [], tabViews = [];
    for (const kind of D.views) {
        if (!kind.title) {
            always.push(kind.create(context));
            continue;
        }
        const tab = D.make("button", "", kind.title);
        tab.dataset.view = kind.name;
        tab.addEventListener("click", () => {
            changeSetting("view", kind.name);
        });
        $("tabs").append(tab);
        const section = D.make("section", "view hidden");
        section.id = "view-" + kind.name;
        $("views").append(section);
        tabViews.push({ kind, tab, section, view: kind.create(context, section) });
    }

    const logo = $("logo"), standby = $("standby");
    logo.addEventListener("load", () => { D.setClass(logo, "hidden", logo.naturalWidth === 0); D.setClass(standby, "hidden", logo.naturalWidth > 0); });
    logo.addEventListener("error", () => { D.setClass(logo, "hidden", true); D.setClass(standby, "hidden", false); });

    const memo = {};
    let active = null;

    function render(now) {
        const playing = !!(state.status && state.status.playing);
        // Text changes at most a few times a second: redrawn on a change, and while
        // playing (the clock moves). A view may ask for a frame of its own.
        if (!dirty && !playing && !(active && active.view.wantsFrame && active.view.wantsFrame(now)))
            return;
        // While the rest of the opening is awaited and its items are taken in, the
        // picture is drawn four times a second: each drawn frame of a playing show lays
        // out and paints every lane, and at 60 (or 10) frames a second that took the
        // thread from receiving the items and from their slices, so the whole picture
        // came later on a slow tablet.
        // Until the next drawing is due no frame is asked for (see frameLoop).
        if ((openingItemsBeingTaken() || openingAwaited(now)) && !drawNow && now - lastDrawnAt < openingDrawEveryMs)
            return openingDrawEveryMs - (now - lastDrawnAt);
        drawNow = false;
        const drawFrom = performance.now();
        const d = Sel.derive(state, now, linkNow(now), memo);
        d.changed = dirty;

        const wanted = tabViews.find((t) => t.kind.name === settings.view && t.kind.available(d));
        active = wanted || tabViews.find((t) => t.kind.available(d)) || null;
        for (const t of tabViews) {
            D.setClass(t.tab, "hidden", !t.kind.available(d));
            D.setClass(t.tab, "active", t === active);
            D.setClass(t.section, "hidden", t !== active);
        }

        const v = d.views;
        const nothingShown = state.everConnected && !state.incoming && v.timeline.lanes.length === 0 && v.timeline.audio.length === 0
                             && v.nowNext.lanes.length === 0 && v.shots.lanes.length === 0 && active !== null && active.kind.name !== "clock";
        D.setClass($("empty"), "hidden", !nothingShown);
        D.setClass($("no-view"), "hidden", nothingShown || active !== null);
        D.setClass($("connecting"), "hidden", state.everConnected);
        D.setClass($("views"), "hidden", nothingShown);
        D.setClass(document.body, "offline", state.everConnected && d.link === "offline");
        D.setClass(document.body, "night", settings.night === "1");
        D.setClass($("reconnecting"), "hidden", !state.everConnected || (state.connected && !state.incoming));
        D.setClass($("blind"), "hidden", !d.blind);
        if (d.blind && logoShownFor !== state.logoVersion) {
            logoShownFor = state.logoVersion;
            logo.src = "/sessionLogo.png?v=" + state.logoVersion;
        }

        for (const view of always)
            view.update(state, d, now);
        if (active)
            active.view.update(state, d, now);
        dirty = false;
        lastDrawnAt = performance.now();
        if (openedAt > 0)
            traced("draw", drawFrom, lastDrawnAt);
        // The first picture: the header and now-and-next with the show's status; the
        // whole one: with the large documents (items, thumbnails) in too.
        if (openToFirstPictureMs === 0 && state.status && state.connected && !state.incoming)
            openToFirstPictureMs = performance.now() - openedAt;
        if (openToWholePictureMs === 0 && openToFirstPictureMs > 0 && S.openingWhole(state))
            openToWholePictureMs = performance.now() - openedAt;
        if (openToVisiblePictureMs === 0 && openToFirstPictureMs > 0 && (previewShown || openToWholePictureMs > 0))
            openToVisiblePictureMs = performance.now() - openedAt;
        if (openedAt > 0 && state.items.size !== itemsDrawnSize && itemsDrawn.length < itemsDrawnLimit) {
            itemsDrawnSize = state.items.size;
            itemsDrawn.push([itemsDrawnSize, performance.now() - openedAt]);
        }
    }

    // Each frame asked for costs the page its frame's work (its callbacks, the browser's
    // look at what changed, a commit) even when nothing is drawn: while drawing waits
    // (render gives the ms until it is due) the next frame is asked for only then, or
    // when something that must be drawn at once comes (wakeFrames).
    let frameTimer = 0;
    function frameLoop(now) {
        const waitMs = document.hidden ? 0 : render(now);
        if (waitMs > 0) {
            frameTimer = setTimeout(() => {
                frameTimer = 0;
                requestAnimationFrame(frameLoop);
            }, waitMs);
        } else {
            requestAnimationFrame(frameLoop);
        }
    }
    function wakeFrames() {
        if (frameTimer === 0)
            return;
        clearTimeout(frameTimer);
        frameTimer = 0;
        requestAnimationFrame(frameLoop);
    }

    root.addEventListener("resize", () => { dirty = true; });
    requestAnimationFrame(frameLoop);
    connect();

    // For the people who look after the page: its state and counters.
    root.QuelvoClient = Object.defineProperties(debugFace, Object.getOwnPropertyDescriptors({
        get state() { return state; },
        get settings() { return settings; },
        get framesReceived() { return framesReceived; },
        get lastDrawnAt() { return lastDrawnAt; },
        get openToFirstPictureMs() { return openToFirstPictureMs; },
        get openToWholePictureMs() { return openToWholePictureMs; },
        get openToVisiblePictureMs() { return openToVisiblePictureMs; },
        // When the connection last opened (performance.now()).
        get openedAt() { return openedAt; },
        // [items, ms from the open] of each item store size first drawn since the open.
        get itemsDrawn() { return itemsDrawn.slice(); },
        // What this connection's opening cost the page: [what, start, ms, bytes] (see traced()).
        get openingTrace() { return openingTrace.slice(); },
        // [frame type, ms] of the last 256 frames, oldest first.
        get frameCosts() {
            return frameCostCount <= 256 ? frameCosts.slice()
                : frameCosts.slice(frameCostCount & 255).concat(frameCosts.slice(0, frameCostCount & 255));
        },
        get shownView() { return active ? active.kind.name : ""; },
        get link() { return linkNow(performance.now()); },
        // How long the last link given up had been silent, ms.
        get lastSilenceMs() { return lastSilenceMs; },
        resetSilence() { lastSilenceMs = 0; }
    }));
})(this);
