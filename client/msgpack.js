// A MessagePack decoder for the documents the session server sends: nil, booleans,
// integers, floats, texts, arrays and maps. Texts are decoded leniently (a text cut
// inside a character keeps a replacement character there); binary and extension
// values are refused with a clear error, as are unknown bytes and truncated data.
(function (root) {
    "use strict";

    const textDecoder = new TextDecoder("utf-8", { fatal: false });

    class MessagePackError extends Error {}

    // ASCII texts up to a guid's length repeat all through a document (member names,
    // colours, "0", a lane's guid): one string each, found again by a hash of their
    // bytes. They are made from a plain array of their length kept for the purpose,
    // which costs less than a view of the bytes for each.
    const cachedLength = 40, cacheSlots = 8192;
    const cachedTexts = new Array(cacheSlots).fill("");
    const scratch = Array.from({ length: cachedLength + 1 }, (_, n) => new Array(n).fill(0));

    // A reader of one MessagePack value after another from `bytes`.
    function reader(bytes) {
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
            if (length <= cachedLength) {
                let hash = length, ascii = 0;
                for (let i = start; i < pos; ++i) {
                    const c = bytes[i];
                    ascii |= c;
                    hash = (Math.imul(hash, 31) + c) | 0;
                }
                if (ascii > 0x7f)
                    return textDecoder.decode(bytes.subarray(start, pos));
                const slot = (hash ^ (hash >>> 13)) & (cacheSlots - 1);
                const cached = cachedTexts[slot];
                if (cached.length === length) {
                    let i = 0;
                    while (i < length && cached.charCodeAt(i) === bytes[start + i])
                        ++i;
                    if (i === length)
                        return cached;
                }
                const codes = scratch[length];
                for (let i = 0; i < length; ++i)
                    codes[i] = bytes[start + i];
                return (cachedTexts[slot] = String.fromCharCode.apply(null, codes));
            }
            // Other ASCII texts (long names) without the decoder's overhead.
            if (length < 64) {
                let ascii = 0;
                for (let i = start; i < pos; ++i)
                    ascii |= bytes[i];
                if (ascii <= 0x7f)
                    return String.fromCharCode.apply(null, bytes.subarray(start, pos));
            }
            return textDecoder.decode(bytes.subarray(start, pos));
        }

        // A text read without the kept texts (a row's guid, which never repeats, would
        // only push out those that do); anything else is read as value() reads it.
        function uniqueText() {
            need(1);
            const b = bytes[pos];
            let length = -1;
            if (b >= 0xa0 && b <= 0xbf) {
                length = b & 0x1f;
                pos += 1;
            } else if (b === 0xd9) {
                need(2);
                length = bytes[pos + 1];
                pos += 2;
            }
            if (length < 0 || length > cachedLength)
                return length < 0 ? value() : text(length);
            need(length);
            const codes = scratch[length];
            let ascii = 0;
            for (let i = 0; i < length; ++i)
                ascii |= (codes[i] = bytes[pos + i]);
            pos += length;
            return ascii > 0x7f ? textDecoder.decode(bytes.subarray(pos - length, pos)) : String.fromCharCode.apply(null, codes);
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

        // The count of a map's entries when one starts here (which is then read past
        // its head), else -1 (nothing read).
        function mapHead() {
            need(1);
            const b = bytes[pos];
            if (b >= 0x80 && b <= 0x8f) {
                ++pos;
                return b & 0x0f;
            }
            if (b === 0xde) { need(3); const n = view.getUint16(pos + 1); pos += 3; return n; }
            if (b === 0xdf) { need(5); const n = view.getUint32(pos + 1); pos += 5; return n; }
            return -1;
        }

        // The count of an array's elements when one starts here (read past its head),
        // else -1 (nothing read).
        function arrayHead() {
            need(1);
            const b = bytes[pos];
            if (b >= 0x90 && b <= 0x9f) {
                ++pos;
                return b & 0x0f;
            }
            if (b === 0xdc) { need(3); const n = view.getUint16(pos + 1); pos += 3; return n; }
            if (b === 0xdd) { need(5); const n = view.getUint32(pos + 1); pos += 5; return n; }
            return -1;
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

        function end() {
            if (pos !== bytes.length)
                throw new MessagePackError("MessagePack: " + (bytes.length - pos) + " bytes after the value");
        }

        // One entry whose value is a map, member by member into `into` (see mapEntries).
        function entryInto(into) {
            const key = String(value());
            const members = mapHead();
            if (members < 0) {
                into.add(key, value());
                return;
            }
            const record = into.begin(key);
            for (let i = 0; i < members; ++i) {
                const member = String(value());
                into.member(record, member, value());
            }
            into.end(record);
        }

        return { value, uniqueText, mapHead, arrayHead, end, entryInto };
    }

    function decode(input) {
        const r = reader(input instanceof Uint8Array ? input : new Uint8Array(input));
        const result = r.value();
        r.end();
        return result;
    }

    // A document that is a map (or nil, an empty one) read an entry at a time, so that
    // a large one can be taken in slices between other work: `next()` gives [key,
    // value] while `left` > 0; the last one also checks that nothing follows. Anything
    // but a map or nil is refused at once.
    function mapEntries(input) {
        const r = reader(input instanceof Uint8Array ? input : new Uint8Array(input));
        let left = r.mapHead();
        if (left < 0) {
            if (r.value() !== null)
                throw new MessagePackError("MessagePack: the document is not a map");
            left = 0;
        }
        if (left === 0)
            r.end();
        return {
            get left() { return left; },
            next() {
                if (left === 0)
                    throw new MessagePackError("MessagePack: no entries left");
                const key = String(r.value());
                const v = r.value();
                if (--left === 0)
                    r.end();
                return [key, v];
            },
            // The next entry straight into `into`, with no object made for its value when
            // that is a map: into.begin(key) gives a record, into.member(record, name,
            // value) takes each member, into.end(record) the whole; any other value goes
            // to into.add(key, value).
            nextInto(into) {
                if (left === 0)
                    throw new MessagePackError("MessagePack: no entries left");
                r.entryInto(into);
                if (--left === 0)
                    r.end();
            }
        };
    }

    // The items as rows (frame 37: {"members", "tables", "rows"}, see CLIENT.md) read an
    // item at a time, as mapEntries(...).nextInto reads the items document: `left` items
    // remain, nextInto(into) gives the next one to into.begin(key), into.member(record,
    // name, value) for each member it has (a table's index read as its text), and
    // into.end(record). The members and tables must come before the rows.
    function itemRows(input) {
        const r = reader(input instanceof Uint8Array ? input : new Uint8Array(input));
        const fields = r.mapHead();
        if (fields < 0)
            throw new MessagePackError("MessagePack: the item rows are not a map");
        let members = null, tables = null, left = -1;
        for (let i = 0; i < fields && left < 0; ++i) {
            const name = String(r.value());
            if (name === "rows") {
                left = r.arrayHead();
                if (left < 0 || i !== fields - 1)
                    throw new MessagePackError("MessagePack: the rows are not the rows' last array");
            } else if (name === "members") {
                members = r.value();
            } else if (name === "tables") {
                tables = r.value();
            } else {
                r.value();
            }
        }
        if (left < 0)
            left = 0;
        if (left > 0 && !(Array.isArray(members) && Array.isArray(tables) && tables.length === members.length
                          && members.every((m) => typeof m === "string")
                          && tables.every((t) => t === null || Array.isArray(t))))
            throw new MessagePackError("MessagePack: the rows' members or tables are missing");
        if (left === 0)
            r.end();
        // A taker that numbers its members (memberNumber(name), memberAt(record, number,
        // name, value)) gets each column's number looked up once.
        let numbered = null, numbers = null;
        return {
            get left() { return left; },
            nextInto(into) {
                if (left === 0)
                    throw new MessagePackError("MessagePack: no rows left");
                if (r.arrayHead() !== members.length + 1)
                    throw new MessagePackError("MessagePack: a row of the wrong length");
                if (numbered !== into) {
                    numbered = into;
                    numbers = typeof into.memberAt === "function" ? members.map((m) => into.memberNumber(m)) : null;
                }
                const record = into.begin(String(r.uniqueText()));
                for (let m = 0; m < members.length; ++m) {
                    let v = r.value();
                    if (v === null)
                        continue;
                    const table = tables[m];
                    if (table !== null) {
                        if (!Number.isInteger(v) || v < 0 || v >= table.length)
                            throw new MessagePackError("MessagePack: a row's index " + v + " is not in its table");
                        v = table[v];
                    }
                    if (numbers !== null)
                        into.memberAt(record, numbers[m], members[m], v);
                    else
                        into.member(record, members[m], v);
                }
                into.end(record);
                if (--left === 0)
                    r.end();
            }
        };
    }

    const api = { decode, mapEntries, itemRows, MessagePackError };
    if (typeof module === "object") module.exports = api; else root.QuelvoMsgpack = api;
})(this);
