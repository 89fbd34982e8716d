// Drives resources/terminal/terminal.js with a stand-in for xterm.js and
// checks what the page posts. Run: node page_logic.js <path to terminal.js>
"use strict";
const fs = require("fs");
const vm = require("vm");
const assert = require("assert");

function loadPage(path, options = {}) {
  const posted = [];
  const oscHandlers = {};
  const state = { term: null, queue: [], drawn: [], intervals: new Set() };
  state.parseAll = () => {
    while (state.queue.length) state.queue.shift()();
  };
  class Terminal {
    constructor(options) {
      this.options = options;
      this.cols = 80;
      this.rows = 24;
      this.written = [];
      this.parser = { registerOscHandler: (id, cb) => { oscHandlers[id] = cb; } };
      this.unicode = {};
      this.buffer = { active: { viewportY: 0, getLine: () => null } };
      this.modes = { bracketedPasteMode: false, mouseTrackingMode: "none" };
      state.term = this;
    }
    loadAddon() {}
    onData(cb) { this.dataHandler = cb; }
    onBinary(cb) { this.binaryHandler = cb; }
    onTitleChange(cb) { this.titleHandler = cb; }
    onResize() {}
    attachCustomKeyEventHandler(cb) { this.keyHandler = cb; }
    registerLinkProvider(p) { this.linkProvider = p; }
    open() {
      const handlers = {};
      this.textarea = {
        addEventListener: (type, cb) => { handlers[type] = cb; },
        focus: () => handlers.focus && handlers.focus(),
        blur: () => handlers.blur && handlers.blur(),
      };
    }
    focus() {}
    hasSelection() { return !!this.selection; }
    clearSelection() { this.selection = ""; }
    scrollToBottom() { this.buffer.active.viewportY = this.buffer.active.baseY || 0; }
    getSelection() { return this.selection || ""; }
    selectAll() {}
    // As xterm.js pastes: line ends become CR, brackets when the program asked.
    paste(text) {
      text = text.replace(/\r?\n/g, "\r");
      if (this.modes.bracketedPasteMode) text = "\x1b[200~" + text + "\x1b[201~";
      this.dataHandler(text);
    }
    resize(cols, rows) { this.cols = cols; this.rows = rows; }
    // Parsing is immediate here unless the test parses by hand (parseAll);
    // callbacks keep write order as xterm.js does.
    write(data, cb) {
      const parse = () => {
        if (typeof data !== "string") this.written.push(Buffer.from(data).toString("latin1"));
        else if (data) this.written.push(data);
        // As xterm.js's renderer does when parsing changed the screen.
        // One frame request at a time, as xterm.js's renderer makes them.
        if (data && options.frames) this.requestFrame();
        if (cb) cb();
      };
      if (options.deferParsing) state.queue.push(parse);
      else parse();
    }
    requestFrame() {
      if (this.frameRequested) return;
      this.frameRequested = true;
      context.requestAnimationFrame(() => {
        this.frameRequested = false;
        // A hidden renderer draws nothing (the page's canvases are let go).
        if (state.rendererHidden) return;
        state.drawn.push({ at: options.clock ? options.clock.now : 0, text: this.written.join("") });
        if (options.clock) options.clock.now += options.frameCost || 0;  // rendering takes this long
      });
    }
  }
  const classes = new Set();
  const listeners = {};
  // The terminal's container, laid out unless the test says otherwise.
  const container = Object.assign(options.container || { clientWidth: 900, clientHeight: 540 }, {
    style: {},
    querySelector: () => (state.cursorRow ? { parentElement: state.cursorRow } : null),
    classList: {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      toggle: (c) => (classes.has(c) ? classes.delete(c) : classes.add(c)),
      contains: (c) => classes.has(c),
    },
  });
  state.container = container;
  const document = {
    hidden: false,
    getElementById: () => container,
    addEventListener: (type, cb) => { (listeners[type] = listeners[type] || []).push(cb); },
  };
  state.document = document;
  state.containerClasses = classes;
  state.setHidden = (hidden) => {
    document.hidden = hidden;
    state.visibilityEvent();
  };
  // WebKit changes document.hidden first and says so in an event later.
  state.visibilityEvent = () => {
    for (const cb of listeners.visibilitychange || []) cb();
  };
  const context = {
    TextEncoder, TextDecoder, atob, btoa, Uint8Array, Buffer, performance, setTimeout, clearTimeout,
    setInterval: (cb, ms) => {
      const id = setInterval(cb, ms);
      state.intervals.add(id);
      return id;
    },
    clearInterval: (id) => {
      state.intervals.delete(id);
      clearInterval(id);
    },
    document,
    Terminal,
    FitAddon: { FitAddon: class { proposeDimensions() { return { cols: 100, rows: 30 }; } } },
    WebLinksAddon: { WebLinksAddon: class {} },
    Unicode11Addon: { Unicode11Addon: class {} },
    ResizeObserver: class { observe() {} },
  };
  if (options.clock) {
    // A clock the test moves: timers and display frames (every 1000/60 ms) run in time order.
    const clock = options.clock;
    context.performance = { now: () => clock.now };
    context.setTimeout = (cb, ms) => clock.at(clock.now + Math.max(0, ms || 0), cb);
    context.clearTimeout = (id) => clock.cancel(id);
    context.setInterval = (cb, ms) => {
      const id = clock.at(clock.now + ms, function again() { clock.repeat(id, clock.now + ms, again); cb(); });
      state.intervals.add(id);
      return id;
    };
    context.clearInterval = (id) => { state.intervals.delete(id); clock.cancel(id); };
    const nextFrame = () => Math.ceil((clock.now + 0.001) / clock.frame) * clock.frame;
    context.requestAnimationFrame = (cb) => {
      const id = clock.at(nextFrame(), function frame() {
        // WebKit runs no display frame for a hidden page: held until it shows.
        if (options.renderer && document.hidden) clock.repeat(id, nextFrame(), frame);
        else cb(clock.now);
      });
      return id;
    };
  }
  if (options.renderer) {
    // The page's canvas renderer: draws nothing while hidden, everything when shown again.
    state.rendererHidden = false;
    context.BrisquelCanvasRenderer = {
      install: (term) => ({
        setHidden(hidden) {
          state.rendererHidden = hidden;
          if (!hidden) term.requestFrame();
        },
      }),
    };
  }
  context.window = context;
  context.brisquelHost = { postMessage: (m) => posted.push(m) };
  vm.createContext(context);
  vm.runInContext(fs.readFileSync(path, "utf8"), context);
  return { page: context.brisquel, posted, oscHandlers, state };
}

