#!/usr/bin/env python3
"""A real browser for the session tests: headless Chromium driven over the DevTools
protocol.

Usage: browser_client.py OUTPUT COMMANDS
Reads one command per line from the FIFO COMMANDS and appends one JSON line per
finished command to OUTPUT ({"value": ...}, or {"error": ...}):
  open URL WIDTH HEIGHT   start Chromium with a fresh profile and load URL in a page of
                          that size (CSS pixels)
  size WIDTH HEIGHT       give the page another size (a tablet turned, a phone)
  navigate URL            load URL in the page (answers once the new page is committed)
  eval EXPRESSION         the value of a script expression in the page
  wait SECONDS EXPRESSION wait until the expression is truthy in the page (checked on
                          every animation frame and every 50 ms); its value, or an
                          error naming the expression and its last value after SECONDS
  proxy SERVERPORT        (before open) route the browser through a proxy of this
                          script to the server on 127.0.0.1:SERVERPORT; answers the
                          proxy's port
  swallow on|off          the proxy swallows every byte either way (connections stay
                          open, new ones too, and nothing passes), or passes them again
                          on connections made from then on
  throttle RATE           Chromium's CPU throttling (1 = none)
  screenshot PATH         a PNG of the page as shown
  errors                  the script errors the page has thrown so far (texts)
  quit
Chromium is started with --no-sandbox (the tests run as root in a namespace of their
own) and without any network beside the page's own server.
"""
import asyncio
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.request

import websockets

from command_channel import CommandChannel


class SwallowingProxy:
    """An HTTP proxy on 127.0.0.1 that the browser is told to use: CONNECT tunnels (the
    WebSocket) and plain requests go to the one server. Switched to swallowing, it
    keeps every connection open and passes nothing, like a link that died without a
    word; connections made after it is switched back pass again."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.swallowing = False
        self.server = None
        self.connections = []

    async def start(self):
        self.server = await asyncio.start_server(self.serve, "127.0.0.1", 0)
        return self.server.sockets[0].getsockname()[1]

    def swallow(self, on):
        self.swallowing = on
        for connection in self.connections:
            if on:
                connection["swallowed"] = True
            elif connection["swallowed"]:
                # The link is back: what went dead meanwhile is reset, as a network
                # coming back resets connections it lost (the browser would otherwise
                # reuse an idle one for its next request and wait on it for ever).
                for writer in connection["writers"]:
                    writer.close()
        if not on:
            self.connections = [c for c in self.connections if not c["swallowed"]]

    def ours(self, target):
        """The origin-form path of a request for the server, or None for any other
        place (the browser's own background requests are refused, never passed on)."""
        for name in ("127.0.0.1", "localhost"):
            origin = "%s:%d" % (name, self.server_port)
            if target == origin:
                return "/"
            if target.startswith("http://" + origin + "/"):
                return target[len("http://" + origin):]
        return None

    async def serve(self, reader, writer):
        connection = {"swallowed": self.swallowing, "writers": [writer]}
        self.connections.append(connection)
        upstream = None
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            method, target, rest = head.split(b" ", 2)
            path = self.ours(target.decode("latin-1"))
            if path is None:
                writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                await writer.drain()
                return
            up_reader, upstream = await asyncio.open_connection("127.0.0.1", self.server_port)
            connection["writers"].append(upstream)
            if method == b"CONNECT":
                if not connection["swallowed"]:
                    writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    await writer.drain()
                requests = self.pump(connection, reader, upstream)
            else:
                requests = self.pass_requests(connection, reader, upstream, method + b" " + path.encode("latin-1") + b" " + rest)
            await asyncio.gather(requests, self.pump(connection, up_reader, writer))
        except (asyncio.IncompleteReadError, ValueError, ConnectionError, OSError):
            pass
        finally:
            for w in (writer, upstream):
                if w is not None:
                    w.close()

    async def pass_requests(self, connection, reader, writer, head):
        # Plain requests (no bodies) in the proxy's absolute form, passed on in the
        # server's own form; an upgraded connection is passed on as it comes.
        while True:
            self.forward(connection, writer, head)
            await writer.drain()
            if b"\r\nupgrade: websocket" in head.lower():
                return await self.pump(connection, reader, writer)
            head = await reader.readuntil(b"\r\n\r\n")
            method, target, rest = head.split(b" ", 2)
            path = self.ours(target.decode("latin-1"))
            if path is None:
                return
            head = method + b" " + path.encode("latin-1") + b" " + rest

    def forward(self, connection, writer, data):
        if not connection["swallowed"]:
            writer.write(data)

    async def pump(self, connection, reader, writer):
        while True:
            data = await reader.read(65536)
            if not data:
                if not connection["swallowed"]:
                    writer.close()
                    return
                await asyncio.Event().wait()   # a dead link never tells
            self.forward(connection, writer, data)
            await writer.drain()


class Browser:
    def __init__(self):
        self.process = None
        self.profile = None
        self.ws = None
        self.next_id = 0
        self.pending = {}
        self.reader = None
        self.errors = []
        self.proxy = None
        self.trace_events = []
        self.trace_done = None

    async def start(self, url, width, height):
        chromium = shutil.which("chromium")
        if chromium is None:
            raise RuntimeError("chromium is not installed")
        self.profile = tempfile.mkdtemp(prefix="session-browser-")
        self.process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check", "--disable-background-networking", "--disable-extensions",
             "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--mute-audio",
             "--remote-debugging-port=0", "--user-data-dir=" + self.profile,
             "--window-size=%d,%d" % (width, height)]
            + (["--proxy-server=http://127.0.0.1:%d" % self.proxy_port, "--proxy-bypass-list=<-loopback>",
                # A plain address stays plain (no try of https first through the proxy).
                "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable"]
               if self.proxy else [])
            + ["about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Chromium writes its port into the profile once it listens.
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(600):
            if os.path.exists(port_file):
                lines = open(port_file).read().split("\n")
                if len(lines) >= 2 and lines[0].strip():
                    break
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended at start with %d" % self.process.returncode)
            await asyncio.sleep(0.05)
        else:
            raise RuntimeError("chromium did not open its DevTools port")
        port = int(lines[0])
        targets = json.loads(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10).read())
        page = next(t for t in targets if t.get("type") == "page")
        self.ws = await websockets.connect(page["webSocketDebuggerUrl"], max_size=None, ping_interval=None)
        self.reader = asyncio.create_task(self.read())
        await self.call("Page.enable")
        await self.call("Runtime.enable")
        await self.resize(width, height)
        await self.call("Page.navigate", {"url": url})

    async def read(self):
        async for message in self.ws:
            data = json.loads(message)
            if data.get("method") == "Runtime.exceptionThrown":
                details = data["params"]["exceptionDetails"]
                self.errors.append(details.get("exception", {}).get("description", details.get("text")))
            elif data.get("method") == "Tracing.dataCollected":
                self.trace_events.extend(data["params"]["value"])
            elif data.get("method") == "Tracing.tracingComplete" and self.trace_done is not None:
                self.trace_done.set_result(True)
            future = self.pending.pop(data.get("id"), None)
            if future is not None and not future.done():
                future.set_result(data)

    async def call(self, method, params=None):
        self.next_id += 1
        future = asyncio.get_running_loop().create_future()
        self.pending[self.next_id] = future
        await self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        data = await asyncio.wait_for(future, 60)
        if "error" in data:
            raise RuntimeError("%s: %s" % (method, data["error"].get("message")))
        return data.get("result", {})

    async def start_trace(self, categories):
        """Records the browser's trace events of these categories until end_trace()."""
        self.trace_events = []
        self.trace_done = asyncio.get_running_loop().create_future()
        await self.call("Tracing.start", {"traceConfig": {"includedCategories": categories},
                                          "transferMode": "ReportEvents"})

    async def end_trace(self):
        """The trace events recorded since start_trace()."""
        await self.call("Tracing.end")
        await asyncio.wait_for(self.trace_done, 60)
        return self.trace_events

    async def resize(self, width, height):
        await self.call("Emulation.setDeviceMetricsOverride",
                        {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    async def evaluate(self, expression, await_promise=False):
        result = await self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                      "awaitPromise": await_promise})
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            raise RuntimeError("script error: %s" % details.get("exception", {}).get("description", details.get("text")))
        return result["result"].get("value")

    async def wait(self, seconds, expression):
        # The page checks the expression itself, on each of its frames and timers, and
        # answers once it holds or the time is up.
        script = """new Promise((resolve) => {
            const until = performance.now() + %d;
            const check = () => {
                let value;
                try { value = (%s); } catch (e) { value = "error: " + e.message; }
                if (value && !(typeof value === "string" && value.startsWith("error: ")))
                    return resolve({ ok: true, value });
                if (performance.now() > until)
                    return resolve({ ok: false, value });
                setTimeout(check, 50);
            };
            check();
        })""" % (int(seconds * 1000), expression)
        result = await self.evaluate(script, await_promise=True)
        if not result or not result.get("ok"):
            raise RuntimeError("not within %s s: %s (last value %r)" % (seconds, expression, result and result.get("value")))
        return result.get("value")

    async def screenshot(self, path):
        data = await self.call("Page.captureScreenshot", {"format": "png"})
        with open(path, "wb") as f:
            f.write(base64.b64decode(data["data"]))
        return os.path.getsize(path)

    async def stop(self):
        if self.ws is not None:
            await self.ws.close()
        if self.process is not None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.profile is not None:
            shutil.rmtree(self.profile, ignore_errors=True)


