// The drawer: the set list in timecode order, and the settings (device name, preset,
// following the operator's assignment).
(function (root) {
    "use strict";

    const S = root.QuelvoState, TC = root.QuelvoTimecode, D = root.QuelvoDom;

    function DrawerView(e, actions) {
        let setsKey = null, presetsKey = null;

        e.toggle.addEventListener("click", () => setOpen(!e.drawer.classList.contains("open")));
        e.close.addEventListener("click", () => setOpen(false));
        e.deviceName.addEventListener("change", () => actions.renameDevice(e.deviceName.value.trim()));
        e.preset.addEventListener("change", () => actions.choosePreset(e.preset.value));
        e.follow.addEventListener("change", () => actions.followOperator(e.follow.checked));

        function setOpen(open) {
            D.setClass(e.drawer, "open", open);
            e.toggle.setAttribute("aria-expanded", open ? "true" : "false");
        }

        function update(state, settings) {
            const sets = S.setList(state);
            const played = state.status && !S.isBlind(state) ? state.status.setIndex : -1;
            const key = JSON.stringify(sets);
            if (key !== setsKey) {
                setsKey = key;
                e.sets.textContent = "";
                for (const set of sets) {
                    const li = D.make("li", "set-entry");
                    li.dataset.index = String(set.index);
                    const swatch = D.make("span", "swatch");
                    swatch.style.background = D.cssColour(set.color);
                    li.append(swatch, D.make("span", "set-entry-name", set.name || "Set " + set.index),
                              D.make("span", "set-entry-time", TC.timecodeText(set.timecodeStart, state.status ? state.status.fpsType : 1)));
                    e.sets.append(li);
                }
                if (sets.length === 0)
                    e.sets.append(D.make("li", "panel-empty", "No sets yet"));
            }
            for (const li of e.sets.children)
                D.setClass(li, "played", li.dataset.index === String(played));

            const presets = Object.keys(state.presets).map((guid) => ({ guid, name: String(state.presets[guid].name || "") }))
                .sort((a, b) => a.name.localeCompare(b.name));
            const pKey = JSON.stringify(presets);
            if (pKey !== presetsKey) {
                presetsKey = pKey;
                e.preset.textContent = "";
                e.preset.append(new Option("Everything", ""));
                for (const p of presets)
                    e.preset.append(new Option(p.name, p.guid));
            }
            const shown = S.preset(state) ? state.presetGuid : "";
            if (e.preset.value !== shown)
                e.preset.value = shown;
            if (document.activeElement !== e.deviceName && e.deviceName.value !== settings.deviceName)
                e.deviceName.value = settings.deviceName;
            if (e.follow.checked !== state.followOperator)
                e.follow.checked = state.followOperator;
        }

        return { update, setOpen };
    }

    root.QuelvoDrawerView = DrawerView;
})(this);
