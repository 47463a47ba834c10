#!/usr/bin/env python3
"""Reads TOML files the way the dictation tool does (Python's tomllib) and prints what each holds.

Usage: toml_oracle.py FILE...   (or the file names one per line on stdin when none are given)

Prints one JSON array with an entry per file, in order:
  {"file": NAME, "valid": true, "value": TAGGED}  or  {"file": NAME, "valid": false, "error": TEXT}
TAGGED is the file's table in the form of the toml-test project: tables are objects, arrays are arrays,
and every other value is {"type": T, "value": TEXT} with T one of string, integer, float, bool, datetime,
datetime-local, date-local, time-local.
"""

import datetime
import json
import math
import sys
import tomllib


def tagged(value):
    if isinstance(value, dict):
        return {key: tagged(item) for key, item in value.items()}
    if isinstance(value, list):
        return [tagged(item) for item in value]
    if isinstance(value, bool):
        return {"type": "bool", "value": "true" if value else "false"}
    if isinstance(value, str):
        return {"type": "string", "value": value}
    if isinstance(value, int):
        return {"type": "integer", "value": str(value)}
    if isinstance(value, float):
        if math.isnan(value):
            text = "nan"
        elif math.isinf(value):
            text = "inf" if value > 0 else "-inf"
        else:
            text = repr(value)
        return {"type": "float", "value": text}
    if isinstance(value, datetime.datetime):
        kind = "datetime" if value.tzinfo is not None else "datetime-local"
        return {"type": kind, "value": value.isoformat()}
    if isinstance(value, datetime.date):
        return {"type": "date-local", "value": value.isoformat()}
    if isinstance(value, datetime.time):
        return {"type": "time-local", "value": value.isoformat()}
    raise TypeError(f"unexpected value {value!r}")


def read(name):
    try:
        with open(name, "rb") as f:
            data = f.read()
        # toml-test counts a leading byte-order mark as valid; tomllib alone refuses it.
        if data.startswith(b"\xef\xbb\xbf"):
            data = data[3:]
        return {"file": name, "valid": True, "value": tagged(tomllib.loads(data.decode("utf-8")))}
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as e:
        return {"file": name, "valid": False, "error": str(e)}


def main():
    names = sys.argv[1:] or [line.rstrip("\n") for line in sys.stdin if line.strip()]
    json.dump([read(name) for name in names], sys.stdout)


if __name__ == "__main__":
    main()
