#!/usr/bin/env python3
"""An agent at work, as its terminal sees it: a 12-line status block redrawn
in place 60 times a second, one write per frame, the way interactive agent
tools repaint (erase the previous block line by line, write the new one), and
a new line of log output above the block every 6th frame. 1200 frames make
exactly 1 MiB over 20 s. The stream is deterministic: the same arguments
always give the same bytes.

  spinner_stream.py play [--started FILE] [--done FILE] [--linger SECONDS]
      writes the frames to standard output at their times; FILE gets
      "<monotonic seconds>" of the first write (started) and of the last
      write (done); then stays alive for --linger seconds (default 30) so
      that the terminal keeps showing the last frame.
  spinner_stream.py record FILE
      writes all the bytes to FILE at once (the parse-cost reference).
"""
import os
import sys
import time

FRAMES = 1200
HZ = 60
TOTAL = 1024 * 1024
BLOCK_LINES = 12
NEW_LINE_EVERY = 6
SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"

ERASE_BLOCK = "\x1b[2K\x1b[1A" * BLOCK_LINES + "\x1b[2K\x1b[G"


def block(frame):
    seconds = frame / HZ
    tokens = 1200 + frame * 7
    done = frame * 20 // FRAMES
    bar = "█" * done + "░" * (20 - done)
    spin = SPINNER[frame % len(SPINNER)]
    return [
        "\x1b[38;5;244m╭" + "─" * 22 + "╮\x1b[0m",
        "│ \x1b[1;38;5;209m" + spin + "\x1b[0m \x1b[1mThinking…\x1b[0m "
        "\x1b[2m(%5.1fs · ↑ %d tokens · esc to interrupt)\x1b[0m" % (seconds, tokens),
        "│   \x1b[38;5;75m" + bar + "\x1b[0m %3d%%" % (done * 100 // 20),
        "│   Reading \x1b[4msrc/terminal/model/screen.cpp\x1b[24m (line %d)" % (frame * 3 % 900),
        "│   \x1b[32m✓\x1b[0m Planned the change",
        "│   \x1b[32m✓\x1b[0m Read 14 files",
        "│   \x1b[33m" + spin + "\x1b[0m Editing 3 files",
        "│   \x1b[2m○ Run the tests\x1b[0m",
        "│   \x1b[2m○ Review the diff\x1b[0m",
        "\x1b[38;5;244m├" + "─" * 22 + "┤\x1b[0m",
        "│ \x1b[7m > \x1b[27m \x1b[2mType a message…\x1b[0m",
        "\x1b[38;5;244m╰" + "─" * 22 + "╯\x1b[0m",
    ]


def log_line(index):
    return "\x1b[2m%05d\x1b[0m \x1b[36mtool\x1b[0m grep -n \"DrainOutput\" src/ui/terminal/terminal_pane.cpp  \x1b[2m→ %d matches\x1b[0m" % (
        index, index % 7)


def frames():
    """The frames' bytes, padded with trailing spaces on the block's first
    text line so that the whole stream is exactly TOTAL bytes."""
    raw = []
    for frame in range(FRAMES):
        text = "\x1b[?25l" if frame == 0 else ERASE_BLOCK
        if frame and frame % NEW_LINE_EVERY == 0:
            text += log_line(frame // NEW_LINE_EVERY) + "\r\n"
        raw.append((text, block(frame)))
    sizes = [len((t + "\r\n".join(b) + "\r\n").encode()) for t, b in raw]
    missing = TOTAL - sum(sizes)
    if missing < 0:
        raise SystemExit("frames exceed the total")
    out = []
    for i, (text, lines) in enumerate(raw):
        pad = missing // FRAMES + (1 if i < missing % FRAMES else 0)
        lines = list(lines)
        lines[1] += " " * pad
        out.append((text + "\r\n".join(lines) + "\r\n").encode())
    return out


def stamp(path, value):
    if path:
        with open(path + ".tmp", "w") as f:
            f.write("%.6f\n" % value)
        os.rename(path + ".tmp", path)


def play(args):
    started = done = None
    linger = 30.0
    i = 0
    while i < len(args):
        if args[i] == "--started":
            started = args[i + 1]
        elif args[i] == "--done":
            done = args[i + 1]
        elif args[i] == "--linger":
            linger = float(args[i + 1])
        i += 2
    data = frames()
    begin = time.monotonic()
    for n, frame in enumerate(data):
        due = begin + n / HZ
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        view = memoryview(frame)
        while view:
            view = view[os.write(1, view):]
        if n == 0:
            stamp(started, time.monotonic())
    stamp(done, time.monotonic())
    time.sleep(linger)


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "play":
        play(sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "record":
        with open(sys.argv[2], "wb") as f:
            for frame in frames():
                f.write(frame)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
