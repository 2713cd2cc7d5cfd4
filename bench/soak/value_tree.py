"""Reads and writes the program's project files: the toolkit's binary tree format
(a node's type, its properties, its children; numbers as the toolkit's compressed
integers). Only what the long-show run needs to build its show."""
import struct


class Node:
    def __init__(self, kind, properties=None, children=None):
        self.kind = kind
        self.properties = dict(properties or {})   # name -> encoded value (bytes) or a Python value
        self.children = list(children or [])

    def child(self, kind):
        """The first child of that type, made when missing."""
        for c in self.children:
            if c.kind == kind:
                return c
        made = Node(kind)
        self.children.append(made)
        return made


def _read_compressed(data, at):
    head = data[at]
    size = head & 0x7f
    value = int.from_bytes(data[at + 1:at + 1 + size], "little")
    return (-value if head & 0x80 else value), at + 1 + size


def _write_compressed(value):
    magnitude = abs(value)
    body = magnitude.to_bytes((magnitude.bit_length() + 7) // 8, "little") if magnitude else b""
    return bytes([len(body) | (0x80 if value < 0 else 0)]) + body


def _read_text(data, at):
    end = data.index(0, at)
    return data[at:end].decode("utf-8"), end + 1


def encode_value(value):
    """A value as the toolkit writes it: its size, a type byte, the data."""
    if isinstance(value, bytes):
        return value                      # read from a file: kept as it was
    if isinstance(value, bool):
        body = bytes([2 if value else 3])
    elif isinstance(value, int):
        body = bytes([1]) + struct.pack("<i", value) if -2**31 <= value < 2**31 else bytes([6]) + struct.pack("<q", value)
    elif isinstance(value, float):
        body = bytes([4]) + struct.pack("<d", value)
    elif isinstance(value, str):
        body = bytes([5]) + value.encode("utf-8") + b"\0"
    else:
        raise TypeError("no encoding for %r" % (value,))
    return _write_compressed(len(body)) + body


def _read_node(data, at):
    kind, at = _read_text(data, at)
    count, at = _read_compressed(data, at)
    node = Node(kind)
    for _ in range(count):
        name, at = _read_text(data, at)
        start = at
        size, at = _read_compressed(data, at)
        at += size
        node.properties[name] = data[start:at]
    count, at = _read_compressed(data, at)
    for _ in range(count):
        child, at = _read_node(data, at)
        node.children.append(child)
    return node, at


def read(path):
    with open(path, "rb") as f:
        return _read_node(f.read(), 0)[0]


def _write_node(node, out):
    out += node.kind.encode("utf-8") + b"\0"
    out += _write_compressed(len(node.properties))
    for name, value in node.properties.items():
        out += name.encode("utf-8") + b"\0" + encode_value(value)
    out += _write_compressed(len(node.children))
    for child in node.children:
        _write_node(child, out)


def write(node, path):
    out = bytearray()
    _write_node(node, out)
    with open(path + ".tmp", "wb") as f:
        f.write(out)
    import os
    os.replace(path + ".tmp", path)
