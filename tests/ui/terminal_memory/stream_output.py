#!/usr/bin/env python3
"""Writes about N bytes of terminal output to stdout, as an agent at work
prints it: lines of varying width with colours, links, file references and
characters outside ASCII (wide ones included), then "stream-done" on a line
of its own. One block of distinct lines is made once and written again and
again, so that the writer costs next to nothing beside the terminal."""
import sys

total = int(sys.argv[1])
words = ["build", "check", "agent", "résumé", "naïve", "数据", "テスト", "🙂", "token", "stream",
         "https://example.test/run/", "src/main.c:12", "\x1b[1mbold\x1b[0m", "\x1b[7mreverse\x1b[0m"]
lines = []
size = 0
line = 0
while size < 1 << 20:
    width = 20 + (line * 37) % 150
    body = []
    length = 0
    i = line
    while length < width:
        word = words[i % len(words)]
        body.append(word)
        length += len(word) + 1
        i += 3
    data = ("\x1b[%dm%08d\x1b[0m %s\r\n" % (31 + line % 7, line, " ".join(body))).encode("utf-8")
    lines.append(data)
    size += len(data)
    line += 1
block = b"".join(lines)
out = sys.stdout.buffer
written = 0
while written < total:
    out.write(block)
    written += len(block)
out.write(b"\r\nstream-done\r\n")
out.flush()
