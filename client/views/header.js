// The header: connection lamp, project, the played set, playing or stopped, the set
// clock, the timecode with its rate, the time left in the set and the next set, and
// which machine of a main/backup pair serves the page (nothing while it stands alone).
(function (root) {
    "use strict";

    const TC = root.QuelvoTimecode, D = root.QuelvoDom;
    const lampTexts = { live: "Live", late: "Late", offline: "Offline" };

    D.registerView({
        name: "header",
        create(context) {
            const e = context.elements(["lamp", "lamp-text", "project", "set-name", "set-swatch", "transport", "clock",
                                        "timecode", "rate", "left", "next-set", "machine"]);
            function update(state, d) {
                const status = state.status;
                const set = d.set;
                D.setClass(e.lamp, "on", d.link === "live");
                D.setClass(e.lamp, "late", d.link === "late");
                D.setText(e["lamp-text"], lampTexts[d.link]);
                // A clock that stands still is marked as such, never shown as live.
                D.setClass(e.clock, "stale", d.link !== "live");
                D.setClass(e.timecode, "stale", d.link !== "live");
                D.setText(e.project, state.projectName || "Quelvo Director");
                D.setText(e["set-name"], d.blind ? "Standby" : set ? set.name : status ? "Set " + status.setIndex : "");
                D.setStyle(e["set-swatch"], "background", set ? D.cssColour(set.color) : "transparent");
                D.setText(e.transport, !status ? "" : status.playing ? "Playing" : "Stopped");
                D.setClass(e.transport, "playing", d.playing);

                const shown = status && !d.blind;
                D.setText(e.clock, shown ? TC.clockText(d.position - (set ? set.start : 0)) : "-:--");
                D.setText(e.timecode, shown ? TC.timecodeText(d.position + status.timecodeOffset, status.fpsType) : "--:--:--:--");
                D.setText(e.rate, status ? TC.rateOf(status.fpsType).label : "");
                const left = shown && status.setEnd > 0 ? status.setEnd - d.position : NaN;
                D.setText(e.left, Number.isFinite(left) ? TC.clockText(Math.max(0, left)) + " left" : "");
                D.setText(e["next-set"], d.nextSet ? "Next: " + d.nextSet.name : "");

                const machine = state.machine;
                D.setClass(e.machine, "hidden", !machine);
                D.setClass(e.machine, "held", !!machine && !machine.active);
                D.setText(e.machine, !machine ? "" : machine.text || machine.role.toUpperCase() + (machine.active ? " · active" : " · outputs held"));
            }
            return { update };
        }
    });
})(this);