const b64 = (s) => Buffer.from(s, "latin1").toString("base64");
const fromB64 = (s) => Buffer.from(s, "base64").toString("latin1");
const tests = [];
const test = (name, fn) => tests.push([name, fn]);

function started(path, options) {
  const p = loadPage(path, options);
  p.page.configure("#11223300", "#EEEEEE", b64("JetBrains Mono"), 13);
  p.posted.length = 0;
  return p;
}

const pagePath = process.argv[2];

test("announces itself, then configures, sizes and is ready", () => {
  const p = loadPage(pagePath);
  assert.deepStrictEqual(p.posted, ["loaded"]);
  p.page.configure("#11223300", "#EEEEEE", b64("JetBrains Mono"), 13);
  assert.deepStrictEqual(p.posted, ["loaded", "size:100,30,1,1", "ready"]);
  assert.strictEqual(p.state.term.options.fontSize, 13);
  assert.ok(p.state.term.options.fontFamily.startsWith('"JetBrains Mono"'));
});

// A pane created hidden (an SSH terminal behind its sign-in) has a view that
// was never laid out: the page keeps the terminal's size instead of fitting
// it to no room, and fits once the view has a size. It reports no size until
// then: the renderer's default is nobody's size, and a program started or
// resized to it would lay itself out twice.
test("a view without room keeps the terminal's size until it gets one", () => {
  const p = loadPage(pagePath, { container: { clientWidth: 0, clientHeight: 0 } });
  p.page.configure("#11223300", "#EEEEEE", b64("JetBrains Mono"), 13);
  assert.deepStrictEqual(p.posted, ["loaded", "ready"]);
  p.state.container.clientWidth = 1;
  p.state.container.clientHeight = 1;
  p.page.fit();
  assert.deepStrictEqual([p.state.term.rows, p.state.term.cols], [24, 80]);
  p.state.container.clientWidth = 900;
  p.state.container.clientHeight = 540;
  p.page.fit();
  assert.deepStrictEqual([p.state.term.rows, p.state.term.cols], [30, 100]);
  assert.deepStrictEqual(p.posted.slice(2), ["size:100,30,1,1"]);
});

