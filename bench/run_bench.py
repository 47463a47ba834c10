#!/usr/bin/env python3
"""Runs the benchmarks and prints each figure as a ratio against a floor measured in the same run.

    bench/run_bench.py [--build build/bench] [--runs 15] [--only startup,instructions,memory,web,quit,flood,config]
                       [--out FILE] [--readme FILE]

Start-up, memory and web-page figures come from murmex-mapwait under a private Xvfb + openbox session; programs
run interleaved, round by round in a shuffled order, so that each pair of figures saw the same machine load.
The markdown table goes to stdout, every raw figure to the JSON file given by --out. With --readme the table
replaces the one between the file's bench markers (a file without them gets them at its end, except
README.md, which must have them); only a complete run (every group, every program and valgrind there) may do
that, so the table never mixes figures of different runs.
"""
import argparse
import datetime
import http.server
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from xsession import XSession  # noqa: E402

from measure import paired_ratio, parse_fields, summary  # noqa: E402

TITLE = "Murmex Settings"
QT6CT_TITLE = "Qt6 Configuration Tool"
MIB = 1024 * 1024
GROUPS = ("startup", "instructions", "memory", "web", "quit", "flood", "config")
TABLE_START = "<!-- bench:begin -->"
TABLE_END = "<!-- bench:end -->"


class Binaries:
    def __init__(self, build):
        self.bench = os.path.join(build, "bench")
        self.settings = os.path.join(build, "bin", "murmex-settings")

    def __getattr__(self, name):
        return os.path.join(self.bench, "murmex-" + name.replace("_", "-"))

    def missing(self):
        names = ("settings", "bench_empty", "bench_samecontent", "bench_webview", "mapwait", "flood_tool",
                 "bench_flood", "bench_config")
        found = [getattr(self, name) for name in names] + [os.path.join(self.bench, "murmex-widget-census.so"),
                                                           os.path.join(self.bench, "murmex-save-stall.so")]
        missing = [path for path in found if not os.access(path, os.X_OK)]
        return missing + ([] if shutil.which("qt6ct") else ["qt6ct (Debian package qt6ct)"])


def config_fixture(scratch):
    source = os.path.join(here, "..", "examples", "config.toml")
    path = os.path.join(scratch, "config.toml")
    if os.path.exists(source):
        shutil.copyfile(source, path)
    else:
        with open(path, "w") as f:
            f.write('[hotkeys]\nmode = "push_to_talk"\ntrigger = ["shift+super"]\n[model]\nsize = "base.en"\n')
    return path


def mapwait(binaries, command, env, settle_ms=-1, timeout_ms=30000, title=TITLE, close_after_ms=None, content=False):
    args = [binaries.mapwait, "--title", title, "--settle-ms", str(settle_ms), "--timeout-ms", str(timeout_ms)]
    if content:
        args.append("--content")
    if close_after_ms is not None:
        args += ["--close-after-ms", str(close_after_ms)]
    args += ["--", *command]
    out = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError(f"{command[0]}: {out.stderr.strip()}")
    return parse_fields(out.stdout)


def interleaved(programs, runs, measure, warmup=2):
    """Runs every program once per round, in a new random order each round; the warm-up rounds fill the page
    cache and are dropped."""
    results = {name: [] for name in programs}
    for round_index in range(warmup + runs):
        order = list(programs)
        random.shuffle(order)
        for name in order:
            fields = measure(name, programs[name], round_index)
            if round_index >= warmup:
                results[name].append(fields)
    return results


def column(results, name, key):
    return [fields[key] for fields in results[name]]


