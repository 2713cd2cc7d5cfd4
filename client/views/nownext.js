// Now and next: per lane the item playing now (or, between items, the last one that
// went, dimmed, with how long ago) and the next one with its countdown. The shots view
// is the same panel over the camera lanes.
(function (root) {
    "use strict";

    const Sel = root.QuelvoSelectors, TC = root.QuelvoTimecode, D = root.QuelvoDom;

    function NowNextPanel(container, emptyText) {
        let shownLanes = null;
        let rows = [];
        const empty = D.make("p", "panel-empty", emptyText);

        function build(lanes) {
            container.textContent = "";
            rows = lanes.map((lane) => {
                const row = D.make("div", "nn-row");
                row.dataset.lane = lane.name;
                row.style.borderLeftColor = D.cssColour(lane.color);
                const name = D.make("div", "nn-lane", lane.name);
                const nowLine = D.make("div", "nn-now-line");
                const now = D.make("span", "nn-now");
                const ago = D.make("span", "nn-ago");
                nowLine.append(now, ago);
                const next = D.make("div", "nn-next");
                const nextName = D.make("span", "nn-next-name");
                const countdown = D.make("span", "nn-countdown");
                next.append(nextName, countdown);
                row.append(name, nowLine, next);
                container.append(row);
                return { lane, row, now, ago, nextName, countdown };
            });
            if (lanes.length === 0)
                container.append(empty);
        }

        function update(lanes, index, position) {
            if (lanes !== shownLanes) {
                shownLanes = lanes;
                build(lanes);
            }
            for (const r of rows) {
                const found = Sel.nowAndNext(index.get(r.lane.guid), position);
                const shown = found.now || found.last;
                D.setText(r.now, shown ? shown.name || "\u2014" : "\u2014");
                D.setClass(r.now, "passed", !found.now);
                D.setText(r.ago, found.last ? TC.clockText(position - found.last.start) + " ago" : "");
                D.setText(r.nextName, found.next ? found.next.name || "\u2014" : "");
                D.setText(r.countdown, found.next ? "in " + TC.countdownText(found.next.start - position) : "");
            }
        }

        return { update };
    }

    for (const [name, title, id, emptyText] of [["nowNext", "Now & next", "now-next", "No track is chosen for this view."],
                                                  ["shots", "Shots", "shots", "No camera is chosen for this view."]]) {
        D.registerView({
            name, title,
            available: (d) => d.views[name].enabled,
            create(context, section) {
                const container = D.make("div", "panel");
                container.id = id;
                section.append(container);
                const panel = NowNextPanel(container, emptyText);
                return { update: (state, d) => panel.update(d.views[name].lanes, d.lanes, d.position) };
            }
        });
    }
})(this);