test("replay markers split anywhere are removed with their CAN and reported in order", () => {
  const stream = "\x1b]777;brisquel;replay-start\x07old\x1b[1m output\x18\x1b]777;brisquel;replay-end\x07live";
  for (let cut = 1; cut < stream.length; cut++) {
    const p = started(pagePath);
    p.page.write(stream.slice(0, cut), 1);
    p.page.write(stream.slice(cut), 2);
    assert.strictEqual(p.state.term.written.join(""), "old\x1b[1m outputlive", "cut at " + cut);
    const order = p.posted.filter((m) => m !== "");
    assert.deepStrictEqual(order.filter((m) => m.startsWith("replay")), ["replay:start", "replay:end"], "cut at " + cut);
    assert.ok(order.indexOf("ack:2") > order.indexOf("replay:end"), "cut at " + cut);
    assert.ok(order.indexOf("ack:1") >= 0, "cut at " + cut);
  }
});

test("text that only looks like a marker is drawn as it came", () => {
  const cases = [
    [["\x1b]777;brisquel;replay-stop\x07x"], "\x1b]777;brisquel;replay-stop\x07x"],
    [["a\x1b]777;brisq", "uel;other\x07b"], "a\x1b]777;brisquel;other\x07b"],
    [["a\x18", "\x18b"], "a\x18\x18b"],
    [["\x1b]777;brisquel;replay-end", "\x1b[0m"], "\x1b]777;brisquel;replay-end\x1b[0m"],
  ];
  for (const [writes, drawn] of cases) {
    const p = started(pagePath);
    writes.forEach((w, i) => p.page.write(w, i + 1));
    assert.strictEqual(p.state.term.written.join(""), drawn, JSON.stringify(writes));
    assert.ok(!p.posted.some((m) => m.startsWith("replay")), JSON.stringify(writes));
  }
});

// A shown page holds at most two writes (it draws what its program wrote a
// moment ago); a hidden one acknowledges a write only once it is parsed, so
// that it never holds the shared web process for longer than a write.
test("a shown page acknowledges a write once those before it are parsed, a hidden page once it is parsed", () => {
  const p = started(pagePath, { deferParsing: true });
  const chunk = "x".repeat(65536);
  p.page.write(chunk, 1);
  assert.deepStrictEqual(p.posted, ["ack:1"], "nothing before it");
  p.page.write(chunk, 2);
  assert.deepStrictEqual(p.posted, ["ack:1"], "the first is not parsed yet");
  p.state.queue.shift()();  // the first write's text
  p.state.queue.shift()();  // and its callback
  assert.deepStrictEqual(p.posted, ["ack:1", "ack:2"]);
  p.state.parseAll();

  p.state.setHidden(true);
  p.page.write("\x1b]777;brisquel;replay-start\x07" + "y".repeat(65536), 3);
  assert.deepStrictEqual(p.posted, ["ack:1", "ack:2"], "a hidden page's write is held until parsed");
  p.state.parseAll();
  assert.deepStrictEqual(p.posted.slice(2), ["replay:start", "ack:3"]);
  assert.strictEqual(p.page.unparsed(), 0);

  // A write held while hidden is taken once the page shows.
  p.page.write(chunk, 4);
  p.page.write(chunk, 5);
  assert.deepStrictEqual(p.posted.slice(4), []);
  p.state.setHidden(false);
  assert.deepStrictEqual(p.posted.slice(4), [], "ack:4 belongs to a parsed write, not yet");
  p.state.queue.shift()();
  p.state.queue.shift()();
  assert.deepStrictEqual(p.posted.slice(4), ["ack:5"], "the one before it is parsed");
  p.state.parseAll();
  assert.strictEqual(p.state.term.written.join("").length, 5 * 65536);
});

// xterm.js starts parsing in a timer, which WebKit gives a hidden page only
// a few times a second: the page parses each write in the task that brought it.
test("each write is parsed in the task that brought it", () => {
  const p = started(pagePath, { deferParsing: true });
  let driven = 0;
  p.state.term._core = { _writeBuffer: { _innerWrite: () => { driven++; p.state.parseAll(); } } };
  p.state.setHidden(true);
  p.page.write("hello", 1);
  assert.strictEqual(driven, 1);
  // Parsed whole in its task: the acknowledgement says how long that took.
  assert.strictEqual(p.posted.length, 1);
  assert.match(p.posted[0], /^ack:1:\d+\.\d\d$/);
  assert.strictEqual(p.state.term.written.join(""), "hello");
});

