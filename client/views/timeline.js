// The timeline: a canvas of lanes with the playhead at a quarter of the width and 30 s
// in view (zoom by pinch or wheel), item blocks with their names and colours, and
// waveform lanes of the audio tracks drawn from their thumbnails.
(function (root) {
    "use strict";

    const Sel = root.QuelvoSelectors, D = root.QuelvoDom;

    const defaultSpan = 30, minSpan = 5, maxSpan = 600;
    const rulerHeight = 28, laneHeight = 64, audioLaneHeight = 52, laneGap = 4;
    const thumbnailRate = 50;   // levels per second

    function TimelineView(canvas) {
        const context = canvas.getContext("2d");
        let span = defaultSpan;
        let pinch = null;
        let width = 0, height = 0, ratio = 1;
        let needsDrawing = true;

        // The canvas follows its box: shown again after a turn of the tablet while it was
        // hidden, it is measured anew (a hidden canvas has no size and is not drawn).
        function resize() {
            const box = canvas.getBoundingClientRect();
            ratio = root.devicePixelRatio || 1;
            width = Math.round(box.width);
            height = Math.round(box.height);
            const w = Math.max(1, Math.round(width * ratio)), h = Math.max(1, Math.round(height * ratio));
            if (canvas.width !== w || canvas.height !== h) {
                canvas.width = w;
                canvas.height = h;
            }
            needsDrawing = true;
        }
        if (typeof root.ResizeObserver === "function")
            new root.ResizeObserver(resize).observe(canvas);
        else
            root.addEventListener("resize", resize);

        function zoomBy(factor) {
            span = Math.min(maxSpan, Math.max(minSpan, span / factor));
            needsDrawing = true;
        }

        canvas.addEventListener("wheel", (event) => {
            event.preventDefault();
            zoomBy(Math.exp(-event.deltaY * 0.0015));
        }, { passive: false });

        function touchDistance(touches) {
            return Math.hypot(touches[0].clientX - touches[1].clientX, touches[0].clientY - touches[1].clientY);
        }
        canvas.addEventListener("touchstart", (event) => {
            if (event.touches.length === 2)
                pinch = { distance: touchDistance(event.touches), span };
        }, { passive: true });
        canvas.addEventListener("touchmove", (event) => {
            if (pinch && event.touches.length === 2) {
                event.preventDefault();
                span = pinch.span;
                zoomBy(touchDistance(event.touches) / Math.max(1, pinch.distance));
            }
        }, { passive: false });
        canvas.addEventListener("touchend", () => { pinch = null; });
        canvas.addEventListener("dblclick", () => { span = defaultSpan; needsDrawing = true; });

        function rulerStep() {
            const steps = [1, 2, 5, 10, 15, 30, 60, 120, 300];
            return steps.find((s) => (s / span) * width >= 70) || 600;
        }

        function drawRuler(left, x) {
            context.fillStyle = "#15181d";
            context.fillRect(0, 0, width, rulerHeight);
            context.fillStyle = "#8a93a3";
            context.font = "14px system-ui, sans-serif";
            context.textBaseline = "middle";
            const step = rulerStep();
            for (let t = Math.ceil(left / step) * step; t < left + span; t += step) {
                const px = x(t);
                context.fillRect(Math.round(px), rulerHeight - 8, 1, 8);
                const m = Math.floor(Math.abs(t) / 60), s = Math.abs(t) % 60;
                context.fillText((t < 0 ? "-" : "") + m + ":" + (s < 10 ? "0" : "") + Math.round(s), px + 4, rulerHeight / 2);
            }
        }

        // Text widths by text, for the font in use: measuring is the costly part of
        // drawing a name, and the same names come back on every frame.
        // One table per font.
        const itemWidths = new Map(), labelWidths = new Map();
        function textWidth(widths, text) {
            let w = widths.get(text);
            if (w === undefined) {
                w = context.measureText(text).width;
                if (widths.size > 20000)
                    widths.clear();
                widths.set(text, w);
            }
            return w;
        }

        function drawItems(lane, top, h, left, x) {
            if (!lane)
                return;
            const items = lane.items;
            const right = left + span;
            for (let i = Sel.firstStartingAt(items, left - lane.longest); i < items.length && items[i].start < right; ++i) {
                const item = items[i];
                if (item.end < left)
                    continue;
                const x0 = Math.max(-2, x(item.start)), x1 = Math.min(width + 2, x(Math.max(item.end, item.start + 0.05)));
                const colour = D.cssColour(item.color);
                context.fillStyle = colour;
                context.fillRect(x0, top + 2, Math.max(2, x1 - x0), h - 4);
                // An edge keeps dark blocks apart from the dark lane.
                context.strokeRect(x0 + 0.5, top + 2.5, Math.max(2, x1 - x0) - 1, h - 5);
                if (x1 - x0 > 24 && item.name) {
                    const textX = Math.max(x0, 0) + 8;
                    const text = fittedText(item.name, x1 - 4 - textX);
                    if (text) {
                        context.fillStyle = D.textOn(colour);
                        context.fillText(text, textX, top + h / 2);
                    }
                }
            }
        }

        // The longest start of `name` that fits `room` pixels, with an ellipsis when cut;
        // kept per name and width step (a clip per block costs more than the drawing).
        const fitted = new Map();
        function fittedText(name, room) {
            const step = Math.floor(room / 6);
            if (step <= 0)
                return "";
            let byStep = fitted.get(name);
            if (!byStep) {
                if (fitted.size > 20000)
                    fitted.clear();
                fitted.set(name, byStep = new Map());
            }
            let text = byStep.get(step);
            if (text === undefined) {
                const limit = step * 6;
                if (textWidth(itemWidths, name) <= limit) {
                    text = name;
                } else {
                    let lo = 0, hi = name.length;
                    while (lo < hi) {
                        const mid = (lo + hi + 1) >> 1;
                        if (context.measureText(name.slice(0, mid) + "\u2026").width <= limit) lo = mid; else hi = mid - 1;
                    }
                    text = lo > 0 ? name.slice(0, lo) + "\u2026" : "";
                }
                byStep.set(step, text);
            }
            return text;
        }

        function drawWaveform(state, track, setIndex, top, h, left, x) {
            const entry = state.audioTracks[track.guid];
            const files = entry && entry.files && typeof entry.files === "object" ? entry.files : {};
            context.fillStyle = D.cssColour(track.color, "#6f8fb3");
            const middle = top + h / 2;
            for (const guid of Object.keys(files)) {
                const file = files[guid];
                if (String(file.set) !== String(setIndex))
                    continue;
                const start = parseFloat(file.startSeconds) || 0;
                const contentStart = parseFloat(file.contentStart) || 0;
                const contentEnd = parseFloat(file.contentEnd) || 0;
                const end = start + Math.max(0, contentEnd - contentStart);
                if (end < left || start > left + span)
                    continue;
                const thumbnail = state.thumbnails[file.thumbnailHash];
                const data = thumbnail && Array.isArray(thumbnail.data) ? thumbnail.data : null;
                const x0 = Math.max(0, Math.floor(x(start))), x1 = Math.min(width, Math.ceil(x(end)));
                if (!data) {
                    context.globalAlpha = 0.35;
                    context.fillRect(x0, middle - 1, x1 - x0, 2);
                    context.globalAlpha = 1;
                    continue;
                }
                const secondsPerPixel = span / width;
                for (let px = x0; px < x1; ++px) {
                    const t = left + px * secondsPerPixel;
                    const from = Math.floor((t - start + contentStart) * thumbnailRate);
                    const to = Math.max(from + 1, Math.floor((t + secondsPerPixel - start + contentStart) * thumbnailRate));
                    let level = 0;
                    for (let k = Math.max(0, from); k < to && k < data.length; ++k)
                        level = Math.max(level, data[k]);
                    const half = (level / 255) * (h / 2 - 2);
                    context.fillRect(px, middle - half, 1, Math.max(1, half * 2));
                }
            }
        }

        function draw(state, view, index, position) {
            if (width === 0 || height === 0)
                return;
            context.setTransform(ratio, 0, 0, ratio, 0, 0);
            context.fillStyle = "#0b0c0f";
            context.fillRect(0, 0, width, height);
            const time = Number.isFinite(position) ? position : 0;
            const left = time - span / 4;
            const x = (t) => ((t - left) / span) * width;
            drawRuler(left, x);

            const setIndex = state.status ? state.status.setIndex : -1;
            // Lanes first, then their labels over them: one font for each pass.
            const placed = [];
            let top = rulerHeight + laneGap;
            context.font = "bold 18px system-ui, sans-serif";
            context.textBaseline = "middle";
            context.strokeStyle = "rgba(255,255,255,0.35)";
            context.lineWidth = 1;
            const drawLane = (lane, h, body) => {
                if (top > height)
                    return;
                context.fillStyle = "#15181d";
                context.fillRect(0, top, width, h);
                body(top, h);
                placed.push({ lane, top, h });
                top += h + laneGap;
            };
            for (const lane of view.lanes)
                drawLane(lane, laneHeight, (t, h) => drawItems(index.get(lane.guid), t, h, left, x));
            for (const track of view.audio)
                drawLane(track, audioLaneHeight, (t, h) => drawWaveform(state, track, setIndex, t, h, left, x));

            context.font = "600 15px system-ui, sans-serif";
            for (const { lane, top: laneTop, h } of placed) {
                context.fillStyle = "rgba(11,12,15,0.7)";
                context.fillRect(0, laneTop, textWidth(labelWidths, lane.name) + 16, 22);
                context.fillStyle = D.cssColour(lane.color, "#c9d1dd");
                context.fillRect(0, laneTop, 4, h);
                context.fillStyle = "#e8ecf2";
                context.fillText(lane.name, 10, laneTop + 11);
            }

            const playhead = Math.round(width / 4);
            context.fillStyle = "#ff4d3d";
            context.fillRect(playhead - 1, 0, 3, height);
            needsDrawing = false;
        }

        return {
            resize, draw,
            invalidate() { needsDrawing = true; },
            get needsDrawing() { return needsDrawing; },
            get span() { return span; }
        };
    }

    D.registerView({
        name: "timeline",
        title: "Timeline",
        available: (d) => d.views.timeline.enabled,
        create(context, section) {
            const canvas = D.make("canvas");
            canvas.id = "timeline";
            section.append(canvas);
            const view = TimelineView(canvas);
            context.expose("timelineSpan", () => view.span);
            return {
                update(state, d) {
                    if (d.changed)
                        view.invalidate();
                    if (d.playing || view.needsDrawing)
                        view.draw(state, d.views.timeline, d.lanes, d.position);
                },
                wantsFrame: () => view.needsDrawing
            };
        }
    });
})(this);
