#!/usr/bin/python3
"""The long show: the real program (built with QUELVO_WITH_TEST_CONTROL=ON) plays a
40-cue show in a loop on a JACK dummy server whose 32-bit frame counter wraps during
the run, with LTC and MIDI timecode out, the cues' OSC going to a receiver of the
run's own and one WebSocket client following the session. Not a test: a soak run,
started by hand (bench/soak/run-long-show.sh builds the tools and starts it).

  long_show.py --program PATH --tools DIR [--seconds 3600] [--wrap-after SECONDS]
               [--report FILE]

--tools: the folder build-soak-tools.sh made (the stand-in libjack.so.0 and the
MIDI timecode listener). --wrap-after: seconds from the JACK server's start to the
frame counter's wrap; by default 5 minutes before the end of a run of 10 minutes or
more, else half the run. The program and the listener see the server's frames moved
on by the same offset (QUELVO_JACK_FRAME_OFFSET through the stand-in library).

The report: the passes played and, for every cue, how often its start and its end
reached the OSC receiver (each must equal the passes); the MIDI timecode listener's
findings (quarter frames, breaks, restarts, the wrap and what it heard around it);
the program's resident memory when the show first played and at the end, with its
peak, and a sample every minute; the WebSocket client's messages and closes; the
longest message-loop turn, seen from outside: the longest time the program took to
answer a control command (a command waits for whatever the message loop is doing
when it arrives, so this bounds the longest turn the probes met; probed every 100 ms).

Everything runs in a network namespace of its own (loopback only), so the session
server's fixed port and the OSC port touch no other program; the X server is an
Xvfb of the run's own inside it. Exit status 0 when every check held, 1 otherwise.
"""
import argparse
import asyncio
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import value_tree  # noqa: E402

CUES = 40
TICKS_PER_SECOND = 960          # a new project plays at 120 bpm
CUE_SPACING_TICKS = 480
CUE_LENGTH_TICKS = 240
PASS_END_SECONDS = CUES * CUE_SPACING_TICKS / TICKS_PER_SECOND + 0.5
SAMPLE_RATE = 48000
SESSION_PORT = 51561
JACK_MIDI_OUTPUT = "jack:MIDI out"                  # the output's identifier in a project
JACK_MIDI_OUTPUT_NAME = "Quelvo Director MIDI out"  # its name, as a lane names it


def in_own_network():
    """Re-runs this script in a network namespace of its own with loopback up."""
    if os.environ.get("QUELVO_SOAK_NAMESPACE") == "1":
        return
    os.environ["QUELVO_SOAK_NAMESPACE"] = "1"
    script = 'ip link set lo up && exec "$0" "$@"'
    # Root stays out of a user namespace: inside one, the JACK server and its clients
    # may not use real-time scheduling.
    user = [] if os.geteuid() == 0 else ["--map-root-user"]
    os.execvp("unshare", ["unshare"] + user + ["--net", "sh", "-c", script, sys.executable] + sys.argv)