test("a CAN that does not precede the end marker reaches the terminal", () => {
  const p = started(pagePath);
  p.page.write("a\x18b\x1b[0mc", 1);
  assert.strictEqual(p.state.term.written.join(""), "a\x18b\x1b[0mc");
  assert.deepStrictEqual(p.posted, ["ack:1"]);
});

test("one input message in flight; the rest waits, joins and splits at 32 KiB", () => {
  const p = started(pagePath);
  p.state.term.dataHandler("a");
  p.state.term.dataHandler("b");
  p.state.term.dataHandler("\u00e9");
  assert.deepStrictEqual(p.posted, ["data:1:" + b64("a")]);
  p.page.inputAccepted(7);  // not the one in flight
  assert.strictEqual(p.posted.length, 1);
  p.page.inputAccepted(1);
  assert.deepStrictEqual(p.posted[1], "data:2:" + Buffer.from("b\u00e9").toString("base64"));
  p.page.inputAccepted(2);

  p.state.term.dataHandler("x".repeat(40000));
  assert.strictEqual(fromB64(p.posted[2].split(":")[2]).length, 32768);
  p.page.inputAccepted(3);
  assert.strictEqual(fromB64(p.posted[3].split(":")[2]).length, 40000 - 32768);
  assert.strictEqual(p.posted[3].split(":")[1], "4");

  p.page.discardInput();
  p.state.term.dataHandler("z");
  assert.deepStrictEqual(p.posted[4], "data:5:" + b64("z"));
});

test("a paste up to the largest the native side sends goes out whole, in order, one message at a time", () => {
  const p = started(pagePath);
  p.state.term.modes.bracketedPasteMode = true;
  // The longest paste the native side lets through (0x7FFFF5 bytes is
  // refused there), bracketed: 8 MiB. Lines end in CR, as terminals send them.
  const lines = "pasted line \u00e9\u20ac\n".repeat(Math.ceil(0x7ffff4 / 18)).slice(0, 0x7ffff4 - 8);
  const text = lines + "the end";
  const sent = "\x1b[200~" + text.replace(/\n/g, "\r") + "\x1b[201~";
  p.page.paste(text);
  p.state.term.dataHandler("k");  // typed while the paste is on its way: after it
  // The native side hears when the page has the paste (keys it types
  // itself wait for that), and, with each piece, whether more waits.
  assert.deepStrictEqual(p.posted.filter((m) => !m.startsWith("data:")), ["event-done"]);
  const data = () => p.posted.filter((m) => m.startsWith("data:"));
  const received = [];
  const more = [];
  for (let seq = 1; data().length >= seq; seq++) {
    const [kind, number, payload] = data()[seq - 1].split(":");
    assert.strictEqual(kind, "data");
    assert.strictEqual(Number(number.replace(/\+$/, "")), seq);
    more.push(number.endsWith("+"));
    const bytes = Buffer.from(payload, "base64");
    assert.ok(bytes.length <= 32768);
    received.push(bytes);
    assert.strictEqual(data().length, seq, "a second message before the first was accepted");
    p.page.inputAccepted(seq);
  }
  assert.ok(Buffer.concat(received).equals(Buffer.from(sent + "k", "utf8")), "the paste did not arrive as sent");
  assert.ok(more.length > 2 && more.slice(0, -1).every((m) => m) && !more[more.length - 1], more.join());

  // A program that reads nothing: a second whole paste still waits behind
  // the first; past that, input is dropped with a notice that says why.
  const q = started(pagePath);
  q.page.paste("a".repeat(0x800000));
  q.page.paste("b".repeat(0x800000));
  assert.ok(!q.posted.some((m) => m.startsWith("notice:")), q.posted.filter((m) => m.startsWith("notice:")).join());
  q.page.paste("c".repeat(0x8001));  // the first message of "a" has left the queue
  assert.deepStrictEqual(q.posted.filter((m) => m.startsWith("notice:")),
                         ["notice:Input was dropped because the program has not read the input before it yet. " +
                          "At most 16 MiB can wait."]);
});

