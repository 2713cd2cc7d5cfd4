#!/usr/bin/env python3
"""Browser-client stand-in for the session server tests.

Usage: session_client.py OUTPUT COMMANDS
Reads one command per line from the FIFO COMMANDS and appends one JSON line per
finished command to OUTPUT:
  connect NAME URL [ORIGIN]  open a WebSocket (deflate offered); read until a status frame
  expect NAME TYPE           read NAME's frames until one of TYPE (a number) arrives
  send NAME TEXT             send a text message (the rest of the line)
  sendbig NAME BYTES         send a text message of BYTES letters
  sendbinary NAME HEX        send a binary message
  waitclose NAME             read until the server closes; reports the close code
  close NAME                 close from this side
  raw HOST PORT              raw socket: upgrade offering deflate, read frames until a
                             status frame; reports the negotiated extension and RSV1 bits
  hold HOST PORT             raw socket: upgrade, then never read again (kept until quit)
  follow N URL               open N clients, each read until its first status
  collect START END          read every follower's status positions within START..END until END;
                             reports whether all saw the same sequence, never going back
  quit
Each frame is reported as {"type": t, "payload": ...}: documents decoded from MessagePack,
the status record unpacked with struct, the project name as text.
"""
import asyncio
import base64
import json
import os
import socket
import struct
import sys

import msgpack
import websockets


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
        if (b0 & 0x0F) == 2 and payload and payload[0] == 3:
            break
    sock.close()
    return {"extension": extension, "frames": frames}


async def main(output_path, commands_path):
    clients = {}
    holders = []
    followers = []
    loop = asyncio.get_running_loop()
    commands = open(commands_path, "r")
    out = open(output_path, "a")

    def report(value):
        out.write(json.dumps(value) + "\n")
        out.flush()

    async def read_until(ws, wanted):
        frames = []
        while True:
            frame = decode(await ws.recv())
            frames.append(frame)
            if frame.get("type") == wanted:
                return frames

    while True:
        line = await loop.run_in_executor(None, commands.readline)
        if not line:
            break
        parts = line.rstrip("\n").split(" ", 3)
        verb = parts[0]
        try:
            if verb == "quit":
                break
            elif verb == "connect":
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
                report({"frames": await read_until(ws, 3),
                        "extensions": [str(e.name) for e in (ws.extensions or [])]})
            elif verb == "expect":
                report({"frames": await read_until(clients[parts[1]], int(parts[2]))})
            elif verb == "send":
                await clients[parts[1]].send(line.rstrip("\n").split(" ", 2)[2])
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
                followers = await asyncio.gather(*[websockets.connect(parts[2], max_size=None, ping_interval=None)
                                                   for _ in range(count)])
                await asyncio.gather(*[read_until(ws, 3) for ws in followers])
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
            elif verb == "hold":
                held = socket.create_connection((parts[1], int(parts[2])), timeout=10)
                held.sendall(("GET / HTTP/1.1\r\nHost: %s:%s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"
                              % (parts[1], parts[2])).encode())
                held.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                holders.append(held)
                report({"holding": True})
            elif verb == "raw":
                report(await loop.run_in_executor(None, raw_upgrade, parts[1], parts[2]))
            else:
                report({"error": "unknown command " + verb})
        except Exception as error:  # reported, never fatal: the test reads the line
            report({"error": repr(error)})

    for ws in list(clients.values()) + followers:
        await ws.close()


asyncio.run(main(sys.argv[1], sys.argv[2]))
