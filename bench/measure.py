"""Helpers shared by the benchmark scripts: reading murmex-mapwait's output and summarising runs."""
import statistics


def parse_fields(line):
    """The key=value pairs of one murmex-mapwait or murmex-bench-flood line, numbers as float."""
    fields = {}
    for part in line.split():
        key, _, value = part.partition("=")
        try:
            fields[key] = float(value)
        except ValueError:
            fields[key] = value
    return fields


def quartiles(values):
    """(25th percentile, median, 75th percentile) of a non-empty list."""
    ordered = sorted(values)
    if len(ordered) == 1:
        return ordered[0], ordered[0], ordered[0]
    q = statistics.quantiles(ordered, n=4, method="inclusive")
    return q[0], q[1], q[2]


def summary(values):
    low, median, high = quartiles(values)
    return {"n": len(values), "median": median, "q1": low, "q3": high, "min": min(values), "max": max(values)}


def paired_ratio(values, baseline):
    """Median and quartiles of the per-round ratios value/baseline; rounds ran interleaved, so each pair saw the
    same machine load."""
    ratios = [v / b for v, b in zip(values, baseline) if b > 0]
    return summary(ratios)
