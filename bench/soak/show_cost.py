#!/usr/bin/python3
"""What the program costs while it plays a show and while it is stopped: the real
program (built with QUELVO_WITH_TEST_CONTROL=ON) opens the long show's 40-cue
project (long_show.py makes it the same way), plays it in a loop on a JACK dummy
server of the run's own, then stops. Over each phase it reads from /proc the CPU
time of the whole process (percent of one core) and, for every thread by name, its
share of a core (from its schedstat) and how often it woke: its voluntary context switches, each a sleep that something ended.
Involuntary ones (the thread put aside for another while it ran) are no wakes; on a
loaded machine they grow with the load, and are reported apart for the message
thread and the toolkit's timer thread. Not a test: a measurement started by hand,
never in CI.

  show_cost.py --program PATH [--seconds 60] [--runs 5] [--settle 5] [--report FILE]

Each run starts a fresh program. Before a phase is measured it settles for
--settle seconds. While playing, the script asks the program's position when the
pass should end (and a second after each locate) and locates back to the start at
the end of a pass: each control command costs the message thread several wakes of
its own (the control folder's watch, the answer's fsync and its folder's), so it
sends about two a pass. The machine's load
(from /proc/loadavg) is printed with every run.

Everything runs in a network namespace of its own (loopback only), with an Xvfb
of the run's own, as long_show.py does.
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import long_show  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
# What a cue player costs: the program aims at no more (percent of one core).
CPU_AIM = {"playing": 2.5, "stopped": 0.4}
# The threads that may wake more than 100 times a second: the audio callback (the JACK
# library's thread) and the event thread.
WAKES_AIM_EXEMPT = ("JACK client", "digital_collect")


def process_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])   # utime, stime (fields 14 and 15)


def thread_cpu_ns(pid):
    """{tid: nanoseconds on a CPU} for every thread alive now (schedstat's first field)."""
    times = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "schedstat")) as f:
                times[int(tid)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return times


def thread_wakes(pid, kinds=("voluntary_ctxt_switches:",)):
    """{tid: (name, context switches of `kinds`)} for every thread alive now."""
    wakes = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "comm")) as f:
                name = f.read().strip()
            switches = 0
            with open(os.path.join(base, tid, "status")) as f:
                for line in f:
                    if line.startswith(kinds):
                        switches += int(line.split()[1])
            wakes[int(tid)] = (name, switches)
        except OSError:     # the thread ended while it was read
            continue
    return wakes