test("progress is reported on change; an interrupt while busy cancels the task", () => {
  const p = started(pagePath);
  const osc9 = p.oscHandlers[9];
  assert.strictEqual(osc9("4;1;10"), true);
  assert.strictEqual(osc9("4;1;60"), true);
  assert.strictEqual(osc9("4;7"), false);
  assert.strictEqual(osc9("notify me"), false);
  assert.deepStrictEqual(p.posted, ["progress:1"]);
  p.state.term.dataHandler("\x03");
  assert.deepStrictEqual(p.posted, ["progress:1", "task:cancel", "data:1:" + b64("\x03")]);
  p.page.inputAccepted(1);
  p.state.term.dataHandler("\x03");  // idle now: no second cancel
  assert.strictEqual(p.posted.filter((m) => m === "task:cancel").length, 1);
  osc9("4;3");
  p.page.inputAccepted(2);
  p.state.term.dataHandler("\x1b");
  assert.strictEqual(p.posted.filter((m) => m === "task:cancel").length, 2);
});

test("a key the native side typed is one of the user's: the selection goes, the view goes to the end, an interrupt cancels a busy task", () => {
  const p = started(pagePath);
  const term = p.state.term;
  term.selection = "selected text";
  term.buffer.active.baseY = 40;
  term.buffer.active.viewportY = 12;  // scrolled back
  p.page.typed(false);
  assert.strictEqual(term.selection, "");
  assert.strictEqual(term.buffer.active.viewportY, 40);
  assert.deepStrictEqual(p.posted, [], "the page sent input the native side had sent already");
  p.oscHandlers[9]("4;1;10");
  p.page.typed(true);
  assert.deepStrictEqual(p.posted, ["progress:1", "task:cancel"]);
  p.page.typed(true);  // idle now
  assert.deepStrictEqual(p.posted, ["progress:1", "task:cancel"]);
});

test("our OSC 777 messages are reported; others are left alone", () => {
  const p = started(pagePath);
  const osc = p.oscHandlers[777];
  assert.strictEqual(osc("brisquel;agent-state;claude;ready"), true);
  assert.strictEqual(osc("brisquel;agent-state;claude;re:ady"), true);  // ours, but malformed: swallowed
  assert.strictEqual(osc("brisquel;task-cancel"), true);
  assert.strictEqual(osc("brisquel-ssh-ready-0123abcd"), true);
  assert.strictEqual(osc("notify;title;body"), false);
  assert.deepStrictEqual(p.posted, ["agent-state:claude:ready", "task:cancel"]);
});

test("keys: copy, paste, tabs and close go to the native side", () => {
  const p = started(pagePath);
  p.page.copy();  // no selection: nothing to copy
  assert.deepStrictEqual(p.posted, []);
  p.state.term.selection = "sel\u00e9";
  const key = (k, mods) => p.state.term.keyHandler(Object.assign(
      { type: "keydown", key: k, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
        preventDefault() {} }, mods));
  assert.strictEqual(key("C", { ctrlKey: true, shiftKey: true }), false);
  assert.strictEqual(key("V", { ctrlKey: true, shiftKey: true }), false);
  assert.strictEqual(key("Tab", { ctrlKey: true }), false);
  assert.strictEqual(key("Tab", { ctrlKey: true, shiftKey: true }), false);
  assert.strictEqual(key("W", { ctrlKey: true, shiftKey: true }), false);
  assert.strictEqual(key("c", { ctrlKey: true }), true);  // Ctrl+C stays the terminal's
  assert.deepStrictEqual(p.posted, ["copy:" + Buffer.from("sel\u00e9").toString("base64"), "paste",
                                    "tab:next", "tab:previous", "close"]);
});

test("remote size overrides the fitted grid until cleared", () => {
  const p = started(pagePath);
  p.page.remoteSize(20, 60);
  assert.deepStrictEqual([p.state.term.rows, p.state.term.cols], [20, 60]);
  assert.deepStrictEqual(p.posted, ["size:60,20,1,1"]);
  p.page.fit();
  assert.deepStrictEqual([p.state.term.rows, p.state.term.cols], [20, 60]);
  p.page.remoteSize(0, 0);
  assert.deepStrictEqual([p.state.term.rows, p.state.term.cols], [30, 100]);
});


