// The Clock view, for a stage manager: the set clock, the time left in colours (white,
// amber, red under thresholds set in the drawer), the set's progress, the time of day,
// the next set, and the chosen cue lane's next item as "STANDBY" with its countdown
// from 10 s, then "GO", flashing, at its moment.
(function (root) {
    "use strict";

    const Sel = root.QuelvoSelectors, TC = root.QuelvoTimecode, D = root.QuelvoDom;
    const standbyFrom = 10, goFor = 2;

    function two(n) {
        return (n < 10 ? "0" : "") + n;
    }

    D.registerView({
        name: "clock",
        title: "Clock",
        available: () => true,
        create(context, section) {
            const settings = context.settings;
            const box = D.make("div", "clock-view");
            box.id = "clock-view";
            const setClock = D.make("div", "cv-clock");
            const left = D.make("div", "cv-left");
            const bar = D.make("div", "cv-bar"), fill = D.make("div", "cv-fill");
            bar.append(fill);
            const call = D.make("div", "cv-call");
            const callPhase = D.make("span", "cv-phase"), callName = D.make("span", "cv-name"), callCount = D.make("span", "cv-count");
            call.append(callPhase, callName, callCount);
            const foot = D.make("div", "cv-foot");
            const dayTime = D.make("span", "cv-day"), nextSet = D.make("span", "cv-next");
            foot.append(dayTime, nextSet);
            box.append(setClock, left, bar, call, foot);
            section.append(box);
            let lastSecond = -1;

            function update(state, d, now) {
                const status = state.status;
                const shown = !!status && !d.blind;
                const start = d.set ? d.set.start : 0;
                D.setText(setClock, shown ? TC.clockText(d.position - start) : "-:--");
                D.setClass(setClock, "stale", d.link !== "live");
                const remaining = shown && status.setEnd > 0 ? Math.max(0, status.setEnd - d.position) : NaN;
                D.setText(left, Number.isFinite(remaining) ? TC.clockText(remaining) + " left" : "");
                const colour = Sel.leftColour(remaining, Number(settings.amberBelow), Number(settings.redBelow));
                for (const c of ["white", "amber", "red"])
                    D.setClass(left, c, colour === c);
                const length = shown ? status.setEnd - start : 0;
                const progress = length > 0 ? Math.min(1, Math.max(0, (d.position - start) / length)) : 0;
                D.setStyle(fill, "width", (progress * 100).toFixed(1) + "%");

                const lane = d.noteLanes.find((l) => l.name === settings.lane);
                const cue = lane && shown ? Sel.cueCall(d.lanes.get(lane.guid), d.position, standbyFrom, goFor)
                                          : { phase: "", item: null, seconds: NaN };
                D.setClass(call, "hidden", !lane);
                D.setText(callPhase, cue.phase === "go" ? "GO" : cue.phase === "standby" ? "STANDBY" : "Next");
                D.setText(callName, cue.item ? cue.item.name || "\u2014" : "\u2014");
                D.setText(callCount, cue.phase === "standby" || (cue.phase === "" && cue.item) ? TC.countdownText(cue.seconds) : "");
                D.setClass(call, "standby", cue.phase === "standby");
                D.setClass(call, "go", cue.phase === "go");

                const second = Math.floor(Date.now() / 1000);
                if (second !== lastSecond) {
                    lastSecond = second;
                    const t = new Date(second * 1000);
                    D.setText(dayTime, two(t.getHours()) + ":" + two(t.getMinutes()) + ":" + two(t.getSeconds()));
                }
                D.setText(nextSet, d.nextSet ? "Next: " + d.nextSet.name : "");
            }

            // The time of day moves on while the show stands still.
            return { update, wantsFrame: () => Math.floor(Date.now() / 1000) !== lastSecond };
        }
    });
})(this);