class Phase:
    """CPU and wakes per thread over one phase."""

    def __init__(self, pid):
        self.pid = pid
        self.start_time = time.monotonic()
        self.start_ticks = process_ticks(pid)
        self.start_wakes = thread_wakes(pid)
        self.start_preempted = thread_wakes(pid, ("nonvoluntary_ctxt_switches:",))
        self.start_cpu = thread_cpu_ns(pid)

    def finish(self):
        elapsed = time.monotonic() - self.start_time
        cpu = (process_ticks(self.pid) - self.start_ticks) / TICKS / elapsed * 100.0
        end = thread_wakes(self.pid)
        end_cpu = thread_cpu_ns(self.pid)
        preempted = thread_wakes(self.pid, ("nonvoluntary_ctxt_switches:",))
        self.preempted = {}
        for tid, (name, switches) in preempted.items():
            if tid == self.pid or name == "JUCE Timer":
                before = self.start_preempted.get(tid, (name, 0))[1]
                self.preempted["message thread" if tid == self.pid else name] = (switches - before) / elapsed
        per_thread = []
        main_name = end.get(self.pid, ("", 0))[0]
        for tid, (name, switches) in end.items():
            before = self.start_wakes.get(tid, (name, 0))[1]
            # Threads the JACK library starts from the message thread carry its name.
            if tid == self.pid:
                name = "message thread"
            elif name == main_name:
                name = "JACK client"
            cpu_share = (end_cpu.get(tid, 0) - self.start_cpu.get(tid, end_cpu.get(tid, 0))) / 1e9 / elapsed * 100.0
            per_thread.append((name, tid, (switches - before) / elapsed, cpu_share))
        per_thread.sort(key=lambda t: -t[2])
        # Same-named threads are told apart by their rank in wakes.
        seen = {}
        labelled = []
        for name, tid, wakes, share in per_thread:
            seen[name] = seen.get(name, 0) + 1
            labelled.append((name if seen[name] == 1 else "%s %d" % (name, seen[name]), tid, wakes, share))
        return cpu, labelled


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def one_run(args, number, say):
    work = tempfile.mkdtemp(prefix="quelvo-cost-")
    log = open(os.path.join(work, "servers.log"), "ab")
    display, display_name = long_show.start_display(log)
    server_name = "quelvo-cost-%d-%d" % (os.getpid(), number)
    jack, _ = long_show.start_jack(server_name, log)
    environment = {"JACK_DEFAULT_SERVER": server_name, "DISPLAY": display_name, "QUELVO_TEST_JACK_MIDI": "real"}
    processes = [display, jack]
    results = {}
    try:
        home = long_show.make_home(work)
        folder = os.path.join(home, "Documents", "Quelvo", "Projects", "Cost")
        maker = long_show.Program(args.program, home, environment, answers=[folder])
        made = maker.send("new")[0] == "ok" and maker.wait_for_project(120.0) and maker.send("save")[0] == "ok"
        if not maker.quit() or not made:
            sys.exit("the program did not make and save the project (see %s)" % work)
        show = os.path.join(folder, "Cost.qvp")

        osc = long_show.OscReceiver()
        osc.start()
        long_show.make_show(show, osc.port)

        app = long_show.Program(args.program, home, environment, document=show, answers=["No"] * 4)
        processes.append(app.process)
        if not app.wait_for_project(120.0):
            sys.exit("the show did not open (see %s)" % work)
        pid = app.process.pid
        # The probe helper beside the program finds the JACK server; without it the
        # program runs with no device and no audio callback.
        if "|%d|" % long_show.SAMPLE_RATE not in app.send("position")[0]:
            sys.exit("the program plays on no JACK device (is quelvo-jack-probe beside it?)")

        # Playing once the position moves: a play sent while the device was still
        # starting is sent again.
        assert app.send("locate 0")[0] == "ok"
        for attempt in range(10):
            assert app.send("play")[0] == "ok"
            time.sleep(1.0)
            position = long_show.position_of(app.send("position")[0])
            if position is not None and position > 0.1:
                break
        else:
            sys.exit("the show does not play (see %s)" % work)
        phase = None
        begin = time.monotonic()
        played, last = 0.0, None
        while True:
            now = time.monotonic()
            if phase is None and now - begin >= args.settle:
                phase = Phase(pid)
                played, last = 0.0, None
            position = long_show.position_of(app.send("position")[0])
            if position is not None and last is not None and position > last:
                played += position - last
            last = position
            if phase is not None and now - phase.start_time >= args.seconds:
                break
            # Asked again only when the pass ends: each command costs the message
            # thread several wakes of its own (the folder watch, the answer's fsync).
            pause = 1.0
            if position is not None and position >= long_show.PASS_END_SECONDS:
                app.send("locate 0")
                last = None
            elif position is not None:
                pause = max(1.0, long_show.PASS_END_SECONDS - position)
            now = time.monotonic()
            until = begin + args.settle if phase is None else phase.start_time + args.seconds
            time.sleep(max(0.05, min(pause, until - now)))
        results["playing"] = phase.finish()
        results["playing preempted"] = phase.preempted
        # A JACK server on a crowded machine may drop the program's client: the show
        # then no longer plays, and the phase measured a stopped program.
        results["played"] = played

        assert app.send("stop")[0] == "ok"
        time.sleep(args.settle)
        phase = Phase(pid)
        time.sleep(args.seconds)
        results["stopped"] = phase.finish()
        results["stopped preempted"] = phase.preempted
        osc.running = False
        app.quit()
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(20)
                except Exception:
                    process.kill()
                    process.wait()
        shutil.rmtree(work, ignore_errors=True)

    say("run %d (load %s), the show played %.0f s of the %.0f s measured%s:" % (
        number, load(), results["played"], args.seconds,
        "" if results["played"] >= 0.8 * args.seconds else " (NOT PLAYING: left out of the summary)"))
    for name in ("playing", "stopped"):
        cpu, threads = results[name]
        say("  %s: %.2f %% of a core; wakes/s (%% of a core): %s; preempted/s: %s" % (
            name, cpu, ", ".join("%s %.0f (%.2f)" % (n, w, c) for n, _, w, c in threads if w >= 0.5 or c >= 0.05),
            ", ".join("%s %.0f" % kv for kv in sorted(results[name + " preempted"].items()))))
    return results


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--report")
    args = parser.parse_args()
    for tool in ("unshare", "ip", "Xvfb", "jackd", "jack_wait"):
        if shutil.which(tool) is None:
            sys.exit("%s is not installed (scripts/install-deps.sh)" % tool)
    long_show.in_own_network()

    lines = []

    def say(text):
        lines.append(text)
        print(text, flush=True)

    runs = [one_run(args, i + 1, say) for i in range(args.runs)]
    runs = [r for r in runs if r["played"] >= 0.8 * args.seconds]
    if not runs:
        sys.exit("no run played the show through its phase")
    for name in ("playing", "stopped"):
        cpus = [r[name][0] for r in runs]
        say("%s: CPU %.2f-%.2f %% of a core (median %.2f; the aim: at most %.1f)" % (
            name, min(cpus), max(cpus), statistics.median(cpus), CPU_AIM[name]))
        names = {}
        for r in runs:
            for n, _, w, _ in r[name][1]:
                names.setdefault(n, []).append(w)
        for n, ws in sorted(names.items(), key=lambda kv: -max(kv[1])):
            if max(ws) >= 1.0:
                over = max(ws) > 100.0 and n not in WAKES_AIM_EXEMPT
                say("  %-16s wakes/s %s%s" % (n, " ".join("%.0f" % w for w in ws), "  (over 100/s)" if over else ""))
    if args.report:
        with open(args.report, "w") as f:
            f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
