#!/usr/bin/env python3
"""Encodes test frames as the session server sends them, with python3-msgpack.

Reads a JSON list from stdin and writes a JSON list of hex texts to stdout, one per
entry:
  {"msgpack": value [, "single": true]}    the MessagePack of value (floats in 32 bits
                                          with "single")
  {"raw": "hex"}                          the bytes as given
  {"type": t, "document": value}          the type byte, then the MessagePack of value
  {"type": 21, "text": "..."}             the type byte, then the UTF-8 of the text
  {"status": {"position": p, "playing": 0|1, "set": s, "fps": f, "offset": o, "end": e}}
                                          the 28-byte little-endian status frame
"""
import json
import struct
import sys

import msgpack


def encode(entry):
    if "msgpack" in entry:
        return msgpack.packb(entry["msgpack"], use_single_float=entry.get("single", False))
    if "raw" in entry:
        return bytes.fromhex(entry["raw"])
    if "status" in entry:
        s = entry["status"]
        return struct.pack("<BdBBBdd", 3, float(s["position"]), s["playing"], s["set"], s["fps"],
                           float(s["offset"]), float(s["end"]))
    if "text" in entry:
        return bytes([entry["type"]]) + entry["text"].encode("utf-8")
    return bytes([entry["type"]]) + msgpack.packb(entry["document"])


json.dump([encode(entry).hex() for entry in json.load(sys.stdin)], sys.stdout)
