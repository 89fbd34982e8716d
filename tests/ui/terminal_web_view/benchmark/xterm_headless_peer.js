// The yardstick of the terminal drawing benchmark: xterm.js's own headless
// terminal parsing the same bytes in the same chunks, each chunk written
// after the previous one's callback, as the renderer page is fed.
//   node xterm_headless_peer.js <node_modules> <file> <chunk bytes> <cols> <rows>
// Prints one line: "parse_seconds=<s> process_seconds=<s>".
"use strict";

const processStart = process.hrtime.bigint();
const [modules, file, chunkArg, colsArg, rowsArg] = process.argv.slice(2);
const { Terminal } = require(modules + "/@xterm/headless");
const { Unicode11Addon } = require(modules + "/@xterm/addon-unicode11");
const fs = require("fs");

const bytes = new Uint8Array(fs.readFileSync(file));
const chunk = Number(chunkArg);
const term = new Terminal({
  cols: Number(colsArg),
  rows: Number(rowsArg),
  scrollback: 10000,
  allowProposedApi: true,
});
term.loadAddon(new Unicode11Addon());
term.unicode.activeVersion = "11";

let sent = 0;
const start = process.hrtime.bigint();
function next() {
  if (sent >= bytes.length) {
    const end = process.hrtime.bigint();
    const parse = Number(end - start) / 1e9;
    const whole = Number(end - processStart) / 1e9;
    process.stdout.write(`parse_seconds=${parse} process_seconds=${whole}\n`);
    term.dispose();
    return;
  }
  const n = Math.min(chunk, bytes.length - sent);
  const piece = bytes.subarray(sent, sent + n);
  sent += n;
  term.write(piece, next);
}
next();
