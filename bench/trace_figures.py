"""The figures bench/measure reads from its strace logs and its terminals: the write calls to
the terminal, grouped into passes by the time between them, and their sums. Standard library
only; bench/measure imports it from its own folder."""

import re

# The cursor-home sequence that begins every whole screen; a pass in pieces begins with a cursor
# move to a row and column instead.
PASS_START = b"\x1b[H"
# Writes (and reads) closer together than this belong to the same pass; passes are a second
# apart, keys half way between them.
PASS_GAP = 0.3

# Lines of strace -f -qq -xx -y -ttt: PID TIME write(FD<PATH>, "\xNN...", SIZE) = RESULT, or the
# same split in two around another thread's call; -xx writes the path in hex as well.
HEAD = rb"^(\d+)\s+(\d+\.\d+)\s+"
TARGET = rb"write\((\d+)(?:<((?:\\x[0-9a-f]{2}|[^>])*)>)?, "
STRING = rb'"((?:\\x[0-9a-f]{2})*)"(?:\.\.\.)?'
WRITE_RE = re.compile(HEAD + TARGET + STRING + rb", \d+\)\s*=\s*(-?\d+)")
UNFINISHED_RE = re.compile(HEAD + TARGET + STRING + rb", \d+ <unfinished \.\.\.>")
RESUMED_RE = re.compile(HEAD + rb"<\.\.\. write resumed>\)?\s*=\s*(-?\d+)")
SIGTERM_RE = re.compile(HEAD + rb"--- SIGTERM ")
TERMINAL_RE = re.compile(rb"^/dev/(pts/\d+|tty\w*|console)$")


def to_terminal(fd, path):
    """Whether a write went to the terminal: a descriptor whose path is one, or fd 1 and 2."""
    if fd in (1, 2):
        return True
    return path is not None and TERMINAL_RE.match(decode_escaped(path)) is not None


def parse_trace(path):
    """The write calls to the terminal as (time, data, result), in order, and the time of the
    first SIGTERM (None without one); a call that another thread's call interrupted in the log
    has its result on a later line."""
    writes = []
    pending = {}
    sigterm = None
    with open(path, "rb") as f:
        for line in f:
            m = WRITE_RE.match(line)
            if m:
                if to_terminal(int(m.group(3)), m.group(4)):
                    writes.append((float(m.group(2)), decode_hex(m.group(5)), int(m.group(6))))
                continue
            m = UNFINISHED_RE.match(line)
            if m:
                if to_terminal(int(m.group(3)), m.group(4)):
                    pending[m.group(1)] = len(writes)
                    writes.append((float(m.group(2)), decode_hex(m.group(5)), None))
                continue
            m = RESUMED_RE.match(line)
            if m and m.group(1) in pending:
                i = pending.pop(m.group(1))
                writes[i] = (writes[i][0], writes[i][1], int(m.group(3)))
                continue
            m = SIGTERM_RE.match(line)
            if m and sigterm is None:
                sigterm = float(m.group(2))
    return writes, sigterm


def decode_hex(escaped):
    return bytes.fromhex(escaped.replace(b"\\x", b"").decode())


