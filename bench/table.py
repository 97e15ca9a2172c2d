#!/usr/bin/env python3
"""Formats the figures bench/run collected (one "name median min max unit
[notes]" line each) as one Markdown table of figures and ratios."""

import sys


def read(path):
    figures = {}
    for line in open(path, encoding="utf-8"):
        parts = line.split()
        if len(parts) < 5:
            continue
        name, med, lo, hi, unit = parts[:5]
        figures[name] = {"med": float(med), "min": lo, "max": hi, "unit": unit,
                         "notes": " ".join(parts[5:])}
    return figures


def num(v):
    v = float(v)
    return f"{v:.0f}" if v >= 100 else f"{v:.3g}"


def fig(f):
    if f["min"] == "-":
        return f"{num(f['med'])} {f['unit']}"
    return f"{num(f['med'])} ({num(f['min'])}–{num(f['max'])}) {f['unit']}"


def main():
    figures = read(sys.argv[1])
    nproc, cpu = sys.argv[2], sys.argv[3]
    print(f"Machine: {nproc} processors, {cpu}\n")
    print("Searches over HTTP (one client, keep-alive; F=searchable) beside the floor (memchr over the"
          " compared texts, one pass per word) and SQLite in memory (LIKE on the same upper-cased"
          " texts). Median (min–max) of the runs.\n")
    print("| catalogue | search | mode | hits | engine over HTTP | floor | SQLite LIKE"
          " | engine / floor | SQLite / engine |")
    print("|---|---|---|---|---|---|---|---|---|")
    for name in figures:
        if not name.startswith("http:") or name.endswith(":broad:M1"):
            continue
        tag = name[len("http:"):]
        size, kind, mode = tag.split(":")
        http, floor, sql = figures[name], figures["floor:" + tag], figures["sqlite:" + tag]
        hits = http["notes"].split("count=")[-1]
        print(f"| {int(size):,} | {kind} | {mode[1:]} | {hits} | {fig(http)} | {fig(floor)}"
              f" | {fig(sql)} | {http['med'] / floor['med']:.2f} | {sql['med'] / http['med']:.1f} |")
    print()
    print("| figure | engine | baseline | ratio |")
    print("|---|---|---|---|")
    eb, nb = figures["engine_broad"], figures["nginx_broad"]
    broad = figures["http:100000:broad:M1"]
    print(f"| broad search (100,000; {broad['notes'].split('count=')[-1]} hits,"
          f" {broad['notes'].split()[0].split('=')[1]} bytes), wrk 4 connections"
          f" | {fig(eb)} | nginx, same bytes: {fig(nb)}"
          f" | time per request {nb['med'] / eb['med']:.2f}× nginx's |")
    ns, es = figures["nginx_selective"], figures["http:100000:selective:M1"]
    print(f"| selective search (100,000, mode 1; {es['notes'].split('count=')[-1]} hits,"
          f" {es['notes'].split()[0].split('=')[1]} bytes), one client | {fig(es)}"
          f" | nginx, same bytes: {fig(ns)} | {es['med'] / ns['med']:.2f}× nginx's time |")
    le, li, lp = (figures["load_engine100000"], figures["load_indexed100000"],
                  figures["load_pugixml100000"])
    print(f"| catalogue load (100,000), until it serves | {fig(le)} | bare pugixml load_file:"
          f" {fig(lp)} | {le['med'] / lp['med']:.2f}× pugixml's time |")
    print(f"| catalogue load (100,000), until its index is built as well | {fig(li)}"
          f" | bare pugixml load_file: {fig(lp)} | {li['med'] / lp['med']:.2f}× pugixml's time |")
    rss, size = figures["rss_engine"], figures["file_size"]
    print(f"| resident memory after loading and indexing (100,000) | {fig(rss)} | file size:"
          f" {fig(size)} | {rss['med'] / size['med']:.2f}× the file |")
    index = figures["index_size100000"]
    print(f"| of which the index (100,000; {index['notes'].split('=')[-1]} distinct words)"
          f" | {fig(index)} | file size: {fig(size)} | {index['med'] / size['med']:.2f}× the file |")
    t1, t2 = figures["throughput_t1"], figures["throughput_t2"]
    print(f"| throughput (10,000; wrk 32 connections; tracing on) | two threads: {fig(t2)}"
          f" | one thread: {fig(t1)} | {t2['med'] / t1['med']:.2f}× |")
    c1, c2 = figures.get("cpu_throughput_t1"), figures.get("cpu_throughput_t2")
    if c1 and c2:
        per1, per2 = t1["med"] / c1["med"], t2["med"] / c2["med"]
        print(f"| processors the engine used in those runs (wrk shares the machine)"
              f" | two threads: {fig(c2)} ({per2:.0f} req/s per processor)"
              f" | one thread: {fig(c1)} ({per1:.0f} req/s per processor)"
              f" | {per2 / per1:.2f}× per processor |")

    if "rss_engine1000000" in figures:
        scale(figures)


def scale(figures):
    """The 1 000 000 programme figures beside the 100 000 ones."""
    print()
    print("Scale: 1,000,000 programmes beside 100,000 (growth: the figure at 1,000,000 over the one"
          " at 100,000; the catalogue grows 10×).\n")
    print("| figure | 100,000 | 1,000,000 | growth |")
    print("|---|---|---|---|")

    def row(label, small, big):
        print(f"| {label} | {fig(small)} | {fig(big)} | {big['med'] / small['med']:.1f}× |")

    row("file size", figures["file_size"], figures["file_size1000000"])
    row("catalogue load, until it serves", figures["load_engine100000"],
        figures["load_engine1000000"])
    row("catalogue load, until indexed", figures["load_indexed100000"],
        figures["load_indexed1000000"])
    row("bare pugixml load_file", figures["load_pugixml100000"], figures["load_pugixml1000000"])
    row("resident memory after loading and indexing", figures["rss_engine"],
        figures["rss_engine1000000"])
    row("index size", figures["index_size100000"], figures["index_size1000000"])
    for name in figures:
        if not name.startswith("scale:"):
            continue
        _, _, kind, mode = name.split(":")
        small = figures[f"http:100000:{kind}:{mode}"]
        big = figures[name]
        hits = big["notes"].split("count=")[-1]
        floor = figures.get(f"floor:1000000:{kind}:{mode}")
        beside = f" ({big['med'] / floor['med']:.2f}× its floor)" if floor else ""
        row(f"{kind} search, mode {mode[1:]} ({hits} hits at 1,000,000){beside}", small, big)


if __name__ == "__main__":
    main()