async def main(output_path, commands_path):
    browser = Browser()
    channel = CommandChannel(output_path, commands_path)
    report = channel.report
    try:
        while True:
            line = await channel.next_line()
            if line is None:
                break
            verb, _, rest = line.partition(" ")
            try:
                if verb == "quit":
                    break
                elif verb == "open":
                    url, width, height = rest.split(" ")
                    await browser.start(url, int(width), int(height))
                    report({"value": "opened"})
                elif verb == "size":
                    width, height = rest.split(" ")
                    await browser.resize(int(width), int(height))
                    report({"value": "resized"})
                elif verb == "eval":
                    report({"value": await browser.evaluate(rest)})
                elif verb == "wait":
                    seconds, _, expression = rest.partition(" ")
                    report({"value": await browser.wait(float(seconds), expression)})
                elif verb == "navigate":
                    await browser.call("Page.navigate", {"url": rest})
                    report({"value": "navigated"})
                elif verb == "proxy":
                    browser.proxy = SwallowingProxy(int(rest))
                    browser.proxy_port = await browser.proxy.start()
                    report({"value": browser.proxy_port})
                elif verb == "swallow":
                    browser.proxy.swallow(rest == "on")
                    report({"value": rest})
                elif verb == "throttle":
                    await browser.call("Emulation.setCPUThrottlingRate", {"rate": float(rest)})
                    report({"value": float(rest)})
                elif verb == "errors":
                    report({"value": browser.errors})
                elif verb == "screenshot":
                    report({"value": await browser.screenshot(rest)})
                else:
                    report({"error": "unknown command " + verb})
            except Exception as error:  # every failure goes back to the test as an answer
                report({"error": "%s: %s" % (type(error).__name__, error)})
    finally:
        await browser.stop()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