def decode_escaped(text):
    """A path as strace wrote it: all in hex escapes with -xx, or plain."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes.fromhex(m.group(1).decode()), text)


def group_by_time(times):
    """Indexes into times (ascending) where a new pass begins: a gap of PASS_GAP or more."""
    return [i for i, t in enumerate(times) if i == 0 or t - times[i - 1] >= PASS_GAP]


def silent_passes(starts):
    """Passes that wrote nothing, from the gaps between the starts of those that wrote: a gap
    of about n seconds hides n - 1."""
    return sum(max(0, round(b - a) - 1) for a, b in zip(starts, starts[1:]))


def first_pass(datas, after, marker):
    """The index of the first pass: the first data that begins with marker, after the first one
    that holds `after` (if any does)."""
    begin = 0
    if after is not None:
        for i, data in enumerate(datas):
            if after in data:
                begin = i + 1
                break
    for i in range(begin, len(datas)):
        if datas[i].startswith(marker):
            return i
    return None


def pass_figures(writes, sigterm, after, marker):
    """Totals, and per pass of the main loop the write calls and bytes, whole or in pieces."""
    total_calls = len(writes)
    total_bytes = sum(r for _, _, r in writes if r and r > 0)
    first = first_pass([d for _, d, _ in writes], after, marker)
    play = []
    if first is not None:
        play = [w for w in writes[first:] if sigterm is None or w[0] < sigterm]
    starts = group_by_time([t for t, _, _ in play])
    passes = []  # (time, whole screen, write calls, bytes)
    for begin, end in zip(starts, starts[1:] + [len(play)]):
        calls = play[begin:end]
        passes.append((calls[0][0], calls[0][1].startswith(PASS_START), len(calls),
                       sum(r for _, _, r in calls if r and r > 0)))
    if sigterm is None:
        # The program ended on its own: its last pass may hold the way out.
        passes = passes[:-1]
    return {
        "total_calls": total_calls,
        "total_bytes": total_bytes,
        "passes": len(passes),
        "whole": sum(1 for p in passes if p[1]),
        "silent": silent_passes([p[0] for p in passes]),
        "calls_per_pass": [p[2] for p in passes],
        "bytes_per_pass": [p[3] for p in passes],
        "bytes_whole": [p[3] for p in passes if p[1]],
        "bytes_pieces": [p[3] for p in passes if not p[1]],
    }


def terminal_figures(reads, after, marker):
    """Bursts of output read from the master, from the read that holds the first pass up to the
    stop, and the reads per burst."""
    reads = [(data, when) for data, when, after_stop in reads if not after_stop]
    # A read may hold the prompt and the first pass together, so the search is on the bytes.
    seen = b"".join(data for data, _ in reads)
    begin = seen.find(after) + len(after) if after is not None and after in seen else 0
    start = seen.find(marker, begin)
    if start < 0:
        return 0, float("nan")
    offset = 0
    times = []
    for data, when in reads:
        offset += len(data)
        if offset > start:
            times.append(when)
    bursts = len(group_by_time(times))
    return bursts, len(times) / bursts if bursts else float("nan")


def mean(values):
    return sum(values) / len(values) if values else float("nan")


def fmt_range(values):
    if not values:
        return "-"
    lo, hi = min(values), max(values)
    if lo == hi:
        return f"{lo}"
    return f"{mean(values):.1f} ({lo}..{hi})"


# Any system call's first line in a log of strace -f -qq -ttt: PID TIME NAME(..., whole or
# "<unfinished ...>"; the line that resumes it ("<... NAME resumed>") is not counted again.
CALL_RE = re.compile(rb"^(\d+)\s+(\d+\.\d+)\s+([a-z_0-9]+)\(")


def call_figures(path, begin, end, passes, keys):
    """System calls between the times begin and end, per thread: the main thread's (the first
    PID in the log, the program strace started) per pass, the other threads' per key, each
    with the calls by name."""
    main_pid = None
    by_thread = {"main": {}, "others": {}}
    with open(path, "rb") as f:
        for line in f:
            m = CALL_RE.match(line)
            if not m:
                continue
            pid = m.group(1)
            if main_pid is None:
                main_pid = pid
            when = float(m.group(2))
            if when < begin or (end is not None and when >= end):
                continue
            name = m.group(3).decode()
            counts = by_thread["main" if pid == main_pid else "others"]
            counts[name] = counts.get(name, 0) + 1

    def per(counts, n):
        total = sum(counts.values())
        names = ", ".join(f"{k} {v / n:.2f}" for k, v in
                          sorted(counts.items(), key=lambda kv: -kv[1])) if n else ""
        return (total / n if n else float("nan")), names

    return {"main": per(by_thread["main"], passes), "others": per(by_thread["others"], keys)}


def play_window(writes, sigterm, after, marker, skip_passes=0):
    """The time of the first pass counted (after skip_passes passes), the SIGTERM's, and the
    passes between them."""
    first = first_pass([d for _, d, _ in writes], after, marker)
    if first is None:
        return None, sigterm, 0
    play = [w for w in writes[first:] if sigterm is None or w[0] < sigterm]
    starts = group_by_time([t for t, _, _ in play])[skip_passes:]
    if not starts:
        return None, sigterm, 0
    return play[starts[0]][0], sigterm, len(starts)
