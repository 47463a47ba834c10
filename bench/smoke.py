#!/usr/bin/env python3
"""One quick pass of the start-up benchmark under Xvfb: every program maps its window and is measured, and the
settings window maps no QtWebEngine library. Times are printed, never judged."""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from xsession import XSession  # noqa: E402

from measure import parse_fields  # noqa: E402


def measure(mapwait, command, env, settle_ms=300):
    out = subprocess.run([mapwait, "--title", "Murmex Settings", "--settle-ms", str(settle_ms), "--", *command],
                         env=env, capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError(f"{command[0]}: mapwait failed ({out.returncode}): {out.stderr.strip()}")
    return parse_fields(out.stdout)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mapwait", required=True)
    parser.add_argument("--empty", required=True)
    parser.add_argument("--same-content", required=True)
    parser.add_argument("--settings", required=True)
    args = parser.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory() as scratch, XSession() as x:
        config = os.path.join(scratch, "config.toml")
        with open(config, "w") as f:
            f.write("[model]\nsize = \"base.en\"\n")
        programs = {
            "empty window": [args.empty],
            "same-content window": [args.same_content],
            "murmex-settings": [args.settings, "--config", config],
        }
        for name, command in programs.items():
            try:
                fields = measure(args.mapwait, command, x.env)
                if fields["map_ms"] <= 0 or fields["pss_kb"] <= 0:
                    raise AssertionError(f"{name}: implausible figures {fields}")
                if name == "murmex-settings" and fields["webengine"] != 0:
                    raise AssertionError("murmex-settings maps a QtWebEngine library in settings mode")
                print(f"PASS {name}: map {fields['map_ms']:.0f} ms, PSS {fields['pss_kb'] / 1024:.1f} MiB")
            except (AssertionError, KeyError, subprocess.TimeoutExpired) as error:
                failures += 1
                print(f"FAIL {name}: {error}")
    print(f"{len(programs) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