class Program:
    """The program's process with a private HOME and the test control folder."""

    def __init__(self, binary, home, environment, document=None, answers=()):
        self.home = home
        self.control = os.path.join(home, "control")
        shutil.rmtree(self.control, ignore_errors=True)
        os.makedirs(self.control, mode=0o700)
        os.chmod(self.control, 0o700)
        script = os.path.join(home, "dialogs.txt")
        with open(script, "w") as f:
            f.write("\n".join(answers) + "\n")
        env = dict(os.environ)
        env.update(environment)
        env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_STATE_HOME": home + "/.local/state",
                    "XDG_DATA_HOME": home + "/.local/share", "XDG_CACHE_HOME": home + "/.cache",
                    "QUELVO_TEST_CONTROL": self.control, "QUELVO_DIALOG_SCRIPT": script,
                    "QUELVO_DIALOG_LOG": os.path.join(home, "dialogs.log")})
        arguments = [binary] + ([document] if document else [])
        self.log = open(os.path.join(home, "program.log"), "ab")
        self.process = subprocess.Popen(arguments, env=env, stdout=self.log, stderr=subprocess.STDOUT)
        self.count = 0

    def send(self, line, timeout=20.0):
        """The answer and how long it took (s); "timeout" when none came."""
        self.count += 1
        name = "%06d" % self.count
        temporary = os.path.join(self.control, name + ".tmp")
        with open(temporary, "w") as f:
            f.write(line + "\n")
        done = os.path.join(self.control, name + ".cmd.done")
        start = time.monotonic()
        os.rename(temporary, os.path.join(self.control, name + ".cmd"))
        while not os.path.exists(done):
            if time.monotonic() - start > timeout or self.process.poll() is not None:
                return "timeout", time.monotonic() - start
            time.sleep(0.001)   # the probe's resolution
        took = time.monotonic() - start
        with open(done) as f:
            answer = f.read().strip()
        os.remove(done)
        return answer, took

    def wait_for_project(self, timeout=30.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.send("state", 5.0)[0].startswith("ok "):
                return True
            time.sleep(0.1)
        return False

    def quit(self, timeout=20.0):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return False

    def memory_kib(self):
        """Resident memory now and at its peak, KiB."""
        values = {}
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith(("VmRSS:", "VmHWM:")):
                    values[line.split(":")[0]] = int(line.split()[1])
        return values.get("VmRSS", -1), values.get("VmHWM", -1)


class OscReceiver(threading.Thread):
    """Counts the OSC messages reaching a UDP port on 127.0.0.1 by address and first text argument."""

    def __init__(self):
        super().__init__(daemon=True)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.settimeout(0.5)
        self.port = self.socket.getsockname()[1]
        self.counts = {}
        self.other = 0
        self.lock = threading.Lock()
        self.running = True

    @staticmethod
    def _text(data, at):
        end = data.index(b"\0", at)
        return data[at:end].decode("utf-8", "replace"), (end + 4) & ~3

    def run(self):
        while self.running:
            try:
                data = self.socket.recv(65536)
            except socket.timeout:
                continue
            try:
                address, at = self._text(data, 0)
                types, at = self._text(data, at)
                argument = self._text(data, at)[0] if types.startswith(",s") else None
            except ValueError:
                address, argument = None, None
            with self.lock:
                if address is None:
                    self.other += 1
                else:
                    key = (address, argument)
                    self.counts[key] = self.counts.get(key, 0) + 1

    def snapshot(self):
        with self.lock:
            return dict(self.counts), self.other


class SessionClient(threading.Thread):
    """One WebSocket client following the session, reconnecting when closed."""

    def __init__(self, url):
        super().__init__(daemon=True)
        self.url = url
        self.messages = 0
        self.bytes = 0
        self.connections = 0
        self.closes = []
        self.running = True

    def run(self):
        asyncio.run(self._follow())

    async def _follow(self):
        import websockets
        while self.running:
            try:
                async with websockets.connect(self.url, max_size=None, compression="deflate") as ws:
                    self.connections += 1
                    while self.running:
                        try:
                            message = await asyncio.wait_for(ws.recv(), 0.5)
                        except asyncio.TimeoutError:
                            continue
                        self.messages += 1
                        self.bytes += len(message)
            except Exception as e:      # a close or a refused connection: noted, then again
                if self.running:
                    self.closes.append("%.1f s: %s" % (time.monotonic(), e))
                    await asyncio.sleep(0.5)


def start_jack(name, log):
    """A dummy JACK server of the run's own; the server's start is frame 0."""
    jackd = shutil.which("jackd")
    if jackd is None:
        sys.exit("jackd is not installed (jackd2, scripts/install-deps.sh)")
    # Real-time scheduling as on a show machine, where the system grants it: a server
    # without it is starved by whatever else runs, and its cycles come late.
    realtime = subprocess.run(["chrt", "-f", "1", "true"], stderr=subprocess.DEVNULL).returncode == 0
    process = subprocess.Popen([jackd, "--realtime" if realtime else "--no-realtime", "-n", name,
                                "-d", "dummy", "-r", str(SAMPLE_RATE), "-p", "512"],
                               stdout=log, stderr=subprocess.STDOUT)
    started = time.monotonic()
    if subprocess.run(["jack_wait", "-s", name, "-w", "-t", "10"], stdout=subprocess.DEVNULL).returncode != 0:
        process.kill()
        sys.exit("the JACK server did not start")
    return process, started


def start_display(log):
    read_end, write_end = os.pipe()
    process = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolock", "-nolisten", "tcp", "-nolisten", "unix", "-screen", "0",
                                "1920x1080x24"], pass_fds=(write_end,), stdout=log, stderr=subprocess.STDOUT)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        sys.exit("Xvfb did not start")
    return process, ":" + number


