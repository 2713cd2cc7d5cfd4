#!/usr/bin/env python3
"""Browser-client stand-in for the session server tests.

Usage: session_client.py OUTPUT COMMANDS
Reads one command per line from the FIFO COMMANDS and appends one JSON line per
finished command to OUTPUT:
  connect NAME URL [ORIGIN]  open a WebSocket (deflate offered); read its opening: until the
                             status frame and the last large document (thumbnails) are in
  connectstatus NAME URL [ORIGIN]
                             as connect, but read only until the first status frame (a
                             server of a test's own, whose opening has no thumbnails)
  expect NAME TYPE           read NAME's frames until one of TYPE (a number) arrives
  send NAME TEXT             send a text message (the rest of the line)
  sendbig NAME BYTES         send a text message of BYTES letters
  sendmany NAME COUNT TEXT   send COUNT text messages, each TEXT with "{n}" replaced by 0, 1, ...
  sendbinary NAME HEX        send a binary message
  waitclose NAME             read until the server closes; reports the close code
  close NAME                 close from this side
  raw HOST PORT              raw socket: upgrade offering deflate, read the opening's frames
                             (as connect); reports the negotiated extension and RSV1 bits
  hold HOST PORT [wide|talk] raw socket: upgrade, then never read again (kept until quit); its
                             receive buffer is made small, unless "wide"; with "talk" the
                             upgrade's answer is read and a text frame sent every 0.2 s
  slowread NAME HOST PORT RATE [BUFFER]
                             raw socket with a small receive buffer (16 KiB, or BUFFER bytes):
                             upgrade, then read in the
                             background at RATE bytes a second, answering pings, noting each
                             whole message (its type, size and, for items, how many)
  slowstate NAME TYPE COUNT [MARK]
                             wait until NAME has read COUNT messages of TYPE (with MARK: one
                             of TYPE whose second byte is MARK) or was closed; reports its
                             messages (a message's second byte as its "mark") and whether it
                             was closed
  burst NAME HOST PORT       raw socket with a 64 KiB receive buffer: upgrade, then take 64 KiB
                             at once, once a second, in the background (a tablet whose radio
                             wakes from power save now and then)
  burststate NAME ROUNDS     wait until NAME has taken ROUNDS bursts or was closed; reports the
                             rounds, the bytes and whether it was closed
  upgrade HOST PORT HOSTHEADER [ORIGIN]
                             raw upgrade with that Host header ("-": none); reports the status
  request HOST PORT PATH HOSTHEADER [ORIGIN]
                             a plain GET of PATH with that Host header ("-": none); reports the
                             status
  flood NAME COUNT HOST PORT SOURCE
                             open COUNT idle TCP connections from the address SOURCE; a "*"
                             in it is replaced by 1, 2, ... (an address of its own for each)
  closed NAME [ATLEAST]      how many of group NAME the server closed, waiting up to 20 s
                             for ATLEAST of them; also which (their places in the group, from 0)
  closedin ATLEAST NAME...   how many of the groups NAME... the server closed, waiting up to 20 s
                             for ATLEAST in all; and which of each group
  release NAME               close every connection of group NAME
  get HOST PORT SOURCE       one HTTP GET of / from the address SOURCE; reports the status
                             (null when the connection ended without an answer)
  slowheader HOST PORT       send a request header one byte every 0.2 s; reports whether the
                             server closed the connection within 20 s, and when
  heldstate                  reads each held socket to its end (2 s at most without data):
                             reports whether the server had closed it, and when it was opened
  rawtext HOST PORT HEX      raw socket: upgrade, send one masked text frame of the HEX bytes,
                             read until the server's close frame or the connection's end;
                             reports the close code (null without a close frame)
  churn URL                  connect, read until a status frame and close, over and over in
                             the background until churnstop, which reports the rounds
  follow N URL [record]      open N clients, each read until its first status; with "record"
                             each then reads on in the background, keeping its status records.
                             To 127.0.0.1 each comes from an address of its own in 127/8 (the
                             server takes 32 connections from one address)
  collect START END          read every follower's status positions within START..END until END;
                             reports whether all saw the same sequence, never going back
  seen POSITION              wait until every recording follower has seen a status record at
                             POSITION; reports how many have
  window START END           wait until every recording follower has seen a status record at
                             position START and a later one at END; reports whether all saw the
                             same records from the one to the other, the positions never going
                             back before END, and a digest of the records
  quit
Each frame is reported as {"type": t, "payload": ...}: documents decoded from MessagePack,
the status record unpacked with struct, the project name as text.
"""
import asyncio
import base64
import hashlib
import json
import os
import random
import socket
import struct
import sys
import threading
import time

