// Small helpers the views share: texts and classes written only when they change,
// and the project's colour texts.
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
    function cssColour(text, fallback) {
        const t = String(text || "").trim().replace(/^#/, "").replace(/^0x/i, "");
        if (/^[0-9a-f]{8}$/i.test(t))
            return "#" + t.slice(2);
        if (/^[0-9a-f]{6}$/i.test(t))
            return "#" + t;
        return fallback || "#5a6270";
    }

    function make(tag, className, text) {
        const element = document.createElement(tag);
        if (className)
            element.className = className;
        if (text !== undefined)
            setText(element, text);
        return element;
    }

    const api = { setText, setClass, setStyle, cssColour, make };
    if (typeof module === "object") module.exports = api; else root.QuelvoDom = api;
})(this);