def bench_startup(binaries, env, config, runs):
    """The program against its floors and against Debian's Qt 6 settings panel, qt6ct, a peer that a Linux user
    has; all in the same environment (qt6ct then shows its note that it is not the platform theme)."""
    programs = {
        "empty": [binaries.bench_empty],
        "same-content": [binaries.bench_samecontent],
        "qt6ct": ["qt6ct"],
        "murmex-settings": [binaries.settings, "--config", config],
    }
    titles = {"qt6ct": QT6CT_TITLE}
    # The empty window has no content to wait for: its first damage is all it draws.
    results = interleaved(programs, runs, lambda name, command, _: mapwait(binaries, command, env,
                                                                           title=titles.get(name, TITLE),
                                                                           content=name != "empty"))
    for fields in results["empty"]:
        fields["content_ms"] = fields["paint_ms"]
    for name in programs:
        if any(fields["content_ms"] < 0 for fields in results[name]):
            raise RuntimeError(f"{name}: no drawing of the window's content within 5 s of its map")
    figures = {}
    for key in ("map_ms", "paint_ms", "content_ms"):
        base = column(results, "same-content", key)
        empty = column(results, "empty", key)
        ours = column(results, "murmex-settings", key)
        figures[key] = {
            "absolute": {name: summary(column(results, name, key)) for name in programs},
            "settings/same-content": paired_ratio(ours, base),
            "settings/qt6ct": paired_ratio(ours, column(results, "qt6ct", key)),
            "settings/empty": paired_ratio(ours, empty),
            "same-content/empty": paired_ratio(base, empty),
        }
    return figures


class SilentSoundServer:
    """A PulseAudio socket that accepts every connection and never answers, so the microphone probe hangs."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "pulse-native")
        self.accepted = 0
        self._clients = []
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.bind(self.path)
        self._socket.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self._socket.accept()
            except OSError:
                return
            self._clients.append(client)
            self.accepted += 1

    def close(self):
        self._socket.close()
        for client in self._clients:
            client.close()


def bench_quit(binaries, env, config, scratch, runs):
    """From the window manager's close request to the end of the process, while the microphone check waits on a
    sound server that never answers; the empty window, closed the same way, is the floor."""
    server = SilentSoundServer(scratch)
    env = dict(env, PULSE_SERVER="unix:" + server.path)
    programs = {
        "empty": [binaries.bench_empty],
        "murmex-settings": [binaries.settings, "--config", config],
    }
    hung = []

    def measure(name, command, _):
        before = server.accepted
        # The check starts after the first drawing; a second is ample for its probe to reach the server.
        fields = mapwait(binaries, command, env, close_after_ms=1000)
        if name == "murmex-settings":
            hung.append(server.accepted > before)
        if fields.get("close_ms", -1) < 0:
            raise RuntimeError(f"{command[0]} did not end within 20 s of its window being closed")
        return fields

    try:
        results = interleaved(programs, runs, measure, warmup=1)
    finally:
        server.close()
    ours = column(results, "murmex-settings", "close_ms")
    return {"absolute": {name: summary(column(results, name, "close_ms")) for name in programs},
            "settings/empty": paired_ratio(ours, column(results, "empty", "close_ms")),
            "probe_hung": f"{sum(hung[-len(ours):])}/{len(ours)}"}


def bench_memory(binaries, env, config, runs):
    programs = {
        "empty": [binaries.bench_empty],
        "same-content": [binaries.bench_samecontent],
        "murmex-settings": [binaries.settings, "--config", config],
    }
    results = interleaved(programs, runs, lambda name, command, _: mapwait(binaries, command, env, 2000), warmup=1)
    figures = {"webengine_mapped": any(column(results, "murmex-settings", "webengine"))}
    figures["qt_sharers"] = summary([f["qt_sharers"] for name in programs for f in results[name]])
    for key in ("pss_kb", "dirty_kb", "rss_kb"):
        ours = column(results, "murmex-settings", key)
        figures[key] = {
            "absolute": {name: summary(column(results, name, key)) for name in programs},
            "settings/same-content": paired_ratio(ours, column(results, "same-content", key)),
            "settings/empty": paired_ratio(ours, column(results, "empty", key)),
        }
    return figures


class PageServer:
    """Serves one local page on 127.0.0.1 that reports back once loaded; records when each report arrived."""

    PAGE = (b"<!doctype html><html><head><meta charset='utf-8'><title>bench page</title></head>"
            b"<body onload=\"fetch('/loaded' + location.search)\"><h1>Benchmark page</h1>"
            b"<p>A small local page, the same for every program.</p></body></html>")

    def __init__(self):
        self.loaded = {}
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path, _, query = self.path.partition("?")
                if path == "/loaded":
                    server.loaded[query] = time.monotonic()
                    body, kind = b"", "text/plain"
                else:
                    body, kind = PageServer.PAGE, "text/html"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()

    def url(self, tag):
        return f"http://127.0.0.1:{self.port}/page.html?{tag}"


def callgrind_instructions(binaries, command, env, scratch):
    """Instructions the program runs from exec to its first drawing plus 1.5 s idle, counted by callgrind: the
    one start-up figure that the machine's load does not move."""
    out_dir = tempfile.mkdtemp(dir=scratch)
    mapwait(binaries, ["valgrind", "--tool=callgrind", "--dump-instr=no",
                       f"--callgrind-out-file={out_dir}/cg.%p", *command], env, 1500, timeout_ms=120000)
    counts = []
    for name in os.listdir(out_dir):
        fields = {}
        with open(os.path.join(out_dir, name)) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("cmd", "summary", "totals"):
                    fields[key] = value.strip()
        if fields.get("cmd", "").split()[:1] == [command[0]]:
            counts.append(int(fields.get("summary") or fields["totals"]))
    if not counts:
        raise RuntimeError(f"no callgrind output for {command[0]}")
    # A child forked before it execs keeps the program's command line; the program is the one that ran longest.
    return max(counts)


