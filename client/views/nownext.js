// Now and next: per lane the item playing now and the next one with its countdown.
// The shots view is the same panel over the camera lanes.
(function (root) {
    "use strict";

    const S = root.QuelvoState, TC = root.QuelvoTimecode, D = root.QuelvoDom;

    function NowNextView(container, emptyText) {
        let laneKey = null;
        let rows = [];
        const empty = D.make("p", "panel-empty", emptyText);

        function build(lanes) {
            container.textContent = "";
            rows = lanes.map((lane) => {
                const row = D.make("div", "nn-row");
                row.dataset.lane = lane.name;
                const name = D.make("div", "nn-lane", lane.name);
                const now = D.make("div", "nn-now");
                const next = D.make("div", "nn-next");
                const nextName = D.make("span", "nn-next-name");
                const countdown = D.make("span", "nn-countdown");
                next.append(nextName, countdown);
                row.append(name, now, next);
                container.append(row);
                return { lane, row, name, now, nextName, countdown };
            });
            if (lanes.length === 0)
                container.append(empty);
        }

        function update(lanes, index, position) {
            const key = lanes.map((l) => l.guid + "\u0001" + l.name + "\u0001" + l.color).join("\u0002");
            if (key !== laneKey) {
                laneKey = key;
                build(lanes);
            }
            for (const r of rows) {
                const found = S.nowAndNext(index.get(r.lane.guid), position);
                D.setStyle(r.row, "borderLeftColor", D.cssColour(r.lane.color));
                D.setText(r.now, found.now ? found.now.name || "\u2014" : "\u2014");
                D.setStyle(r.now, "color", found.now ? "" : "var(--dim)");
                D.setText(r.nextName, found.next ? found.next.name || "\u2014" : "");
                D.setText(r.countdown, found.next ? "in " + TC.countdownText(found.next.start - position) : "");
            }
        }

        return { update };
    }

    root.QuelvoNowNextView = NowNextView;
})(this);
