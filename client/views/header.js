// The header: connection lamp, project, the played set, playing or stopped, the set
// clock, the timecode with its rate, the time left in the set and the next set.
(function (root) {
    "use strict";

    const S = root.QuelvoState, TC = root.QuelvoTimecode, D = root.QuelvoDom;

    function HeaderView(elements) {
        const e = elements;

        function update(state, now) {
            const status = state.status;
            const position = S.positionAt(state, now);
            const sets = S.setList(state);
            const blind = S.isBlind(state);
            const index = status ? status.setIndex : -1;
            const at = blind ? -1 : sets.findIndex((set) => set.index === index);
            const set = at >= 0 ? sets[at] : null;
            const following = set ? sets[at + 1] : null;

            D.setClass(e.lamp, "on", state.connected);
            D.setText(e.lampText, state.connected ? "Live" : "Offline");
            D.setText(e.project, state.projectName || "Quelvo Director");
            D.setText(e.setName, blind ? "Standby" : set ? set.name : status ? "Set " + index : "");
            D.setStyle(e.setSwatch, "background", set ? D.cssColour(set.color) : "transparent");
            D.setText(e.transport, !status ? "" : status.playing ? "Playing" : "Stopped");
            D.setClass(e.transport, "playing", !!status && status.playing);

            const start = set ? set.start : 0;
            D.setText(e.clock, status && !blind ? TC.clockText(position - start) : "-:--");
            D.setText(e.timecode, status && !blind ? TC.timecodeText(position + status.timecodeOffset, status.fpsType) : "--:--:--:--");
            D.setText(e.rate, status ? TC.rateOf(status.fpsType).label : "");
            const left = status && status.setEnd > 0 && !blind ? status.setEnd - position : NaN;
            D.setText(e.left, Number.isFinite(left) ? TC.clockText(Math.max(0, left)) + " left" : "");
            D.setText(e.nextSet, following ? "Next: " + following.name : "");
        }

        return { update };
    }

    root.QuelvoHeaderView = HeaderView;
})(this);
