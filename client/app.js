// The page: the connection to the session server, the settings kept on the device and
// the drawing loop. Frames go through applyFrame; the views only read the state.
(function (root) {
    "use strict";

    const S = root.QuelvoState, F = root.QuelvoFrames, D = root.QuelvoDom, C = root.QuelvoConnection;
    const $ = (id) => document.getElementById(id);

    const storageKeys = { deviceName: "quelvoClient.deviceName", presetGuid: "quelvoClient.presetGuid",
                          follow: "quelvoClient.followOperator", view: "quelvoClient.view" };
    const pingEveryMs = 5000, silentPlayMs = 4000, longSleepMs = 10000;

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
        view: stored(storageKeys.view, "nowNext")
    };
    let state = S.initialState({ followOperator: stored(storageKeys.follow, "1") === "1",
                                 presetGuid: stored(storageKeys.presetGuid, "") });

    let socket = null, retryTimer = 0, attempts = 0, lastFrameAt = 0, hiddenSince = 0;
    let framesReceived = 0;
    let dirty = true, lastDrawnAt = 0, logoShownFor = -1, shownView = "";
    // From the socket's open to the first picture drawn with the show's status in it.
    let openedAt = 0, openToFirstPictureMs = 0;

    function dispatch(frame) {
        state = S.applyFrame(state, frame);
        dirty = true;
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
        ws.onopen = () => {
            attempts = 0;
            lastFrameAt = openedAt = performance.now();
            openToFirstPictureMs = 0;
            dispatch({ type: S.Event.connected });
            if (!state.followOperator && state.presetGuid)
                sendPresetChoice();
        };
        ws.onmessage = (message) => {
            if (typeof message.data === "string")
                return;
            lastFrameAt = performance.now();
            ++framesReceived;
            let frame;
            try {
                frame = F.parseFrame(message.data);
            } catch (e) {
                console.warn("Unreadable frame:", e.message);
                return;
            }
            if (frame.type === F.FrameType.status)
                frame.receivedAt = lastFrameAt;
            dispatch(frame);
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

    // While stopped the server sends nothing: a message every few seconds shows whether
    // the link still carries. While playing, status frames arrive many times a second;
    // a silence means the link is gone.
    setInterval(() => {
        if (!socket || socket.readyState !== WebSocket.OPEN)
            return;
        const playing = state.status && state.status.playing;
        if (playing && performance.now() - lastFrameAt > silentPlayMs)
            reconnectNow();
        else if (!playing)
            socket.send("ping");
    }, pingEveryMs);

    function sendPresetChoice() {
        if (!socket || socket.readyState !== WebSocket.OPEN)
            return;
        const p = state.presets[state.presetGuid];
        socket.send(JSON.stringify({ type: "preset", presetName: p ? String(p.name || "") : "", guid: state.presetGuid }));
    }

    //==========================================================================
    // The views.

    const header = root.QuelvoHeaderView({
        lamp: $("lamp"), lampText: $("lamp-text"), project: $("project"), setName: $("set-name"),
        setSwatch: $("set-swatch"), transport: $("transport"), clock: $("clock"), timecode: $("timecode"),
        rate: $("rate"), left: $("left"), nextSet: $("next-set")
    });
    const panels = {
        nowNext: root.QuelvoNowNextView($("now-next"), "No track is chosen for this view."),
        shots: root.QuelvoNowNextView($("shots"), "No camera is chosen for this view.")
    };
    const timeline = root.QuelvoTimelineView($("timeline"));
    const drawer = root.QuelvoDrawerView({
        drawer: $("drawer"), toggle: $("menu"), close: $("drawer-close"), sets: $("set-list"),
        deviceName: $("device-name"), preset: $("preset-choice"), follow: $("follow")
    }, {
        renameDevice(name) {
            settings.deviceName = name;
            store(storageKeys.deviceName, name);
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
        }
    });

    const viewNames = ["nowNext", "timeline", "shots"];
    const tabs = {}, sections = {};
    for (const name of viewNames) {
        tabs[name] = document.querySelector('[data-view="' + name + '"]');
        sections[name] = $("view-" + name);
        tabs[name].addEventListener("click", () => {
            settings.view = name;
            store(storageKeys.view, name);
            dirty = true;
            timeline.invalidate();
        });
    }

    // Derived data, computed again only when what it is made of changed.
    let viewsMemo = { key: [], value: null }, indexMemo = { items: null, set: null, value: new Map() };
    function currentViews() {
        const key = [state.tracks, state.presets, state.audioTracks, state.presetGuid];
        if (!viewsMemo.value || key.some((k, i) => k !== viewsMemo.key[i]))
            viewsMemo = { key, value: S.views(state) };
        return viewsMemo.value;
    }
    function currentIndex() {
        const set = state.status ? state.status.setIndex : -1;
        if (indexMemo.items !== state.items || indexMemo.set !== set)
            indexMemo = { items: state.items, set, value: S.laneIndex(state.items, set) };
        return indexMemo.value;
    }

    const logo = $("logo"), standby = $("standby");
    logo.addEventListener("load", () => { D.setClass(logo, "hidden", logo.naturalWidth === 0); D.setClass(standby, "hidden", logo.naturalWidth > 0); });
    logo.addEventListener("error", () => { D.setClass(logo, "hidden", true); D.setClass(standby, "hidden", false); });

    function render(now) {
        const playing = !!(state.status && state.status.playing);
        // Text changes at most a few times a second: redrawn on a change, and while
        // playing (the clock moves). The canvas follows every frame while playing.
        if (!dirty && !playing && !(shownView === "timeline" && timeline.needsDrawing))
            return;
        const position = S.positionAt(state, now);
        header.update(state, now);

        const views = currentViews();
        const index = currentIndex();
        const blind = S.isBlind(state);
        let active = settings.view;
        if (!views[active] || !views[active].enabled)
            active = viewNames.find((n) => views[n].enabled) || "";
        shownView = active;
        for (const name of viewNames) {
            D.setClass(tabs[name], "hidden", !views[name].enabled);
            D.setClass(tabs[name], "active", name === active);
            D.setClass(sections[name], "hidden", name !== active);
        }

        const nothingShown = state.everConnected && views.timeline.lanes.length === 0 && views.timeline.audio.length === 0
                             && views.nowNext.lanes.length === 0 && views.shots.lanes.length === 0;
        D.setClass($("empty"), "hidden", !nothingShown);
        D.setClass($("no-view"), "hidden", nothingShown || active !== "");
        D.setClass($("connecting"), "hidden", state.everConnected);
        D.setClass($("views"), "hidden", nothingShown);
        D.setClass(document.body, "offline", state.everConnected && !state.connected);
        D.setClass($("reconnecting"), "hidden", !state.everConnected || state.connected);
        D.setClass($("blind"), "hidden", !blind);
        if (blind && logoShownFor !== state.logoVersion) {
            logoShownFor = state.logoVersion;
            logo.src = "/sessionLogo.png?v=" + state.logoVersion;
        }

        if (active === "nowNext" || active === "shots")
            panels[active].update(views[active].lanes, index, position);
        if (active === "timeline") {
            if (dirty)
                timeline.invalidate();
            if (playing || timeline.needsDrawing)
                timeline.draw(state, views.timeline, index, position);
        }
        drawer.update(state, settings);
        dirty = false;
        lastDrawnAt = performance.now();
        if (openToFirstPictureMs === 0 && state.status && state.connected)
            openToFirstPictureMs = performance.now() - openedAt;
    }

    function frameLoop(now) {
        requestAnimationFrame(frameLoop);
        if (document.hidden)
            return;
        render(now);
    }

    root.addEventListener("resize", () => { timeline.resize(); dirty = true; });
    requestAnimationFrame(frameLoop);
    connect();

    // For the people who look after the page: its state and counters.
    root.QuelvoClient = {
        get state() { return state; },
        get framesReceived() { return framesReceived; },
        get lastDrawnAt() { return lastDrawnAt; },
        get openToFirstPictureMs() { return openToFirstPictureMs; },
        get timelineSpan() { return timeline.span; }
    };
})(this);