def make_show(path, osc_port):
    """The program's new project made into the show: 40 cues half a second apart on a
    note lane, each sending "/cue/start" and "/cue/end" with its name; a timecode lane
    sending the set's timecode at 25 fps as LTC on "Mono 1" and as MIDI timecode on the
    JACK MIDI port; hosting on."""
    project = value_tree.read(path)
    settings = project.child("settingsNode")
    outputs = settings.child("oscSettings").child("oscOutputs")
    outputs.children = [value_tree.Node("oscOutput", {"oscOutputIndex": 3, "oscIp": "127.0.0.1", "oscPort": osc_port,
                                                      "oscPrefix": "", "oscOutputId": 31, "oscOutputBlocked": 0})]
    midi_outputs = settings.child("midiSettings").child("midiOutputs")
    midi_outputs.children.append(value_tree.Node("midiOutput", {"name": "JACK",
                                                                "midijuce::Identifier": JACK_MIDI_OUTPUT}))
    settings.child("synchronizerSettings").properties["synchronizerEnabled"] = True

    triggers = value_tree.Node("triggersNode", children=[
        value_tree.Node("singleTrigger", {"triggerType": 2, "triggerMoment": moment, "oscMessage": text,
                                          "oscOutputIndex": 3, "oscOutputId": 31})
        for moment, text in ((1, "/cue/start, s, $notename"), (2, "/cue/end, s, $notename"))])
    cues = value_tree.Node("contentSet", {"setIndex": 0}, [
        value_tree.Node("noteNode", {"guid": "{soak-cue-%02d}" % i, "name": "cue%02d" % (i + 1),
                                     "startTicks": i * CUE_SPACING_TICKS, "durationTick": CUE_LENGTH_TICKS})
        for i in range(CUES)])
    cue_lane = value_tree.Node("noteTrackNode", {"name": "Cues"},
                               [triggers, value_tree.Node("contentSets", children=[cues])])
    timecode_lane = value_tree.Node("timecodeTrackNode", {
        "name": "TC", "fpsType": "2", "ltcEnabled": True, "audioOutput": "Mono 1", "midiEnabled": True,
        "midiName": JACK_MIDI_OUTPUT_NAME, "timecodeFromSetEnabled": True})

    lanes = project.child("timelineNode").child("regularTracksNode")
    lanes.children = [cue_lane, timecode_lane]
    value_tree.write(project, path)