import msgpack
import websockets

from command_channel import CommandChannel


def decode(frame):
    if isinstance(frame, str):
        return {"text": frame}
    kind = frame[0]
    body = frame[1:]
    if kind == 3:
        payload = list(struct.unpack("<BdBBBdd", frame)) if len(frame) == 28 else {"badLength": len(frame)}
    elif kind == 21:
        payload = body.decode("utf-8", "replace")
    elif kind == 22:
        payload = len(body)
    else:
        payload = msgpack.unpackb(body, raw=False, strict_map_key=False)
    return {"type": kind, "payload": payload}


# The server opens with the small documents and the status, then sends the large ones:
# the items and, last, the thumbnails.
LAST_OF_OPENING = 19


def opening_done(types):
    return 3 in types and LAST_OF_OPENING in types


def raw_upgrade(host, port):
    sock = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    request = ("GET /?id=raw HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n\r\n") % (host, port, key)
    sock.sendall(request.encode())
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    extension = ""
    for line in head.decode().split("\r\n"):
        if line.lower().startswith("sec-websocket-extensions:"):
            extension = line.split(":", 1)[1].strip()

    def read_exact(n):
        nonlocal rest
        while len(rest) < n:
            chunk = sock.recv(65536)
            if not chunk:
                raise EOFError
            rest += chunk
        out, rest = rest[:n], rest[n:]
        return out

    frames = []
    while True:
        b0, b1 = read_exact(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack(">H", read_exact(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", read_exact(8))[0]
        payload = read_exact(length)
        frames.append({"opcode": b0 & 0x0F, "rsv1": bool(b0 & 0x40), "first": payload[0] if payload else -1})
        if opening_done([frame["first"] for frame in frames if frame["opcode"] == 2]):
            break
    sock.close()
    return {"extension": extension, "frames": frames}


def raw_text_frame(host, port, payload):
    sock = socket.create_connection((host, int(port)), timeout=10)
    request = ("GET /?id=raw HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n") % (host, port)
    sock.sendall(request.encode())
    data = b""
    while b"\r\n\r\n" not in data:   # a client sends frames only once the upgrade is answered
        chunk = sock.recv(4096)
        if not chunk:
            return {"ended": True, "closed": None}
        data += chunk
    rest = data.split(b"\r\n\r\n", 1)[1]
    mask = os.urandom(4)
    masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    header = bytes([0x81, 0x80 | len(payload)]) if len(payload) < 126 else bytes([0x81, 0xFE]) + struct.pack(">H", len(payload))
    sock.sendall(header + mask + masked)
    try:
        while True:
            while len(rest) < 2:
                chunk = sock.recv(65536)
                if not chunk:
                    return {"ended": True, "closed": None}
                rest += chunk
            length = rest[1] & 0x7F
            skip = 2 + (2 if length == 126 else 8 if length == 127 else 0)
            while len(rest) < skip:
                chunk = sock.recv(65536)
                if not chunk:
                    return {"ended": True, "closed": None}
                rest += chunk
            if length == 126:
                length = struct.unpack(">H", rest[2:4])[0]
            elif length == 127:
                length = struct.unpack(">Q", rest[2:10])[0]
            while len(rest) < skip + length:
                chunk = sock.recv(65536)
                if not chunk:
                    return {"ended": True, "closed": None}
                rest += chunk
            if rest[0] & 0x0F == 8:
                body = rest[skip:skip + length]
                return {"ended": True, "closed": struct.unpack(">H", body[:2])[0] if len(body) >= 2 else 1005}
            rest = rest[skip + length:]
    finally:
        sock.close()


def drain_held(held, opened):
    held.settimeout(2)
    received = 0
    try:
        while True:
            chunk = held.recv(65536)
            if not chunk:
                return {"closed": True, "bytes": received, "openedSecondsAgo": time.monotonic() - opened}
            received += len(chunk)
    except OSError as error:   # a reset counts as closed; a time-out means it is still open
        closed = not isinstance(error, socket.timeout)
        return {"closed": closed, "bytes": received, "openedSecondsAgo": time.monotonic() - opened}


def upgraded_socket(host, port, client_id, receive_buffer):
    """A raw socket with that receive buffer, its upgrade request sent (the answer unread)."""
    sock = socket.create_connection((host, int(port)), timeout=30)
    # The time-out is the connect's: a reader waits for data as long as the server makes
    # it (its state's waits are bounded), and a time-out would look like a close.
    sock.settimeout(None)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.sendall(("GET /?id=%s HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                  % (client_id, host, port)).encode())
    return sock


class ReaderFault:
    def fault(self):
        """The reader's own fault, when it ended on one (reported as "fault")."""
        return {} if self.error is None else {"fault": self.error}


class SlowReader(ReaderFault):
    """A client on a slow link: reads at a fixed rate through a small receive buffer."""

    def __init__(self, host, port, rate, receive_buffer=16384):
        self.messages, self.closed, self.error = [], False, None
        self.changed = threading.Condition()
        self.sock = upgraded_socket(host, port, "slow", receive_buffer)
        self.rate = rate
        threading.Thread(target=self.run, daemon=True).start()

    def receive(self, started, taken):
        # Never ahead of the rate: wait until the bytes taken so far are due.
        # (One look at the clock: between two looks the delay can turn negative, which
        # sleep() refuses.)
        delay = started + taken / self.rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        return self.sock.recv(8192)

    def run(self):
        started, taken, data = time.monotonic(), 0, bytearray()
        try:
            while b"\r\n\r\n" not in data:
                chunk = self.receive(started, taken)
                if not chunk:
                    raise EOFError
                taken += len(chunk)
                data += chunk
            del data[:data.index(b"\r\n\r\n") + 4]
            message = bytearray()
            while True:
                while True:
                    length = data[1] & 0x7F if len(data) >= 2 else -1
                    skip = 2 + (2 if length == 126 else 8 if length == 127 else 0)
                    if length >= 0 and len(data) >= skip:
                        if length == 126:
                            length = struct.unpack(">H", data[2:4])[0]
                        elif length == 127:
                            length = struct.unpack(">Q", data[2:10])[0]
                        if len(data) >= skip + length:
                            break
                    chunk = self.receive(started, taken)
                    if not chunk:
                        raise EOFError
                    taken += len(chunk)
                    data += chunk
                opcode, fin, payload = data[0] & 0x0F, data[0] & 0x80, bytes(data[skip:skip + length])
                del data[:skip + length]
                if opcode == 8:
                    raise EOFError
                if opcode == 9:
                    mask = os.urandom(4)
                    self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask
                                      + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
                if opcode in (0, 1, 2):
                    message += payload
                    if fin:
                        note = {"type": message[0], "bytes": len(message)}
                        if len(message) > 1:
                            note["mark"] = message[1]
                        if message[0] == 5:
                            note["items"] = len(msgpack.unpackb(bytes(message[1:]), raw=False, strict_map_key=False))
                        with self.changed:
                            self.messages.append(note)
                            self.changed.notify_all()
                        message = bytearray()
        except (OSError, EOFError):
            with self.changed:
                self.closed = True
                self.changed.notify_all()
        except Exception as error:   # a fault of this reader, told with its state
            with self.changed:
                self.closed, self.error = True, repr(error)
                self.changed.notify_all()

    def state(self, kind, count, mark=None):
        def done():
            if mark is not None:
                return any(m["type"] == kind and m.get("mark") == mark for m in self.messages)
            return sum(m["type"] == kind for m in self.messages) >= count
        with self.changed:
            self.changed.wait_for(lambda: self.closed or done(), 60)
            return dict({"messages": list(self.messages), "closed": self.closed}, **self.fault())


class BurstReader(ReaderFault):
    """A client that takes 64 KiB at once, then nothing for a second, over and over."""

    def __init__(self, host, port):
        self.rounds, self.taken, self.closed, self.error = 0, 0, False, None
        self.changed = threading.Condition()
        self.sock = upgraded_socket(host, port, "burst", 65536)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        try:
            while True:
                wanted = 65536
                while wanted > 0:
                    chunk = self.sock.recv(wanted)
                    if not chunk:
                        raise EOFError
                    wanted -= len(chunk)
                with self.changed:
                    self.rounds += 1
                    self.taken += 65536
                    self.changed.notify_all()
                time.sleep(1)   # the radio sleeps: this is how the client behaves
        except (OSError, EOFError):
            with self.changed:
                self.closed = True
                self.changed.notify_all()
        except Exception as error:   # a fault of this reader, told with its state
            with self.changed:
                self.closed, self.error = True, repr(error)
                self.changed.notify_all()

    def state(self, rounds):
        with self.changed:
            self.changed.wait_for(lambda: self.closed or self.rounds >= rounds, 120)
            return dict({"rounds": self.rounds, "bytes": self.taken, "closed": self.closed}, **self.fault())


def talk(sock, stop):
    mask = b"\x01\x02\x03\x04"
    frame = bytes([0x81, 0x84]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(b"ping"))
    while not stop.wait(0.2):
        try:
            sock.sendall(frame)
        except OSError:
            return


def read_answer_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    return int(data.split(b" ", 2)[1])


def raw_upgrade_status(host, port, host_header, origin, path=None):
    """An upgrade of /?id=raw, or with PATH a plain GET of it, answered with what status."""
    sock = socket.create_connection((host, int(port)), timeout=10)
    try:
        if path is None:
            request = ("GET /?id=raw HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")
        else:
            request = "GET %s HTTP/1.1\r\nConnection: close\r\n" % path
        if host_header != "-":
            request += "Host: %s\r\n" % host_header
        if origin is not None:
            request += "Origin: %s\r\n" % origin
        sock.sendall((request + "\r\n").encode())
        return {"status": read_answer_head(sock)}
    finally:
        sock.close()


def plain_get(host, port, source):
    sock = socket.socket(socket.AF_INET6 if ":" in source else socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(15)
    try:
        if ":" in source:
            sock.setsockopt(socket.SOL_IP, 15, 1)   # IP_FREEBIND
        sock.bind((source, 0))
        sock.connect((host, int(port)))
        name = "[%s]" % host if ":" in host else host
        sock.sendall(("GET / HTTP/1.1\r\nHost: %s:%s\r\nConnection: close\r\n\r\n" % (name, port)).encode())
        return {"status": read_answer_head(sock)}
    except OSError as error:   # a reset: no answer
        return {"status": None, "reason": str(error)}
    finally:
        sock.close()


def is_closed(sock):
    sock.settimeout(None)   # with a time-out, Python waits for data before it looks
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def slow_header(host, port):
    sock = socket.create_connection((host, int(port)), timeout=10)
    started = time.monotonic()
    try:
        sock.sendall(b"GET / HTTP/1.1\r\nX-Slow: ")
        while time.monotonic() - started < 20:
            if is_closed(sock):
                return {"closed": True, "seconds": time.monotonic() - started}
            try:
                sock.sendall(b"a")
            except OSError:
                return {"closed": True, "seconds": time.monotonic() - started}
            time.sleep(0.2)
        return {"closed": False, "seconds": time.monotonic() - started}
    finally:
        sock.close()


async def main(output_path, commands_path):
    clients = {}
    holders = []
    readers = {}
    groups = {}
    talkers = threading.Event()
    followers = []
    churn = {"rounds": 0, "errors": 0, "task": None}
    recorders, recorded = [], []
    loop = asyncio.get_running_loop()
    channel = CommandChannel(output_path, commands_path)
    report = channel.report

    async def read_until(ws, wanted):
        frames = []
        while True:
            frame = decode(await ws.recv())
            frames.append(frame)
            if frame.get("type") == wanted:
                return frames

    async def read_opening(ws):
        frames = []
        while not opening_done([frame.get("type") for frame in frames]):
            frames.append(decode(await ws.recv()))
        return frames

    while True:
        line = await channel.next_line()
        if line is None:
            break
        parts = line.split(" ", 3)
        verb = parts[0]
        try:
            if verb == "quit":
                break
            elif verb in ("connect", "connectstatus"):
                origin = parts[3] if len(parts) > 3 else None
                try:
                    ws = await websockets.connect(parts[2], origin=origin, compression="deflate",
                                                  max_size=None, ping_interval=None)
                except websockets.exceptions.InvalidStatusCode as error:
                    report({"refused": error.status_code})
                    continue
                except OSError as error:
                    report({"refused": str(error)})
                    continue
                clients[parts[1]] = ws
                opening = read_opening(ws) if verb == "connect" else read_until(ws, 3)
                report({"frames": await opening,
                        "extensions": [str(e.name) for e in (ws.extensions or [])]})
            elif verb == "expect":
                report({"frames": await read_until(clients[parts[1]], int(parts[2]))})
            elif verb == "send":
                await clients[parts[1]].send(line.rstrip("\n").split(" ", 2)[2])
                report({"sent": True})
            elif verb == "sendmany":
                text = line.rstrip("\n").split(" ", 3)[3]
                for n in range(int(parts[2])):
                    await clients[parts[1]].send(text.replace("{n}", str(n)))
                report({"sent": True})
            elif verb == "sendbig":
                await clients[parts[1]].send("x" * int(parts[2]))
                report({"sent": True})
            elif verb == "sendbinary":
                await clients[parts[1]].send(bytes.fromhex(parts[2]))
                report({"sent": True})
            elif verb == "waitclose":
                ws = clients[parts[1]]
                frames = []
                try:
                    while True:
                        frames.append(decode(await ws.recv()))
                except websockets.exceptions.ConnectionClosed as closed:
                    report({"closed": closed.rcvd.code if closed.rcvd else None, "frames": frames})
            elif verb == "close":
                await clients[parts[1]].close()
                report({"closed": True})
            elif verb == "follow":
                count = int(parts[1])

                def source():
                    if "//127.0.0.1:" not in parts[2]:
                        return {}
                    return {"local_addr": ("127.%d.%d.%d" % tuple(random.randint(1, 254) for _ in range(3)), 0)}

                followers = await asyncio.gather(*[websockets.connect(parts[2], max_size=None, ping_interval=None,
                                                                      **source())
                                                   for _ in range(count)])
                await asyncio.gather(*[read_until(ws, 3) for ws in followers])
                if len(parts) > 3 and parts[3] == "record":
                    async def recording(ws, seen):
                        while True:
                            frame = decode(await ws.recv())
                            if frame.get("type") == 3:
                                seen.append(frame["payload"])

                    recorded = [[] for _ in followers]
                    recorders = [asyncio.ensure_future(recording(ws, seen)) for ws, seen in zip(followers, recorded)]
                report({"following": len(followers)})
            elif verb == "collect":
                start, end = float(parts[1]), float(parts[2])

                async def positions(ws):
                    seen = []
                    while True:
                        frame = decode(await ws.recv())
                        if frame.get("type") == 3 and start <= frame["payload"][1] <= end:
                            seen.append(frame["payload"][1])
                            if seen[-1] == end:
                                return seen

                sequences = await asyncio.gather(*[positions(ws) for ws in followers], return_exceptions=True)
                dropped = sum(1 for s in sequences if isinstance(s, Exception))
                good = [s for s in sequences if not isinstance(s, Exception)]
                report({"dropped": dropped, "identical": all(s == good[0] for s in good),
                        "forward": all(all(a <= b for a, b in zip(s, s[1:])) for s in good),
                        "length": len(good[0]) if good else 0})
            elif verb == "seen":
                position = float(parts[1])
                deadline = loop.time() + 30
                while loop.time() < deadline and not all(task.done() or any(status[1] == position for status in seen)
                                                         for task, seen in zip(recorders, recorded)):
                    await asyncio.sleep(0.02)
                report({"seen": sum(1 for seen in recorded if any(status[1] == position for status in seen))})
            elif verb == "window":
                start, end = float(parts[1]), float(parts[2])

                def between(seen):
                    positions = [status[1] for status in seen]
                    if start not in positions:
                        return None
                    first = positions.index(start)
                    if end not in positions[first:]:
                        return None
                    return seen[first:positions.index(end, first) + 1]

                deadline = loop.time() + 60
                while loop.time() < deadline and not all(task.done() or between(seen) is not None
                                                         for task, seen in zip(recorders, recorded)):
                    await asyncio.sleep(0.05)
                windows = [between(seen) for seen in recorded]
                good = [w for w in windows if w is not None]
                played = [status[1] for status in good[0][:-1]] if good else []
                report({"dropped": len(windows) - len(good),
                        "identical": all(w == good[0] for w in good),
                        "forward": all(all(a[1] <= b[1] for a, b in zip(w[:-1], w[1:-1])) for w in good),
                        "length": len(good[0]) if good else 0,
                        "playing": sum(1 for status in good[0] if status[2] == 1) if good else 0,
                        "lastPlayed": max(played) if played else None,
                        "digest": hashlib.sha1(json.dumps(good[0]).encode()).hexdigest() if good else "",
                        "ended": sum(1 for task in recorders if task.done()),
                        "firstRecords": recorded[0][:3] if recorded else [],
                        "lastRecords": recorded[0][-3:] if recorded else []})
            elif verb == "churn":
                url = parts[1]

                # Stopped by a flag: the library's close() swallows a cancellation.
                async def churning():
                    while not churn["stop"]:
                        try:
                            ws = await websockets.connect(url, max_size=None, ping_interval=None)
                            await read_until(ws, 3)
                            await ws.close()
                            churn["rounds"] += 1
                        except Exception:
                            churn["errors"] += 1
                            await asyncio.sleep(0.05)

                churn["stop"] = False
                churn["task"] = asyncio.ensure_future(churning())
                report({"churning": True})
            elif verb == "churnstop":
                churn["stop"] = True
                await churn["task"]
                report({"rounds": churn["rounds"], "errors": churn["errors"]})
            elif verb == "heldstate":
                report({"held": [await loop.run_in_executor(None, drain_held, held, opened) for held, opened in holders]})
            elif verb == "rawtext":
                report(await loop.run_in_executor(None, raw_text_frame, parts[1], parts[2], bytes.fromhex(parts[3])))
            elif verb == "hold":
                held = socket.create_connection((parts[1], int(parts[2])), timeout=10)
                held.sendall(("GET / HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                              % (parts[1], parts[2])).encode())
                mode = line.split()[3] if len(line.split()) > 3 else ""
                if mode != "wide":
                    held.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                if mode == "talk":
                    status = await loop.run_in_executor(None, read_answer_head, held)
                    threading.Thread(target=talk, args=(held, talkers), daemon=True).start()
                    if status != 101:
                        raise RuntimeError("upgrade answered %s" % status)
                holders.append((held, time.monotonic()))
                report({"holding": True})
            elif verb == "slowread":
                words = line.split()
                readers[words[1]] = SlowReader(words[2], words[3], float(words[4]),
                                               int(words[5]) if len(words) > 5 else 16384)
                report({"reading": True})
            elif verb == "slowstate":
                words = line.split()
                report(await loop.run_in_executor(None, readers[words[1]].state, int(words[2]), int(words[3]),
                                                  int(words[4]) if len(words) > 4 else None))
            elif verb == "burst":
                words = line.split()
                readers[words[1]] = BurstReader(words[2], words[3])
                report({"reading": True})
            elif verb == "burststate":
                words = line.split()
                report(await loop.run_in_executor(None, readers[words[1]].state, int(words[2])))
            elif verb == "upgrade":
                words = line.split()
                report(await loop.run_in_executor(None, raw_upgrade_status, words[1], words[2], words[3],
                                                  words[4] if len(words) > 4 else None))
            elif verb == "request":
                words = line.split()
                report(await loop.run_in_executor(None, raw_upgrade_status, words[1], words[2], words[4],
                                                  words[5] if len(words) > 5 else None, words[3]))
            elif verb == "flood":
                words = line.split()
                group = groups.setdefault(words[1], [])
                for index in range(int(words[2])):
                    source = words[5].replace("*", str(index + 1))
                    sock = socket.socket(socket.AF_INET6 if ":" in source else socket.AF_INET, socket.SOCK_STREAM)
                    if ":" in source:   # an address of a prefix routed to this machine, not on an interface
                        sock.setsockopt(socket.SOL_IP, 15, 1)   # IP_FREEBIND
                    sock.settimeout(10)
                    sock.bind((source, 0))
                    sock.connect((words[3], int(words[4])))
                    group.append(sock)
                report({"opened": len(group)})
            elif verb == "closed":
                words = line.split()
                group = groups.get(words[1], [])
                wanted = int(words[2]) if len(words) > 2 else 0
                deadline = time.monotonic() + 20
                which = [i for i, sock in enumerate(group) if is_closed(sock)]
                while len(which) < wanted and time.monotonic() < deadline:
                    await asyncio.sleep(0.02)
                    which = [i for i, sock in enumerate(group) if is_closed(sock)]
                report({"closed": len(which), "which": which})
            elif verb == "closedin":
                words = line.split()
                wanted, names = int(words[1]), words[2:]

                def closed_in():
                    return {name: [i for i, sock in enumerate(groups.get(name, [])) if is_closed(sock)] for name in names}
                deadline = time.monotonic() + 20
                which = closed_in()
                while sum(map(len, which.values())) < wanted and time.monotonic() < deadline:
                    await asyncio.sleep(0.02)
                    which = closed_in()
                report({"closed": sum(map(len, which.values())), "which": which})
            elif verb == "release":
                for sock in groups.pop(parts[1], []):
                    sock.close()
                report({"released": True})
            elif verb == "get":
                words = line.split()
                report(await loop.run_in_executor(None, plain_get, words[1], words[2], words[3]))
            elif verb == "slowheader":
                report(await loop.run_in_executor(None, slow_header, parts[1], parts[2]))
            elif verb == "raw":
                report(await loop.run_in_executor(None, raw_upgrade, parts[1], parts[2]))
            else:
                report({"error": "unknown command " + verb})
        except Exception as error:  # reported, never fatal: the test reads the line
            report({"error": repr(error)})

    talkers.set()
    for group in groups.values():
        for sock in group:
            sock.close()
    for ws in list(clients.values()) + followers:
        await ws.close()


asyncio.run(main(sys.argv[1], sys.argv[2]))