class Clock {
  constructor() {
    this.now = 1000;
    this.frame = 1000 / 60;
    this.timers = new Map();
    this.next = 1;
  }
  at(when, cb) {
    const id = this.next++;
    this.timers.set(id, { when, cb });
    return id;
  }
  repeat(id, when, cb) { this.timers.set(id, { when, cb }); }
  cancel(id) { this.timers.delete(id); }
  // Runs everything due up to `until`, in time order.
  run(until) {
    for (;;) {
      let first = null;
      for (const [id, t] of this.timers) if (t.when <= until && (!first || t.when < first[1].when)) first = [id, t];
      if (!first) break;
      this.timers.delete(first[0]);
      this.now = Math.max(this.now, first[1].when);
      first[1].cb();
    }
    this.now = Math.max(this.now, until);
  }
}

test("a redrawn screen is drawn at most every 50 ms; its last state and a lone echo at once", () => {
  // While a status block is redrawn 60 times a second the page draws at
  // most one frame in 50 ms (each costing 10 ms here), not one at every
  // display frame.
  const clock = new Clock();
  const p = started(pagePath, { frames: true, clock, frameCost: 10 });
  const start = clock.now;
  let last = "";
  for (let i = 0; i < 60; i++) {
    last = "\x1b[2K\x1b[1Aframe " + i;
    p.page.write(last, i + 1);
    clock.run(start + (i + 1) * (1000 / 60));
  }
  const during = p.state.drawn.length;
  assert.ok(during <= 20 && during >= 12, "frames drawn in a second of redraws: " + during);
  // Every write is acknowledged and drawn in order, nothing lost.
  assert.strictEqual(p.posted.filter((m) => m.startsWith("ack:")).length, 60);
  // The stream stops: its last state is drawn within a quiet interval and a frame.
  const stopped = clock.now;
  clock.run(stopped + 200);
  const final = p.state.drawn[p.state.drawn.length - 1];
  assert.ok(final.text.endsWith(last), "the last state was never drawn");
  assert.ok(final.at - stopped <= 50 + 1, "the last state waited " + (final.at - stopped) + " ms");

  // A stream whose writes come unevenly (10 to 30 ms apart, as timers and
  // pipes deliver them) is drawn no more often.
  const jittery = clock.now + 500;
  clock.run(jittery);
  const before = p.state.drawn.length;
  let t = jittery;
  for (let i = 0; t < jittery + 1000; i++) {
    t += 10 + (i * 7) % 21;
    clock.run(t);
    p.page.write("\x1b[2K\x1b[1Ajitter " + i, 1000 + i);
  }
  clock.run(t + 200);
  const jitteryFrames = p.state.drawn.length - before;
  assert.ok(jitteryFrames <= 21, "frames drawn in a second of uneven writes: " + jitteryFrames);

  // A key's echo after a pause is drawn at once, without waiting for a display frame.
  clock.run(clock.now + 1000);
  const typed = clock.now;
  p.page.write("x", 100);
  clock.run(typed + 100);
  const echo = p.state.drawn[p.state.drawn.length - 1];
  assert.ok(echo.text.endsWith("x") && echo.at - typed < 1, "the echo waited " + (echo.at - typed) + " ms");

  // Typing fast (a key every 40 to 90 ms, each echoed on its own): every
  // echo is drawn at once too, not on the display's next frame.
  for (let i = 0; i < 12; i++) {
    clock.run(clock.now + 40 + (i * 17) % 50);
    const at = clock.now;
    p.page.write(String.fromCharCode(97 + i), 200 + i);
    clock.run(at + 30);
    const drawn = p.state.drawn[p.state.drawn.length - 1];
    assert.ok(drawn.text.endsWith(String.fromCharCode(97 + i)) && drawn.at - at < 1,
              "key " + i + "'s echo waited " + (drawn.at - at) + " ms");
  }
});