def widget_census(binaries, env, config, scratch):
    """Widgets of each window by their nearest Qt class, counted inside the running program."""
    library = os.path.join(binaries.bench, "murmex-widget-census.so")
    census = {}
    for name, command in (("same-content", [binaries.bench_samecontent]),
                          ("murmex-settings", [binaries.settings, "--config", config])):
        out = os.path.join(scratch, f"census.{name}")
        subprocess.run(command, env=dict(env, LD_PRELOAD=library, MURMEX_CENSUS_OUT=out), timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            census[name] = {key: int(value) for key, value in parse_fields(f.read()).items()}
    return census


def bench_instructions(binaries, env, config, scratch):
    programs = {
        "empty": [binaries.bench_empty],
        "same-content": [binaries.bench_samecontent],
        "murmex-settings": [binaries.settings, "--config", config],
    }
    counts = {name: callgrind_instructions(binaries, command, env, scratch) for name, command in programs.items()}
    return {"absolute": counts,
            "settings/same-content": counts["murmex-settings"] / counts["same-content"],
            "settings/empty": counts["murmex-settings"] / counts["empty"]}


def bench_web(binaries, env, runs):
    with PageServer() as server:
        programs = {
            "bare-webview": lambda url: [binaries.bench_webview, url],
            "murmex-settings --url": lambda url: [binaries.settings, "--url", url],
        }

        def measure(name, make, round_index):
            tag = f"run={round_index}-{name.split()[0]}"
            # Held open 4 s so that the page has loaded and reported before the program is ended.
            fields = mapwait(binaries, make(server.url(tag)), env, 4000)
            loaded = server.loaded.get(tag)
            fields["loaded_ms"] = (loaded - fields["spawn"]) * 1000.0 if loaded else float("nan")
            return fields

        results = interleaved(programs, runs, measure, warmup=1)
    figures = {}
    for key in ("map_ms", "paint_ms", "loaded_ms", "tree_pss_kb"):
        figures[key] = {
            "absolute": {name: summary(column(results, name, key)) for name in programs},
            "settings/bare": paired_ratio(column(results, "murmex-settings --url", key),
                                          column(results, "bare-webview", key)),
        }
    return figures


def bench_flood(binaries, x_env, runs):
    """Each case: a download started from the settings window's setup panel, drawn to the X server, its GUI
    event loop probed by a 1 ms timer, against the same tool piped into cat, started and timed the same way by
    the same harness with the same window shown."""
    cases = {
        "256 MiB, 64 KiB writes": {"MURMEX_FLOOD_BYTES": str(256 * MIB), "MURMEX_FLOOD_WRITE": "65536"},
        "256 MiB of UTF-8 block bars, 64 KiB writes": {"MURMEX_FLOOD_BYTES": str(256 * MIB),
                                                       "MURMEX_FLOOD_WRITE": "65536", "MURMEX_FLOOD_STYLE": "blocks"},
        "4 MiB, 1-byte writes": {"MURMEX_FLOOD_BYTES": str(4 * MIB), "MURMEX_FLOOD_WRITE": "1"},
        "1 MiB, 64 KiB writes": {"MURMEX_FLOOD_BYTES": str(1 * MIB), "MURMEX_FLOOD_WRITE": "65536"},
    }
    results = {name: {"runner": [], "cat": []} for name in cases}
    for _ in range(runs):
        order = [(name, how) for name in cases for how in ("runner", "cat")]
        random.shuffle(order)
        for name, how in order:
            env = {key: value for key, value in os.environ.items() if not key.startswith("MURMEX_FLOOD_")}
            env.update(x_env, **cases[name])
            env.pop("QT_QPA_PLATFORM", None)
            if how == "cat":
                out = subprocess.run([binaries.bench_flood, "--cat", binaries.flood_tool], env=env,
                                     capture_output=True, text=True, timeout=600, check=True)
                results[name]["cat"].append(parse_fields(out.stdout))
            else:
                out = subprocess.run([binaries.bench_flood, binaries.flood_tool], env=env, capture_output=True,
                                     text=True, timeout=600)
                if out.returncode not in (0, 3):
                    raise RuntimeError(f"murmex-bench-flood: {out.stderr.strip()}")
                results[name]["runner"].append(parse_fields(out.stdout))
    figures = {}
    for name in cases:
        runner = results[name]["runner"]
        figures[name] = {
            "wall runner/cat": paired_ratio([r["wall_ms"] for r in runner],
                                            [c["wall_ms"] for c in results[name]["cat"]]),
            "stall flood/idle": paired_ratio([r["flood_stall_ms"] for r in runner],
                                             [r["idle_stall_ms"] for r in runner]),
            "busy flood/idle": paired_ratio([r["flood_busy_ms"] for r in runner],
                                            [max(r["idle_busy_ms"], 0.05) for r in runner]),
            "peak_kb": summary([r["peak_kb"] for r in runner]),
            "status_ok": all(r["status_ok"] == 1 for r in runner),
            "absolute": {"runner wall_ms": summary([r["wall_ms"] for r in runner]),
                         "cat wall_ms": summary([c["wall_ms"] for c in results[name]["cat"]]),
                         "flood_stall_ms": summary([r["flood_stall_ms"] for r in runner]),
                         "idle_stall_ms": summary([r["idle_stall_ms"] for r in runner]),
                         "flood_busy_ms": summary([r["flood_busy_ms"] for r in runner]),
                         "idle_busy_ms": summary([r["idle_busy_ms"] for r in runner]),
                         "updates": summary([r["updates"] for r in runner]),
                         "flood_preempted": summary([r["flood_preempted"] for r in runner]),
                         "idle_preempted": summary([r["idle_preempted"] for r in runner]),
                         "gui_cpu_ms_per_update": summary([r["flood_gui_cpu_ms"] / max(r["updates"], 1)
                                                           for r in runner])},
        }
    big, small = figures["256 MiB, 64 KiB writes"], figures["1 MiB, 64 KiB writes"]
    figures["peak 256 MiB/1 MiB"] = big["peak_kb"]["median"] / small["peak_kb"]["median"]
    return figures


def bench_config(binaries, scratch):
    # The whole save writes and syncs a file: in a folder on the same disk as the build, not in a memory file system.
    out = subprocess.run([binaries.bench_config, "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"], capture_output=True, text=True, check=True,
                         env=dict(os.environ, TMPDIR=scratch))
    rows = json.loads(out.stdout)["benchmarks"]
    figures = {}
    for row in rows:
        if row.get("aggregate_name") != "median" or "per_line" not in row:
            continue
        operation, lines = row["run_name"].split("/")[:2]
        figures.setdefault(operation, {})[int(lines)] = row["per_line"] * 1e9
    for operation, sizes in figures.items():
        smallest = sizes[min(sizes)]
        figures[operation] = {"ns_per_line": sizes,
                              "per_line vs 1,000 lines": {n: t / smallest for n, t in sizes.items()}}
    return figures


def config_save_costs(binaries, scratch, runs=5):
    """The whole save against one toml++ parse of the same file: peak memory at 100,000 lines, and the event loop's
    longest stall while a 10,000-line file saves, beside that loop's longest idle stall."""
    env = dict(os.environ, TMPDIR=scratch, QT_QPA_PLATFORM="offscreen")

    def fields(*args):
        out = subprocess.run([binaries.bench_config, *args], capture_output=True, text=True, check=True, env=env,
                             timeout=600)
        return parse_fields(out.stdout)

    peaks = {"store_save": [], "load_save": [], "toml_parse": []}
    times = {"load_save": [], "toml_parse": []}
    stalls = []
    for _ in range(runs):
        order = list(peaks)
        random.shuffle(order)
        for operation in order:
            peaks[operation].append(fields("--peak", operation, "100000")["peak_kb"])
        order = list(times)
        random.shuffle(order)
        for operation in order:
            times[operation].append(fields("--time", operation, "100000"))
        stalls.append(fields("--stall", "10000"))
    return {"peak_kb": {name: summary(values) for name, values in peaks.items()},
            "peak save/parse": paired_ratio(peaks["store_save"], peaks["toml_parse"]),
            "peak load+save/parse": paired_ratio(peaks["load_save"], peaks["toml_parse"]),
            "load+save/parse": paired_ratio([t["ms"] for t in times["load_save"]],
                                            [t["ms"] for t in times["toml_parse"]]),
            "load/parse": paired_ratio([t["load_ms"] for t in times["load_save"]],
                                       [t["ms"] for t in times["toml_parse"]]),
            "stall_ms": summary([f["save_stall_ms"] for f in stalls]),
            "idle_stall_ms": summary([f["idle_stall_ms"] for f in stalls])}


def bench_window_save(binaries, env, scratch, runs):
    """The settings window itself across a save of a 10,000-line file: a box ticked and "Save changes" pressed
    under X, the GUI event loop's longest gap beside its longest gap idle, in the same program and round."""
    library = os.path.join(binaries.bench, "murmex-save-stall.so")
    rounds = []
    for index in range(runs):
        config = os.path.join(scratch, f"window-save-{index}.toml")
        subprocess.run([binaries.bench_config, "--write", "10000", config], check=True)
        with open(config, "rb") as f:
            before = f.read()
        out = os.path.join(scratch, f"window-save-{index}.out")
        subprocess.run([binaries.settings, "--config", config], env=dict(env, LD_PRELOAD=library, MURMEX_STALL_OUT=out),
                       timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(config, "rb") as f:
            if f.read() == before:
                raise RuntimeError("the window's save left the file as it was")
        with open(out) as f:
            rounds.append(parse_fields(f.read()))
    return {"save_stall_ms": summary([r["save_stall_ms"] for r in rounds]),
            "idle_stall_ms": summary([r["idle_stall_ms"] for r in rounds]),
            "save_ms": summary([r["save_ms"] for r in rounds]),
            "stall save/idle": paired_ratio([r["save_stall_ms"] for r in rounds], [r["idle_stall_ms"] for r in rounds])}


def config_instructions(binaries, scratch):
    """Instructions per line inside parse and savedText, counted by callgrind: whether the work per line stays
    the same at every size, whatever the caches and the allocator do to the time."""
    figures = {}
    for operation, function in (("parse", "*ConfigReader::parse*"), ("save", "*ConfigWriter::savedText*")):
        for lines in (1000, 10000, 100000):
            out = os.path.join(scratch, f"cg.config.{operation}.{lines}")
            run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                                  f"--toggle-collect={function}", binaries.bench_config,
                                  f"--benchmark_filter=^{operation}/{lines}$", "--benchmark_min_time=0",
                                  "--benchmark_format=json"], capture_output=True, text=True, check=True)
            row = json.loads(run.stdout)["benchmarks"][0]
            with open(out) as f:
                total = next(int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:")))
            figures.setdefault(operation, {})[lines] = total / row["iterations"] / row["lines"]
    return figures


def fmt_ratio(r):
    return f"{r['median']:.2f} ({r['min']:.2f}–{r['max']:.2f})"


def fmt_ms(r):
    return f"{r['median']:.1f} ({r['min']:.1f}–{r['max']:.1f})"


def verdict(value, goal):
    return "met" if value <= goal else "**missed**"


def machine():
    try:
        with open("/proc/cpuinfo") as f:
            model = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
    except (OSError, StopIteration):
        model = "unknown CPU"
    return f"{os.cpu_count()} cores ({model})"


def commit():
    try:
        out = subprocess.run(["git", "-C", os.path.join(here, ".."), "describe", "--always", "--dirty"],
                             capture_output=True, text=True, timeout=10)
    except OSError:
        return None
    return out.stdout.strip() if out.returncode == 0 else None


def markdown(results, runs):
    info = results["info"]
    source = f" of commit `{info['commit']}`" if info.get("commit") else ""
    minutes = round(info["minutes"])
    duration = "1 minute" if minutes == 1 else f"{minutes} minutes"
    lines = [f"One run{source} on {info['date']}, {info['machine']}, load average {info['load_start']:.1f} at the "
             f"start and {info['load_end']:.1f} at the end; {duration}, {runs} interleaved "
             "rounds per program, every row. Ratio: median of the per-round ratios, lowest and highest in brackets; Load: "
             "the load "
             "average as that group of figures started.", "",
             "| Figure | Ratio | Goal | | Load |", "|---|---|---|---|---|"]
    group = [None]

    def load():
        return f"{results['loads'][group[0]]:.1f}"

    def add(name, ratio, goal, verdict_text):
        lines.append(f"| {name} | {ratio} | {goal} | {verdict_text} | {load()} |")

    def row(name, ratio, goal=None):
        if goal is None:
            add(name, fmt_ratio(ratio), "(reported)", "")
        else:
            add(name, fmt_ratio(ratio), f"≤ {goal:.2f}", verdict(ratio["median"], goal))

    if "census" in results:
        group[0] = "census"
        c = results["census"]
        mix = lambda counts: ", ".join(f"{k} {v}" for k, v in sorted(counts.items()) if k != "total")
        ours, base = c["murmex-settings"]["total"], c["same-content"]["total"]
        add("Widgets in the window (counted in the running program): murmex-settings / same-content",
            f"{ours} / {base}", "equal", "met" if ours == base else "**missed**")
        add(f"… murmex-settings: {mix(c['murmex-settings'])}; same-content: {mix(c['same-content'])}", "", "", "")
    if "startup" in results:
        group[0] = "startup"
        s = results["startup"]
        row("Start-up to window mapped: murmex-settings / same-content window", s["map_ms"]["settings/same-content"], 1.10)
        row("Start-up to the window's content drawn (the frame that holds it, read back from the X server): "
            "murmex-settings / same-content window", s["content_ms"]["settings/same-content"], 1.10)
        row("Start-up to the window's content drawn: murmex-settings / qt6ct (Debian's Qt 6 settings panel)",
            s["content_ms"]["settings/qt6ct"], 1.00)
        row("Start-up to the first damage event: murmex-settings / qt6ct", s["paint_ms"]["settings/qt6ct"])
        row("Start-up to window mapped: murmex-settings / qt6ct", s["map_ms"]["settings/qt6ct"])
        row("Start-up to window mapped: murmex-settings / empty window", s["map_ms"]["settings/empty"])
        row("Start-up to window mapped: same-content / empty window", s["map_ms"]["same-content/empty"])
    if "instructions" in results:
        group[0] = "instructions"
        i = results["instructions"]
        add("Start-up instructions (callgrind, exec to first drawing + 1.5 s idle): murmex-settings / same-content "
            "window", f"{i['settings/same-content']:.3f}", "≤ 1.10", verdict(i["settings/same-content"], 1.10))
        add("Start-up instructions: murmex-settings / empty window", f"{i['settings/empty']:.3f}", "(reported)", "")
    if "web" in results:
        group[0] = "web"
        w = results["web"]
        row("Web-page mode to window mapped: murmex-settings --url / bare QWebEngineView", w["map_ms"]["settings/bare"], 1.10)
        row("Web-page mode to page loaded: murmex-settings --url / bare QWebEngineView", w["loaded_ms"]["settings/bare"])
        row("Web-page mode memory (PSS with helper processes) / bare QWebEngineView", w["tree_pss_kb"]["settings/bare"])
    if "memory" in results:
        group[0] = "memory"
        m = results["memory"]
        row("Memory (PSS, idle 2 s after map): murmex-settings / same-content window",
            m["pss_kb"]["settings/same-content"], 1.10)
        row("Memory (private dirty pages): murmex-settings / same-content window", m["dirty_kb"]["settings/same-content"])
        row("Memory (RSS): murmex-settings / same-content window", m["rss_kb"]["settings/same-content"])
        row("Memory (PSS): murmex-settings / empty window", m["pss_kb"]["settings/empty"])
        add("QtWebEngine mapped in settings mode", "yes" if m["webengine_mapped"] else "no", "no",
            "**missed**" if m["webengine_mapped"] else "met")
    if "quit" in results:
        group[0] = "quit"
        q = results["quit"]
        ours = q["absolute"]["murmex-settings"]
        add("Quit (window manager's close request to process end) with a sound server that never answers: "
            "murmex-settings / empty window", fmt_ratio(q["settings/empty"]), "(reported)", "")
        add(f"… murmex-settings alone, ms (microphone probe waiting on the server in {q['probe_hung']} rounds; "
            f"longest {ours['max']:.1f})", fmt_ms(ours), "(reported)", "")
    if "flood" in results:
        group[0] = "flood"
        f = results["flood"]
        for name in ("256 MiB, 64 KiB writes", "256 MiB of UTF-8 block bars, 64 KiB writes", "4 MiB, 1-byte writes"):
            row(f"Download flood {name}: wall time / same tool into `cat`", f[name]["wall runner/cat"], 1.5)
            row(f"Download flood {name}: longest event-loop stall / idle", f[name]["stall flood/idle"], 2.0)
            add(f"Download flood {name}: final status", "correct" if f[name]["status_ok"] else "wrong", "correct",
                "met" if f[name]["status_ok"] else "**missed**")
        peak = f["peak 256 MiB/1 MiB"]
        add("Download flood peak memory: 256 MiB / 1 MiB of output", f"{peak:.2f}", "≤ 1.10", verdict(peak, 1.10))
    if "config" in results:
        group[0] = "config"
        names = {"parse": "reader `parse`", "save": "writer `savedText`",
                 "store_save": "whole `ConfigStore::save()`", "toml_parse": "toml++ parse"}
        for operation, figures in results["config"].items():
            per = figures["per_line vs 1,000 lines"]
            ns = figures["ns_per_line"]
            text = ", ".join(f"{n:,}: {ns[n]:.0f} ns ({per[n]:.2f})" for n in sorted(per))
            add(f"Configuration, {names.get(operation, operation)}: time per line by size (vs 1,000 lines)", text,
                "(reported)", "")
            counted = figures.get("instructions_per_line")
            if counted:
                base = counted[min(counted)]
                text = ", ".join(f"{n:,}: {counted[n]:.0f} ({counted[n] / base:.2f})" for n in sorted(counted))
                worst = max(v / base for v in counted.values())
                add(f"Configuration, {names.get(operation, operation)}: instructions per line by size (vs 1,000 lines)", text,
                    "flat (≤ 1.10)", verdict(worst, 1.10))
        whole, floor = results["config"].get("store_save"), results["config"].get("toml_parse")
        if whole and floor:
            ratios = {n: whole["ns_per_line"][n] / floor["ns_per_line"][n] for n in sorted(whole["ns_per_line"])}
            text = ", ".join(f"{n:,}: {r:.2f}" for n, r in ratios.items())
            add("Whole `ConfigStore::save()` (read, merge, check, write, sync) / one toml++ parse of the same file, "
                "by size", text, "(reported)", "")
        costs = results.get("save_costs")
        if costs:
            row("Load + edit of every field + save (read, check, write, sync), in a fresh process / one toml++ parse "
                "of the same text, 100,000 lines", costs["load+save/parse"], 2.0)
            row("… the load alone / one toml++ parse", costs["load/parse"])
            row("Peak memory of a load, an edit of every field and a save, from before the load (all the process "
                "grows by, the text and the scan the store keeps between saves included) / of one toml++ parse, "
                "100,000 lines", costs["peak load+save/parse"], 2.0)
            row("… of a save alone, from a store that has loaded the file and saved once / of one toml++ parse",
                costs["peak save/parse"])
            stall, idle = costs["stall_ms"], costs["idle_stall_ms"]
            add(f"Longest event-loop stall during a save of 10,000 lines without a window, ms (idle loop: "
                f"{idle['median']:.1f})", fmt_ms(stall), "(reported)", "")
    if "window_save" in results:
        group[0] = "window_save"
        w = results["window_save"]
        add(f"Longest stall of the settings window under X while a box is ticked and a 10,000-line file saved, ms "
            f"(the same window idle: {w['idle_stall_ms']['median']:.1f})", fmt_ms(w["save_stall_ms"]), "≤ 20 ms",
            verdict(w["save_stall_ms"]["median"], 20.0))
        row("… that stall / the same window's longest stall idle", w["stall save/idle"])
    return "\n".join(lines)


def write_readme(path, table):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start, end = text.find(TABLE_START), text.find(TABLE_END)
    if (start < 0 or end < start) and os.path.basename(path) != "README.md":
        text = text.rstrip("\n") + "\n\n" + TABLE_START + "\n" + TABLE_END + "\n"
        start, end = text.find(TABLE_START), text.find(TABLE_END)
    if start < 0 or end < start:
        raise SystemExit(f"{path}: no bench-table markers ({TABLE_START} ... {TABLE_END})")
    text = text[:start + len(TABLE_START)] + "\n\n" + table + "\n\n" + text[end:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--only", default=",".join(GROUPS))
    parser.add_argument("--out", default=None, help="JSON file for every figure")
    parser.add_argument("--readme", default=None, help="markdown file whose bench table this complete run replaces")
    args = parser.parse_args()
    binaries = Binaries(os.path.abspath(args.build))
    wanted = set(args.only.split(","))
    if args.readme:
        # Checked before the run, not after minutes of measuring.
        problems = [f"--only {args.only}: not every group"] if wanted != set(GROUPS) else []
        problems += [f"missing {path}" for path in binaries.missing()]
        if not shutil.which("valgrind"):
            problems.append("valgrind is not installed")
        if problems:
            raise SystemExit("--readme needs a complete run:\n  " + "\n  ".join(problems))
    # A freshly linked binary's pages stay dirty in the page cache until written back, and smaps counts them as
    # the program's private dirty memory.
    os.sync()
    began = time.monotonic()
    results = {"info": {"date": datetime.date.today().isoformat(), "machine": machine(), "commit": commit(),
                        "load_start": os.getloadavg()[0]},
               "loads": {}}

    def start(group):
        results["loads"][group] = os.getloadavg()[0]

    with tempfile.TemporaryDirectory() as scratch:
        config = config_fixture(scratch)
        if wanted & {"startup", "instructions", "memory", "web", "quit", "config", "flood"}:
            with XSession() as x:
                env = dict(x.env)
                if os.geteuid() == 0:
                    env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
                if "startup" in wanted:
                    start("census")
                    results["census"] = widget_census(binaries, env, config, scratch)
                    start("startup")
                    results["startup"] = bench_startup(binaries, env, config, args.runs)
                if "instructions" in wanted and shutil.which("valgrind"):
                    start("instructions")
                    results["instructions"] = bench_instructions(binaries, env, config, scratch)
                if "memory" in wanted:
                    start("memory")
                    results["memory"] = bench_memory(binaries, env, config, args.runs)
                if "web" in wanted:
                    start("web")
                    results["web"] = bench_web(binaries, env, args.runs)
                if "quit" in wanted:
                    start("quit")
                    results["quit"] = bench_quit(binaries, env, config, scratch, args.runs)
                if "config" in wanted:
                    start("window_save")
                    results["window_save"] = bench_window_save(binaries, env, scratch, args.runs)
                if "flood" in wanted:
                    start("flood")
                    results["flood"] = bench_flood(binaries, x.env, args.runs)
        if "config" in wanted:
            start("config")
            results["config"] = bench_config(binaries, scratch)
            results["save_costs"] = config_save_costs(binaries, scratch, args.runs)
            if shutil.which("valgrind"):
                for operation, per_line in config_instructions(binaries, scratch).items():
                    results["config"][operation]["instructions_per_line"] = per_line
    results["info"]["load_end"] = os.getloadavg()[0]
    results["info"]["minutes"] = (time.monotonic() - began) / 60
    if args.out:
        with open(args.out, "w") as f:
            json.dump(results, f, indent=1, default=str)
    table = markdown(results, args.runs)
    if args.readme:
        write_readme(args.readme, table)
    print(table)


if __name__ == "__main__":
    main()
