// A MessagePack decoder for the documents the session server sends: nil, booleans,
// integers, floats, texts, arrays and maps. Texts are decoded leniently (a text cut
// inside a character keeps a replacement character there); binary and extension
// values are refused with a clear error, as are unknown bytes and truncated data.
(function msgpackModule(root) {
    "use strict";

    const textDecoder = new TextDecoder("utf-8", { fatal: false });

    class MessagePackError extends Error {}

    function decode(input) {
        const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
        const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
        let pos = 0;

        function need(count) {
            if (pos + count > bytes.length)
                throw new MessagePackError("MessagePack: the data ends inside a value at byte " + pos);
        }

        function text(length) {
            need(length);
            const start = pos;
            pos += length;
            // Short ASCII texts (nearly all of them) without the decoder's overhead.
            if (length < 24) {
                let ascii = "";
                for (let i = start; i < pos; ++i) {
                    const c = bytes[i];
                    if (c > 0x7f)
                        return textDecoder.decode(bytes.subarray(start, pos));
                    ascii += String.fromCharCode(c);
                }
                return ascii;
            }
            return textDecoder.decode(bytes.subarray(start, pos));
        }

        function array(length) {
            const out = new Array(length);
            for (let i = 0; i < length; ++i)
                out[i] = value();
            return out;
        }

        function map(length) {
            const out = {};
            for (let i = 0; i < length; ++i) {
                const key = String(value());
                const v = value();
                if (key === "__proto__")
                    Object.defineProperty(out, key, { value: v, enumerable: true, writable: true, configurable: true });
                else
                    out[key] = v;
            }
            return out;
        }

        function unsupported(kind, at) {
            throw new MessagePackError("MessagePack: " + kind + " values are not supported (byte " + at + ")");
        }

        function value() {
            need(1);
            const at = pos;
            const b = bytes[pos++];
            if (b <= 0x7f) return b;
            if (b >= 0xe0) return b - 0x100;
            if (b <= 0x8f) return map(b & 0x0f);
            if (b <= 0x9f) return array(b & 0x0f);
            if (b <= 0xbf) return text(b & 0x1f);
            let n;
            switch (b) {
                case 0xc0: return null;
                case 0xc2: return false;
                case 0xc3: return true;
                case 0xc4: case 0xc5: case 0xc6: return unsupported("binary", at);
                case 0xc7: case 0xc8: case 0xc9:
                case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8: return unsupported("extension", at);
                case 0xca: need(4); n = view.getFloat32(pos); pos += 4; return n;
                case 0xcb: need(8); n = view.getFloat64(pos); pos += 8; return n;
                case 0xcc: need(1); return bytes[pos++];
                case 0xcd: need(2); n = view.getUint16(pos); pos += 2; return n;
                case 0xce: need(4); n = view.getUint32(pos); pos += 4; return n;
                case 0xcf: need(8); n = Number(view.getBigUint64(pos)); pos += 8; return n;
                case 0xd0: need(1); n = view.getInt8(pos); pos += 1; return n;
                case 0xd1: need(2); n = view.getInt16(pos); pos += 2; return n;
                case 0xd2: need(4); n = view.getInt32(pos); pos += 4; return n;
                case 0xd3: need(8); n = Number(view.getBigInt64(pos)); pos += 8; return n;
                case 0xd9: need(1); return text(bytes[pos++]);
                case 0xda: need(2); n = view.getUint16(pos); pos += 2; return text(n);
                case 0xdb: need(4); n = view.getUint32(pos); pos += 4; return text(n);
                case 0xdc: need(2); n = view.getUint16(pos); pos += 2; return array(n);
                case 0xdd: need(4); n = view.getUint32(pos); pos += 4; return array(n);
                case 0xde: need(2); n = view.getUint16(pos); pos += 2; return map(n);
                case 0xdf: need(4); n = view.getUint32(pos); pos += 4; return map(n);
                default:
                    throw new MessagePackError("MessagePack: unknown type byte 0x" + b.toString(16) + " at byte " + at);
            }
        }

        const result = value();
        if (pos !== bytes.length)
            throw new MessagePackError("MessagePack: " + (bytes.length - pos) + " bytes after the value");
        return result;
    }

    // The decoder's own source, for a worker made from a Blob: it decodes the large
    // items document off the page's thread and posts back the document (or an error).
    const workerSource = "(" + msgpackModule.toString() + ")(self);\n"
        + "onmessage = (event) => { let document, error = '';"
        + " try { document = self.QuelvoMsgpack.decode(new Uint8Array(event.data, 1)); } catch (e) { error = String(e.message); }"
        + " postMessage({ document, error }); };\n";

    const api = { decode, MessagePackError, workerSource };
    if (typeof module === "object") module.exports = api; else root.QuelvoMsgpack = api;
})(this);
