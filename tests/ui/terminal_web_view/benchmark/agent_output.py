#!/usr/bin/env python3
"""An agent's terminal output as today's agent tools print it: coloured lines
of 40 to 150 columns with file:line references, web addresses, accents and
CJK, under a status block of four lines that is redrawn in place (cursor up,
erase, write again) after every line. Every line carries its number as
"#<n>", and so does the status block, so that whoever watches the screen can
tell which line it shows. The text is deterministic: the same arguments give
the same bytes.

  agent_output.py [--rate LINES_PER_SECOND] [--lines N] [--bytes N]
                  [--log FILE] [--started FILE] [--done FILE] [--linger SECONDS]
                  [--keys FILE] [--go FILE]

  --rate    lines a second (default: as fast as the terminal takes them)
  --lines   stop after this many lines (default: no limit)
  --bytes   stop once this many bytes are written (default: no limit)
  --log     appends "<n> <monotonic seconds>" for every line once it is
            written (flushed every line at a rate, every 256 lines in a flood)
  --started, --done
            get "<monotonic seconds>" of the first and of the last write
  --linger  stay alive this long after the last line (default 0), showing
            the last frame; "stream-done" is printed before lingering
  --keys    reads the terminal raw (no echo) between lines, as an agent's
            prompt does, and appends "<byte> <monotonic seconds>" for every
            byte typed, once it has read it
  --go      writes nothing until FILE exists (looked for every 10 ms), so
            that a measure started with FILE leaves out the program's own
            start (which through a version manager's shim can take half a
            second of a processor)
"""
import os
import select
import sys
import time
import tty

FILES = ["src/ui/terminal/terminal_pane.cpp", "src/terminal/model/page_bridge.cpp",
         "resources/terminal/terminal.js", "src/hosts/session_host/daemon.cpp",
         "tests/ui/terminal_web_view/terminal_paste_test.cpp", "docs/résumé-des-changements.md",
         "src/数据/处理.cpp", "src/テスト/結果.py"]
VERBS = ["Reading", "Editing", "Searching", "Running", "Checking", "Révision de", "正在读取", "確認中"]
WORDS = ["the", "output", "path", "café", "naïve", "déjà", "über", "数据流", "テスト", "函数",
         "buffer", "scheduler", "acknowledgement", "page", "écrit", "größer", "für", "日本語", "한국어",
         "queue", "frame", "render", "pending", "visible"]
COLOURS = [31, 32, 33, 34, 35, 36, 91, 92, 93, 94, 95, 96]
SPINNER = "⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏"
STATUS_LINES = 4


def width_of(text):
    """Terminal columns of plain text (CJK and other wide characters take two)."""
    columns = 0
    for ch in text:
        code = ord(ch)
        wide = (0x1100 <= code <= 0x115F or 0x2E80 <= code <= 0xA4CF or 0xAC00 <= code <= 0xD7A3 or
                0xF900 <= code <= 0xFAFF or 0xFE30 <= code <= 0xFE4F or 0xFF00 <= code <= 0xFF60 or
                0xFFE0 <= code <= 0xFFE6)
        columns += 2 if wide else 1
    return columns


def line(n):
    """Line n: 40 to 150 columns, coloured, with a file reference and often a link."""
    target = 40 + (n * 37) % 111
    colour = COLOURS[n % len(COLOURS)]
    head = "#%d" % n
    path = FILES[n % len(FILES)]
    parts = ["\x1b[2m%s\x1b[0m" % head, "\x1b[1;%dm%s\x1b[0m" % (colour, VERBS[n % len(VERBS)]),
             "\x1b[4m%s:%d\x1b[24m" % (path, 1 + (n * 13) % 997)]
    plain = head + " " + VERBS[n % len(VERBS)] + " " + "%s:%d" % (path, 1 + (n * 13) % 997)
    if n % 3 == 0:
        url = "https://example.test/issues/%d" % (n % 500)
        parts.append("\x1b[34m%s\x1b[39m" % url)
        plain += " " + url
    i = n
    while True:
        word = WORDS[i % len(WORDS)]
        if width_of(plain) + 1 + width_of(word) > target:
            break
        if i % 5 == 0:
            parts.append("\x1b[38;5;%dm%s\x1b[39m" % (16 + i % 216, word))
        else:
            parts.append(word)
        plain += " " + word
        i += 7
    return " ".join(parts)


def status(n, started):
    seconds = time.monotonic() - started
    spin = SPINNER[n % len(SPINNER)]
    done = n % 21
    return [
        "\x1b[38;5;244m" + "─" * 48 + "\x1b[0m",
        "\x1b[1;38;5;209m%s\x1b[0m \x1b[1mWorking…\x1b[0m \x1b[2m(%6.1fs · ↑ %d tokens · esc to interrupt)\x1b[0m"
        % (spin, seconds, 1200 + n * 37),
        "  \x1b[38;5;75m%s%s\x1b[0m line #%d" % ("█" * done, "░" * (20 - done), n),
        "\x1b[7m > \x1b[27m \x1b[2mType a message…\x1b[0m",
    ]


ERASE_STATUS = "\x1b[2K" + "\x1b[1A\x1b[2K" * (STATUS_LINES - 1) + "\r"


def stamp(path, value):
    if path:
        with open(path + ".tmp", "w") as f:
            f.write("%.6f\n" % value)
        os.rename(path + ".tmp", path)


def write_all(data):
    view = memoryview(data)
    while view:
        view = view[os.write(1, view):]


def main():
    options = {"--rate": None, "--lines": None, "--bytes": None, "--log": None, "--started": None,
               "--done": None, "--linger": "0", "--keys": None, "--go": None}
    args = sys.argv[1:]
    if len(args) % 2 or any(a not in options for a in args[::2]):
        raise SystemExit(__doc__)
    for name, value in zip(args[::2], args[1::2]):
        options[name] = value
    rate = float(options["--rate"]) if options["--rate"] else 0.0
    lines = int(options["--lines"]) if options["--lines"] else None
    limit = int(options["--bytes"]) if options["--bytes"] else None
    log = open(options["--log"], "a") if options["--log"] else None
    flush_every = 1 if rate > 0 else 256
    keys = open(options["--keys"], "a") if options["--keys"] else None
    if keys:
        tty.setraw(0)

    def pause(seconds):
        """Sleeps, reading what is typed meanwhile when asked to."""
        if not keys:
            time.sleep(seconds)
            return
        until = time.monotonic() + seconds
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            if select.select([0], [], [], left)[0]:
                typed = os.read(0, 4096)
                now = time.monotonic()
                if not typed:
                    return
                keys.write("".join("%d %.6f\n" % (b, now) for b in typed))
                keys.flush()

    if options["--go"]:
        while not os.path.exists(options["--go"]):
            time.sleep(0.01)

    begin = time.monotonic()
    written = 0
    n = 0
    first = True
    while (lines is None or n < lines) and (limit is None or written < limit):
        if rate > 0:
            wait = begin + n / rate - time.monotonic()
            if wait > 0:
                pause(wait)
        text = ("" if first else ERASE_STATUS) + line(n) + "\r\n" + "\r\n".join(status(n, begin))
        data = text.encode("utf-8")
        write_all(data)
        written += len(data)
        now = time.monotonic()
        if first:
            stamp(options["--started"], now)
            first = False
        if log:
            log.write("%d %.6f\n" % (n, now))
            if n % flush_every == 0:
                log.flush()
        n += 1
    if log:
        log.close()
    write_all(b"\r\nstream-done\r\n")
    stamp(options["--done"], time.monotonic())
    pause(float(options["--linger"]))


if __name__ == "__main__":
    main()