test("when frames come slowly (a busy machine), lines are drawn in fewer frames and the keys get the time", () => {
  // Each frame takes 150 ms here, as on a machine whose cores other
  // programs keep busy. Drawing every line of a 10-lines-a-second agent as
  // it comes would keep the page drawing all the time.
  const clock = new Clock();
  const p = started(pagePath, { frames: true, clock, frameCost: 150 });
  const start = clock.now;
  let last = "";
  for (let i = 0; i < 30; i++) {
    last = "line " + i + "\r\n";
    p.page.write(last, i + 1);
    clock.run(start + (i + 1) * 100);
  }
  const frames = p.state.drawn.length;
  assert.ok(frames <= 12 && frames >= 4, "frames drawn in 3 s of 10 lines a second: " + frames);
  assert.strictEqual(p.posted.filter((m) => m.startsWith("ack:")).length, 30);
  // Where the output stops, its last state is drawn within the spacing (600 ms at most).
  const stopped = clock.now;
  clock.run(stopped + 1000);
  const final = p.state.drawn[p.state.drawn.length - 1];
  assert.ok(final.text.includes("line 29"), "the last state was never drawn");
  assert.ok(final.at - stopped <= 600 + 1, "the last state waited " + (final.at - stopped) + " ms");
  // After a pause a key's echo is drawn at once.
  clock.run(clock.now + 1000);
  const typed = clock.now;
  p.page.write("x", 100);
  clock.run(typed + 500);
  const echo = p.state.drawn[p.state.drawn.length - 1];
  assert.ok(echo.text.endsWith("x") && echo.at - typed < 1, "the echo waited " + (echo.at - typed) + " ms");
});

test("a page shown again draws its screen at once, however slowly it drew before", () => {
  // 150 ms frames (a busy machine): while output streams, frames are
  // spaced up to 600 ms apart.
  const clock = new Clock();
  const p = started(pagePath, { frames: true, clock, frameCost: 150, renderer: true });
  let line = 0;
  const stream = (ms) => {
    for (const until = clock.now + ms; clock.now < until;) {
      p.page.write("line " + ++line + "\r\n", line);
      clock.run(clock.now + 100);
    }
  };
  stream(3000);
  // The tab is left while the agent goes on printing.
  p.state.setHidden(true);
  stream(2000);
  // Its tab is selected: WebKit shows the page, runs the display frame the
  // page asked for meanwhile, and tells the page so a while later.
  const shown = clock.now;
  p.state.document.hidden = false;
  clock.run(shown + 60);
  p.state.visibilityEvent();
  clock.run(shown + 1000);
  const whole = p.state.drawn.find((d) => d.at >= shown && d.text.includes("line " + line + "\r\n"));
  assert.ok(whole, "the screen was not drawn again");
  assert.ok(whole.at - shown <= 1000 / 60 + 1, "the screen was drawn " + (whole.at - shown) + " ms after it was shown");
});

test("the cursor blinks only while the terminal has the focus and the page is shown, and stops when idle", () => {
  const clock = new Clock();
  const p = started(pagePath, { clock });
  assert.strictEqual(p.state.term.options.cursorBlink, false, "xterm.js's own blink animates every frame");
  assert.strictEqual(p.state.intervals.size, 0, "a terminal without the focus runs no timer");
  const classes = new Set();
  const row = { classList: { toggle: (c) => (classes.has(c) ? classes.delete(c) : classes.add(c)), remove: (c) => classes.delete(c) } };
  p.state.cursorRow = row;
  p.state.term.textarea.focus();
  assert.strictEqual(p.state.intervals.size, 1);
  clock.run(clock.now + 700);
  assert.ok(classes.has("cursor-off"), "the cursor never blinked");
  p.page.write("output", 1);
  assert.ok(!classes.has("cursor-off"), "output shows the cursor again");
  assert.strictEqual(p.state.intervals.size, 1);
  p.state.setHidden(true);
  assert.strictEqual(p.state.intervals.size, 0, "a hidden page runs no timer");
  p.state.setHidden(false);
  assert.strictEqual(p.state.intervals.size, 1);
  clock.run(clock.now + 11000);
  assert.strictEqual(p.state.intervals.size, 0, "an idle terminal still blinks after 10 s");
  assert.ok(!classes.has("cursor-off"), "the cursor stopped hidden");
  p.state.term.dataHandler("k");
  assert.strictEqual(p.state.intervals.size, 1, "typing starts the blinking again");
  p.state.term.textarea.blur();
  assert.strictEqual(p.state.intervals.size, 0, "a terminal that lost the focus runs no timer");
  assert.ok(!classes.has("cursor-off"));
});

let failed = 0;
(async () => {
  for (const [name, fn] of tests) {
    try {
      await fn();
      console.log("ok   " + name);
    } catch (e) {
      failed++;
      console.log("FAIL " + name + "\n     " + (e && e.message));
    }
  }
  process.exit(failed ? 1 : 0);
})();
