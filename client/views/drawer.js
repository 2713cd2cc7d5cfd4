// The drawer: the set list in timecode order, and the settings kept on this device
// (device name, preset, following the operator's assignment, night mode, the Clock
// view's cue lane and colour thresholds).
(function (root) {
    "use strict";

    const TC = root.QuelvoTimecode, D = root.QuelvoDom;

    D.registerView({
        name: "drawer",
        create(context) {
            const e = context.elements(["drawer", "menu", "drawer-close", "set-list", "device-name", "preset-choice", "follow",
                                        "night", "cue-lane", "amber-below", "red-below"]);
            const actions = context.actions, settings = context.settings;
            let shownSets = null, shownFps = -1, presetsShown = null, lanesShown = null;

            e.menu.addEventListener("click", () => setOpen(!e.drawer.classList.contains("open")));
            e["drawer-close"].addEventListener("click", () => setOpen(false));
            e["device-name"].addEventListener("change", () => actions.renameDevice(e["device-name"].value.trim()));
            e["preset-choice"].addEventListener("change", () => actions.choosePreset(e["preset-choice"].value));
            e.follow.addEventListener("change", () => actions.followOperator(e.follow.checked));
            e.night.addEventListener("change", () => actions.change("night", e.night.checked ? "1" : "0"));
            e["cue-lane"].addEventListener("change", () => actions.change("lane", e["cue-lane"].value));
            for (const [id, key] of [["amber-below", "amberBelow"], ["red-below", "redBelow"]])
                e[id].addEventListener("change", () => actions.change(key, e[id].value));

            function setOpen(open) {
                D.setClass(e.drawer, "open", open);
                e.menu.setAttribute("aria-expanded", open ? "true" : "false");
            }

            function fillSets(sets, fpsType) {
                e["set-list"].textContent = "";
                for (const set of sets) {
                    const li = D.make("li", "set-entry");
                    li.dataset.index = String(set.index);
                    const swatch = D.make("span", "swatch");
                    swatch.style.background = D.cssColour(set.color);
                    li.append(swatch, D.make("span", "set-entry-name", set.name || "Set " + set.index),
                              D.make("span", "set-entry-time", TC.timecodeText(set.timecodeStart, fpsType)));
                    e["set-list"].append(li);
                }
                if (sets.length === 0)
                    e["set-list"].append(D.make("li", "panel-empty", "No sets yet"));
            }

            function fillChoice(select, entries, first) {
                select.textContent = "";
                select.append(new Option(first, ""));
                for (const [value, text] of entries)
                    select.append(new Option(text, value));
            }

            function update(state, d) {
                const fps = state.status ? state.status.fpsType : 1;
                if (d.sets !== shownSets || fps !== shownFps) {
                    shownSets = d.sets;
                    shownFps = fps;
                    fillSets(d.sets, fps);
                }
                const played = d.set ? String(d.set.index) : "";
                for (const li of e["set-list"].children)
                    D.setClass(li, "played", li.dataset.index === played);

                if (state.presets !== presetsShown) {
                    presetsShown = state.presets;
                    const presets = Object.keys(state.presets).map((guid) => [guid, String(state.presets[guid].name || "")])
                        .sort((a, b) => a[1].localeCompare(b[1]));
                    fillChoice(e["preset-choice"], presets, "Everything");
                }
                const shown = state.presetGuid && state.presets[state.presetGuid] ? state.presetGuid : "";
                if (e["preset-choice"].value !== shown)
                    e["preset-choice"].value = shown;

                if (d.noteLanes !== lanesShown) {
                    lanesShown = d.noteLanes;
                    fillChoice(e["cue-lane"], d.noteLanes.map((l) => [l.name, l.name]), "None");
                }
                if (e["cue-lane"].value !== settings.lane && document.activeElement !== e["cue-lane"]) {
                    if (!Array.from(e["cue-lane"].options).some((o) => o.value === settings.lane) && settings.lane)
                        e["cue-lane"].append(new Option(settings.lane, settings.lane));
                    e["cue-lane"].value = settings.lane;
                }
                for (const [id, key] of [["device-name", "deviceName"], ["amber-below", "amberBelow"], ["red-below", "redBelow"]])
                    if (document.activeElement !== e[id] && e[id].value !== String(settings[key]))
                        e[id].value = String(settings[key]);
                if (e.follow.checked !== state.followOperator)
                    e.follow.checked = state.followOperator;
                if (e.night.checked !== (settings.night === "1"))
                    e.night.checked = settings.night === "1";
            }

            return { update };
        }
    });
})(this);