def make_home(work):
    """A private home whose audio device file chooses the JACK server's system ports."""
    home = os.path.join(work, "home")
    config = os.path.join(home, ".config", "Quelvo")
    os.makedirs(config)
    with open(os.path.join(config, "audioConfig.zorc"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" '
                'audioInputDeviceName="system" audioDeviceRate="48000.0" audioDeviceBufferSize="512"/>\n')
    return home


def position_of(answer):
    fields = answer[3:].split("|") if answer.startswith("ok ") else []
    return float(fields[0]) if len(fields) == 5 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--tools", required=True)
    parser.add_argument("--seconds", type=float, default=3600.0)
    parser.add_argument("--wrap-after", type=float)
    parser.add_argument("--report")
    args = parser.parse_args()

    for tool in ("unshare", "ip", "Xvfb", "jackd", "jack_wait"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (scripts/install-deps.sh)" % tool)
    in_own_network()

    wrap_after = args.wrap_after
    if wrap_after is None:
        wrap_after = args.seconds - 300.0 if args.seconds >= 600.0 else args.seconds / 2.0
    offset = (2**32 - int(wrap_after * SAMPLE_RATE)) % 2**32
    library = os.path.join(args.tools, "jack-offset")
    listener_binary = os.path.join(args.tools, "quelvo-mtc-listener")
    for needed in (os.path.join(library, "libjack.so.0"), listener_binary, args.program):
        if not os.path.exists(needed):
            sys.exit("missing: " + needed)

    work = tempfile.mkdtemp(prefix="quelvo-soak-")
    log = open(os.path.join(work, "servers.log"), "ab")
    lines = []

    def say(text):
        lines.append(text)
        print(text, flush=True)

    display, display_name = start_display(log)
    server_name = "quelvo-soak-%d" % os.getpid()
    jack, jack_started = start_jack(server_name, log)
    shifted = {"JACK_DEFAULT_SERVER": server_name, "LD_LIBRARY_PATH": library,
               "QUELVO_JACK_FRAME_OFFSET": str(offset), "DISPLAY": display_name,
               "QUELVO_TEST_JACK_MIDI": "real"}
    processes = [display, jack]
    checks = []

    try:
        home = make_home(work)

        folder = os.path.join(home, "Documents", "Quelvo", "Projects", "Soak")
        maker = Program(args.program, home, shifted, answers=[folder])
        made = maker.send("new")[0] == "ok" and maker.wait_for_project() and maker.send("save")[0] == "ok"
        if not maker.quit() or not made:
            sys.exit("the program did not make and save the project (see %s)" % work)
        show = os.path.join(folder, "Soak.qvp")

        osc = OscReceiver()
        osc.start()
        make_show(show, osc.port)

        listener_out = open(os.path.join(work, "mtc-listener.txt"), "w")
        listener = subprocess.Popen([listener_binary, "soak-mtc-listener", "MIDI out", "25"],
                                    env=dict(os.environ, **shifted), stdout=listener_out, stderr=subprocess.STDOUT)
        processes.append(listener)

        app = Program(args.program, home, shifted, document=show, answers=["No"] * 4)
        if not app.wait_for_project():
            sys.exit("the show did not open (see %s)" % work)

        client = SessionClient("ws://127.0.0.1:%d/" % SESSION_PORT)
        client.start()

        say("long show: %d cues, %.0f s a pass, run %.0f s; JACK frame offset %d, the counter wraps %.0f s after "
            "the server started" % (CUES, PASS_END_SECONDS, args.seconds, offset, wrap_after))
        say("work folder: " + work)

        assert app.send("locate 0")[0] == "ok" and app.send("play")[0] == "ok"
        started = time.monotonic()
        memory_start = app.memory_kib()
        say("memory at the show's start: %d KiB resident (peak %d KiB)" % memory_start)

        passes, longest, longest_when, probes, timeouts = 0, 0.0, 0.0, 0, 0
        next_sample = started + 60.0
        samples = []
        finishing = False

        while True:
            answer, took = app.send("position")
            probes += 1
            if answer == "timeout":
                timeouts += 1
                if app.process.poll() is not None:
                    say("the program ended during the run (exit %s)" % app.process.returncode)
                    break
            if took > longest:
                longest, longest_when = took, time.monotonic() - started
            now = time.monotonic()
            if now >= next_sample:
                samples.append((now - started, app.memory_kib()[0]))
                next_sample += 60.0
            finishing = finishing or now - started >= args.seconds
            position = position_of(answer)
            if position is not None and position >= PASS_END_SECONDS:
                passes += 1
                if finishing:
                    app.send("stop")
                    break
                app.send("locate 0")
            time.sleep(0.1)     # the probe interval

        elapsed = time.monotonic() - started
        memory_end = app.memory_kib() if app.process.poll() is None else (-1, -1)

        # Whatever was sent has reached the receiver once the last answer came back.
        time.sleep(0.5)
        client.running = False
        osc.running = False
        quit_clean = app.quit()

        listener.send_signal(signal.SIGTERM)
        listener.wait(20)
        listener_out.close()
        with open(os.path.join(work, "mtc-listener.txt")) as f:
            heard = f.read().splitlines()
        summary = dict(line.split(" ") for line in heard if len(line.split(" ")) == 2)
        events = [line for line in heard if line.startswith(("break at ", "restart ", "wrap ", "connected "))]

        say("played %.0f s, %d passes; the JACK server ran %.0f s" % (elapsed, passes, time.monotonic() - jack_started))

        counts, other = osc.snapshot()
        wrong = []
        for i in range(CUES):
            for address in ("/cue/start", "/cue/end"):
                seen = counts.pop((address, "cue%02d" % (i + 1)), 0)
                if seen != passes:
                    wrong.append("%s cue%02d: %d" % (address, i + 1, seen))
        strays = ["%s %s: %d" % (a, n, c) for (a, n), c in sorted(counts.items(), key=str)]
        say("OSC at the receiver: %d cues x start and end, each expected %d times: %s" %
            (CUES, passes, "all as expected" if not wrong else "; ".join(wrong)))
        if strays or other:
            say("OSC messages of no cue: %s; undecodable: %d" % (", ".join(strays) or "none", other))
        checks.append(("every cue sent once a pass", not wrong and not strays and other == 0 and passes > 0))

        say("MIDI timecode listener: " + ", ".join("%s %s" % kv for kv in summary.items()))
        for event in events[:50]:
            say("  " + event)
        restarts = int(summary.get("restarts", -1)) + int(summary.get("fullFrames", 0))
        checks.append(("MIDI timecode heard", int(summary.get("quarterFrames", 0)) > 0))
        checks.append(("MIDI timecode without a break", summary.get("breaks") == "0" and summary.get("overflowed") == "0"))
        checks.append(("MIDI timecode without a break but at JACK over-runs",
                       summary.get("breaks") == summary.get("breaksAtXrun") and summary.get("overflowed") == "0"))
        checks.append(("one restart a pass, none else", restarts == passes - 1))
        checks.append(("the frame counter wrapped while timecode played",
                       summary.get("wraps") == "1" and int(summary.get("quarterFramesAfterWrap", 0)) >= 150
                       and summary.get("breaksNearWrap") == "0" and summary.get("restartsNearWrap") == "0"))

        say("memory: %d KiB resident at the start, %d KiB at the end (peak %d KiB); growth %+d KiB" %
            (memory_start[0], memory_end[0], memory_end[1], memory_end[0] - memory_start[0]))
        if samples:
            say("  every minute (s: KiB): " + ", ".join("%.0f: %d" % s for s in samples))
        say("longest message-loop turn met by a probe (answer time of a control command): %.1f ms, at %.0f s; "
            "%d probes, %d unanswered" % (longest * 1000.0, longest_when, probes, timeouts))
        checks.append(("every control command answered", timeouts == 0))
        say("WebSocket client: %d connections, %d messages, %d bytes; closes: %s" %
            (client.connections, client.messages, client.bytes, "; ".join(client.closes) or "none"))
        checks.append(("the WebSocket client stayed connected", client.connections == 1 and not client.closes))
        checks.append(("the program quit cleanly", quit_clean))
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    for name, held in checks:
        say("%s: %s" % ("held" if held else "FAILED", name))
    if args.report:
        with open(args.report, "w") as f:
            f.write("\n".join(lines) + "\n")
    sys.exit(0 if checks and all(held for _, held in checks) else 1)


if __name__ == "__main__":
    main()
