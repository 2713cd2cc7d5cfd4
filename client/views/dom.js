// Small helpers the views share: texts and classes written only when they change,
// the project's colour texts, and the list the views register in.
(function (root) {
    "use strict";

    function setText(element, text) {
        if (element.__text !== text) {
            element.__text = text;
            element.textContent = text;
        }
    }

    function setClass(element, name, on) {
        if (element.classList.contains(name) !== !!on)
            element.classList.toggle(name, !!on);
    }

    function setStyle(element, property, value) {
        if (element.style[property] !== value)
            element.style[property] = value;
    }

    // "ff112233" (ARGB, as the project keeps colours) or "#112233" to a CSS colour.
    // (Drawn items ask for their colour on every frame: the answers are kept.)
    const colours = new Map();
    function cssColour(text, fallback) {
        const key = String(text || "");
        let colour = colours.get(key);
        if (colour === undefined) {
            const t = key.trim().replace(/^#/, "").replace(/^0x/i, "");
            colour = /^[0-9a-f]{8}$/i.test(t) ? "#" + t.slice(2) : /^[0-9a-f]{6}$/i.test(t) ? "#" + t : "";
            if (colours.size < 4096)
                colours.set(key, colour);
        }
        return colour || fallback || "#5a6270";
    }

    // Text that reads on a block of `colour` (a "#rrggbb" text): dark on light, light on dark.
    function textOn(colour) {
        const n = parseInt(colour.slice(1), 16);
        const luminance = 0.2126 * ((n >> 16) & 255) + 0.7152 * ((n >> 8) & 255) + 0.0722 * (n & 255);
        return luminance > 140 ? "#0b0c0f" : "#f5f7fa";
    }

    function make(tag, className, text) {
        const element = document.createElement(tag);
        if (className)
            element.className = className;
        if (text !== undefined)
            setText(element, text);
        return element;
    }

    // Every view registers here as its script loads, in the page's order:
    // {name, title (tab views only: the page makes their tab and section), available(derived)
    //  (tab views; whether this device's preset offers it), create(context, section)} where
    // create returns {update(state, derived, now), wantsFrame?(now)}. The page calls update
    // once per drawn frame with what selectors.derive worked out for it.
    const views = [];
    function registerView(kind) {
        if (views.some((v) => v.name === kind.name))
            throw new Error("a second view named " + kind.name);
        views.push(kind);
    }

    const api = { setText, setClass, setStyle, cssColour, textOn, make, registerView, views };
    if (typeof module === "object") module.exports = api; else root.QuelvoDom = api;
})(this);
