// Terminal renderer page. The native side calls the functions of the page
// object `brisquel`; the page answers with plain strings posted to the script
// message handler `brisquelHost`.
//
// Messages this page posts:
//   loaded                      the script and `brisquel` exist
//   ready                       configured, rendering, taking calls
//   ack:<seq>[:<ms>]            a write has been taken (see releaseHeldAck); <ms> when the page
//                               parsed it whole in the task that brought it: how long that took
//   data:<seq>:<b64>            typed input (one in flight until inputAccepted/discardInput);
//                               "<seq>+" when more waits behind it
//   event-done                  the page has handled a key or button press it got (each one but
//                               a modifier's own press, after whatever input it typed), or a
//                               paste() handed to it
//   typing:<0|1>                1 while the terminal's input has the keyboard with nothing
//                               being composed: the native side may type keys itself (typed())
//   size:<cols>,<rows>,<cw>,<ch> the grid and cell size in pixels, whenever they change
//   title:<b64>                 OSC 0/2 window title
//   progress:<0-4>              OSC 9;4 task progress (0 idle, 1 busy, 2 error, 3 indeterminate, 4 paused)
//   replay:start, replay:end    the session host's replay markers (OSC 777)
//   agent-state:<dialect>:<word> OSC 777 "brisquel;agent-state;<dialect>;<word>" printed by an agent's hook
//   task:cancel                 OSC 777 "brisquel;task-cancel", or the user typed Ctrl+C or a lone Esc
//                               while the last progress report said busy
//   link:<b64>, file:<b64>      a clicked web link or file reference
//   copy:<b64>                  the selection, in answer to copy() or Ctrl+Shift+C
//   paste                       Ctrl+Shift+V or Shift+Insert: the native side pastes
//   primary:<b64>               a mouse selection, offered as the primary selection
//   paste:primary               a middle click: the native side pastes the primary selection
//   menu:<0|1>                  a context menu request (1: there is a selection)
//   tab:next, tab:previous      Ctrl+Tab / Ctrl+PageDown, Ctrl+Shift+Tab / Ctrl+PageUp
//   close                       Ctrl+Shift+W
//   error:<text>, notice:<text> English texts; the native side translates them
(function () {
  "use strict";

  // The page never opens windows: links go to the native side as "link:".
  // (A window request from a page can abort WebKitGTK's UI process.)
  window.open = function () { return null; };

  const MAX_MESSAGE_CHARS = 0x200000;
  const MAX_INPUT_BYTES = 0x8000;
  // The largest paste the native side lets through, with the brackets a
  // program may ask pastes to come in; input waits for the program up to
  // twice that, so that a whole paste is taken while another still waits.
  const MAX_PASTE_BYTES = 0x800000;
  const MAX_QUEUED_INPUT_BYTES = 2 * MAX_PASTE_BYTES;
  const SCROLLBACK_LINES = 10000;
  // Below this a container is taken as not laid out yet (see refit).
  const MIN_FIT_PIXELS = 8;
  // How long after a middle button press or release a paste is WebKit's own.
  const MIDDLE_PASTE_WINDOW_MS = 1000;

  const encoder = new TextEncoder();
  const decoder = new TextDecoder("utf-8");

  function post(message) {
    try {
      if (window.brisquelHost && window.brisquelHost.postMessage) {
        window.brisquelHost.postMessage(message);
      } else {
        window.webkit.messageHandlers.brisquelHost.postMessage(message);
      }
    } catch (e) {
      // No host: nothing to tell.
    }
  }

  // Base64 of bytes, built in slices so large selections do not overflow the call stack.
  function bytesToBase64(bytes) {
    let binary = "";
    const step = 0x8000;
    for (let i = 0; i < bytes.length; i += step) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + step));
    }
    return btoa(binary);
  }

  // The engine's own decoder where it has one: no binary string in between.
  const base64ToBytes = typeof Uint8Array.fromBase64 === "function"
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes;
    };

  function textToBase64(text) {
    return bytesToBase64(encoder.encode(text));
  }

  function base64ToText(text) {
    return decoder.decode(base64ToBytes(text));
  }

  // ---- replay markers -------------------------------------------------------
  // The session host wraps replayed output in ESC ]777;brisquel;replay-start BEL
  // and CAN ESC ]777;brisquel;replay-end BEL. They are found in the text as it
  // arrives (a half-finished escape sequence at the end of the replay cannot
  // hide the end marker), removed from what the terminal draws together with
  // the CAN that precedes the end marker, and reported in stream order.
  const CAN = "\x18";
  const MARKER_HEAD = "\x1b]777;brisquel;replay-";
  const START_MARKER = MARKER_HEAD + "start\x07";
  const END_MARKER = MARKER_HEAD + "end\x07";
  const CAN_END_MARKER = CAN + END_MARKER;
  const MARKERS = [
    { text: START_MARKER, name: "replay:start" },
    { text: END_MARKER, name: "replay:end" },
  ];
  const LONGEST_MARKER = Math.max(START_MARKER.length, CAN_END_MARKER.length);
  let markerCarry = "";

  // Whether `tail` (the end of the text) could grow into a marker.
  function isMarkerPrefix(tail) {
    return CAN_END_MARKER.startsWith(tail) || START_MARKER.startsWith(tail) || END_MARKER.startsWith(tail);
  }

  // Splits text into pieces to draw and marker names, keeping a possible
  // marker beginning at the end for the next write.
  function splitMarkers(chunk) {
    const text = markerCarry ? markerCarry + chunk : chunk;
    markerCarry = "";
    const parts = [];
    let from = 0;
    for (let at = text.indexOf(MARKER_HEAD); at >= 0; at = text.indexOf(MARKER_HEAD, at + 1)) {
      const marker = MARKERS.find((m) => text.startsWith(m.text, at));
      if (!marker) continue;
      let cut = at;
      if (marker.name === "replay:end" && at > from && text[at - 1] === CAN) cut = at - 1;
      if (cut > from) parts.push(text.slice(from, cut));
      parts.push(marker.name);
      from = at + marker.text.length;
      at = from - 1;
    }
    // Only an escape or a CAN within a marker's length of the end can begin one.
    for (let i = Math.max(from, text.length - LONGEST_MARKER + 1); i < text.length; i++) {
      const c = text[i];
      if ((c === "\x1b" || c === CAN) && isMarkerPrefix(text.slice(i))) {
        if (i > from) parts.push(text.slice(from, i));
        markerCarry = text.slice(i);
        return parts;
      }
    }
    if (from < text.length) parts.push(from ? text.slice(from) : text);
    return parts;
  }

  // ---- terminal --------------------------------------------------------------
  let term = null;
  let fitAddon = null;
  let canvasRenderer = null;  // see canvas-renderer.js; null: xterm.js's own renderer draws

  // Makes `object[name]` run at most once per frame, as of the frame: it is
  // called with no arguments then, so that it reads the state it follows
  // when it runs. (Arguments captured at an earlier call would be stale by
  // then: a scroll position passed before the wheel moved on puts the view
  // back where it was.) Two of xterm.js's updates follow output as it is
  // parsed, each a style change the page lays out and repaints on every
  // write, where once per frame is enough: its hidden input field following
  // the cursor (where an input method shows what is being composed) and the
  // scroll bar following the line shown at the top.
  function oncePerFrame(object, name) {
    const method = object && object[name];
    if (typeof method !== "function") return;
    let pending = false;
    object[name] = function () {
      if (pending) return;
      pending = true;
      window.requestAnimationFrame(() => {
        pending = false;
        method.call(object);
      });
    };
  }

  // xterm.js keeps the scroll area's position in pixels and sets it again
  // only when the line shown at the top moves. When the cells change height
  // (a font, a font size, the pixel ratio) the position still counts the old
  // cells, and the next turn of the wheel jumps many lines. After such
  // a change the area is synced whole, its position included, in the new
  // cell height (the sync runs with the next frame, when the renderer and
  // the grid have their new sizes).
  function keepScrollLineAcrossCellSizes() {
    const core = term._core;
    const chars = core && core._charSizeService;
    const viewport = core && core._viewport;
    if (!chars || typeof chars.onCharSizeChange !== "function" || !viewport || typeof viewport._sync !== "function") {
      return;
    }
    chars.onCharSizeChange(() => {
      viewport._latestYDisp = undefined;  // as xterm.js does when the buffer changes
      viewport._sync();
    });
  }

  // Once the scrollback is full, xterm.js gives each new line the place of
  // the oldest one (copyFrom), and every erase of a line refills it (fill);
  // both hand the line two new objects for its combined characters and
  // extended attributes, empty as a rule. The line is old by then, so the
  // objects it is given outlive the young generation's collections, and the
  // ones it had pile up as old garbage that only a full collection takes:
  // in hidden pages, which WebKit does not collect when idle, that was
  // gigabytes a day of agent output. Empty objects are kept instead; lines
  // with combined characters or extended attributes go through xterm.js's
  // own code as before.
  function keepLinesFromMakingGarbage() {
    const service = term._core && term._core._bufferService;
    const lines = service && service.buffer && service.buffer.lines;
    const line = lines && lines.length && lines.get(0);
    const proto = line && Object.getPrototypeOf(line);
    if (!proto || typeof proto.copyFrom !== "function" || typeof proto.fill !== "function" ||
        typeof proto.setCell !== "function" || !(line._data instanceof Uint32Array) ||
        typeof line._combined !== "object" || typeof line._extendedAttrs !== "object") {
      return;
    }
    const isEmpty = (object) => {
      for (const key in object) return false;
      return true;
    };
    const copyFrom = proto.copyFrom;
    proto.copyFrom = function (source) {
      if (this.length === source.length && isEmpty(this._combined) && isEmpty(this._extendedAttrs) &&
          isEmpty(source._combined) && isEmpty(source._extendedAttrs)) {
        this._data.set(source._data);
        this.isWrapped = source.isWrapped;
        return;
      }
      copyFrom.call(this, source);
    };
    const fill = proto.fill;
    proto.fill = function (cell, respectProtect) {
      if (!respectProtect && isEmpty(this._combined) && isEmpty(this._extendedAttrs)) {
        for (let i = 0; i < this.length; ++i) this.setCell(i, cell);
        return;
      }
      fill.call(this, cell, respectProtect);
    };
  }

  // The screen is drawn on a canvas, row by row as rows change; xterm.js's
  // own renderer stays in place if the canvas cannot start.
  function installCanvasRenderer() {
    if (!window.BrisquelCanvasRenderer) return null;
    try {
      return window.BrisquelCanvasRenderer.install(term);
    } catch (e) {
      return null;
    }
  }
  let container = document.getElementById("terminal");
  let remoteRows = 0;
  let remoteCols = 0;
  let lastSize = "";
  let progressState = 0;
  let isReady = false;

  function cellSize() {
    try {
      const dims = term._core._renderService.dimensions.css.cell;
      if (dims.width > 0 && dims.height > 0) return [Math.round(dims.width), Math.round(dims.height)];
    } catch (e) {
      // fall through to measuring the screen element
    }
    const screen = term.element && term.element.querySelector(".xterm-screen");
    if (screen && term.cols > 0 && term.rows > 0) {
      return [Math.max(1, Math.round(screen.clientWidth / term.cols)),
              Math.max(1, Math.round(screen.clientHeight / term.rows))];
    }
    return [1, 1];
  }

  // The grid's size is reported only once it was fitted to a real view (or
  // set by a remote viewer): before that it is the renderer's default, which
  // the program would be started or resized at for nothing.
  let measured = false;

  function reportSize() {
    if (!term || !measured) return;
    const [cw, ch] = cellSize();
    const size = term.cols + "," + term.rows + "," + Math.min(cw, 256) + "," + Math.min(ch, 256);
    if (size === lastSize) return;
    lastSize = size;
    post("size:" + size);
  }

  // xterm.js hears of a new pixel ratio from a media query that the page
  // evaluates only when it draws next, so an idle terminal would stay drawn
  // at the old ratio. The native side refits when the scale changes; the
  // window resize event, which xterm.js also watches, makes it look again.
  let knownPixelRatio = window.devicePixelRatio || 1;

  function noticePixelRatio() {
    const ratio = window.devicePixelRatio || 1;
    if (ratio === knownPixelRatio) return;
    knownPixelRatio = ratio;
    window.dispatchEvent(new Event("resize"));
  }

  // A page shown again keeps the size it was given while hidden until WebKit
  // has laid it out at its shown size: the window shows the view before
  // WebKit hears of its size, and measured in between, the page would take
  // the size it had when last laid out (some other, older one), resize the
  // terminal to it and back a moment later, and draw its screen whole at
  // each, while its program redrew its own at each of the two sizes.
  const VIEWPORT_WAIT_MS = 300;  // a size that never comes: measure anyway
  let keptViewport = false;
  let keptViewportTimer = 0;

  function containerInsets() {
    const style = getComputedStyle(container);
    return [(parseFloat(style.left) || 0) + (parseFloat(style.right) || 0),
            (parseFloat(style.top) || 0) + (parseFloat(style.bottom) || 0)];
  }

  function releaseViewport() {
    if (!keptViewport || document.hidden) return;
    keptViewport = false;
    clearTimeout(keptViewportTimer);
    keptViewportTimer = 0;
    container.style.width = "";
    container.style.height = "";
    refit();
  }

  // Now if the page's layout is at the size kept (nothing would change),
  // else once WebKit resizes it, or after VIEWPORT_WAIT_MS.
  function releaseViewportOnceLaidOut() {
    if (!keptViewport || document.hidden) return;
    const [across, down] = containerInsets();
    const root = document.documentElement;
    if (!root || (Math.abs(root.clientWidth - across - parseFloat(container.style.width)) < 1 &&
                  Math.abs(root.clientHeight - down - parseFloat(container.style.height)) < 1)) {
      releaseViewport();
    } else if (!keptViewportTimer) {
      keptViewportTimer = setTimeout(releaseViewport, VIEWPORT_WAIT_MS);
    }
  }
  if (typeof window.addEventListener === "function") window.addEventListener("resize", releaseViewport);

  function refit() {
    if (!term) return;
    try {
      if (remoteRows > 0 && remoteCols > 0) {
        if (term.rows !== remoteRows || term.cols !== remoteCols) term.resize(remoteCols, remoteRows);
        measured = true;
      } else if (container.clientWidth >= MIN_FIT_PIXELS && container.clientHeight >= MIN_FIT_PIXELS) {
        // A view that was never laid out (a pane created hidden, such as an
        // SSH terminal behind its sign-in) has no room: fitting there gives
        // 2 columns by 1 row, which the program would start with. The
        // terminal keeps its size until the view gets a real one.
        const d = fitAddon.proposeDimensions();
        if (d && d.cols >= 2 && d.rows >= 1) {
          if (d.cols !== term.cols || d.rows !== term.rows) term.resize(Math.min(d.cols, 1000), Math.min(d.rows, 1000));
          measured = true;
        }
      }
    } catch (e) {
      // A hidden container has no size; the next fit tries again.
    }
    reportSize();
  }

  // ---- input -----------------------------------------------------------------
  let inputSequence = 0;
  let inputInFlight = 0;
  let inputQueue = [];
  let inputQueued = 0;

  function queueInput(bytes) {
    if (!bytes.length) return;
    if (inputQueued + bytes.length > MAX_QUEUED_INPUT_BYTES) {
      post("notice:Input was dropped because the program has not read the input before it yet. At most 16 MiB can wait.");
      return;
    }
    inputQueue.push(bytes);
    inputQueued += bytes.length;
    sendInput();
  }

  function sendInput() {
    if (inputInFlight || !inputQueue.length) return;
    // Join queued pieces up to the per-message limit.
    let total = 0;
    const pieces = [];
    while (inputQueue.length && total < MAX_INPUT_BYTES) {
      let piece = inputQueue[0];
      if (total + piece.length > MAX_INPUT_BYTES) {
        const room = MAX_INPUT_BYTES - total;
        inputQueue[0] = piece.subarray(room);
        piece = piece.subarray(0, room);
      } else {
        inputQueue.shift();
      }
      pieces.push(piece);
      total += piece.length;
    }
    inputQueued -= total;
    const bytes = new Uint8Array(total);
    let at = 0;
    for (const p of pieces) {
      bytes.set(p, at);
      at += p.length;
    }
    inputSequence += 1;
    inputInFlight = inputSequence;
    post("data:" + inputSequence + (inputQueue.length ? "+" : "") + ":" + bytesToBase64(bytes));
  }

  // ---- keys the native side types ---------------------------------------------
  // On a busy machine this page's process may take a while to get to a key,
  // and each key waits there for the one before it. So the native side types
  // the keys whose bytes it knows itself, straight to the program, while the
  // terminal's input has the keyboard and nothing is being composed (it is
  // told so here). Everything else still comes here; so that its input keeps
  // its place among the keys typed natively, the native side counts each key
  // (but a modifier's own) and button press it passes on, and this page says
  // when it is done with each one: after the event, and so after the input it
  // typed.
  let typingState = false;
  let composing = false;

  function tellTyping() {
    const field = term && term.textarea;
    const typing = !!field && document.activeElement === field && !composing;
    if (typing === typingState) return;
    typingState = typing;
    post(typing ? "typing:1" : "typing:0");
  }

  function eventDone() {
    post("event-done");
  }

  // A modifier's own press types nothing, and the native side does not wait
  // for the page's word on it (on a busy machine Shift or Ctrl would hold up
  // the key pressed with it).
  const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "Super", "Hyper", "OS",
    "CapsLock", "NumLock", "ModeChange"]);
  document.addEventListener("keydown", (event) => {
    if (event.isTrusted && !MODIFIER_KEYS.has(event.key)) setTimeout(eventDone, 0);
  }, true);
  document.addEventListener("mousedown", (event) => {
    if (event.isTrusted && event.button >= 0 && event.button <= 2) setTimeout(eventDone, 0);
  }, true);
  document.addEventListener("compositionstart", () => { composing = true; tellTyping(); }, true);
  document.addEventListener("compositionend", () => { composing = false; tellTyping(); }, true);
  document.addEventListener("focusin", tellTyping, true);
  document.addEventListener("focusout", () => setTimeout(tellTyping, 0), true);

  // A key the native side typed: what the page does for one of its own.
  function typedNatively(interrupt) {
    if (!term) return;
    if (blinkFocused) restartBlink();
    const busy = progressState === 1 || progressState === 3;
    if (interrupt && busy) {
      progressState = 0;
      post("task:cancel");
    }
    // As xterm.js does for input typed into it: the selection goes, the
    // view goes to the end, and the next output is parsed at once (the
    // echo).
    if (term.hasSelection()) term.clearSelection();
    const buffer = term.buffer.active;
    if (buffer.viewportY !== buffer.baseY) term.scrollToBottom();
    const writes = term._core && term._core._writeBuffer;
    if (writes && typeof writes.handleUserInput === "function") writes.handleUserInput();
  }

  // ---- cursor blink -------------------------------------------------------------
  // The cursor blinks only while the terminal has the keyboard focus and the
  // page is shown, through a class on the cursor's row toggled by one timer:
  // each blink restyles and repaints that row alone, and nothing runs in
  // between. (xterm.js's own blink is a CSS animation, during which the page
  // is redrawn every display frame.) Output and typing show it steadily and
  // start the blinking again; as in GTK's own text fields, it stops, the
  // cursor shown, once nothing happened for BLINK_FOR_MS.
  const BLINK_MS = 600;
  const BLINK_FOR_MS = 10000;
  let blinkTimer = 0;
  let blinkFocused = false;
  let blinkRow = null;  // the row that holds the class
  let blinksLeft = 0;
  let blinkOff = false;   // the cursor is in its dark phase

  function blink() {
    if (--blinksLeft <= 0) {
      restartBlink(false);
      parkCaret();
      return;
    }
    if (canvasRenderer) {
      blinkOff = !blinkOff;
      canvasRenderer.setCursorShown(!blinkOff);
      return;
    }
    const cursor = container.querySelector(".xterm-rows .xterm-cursor");
    const row = cursor ? cursor.parentElement : null;
    if (blinkRow && blinkRow !== row) blinkRow.classList.remove("cursor-off");
    blinkRow = row;
    if (row) row.classList.toggle("cursor-off");
  }

  // ---- the input field's caret ---------------------------------------------------
  // xterm.js reads keys from a hidden input field. WebKit blinks that field's
  // caret for as long as it has the focus: invisible as it is, each blink is
  // a repaint, and the display's frame clock keeps running in between (some
  // 40 wake-ups a second in each process, an idle focused terminal's main
  // cost). Once the terminal has been still long enough for its own cursor
  // to stop blinking, the page's selection is let go: the field keeps the
  // focus without a caret. (Not a selected space in it, which has no caret
  // either: WebKit offers every selection to the desktop as its primary
  // selection, in place of what the user last selected, here or in another
  // program.) The first key, composition or paste puts the caret back before
  // xterm.js sees it, so input reaches it as always.
  let caretParked = false;

  function parkCaret() {
    const field = term && term.textarea;
    if (!field || caretParked || document.activeElement !== field || field.value !== "") return;
    document.getSelection().removeAllRanges();
    caretParked = true;
  }

  function unparkCaret() {
    if (!caretParked) return;
    caretParked = false;
    const field = term && term.textarea;
    if (field && document.activeElement === field) field.setSelectionRange(field.value.length, field.value.length);
  }

  for (const type of ["keydown", "compositionstart", "beforeinput", "paste", "drop", "blur"]) {
    document.addEventListener(type, unparkCaret, true);
  }

  // A program that asked for pastes in brackets takes everything up to the
  // closing bracket as pasted text and the rest as typed: brackets inside the
  // text itself are dropped, so that a pasted text can never end the paste
  // early and have its tail run as typed commands.
  function pasteText(text) {
    if (!term || typeof text !== "string" || !text) return;
    if (term.modes.bracketedPasteMode) {
      let before;
      do {
        before = text;
        text = text.replace(/\x1b\[20[01]~/g, "");
      } while (text !== before);
    }
    if (text) term.paste(text);
  }

  // The pastes the page itself gets (the desktop's own paste) take the same
  // way as the application's. WebKit's own paste at a middle click is never
  // one: it hands the clipboard's text, where a middle click means the
  // primary selection (pasted by the native side), or, to a program that
  // asked for the mouse, a report and nothing else.
  let middleButtonAt = -Infinity;
  for (const type of ["mousedown", "mouseup", "auxclick"]) {
    document.addEventListener(type, (event) => {
      if (event.button === 1 && event.isTrusted) middleButtonAt = performance.now();
    }, true);
  }
  document.addEventListener("paste", (event) => {
    if (!term) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (performance.now() - middleButtonAt < MIDDLE_PASTE_WINDOW_MS) return;
    pasteText(event.clipboardData ? event.clipboardData.getData("text/plain") : "");
  }, true);

  function restartBlink(again = true) {
    if (blinkTimer) clearInterval(blinkTimer);
    blinkTimer = 0;
    if (blinkRow) blinkRow.classList.remove("cursor-off");
    blinkRow = null;
    if (blinkOff && canvasRenderer) canvasRenderer.setCursorShown(true);
    blinkOff = false;
    if (!again || !blinkFocused || document.hidden) return;
    blinksLeft = Math.round(BLINK_FOR_MS / BLINK_MS);
    blinkTimer = setInterval(blink, BLINK_MS);
  }

  function onTyped(bytes) {
    if (blinkFocused) restartBlink();
    // An interrupt typed while a task runs cancels it.
    const busy = progressState === 1 || progressState === 3;
    if (busy && (bytes.includes(0x03) || (bytes.length === 1 && bytes[0] === 0x1b))) {
      progressState = 0;
      post("task:cancel");
    }
    queueInput(bytes);
  }

  // ---- escape sequences the page reports --------------------------------------
  function registerHandlers() {
    term.onData((text) => onTyped(encoder.encode(text)));
    term.onBinary((text) => {
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
      onTyped(bytes);
    });
    term.onTitleChange((title) => post("title:" + textToBase64(title)));
    term.onResize(() => reportSize());

    // OSC 9;4;<state>[;<percent>]: task progress.
    term.parser.registerOscHandler(9, (data) => {
      const m = /^4;([0-4])(;.*)?$/.exec(data);
      if (!m) return false;
      const state = Number(m[1]);
      if (state !== progressState) {
        progressState = state;
        post("progress:" + state);
      }
      return true;
    });

    // OSC 777: our own markers. The SSH ready markers are the pane's business
    // and are only kept off the screen here.
    term.parser.registerOscHandler(777, (data) => {
      if (data.startsWith("brisquel-ssh-ready-")) return true;
      if (data === "brisquel;task-cancel") {
        progressState = 0;
        post("task:cancel");
        return true;
      }
      const state = /^brisquel;agent-state;([A-Za-z0-9_-]{1,24});([A-Za-z0-9_-]{1,24})$/.exec(data);
      if (state) {
        post("agent-state:" + state[1] + ":" + state[2]);
        return true;
      }
      return data.startsWith("brisquel;");
    });

    term.attachCustomKeyEventHandler((event) => {
      if (event.type !== "keydown") return true;
      const ctrl = event.ctrlKey && !event.altKey && !event.metaKey;
      const key = event.key;
      if (ctrl && event.shiftKey && (key === "C" || key === "c")) {
        copySelection();
        return false;
      }
      if ((ctrl && event.shiftKey && (key === "V" || key === "v")) ||
          (event.shiftKey && !event.ctrlKey && key === "Insert")) {
        post("paste");
        event.preventDefault();
        return false;
      }
      if (ctrl && event.shiftKey && (key === "A" || key === "a")) {
        term.selectAll();
        return false;
      }
      if (ctrl && event.shiftKey && (key === "W" || key === "w")) {
        post("close");
        return false;
      }
      if (ctrl && (key === "Tab" || key === "PageDown" || key === "PageUp")) {
        const back = key === "PageUp" || (key === "Tab" && event.shiftKey);
        post(back ? "tab:previous" : "tab:next");
        event.preventDefault();
        return false;
      }
      return true;
    });

    // File references such as src/main.cpp:12:4 or ./notes.md.
    const fileRef = /(?:~|\.{1,2})?\/?(?:[\w.@+-]+\/)*[\w@+-][\w.@+-]*\.[A-Za-z0-9]{1,10}(?::\d+(?::\d+)?)?/g;
    term.registerLinkProvider({
      provideLinks(y, callback) {
        const row = rowText(y);
        if (!row) return callback(undefined);
        const { text, columns } = row;
        const links = [];
        let m;
        fileRef.lastIndex = 0;
        while ((m = fileRef.exec(text)) !== null) {
          const ref = m[0];
          const before = text.slice(Math.max(0, m.index - 3), m.index);
          if (before.endsWith("://") || /^[\w-]+\.[a-z]{2,}$/i.test(ref)) continue;  // web addresses
          if (!ref.includes("/") && !/:\d+$/.test(ref)) continue;
          links.push({
            range: { start: { x: columns[m.index] + 1, y }, end: { x: columns[m.index + ref.length], y } },
            text: ref,
            activate: (event, linkText) => post("file:" + textToBase64(linkText)),
          });
        }
        callback(links.length ? links : undefined);
      },
    });

    document.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      post("menu:" + (term.hasSelection() ? "1" : "0"));
    });
  }

  // ---- links -------------------------------------------------------------------
  // A link opens, and is underlined, only while it is shown. xterm.js looks
  // for links when the pointer comes to a row, and keeps what it found there
  // (and the cell the pointer was last in) until the pointer goes to another
  // row; it lets go of the hovered link when that link's row is drawn again
  // while the pointer is on the terminal, and of nothing else. A row that the
  // program rewrote while the pointer was away (`clear`, an agent's interface
  // redrawing its bottom rows) kept its old links: coming back to it
  // underlined blank cells, and a click opened an address no longer shown.
  // Here every change of the buffer's rows makes it look again, and a link
  // opens only if its text is still where it was found, on the screen.

  // Row y of the buffer (1-based, as links count rows) as text, with the
  // cell where each character of it starts: a wide character is one
  // character in two cells, so positions in the text are not columns.
  // columns[text.length] is the cell after the last.
  function rowText(y) {
    const buffer = term.buffer.active;
    const line = buffer.getLine(y - 1);
    if (!line) return null;
    const cell = buffer.getNullCell();
    let text = "";
    const columns = [];
    let x = 0;
    for (; x < line.length && line.getCell(x, cell); x++) {
      if (cell.getWidth() === 0) continue;  // the right half of a wide character
      const chars = cell.getChars() || " ";
      for (let i = 0; i < chars.length; i++) columns.push(x);
      text += chars;
    }
    columns.push(x);
    return { text, columns };
  }

  // What the cells of a link's range (1-based, both ends included) hold now.
  function textInRange(range) {
    const buffer = term.buffer.active;
    let text = "";
    for (let y = range.start.y; y <= range.end.y; y++) {
      const line = buffer.getLine(y - 1);
      if (!line) return null;
      text += line.translateToString(true, y === range.start.y ? range.start.x - 1 : 0,
                                     y === range.end.y ? range.end.x : term.cols);
    }
    return text;
  }

  function isShown(link) {
    const top = term.buffer.active.viewportY + 1;
    return link.range.end.y >= top && link.range.start.y < top + term.rows && textInRange(link.range) === link.text;
  }

  // Every link provider, the web links add-on's included, hands out links
  // that open only while they are shown (xterm.js has checked that the
  // pointer is on the link when it calls them).
  function openLinksOnlyWhereShown() {
    const register = term.registerLinkProvider.bind(term);
    term.registerLinkProvider = (provider) => register({
      provideLinks(y, callback) {
        provider.provideLinks(y, (links) => {
          for (const link of links || []) {
            const activate = link.activate;
            link.activate = (event, text) => {
              if (isShown(link)) activate.call(link, event, text);
            };
          }
          callback(links);
        });
      },
    });
  }

  // Makes xterm.js's link detection (its private state: nothing happens
  // where this xterm.js keeps it elsewhere, and links still open only where
  // shown) forget what it found whenever rows change, and look again under
  // a pointer that rests on the terminal.
  function linksFollowTheBuffer() {
    const core = term._core;
    const detection = core && (core.linkifier || (core._linkifier && core._linkifier.value));
    const rowsChanged = core && core._inputHandler && core._inputHandler.onRequestRefreshRows;
    if (!detection || typeof rowsChanged !== "function" || typeof detection._clearCurrentLink !== "function" ||
        typeof detection._handleMouseMove !== "function" || !("_activeLine" in detection)) {
      return;
    }
    let lookAgain = false;
    const lookUnderThePointer = () => {
      lookAgain = false;
      if (!detection._isMouseOut && detection._lastMouseEvent) detection._handleMouseMove(detection._lastMouseEvent);
    };
    // Whether buffer rows `from` to `to` (1-based, as links count rows) hold
    // anything detection found: the row it looked at last (the one under
    // the pointer), the links it got there, the link it shows.
    const inUse = (from, to) => {
      const overlaps = (range) => range.end.y >= from && range.start.y <= to;
      if (detection._activeLine >= from && detection._activeLine <= to) return true;
      const current = detection.currentLink;
      if (current && overlaps(current.link.range)) return true;
      const replies = detection._activeProviderReplies;
      if (replies) {
        for (const reply of replies.values()) {
          for (const found of reply || []) if (overlaps(found.link.range)) return true;
        }
      }
      return false;
    };
    // Rows `start` to `end` of the screen changed (all of them when not given).
    // Rows away from the pointer and from what was found change nothing: an
    // agent's status block redrawn many times a second costs no new look.
    const forget = (start, end) => {
      if (start !== undefined) {
        const top = term.buffer.active.viewportY + 1;
        if (!inUse(top + start, top + end)) return;
      }
      const replies = detection._activeProviderReplies;
      if (replies) {
        for (const reply of replies.values()) {
          for (const found of reply || []) if (found.link.dispose) found.link.dispose();
        }
      }
      detection._activeProviderReplies = undefined;
      detection._activeLine = -1;
      detection._lastBufferCell = undefined;
      const current = detection.currentLink;
      if (current) {
        const top = term.buffer.active.viewportY + 1;
        const range = current.link.range;
        if (start === undefined || (range.end.y >= top + start && range.start.y <= top + end)) {
          detection._clearCurrentLink();
        }
      }
      // A link the change took away, or one it may have put under the
      // pointer, once the change is whole (a write is parsed in one task).
      if (!lookAgain && !detection._isMouseOut && !detection.currentLink) {
        lookAgain = true;
        afterThisTask(lookUnderThePointer);
      }
    };
    rowsChanged.call(core._inputHandler, (rows) => (rows ? forget(rows.start, rows.end) : forget()));
    term.onScroll(() => forget());
    term.buffer.onBufferChange(() => forget());
    // Coming back, even to the same cell, is looked at afresh.
    if (core.screenElement) core.screenElement.addEventListener("mouseleave", () => forget());
  }

  // ---- the margin around the grid ------------------------------------------------
  // The space around the grid belongs to xterm.js's own element (its padding,
  // terminal.css), so a press there does what a press on the nearest cell
  // does: it focuses the terminal, starts a selection, or is reported,
  // clamped to the grid, to a program that asked for the mouse. A drag that
  // starts in the left margin selects whole lines, as after a triple click:
  // once it leaves the row or enters the grid (a press that stays is a click).
  function selectLinesFromTheLeftMargin() {
    const selection = term._core && term._core._selectionService;
    const screen = term._core && term._core.screenElement;
    if (!selection || typeof selection._handleTripleClick !== "function" || !screen) return;
    const rowAt = (grid, y) => Math.max(0, Math.min(term.rows - 1, Math.floor((y - grid.top) * term.rows / grid.height)));
    let press = null;
    term.element.addEventListener("mousedown", (event) => {
      press = null;
      if (event.button !== 0 || event.detail !== 1 || event.shiftKey || event.altKey || event.ctrlKey || event.metaKey ||
          term.modes.mouseTrackingMode !== "none") {
        return;
      }
      const grid = screen.getBoundingClientRect();
      if (event.clientX < grid.left && grid.height > 0) press = { event, row: rowAt(grid, event.clientY) };
    });
    // Before xterm.js's own drag handling, which it adds at each press.
    document.addEventListener("mousemove", (event) => {
      if (!press) return;
      if (!(event.buttons & 1)) {
        press = null;
        return;
      }
      const grid = screen.getBoundingClientRect();
      if (event.clientX < grid.left && rowAt(grid, event.clientY) === press.row) return;
      const from = press.event;
      press = null;
      selection._handleTripleClick(from);
    });
    document.addEventListener("mouseup", () => { press = null; });
  }

  // ---- the primary selection ------------------------------------------------------
  // X programs offer what the mouse selects as the primary selection and
  // paste that at a middle click. xterm.js offers it through its input field,
  // where WebKit joins the lines with spaces, and WebKit hands a middle
  // click the clipboard's text; the native side does both instead
  // ("primary:" once a mouse selection is made, "paste:primary" at a middle
  // click), with the line breaks and the paste filter of every other paste.
  // A program that asked for the mouse gets the middle button, unless Shift
  // is held (as Shift gives the left button back to selecting).
  function usePrimarySelection() {
    const selection = term._core && term._core._selectionService;
    const offer = selection && selection._onLinuxMouseSelection;
    if (offer && typeof offer.fire === "function") {
      // Offered once the button is up: a drag selects anew at every move.
      let selected = false;
      offer.fire = () => { selected = true; };
      document.addEventListener("mouseup", () => {
        if (!selected) return;
        selected = false;
        setTimeout(() => postSelection("primary"), 0);
      }, true);
    }
    if (!term.element) return;
    const ownMiddleButton = (event) => event.button === 1 &&
      (term.modes.mouseTrackingMode === "none" || event.shiftKey);
    term.element.addEventListener("mousedown", (event) => {
      if (!ownMiddleButton(event)) return;
      event.preventDefault();
      event.stopPropagation();
      post("paste:primary");
    }, true);
    for (const type of ["mouseup", "auxclick"]) {
      term.element.addEventListener(type, (event) => {
        if (event.button !== 1) return;
        if (!ownMiddleButton(event)) {
          // Reported to the program (xterm.js still sees it); WebKit's own
          // paste at the release is not made.
          if (event.isTrusted) event.preventDefault();
          return;
        }
        event.preventDefault();
        event.stopPropagation();
      }, true);
    }
  }

  // Hands the selection to the native side as `kind` ("copy" for the
  // clipboard, "primary" for the primary selection). Nothing selected: what
  // the native side holds stays as it is.
  function postSelection(kind) {
    const text = term ? term.getSelection() : "";
    if (!text) return;
    const payload = textToBase64(text);
    if (payload.length + kind.length + 1 > MAX_MESSAGE_CHARS) {
      post("notice:The selection is too large to copy.");
      return;
    }
    post(kind + ":" + payload);
  }

  function copySelection() { postSelection("copy"); }

  // ---- output ----------------------------------------------------------------
  // Output arrives as text: the native side decodes it (keeping a character
  // cut between writes for the next one) and passes it as a value, in writes
  // of what this page parses in a few milliseconds.

  // A shown page acknowledges a write once everything before it is parsed:
  // the native side sends the next one while this one is parsed, so a round
  // trip never leaves the parser idle, and the page never holds more than
  // two writes (what it draws keeps pace with the program). A hidden page
  // acknowledges a write once it is parsed: pages share one web process, and
  // the native side lets hidden pages write one at a time, only as fast as
  // they parse, so that they never hold up the page the user looks at.
  let unparsedChars = 0;
  let heldAck = 0;
  let heldAckChars = 0;
  let heldAckMs = -1;  // how long the held write took its task, when it was parsed there whole

  function releaseHeldAck() {
    if (heldAck && unparsedChars <= (document.hidden ? 0 : heldAckChars)) {
      const seq = heldAck;
      heldAck = 0;
      post("ack:" + seq + (heldAckMs >= 0 ? ":" + heldAckMs.toFixed(2) : ""));
    }
  }

  // xterm.js parses what it is given in a later task, started by a timer,
  // which a hidden page gets only a few times a second: its writes would
  // crawl. Each write is parsed in the task that brought it instead (as
  // xterm.js itself does after a key), in slices of at most 12 ms; what is
  // left goes on in xterm.js's own tasks.
  function parseNow() {
    const queue = term._core && term._core._writeBuffer;
    if (queue && typeof queue._innerWrite === "function") {
      try {
        queue._innerWrite();
      } catch (e) {
        // xterm.js's own task parses it then.
      }
    }
  }

  // The native side sizes a hidden page's writes by the time each takes the
  // page's task. Timed from their sending, the round trip and the other
  // pages' work would count in too, and the writes would shrink to a
  // fraction of their share while the process stood idle between them.
  function writeText(text, seq) {
    const began = performance.now();
    const alone = unparsedChars === 0;
    noteOutput(text.length);
    if (blinkFocused) restartBlink();
    const parts = splitMarkers(text);
    for (const part of parts) {
      if (part === "replay:start" || part === "replay:end") {
        term.write("", () => post(part));
      } else {
        term.write(part);
      }
    }
    unparsedChars += text.length;
    let inThisTask = true;
    term.write("", () => {
      unparsedChars -= text.length;
      // Parsed whole in the task that brought it, and nothing before it.
      if (inThisTask && alone && seq === heldAck) heldAckMs = performance.now() - began;
      forgetParsedWrites();
      releaseHeldAck();
    });
    heldAck = seq;
    heldAckChars = text.length;
    heldAckMs = -1;
    parseNow();
    inThisTask = false;
    releaseHeldAck();
  }

  // xterm.js keeps the writes it has parsed in its queue until fifty of
  // them have piled up. During a flood the queue never empties, so some
  // megabytes of parsed text are always held there: a collection of the
  // young generation finds them alive and moves them to the old one, where
  // they lie as garbage until a full collection (see
  // keepLinesFromMakingGarbage). The parsed ones are let go at once instead.
  // Called from a write's own callback: the entries before the one being
  // run are parsed, and xterm.js reads each entry only before it runs it.
  function forgetParsedWrites() {
    const queue = term._core && term._core._writeBuffer;
    const writes = queue && queue._writeBuffer;
    if (!Array.isArray(writes) || typeof queue._bufferOffset !== "number") return;
    const parsed = Math.min(queue._bufferOffset, writes.length);  // fifty at most
    for (let i = 0; i < parsed; i++) writes[i] = "";
  }

  // ---- frame pacing --------------------------------------------------------------
  // Each frame costs far more than parsing a write: the web process paints
  // what changed into a new shared bitmap, and the application copies it to
  // the window; most of that happens after the page's own work and is not
  // seen in its timings. While output floods in, frames are spaced out so
  // that the page spends its time parsing, not painting screens nobody can
  // read. While output streams (an agent's status block redrawn 60 times a
  // second), a frame follows the one before it no sooner than STREAM_FRAME_MS,
  // or later when the page's own part of it costs more (at most
  // 1/FRAME_SHARE of the time). A frame that shows where output stopped, or
  // that starts a new burst after a pause (each key's echo), is drawn at
  // once, without waiting for a display frame; a hidden page draws nothing
  // until it is shown. Every animation-frame request of the page (xterm.js's
  // renderer among them) goes through this queue, so one frame runs them all.
  const FLOOD_BYTES = 16384;         // a write at least this large is part of a flood
  const MIN_FLOOD_FRAME_MS = 100;    // frame spacing during a flood, at least
  const MAX_FLOOD_FRAME_MS = 500;    // and at most
  const FLOOD_FRAME_SHARE = 5;       // during a flood, at most 1/5 of the time goes to frames
  const FRAME_SHARE = 3;             // otherwise at most 1/3
  const MAX_FRAME_MS = 66;           // and a frame at least this often while something changes
  const STREAM_FRAME_MS = 50;        // while output streams, a frame at most this often
  const BURST_GAP_MS = 33;           // output after this long without any starts a new burst
  const QUIET_MS = 20;               // no output for this long: draw without waiting out the spacing
  const PAUSE_MS = 100;              // no frame for this long: the next one is drawn at once
  const DISPLAY_FRAME_MS = 1000 / 60; // a burst's first frame waits at least this long after the last one
  // Whatever the output, frames take at most about a third of the time: on a
  // machine where other programs keep every core busy a frame takes far
  // longer than its own work (the process waits for a core between its
  // steps), and drawing each line as it comes would leave nothing for the
  // keys typed meanwhile, which reach the page only after what is queued
  // before them. On a free machine this spacing is a display frame or two.
  const FLOOR_SHARE = 3;
  const MAX_FLOOR_MS = 600;
  // Without a renderer's frame clock (the page's logic tests), a timer.
  const nativeFrame = typeof window.requestAnimationFrame === 'function'
    ? window.requestAnimationFrame.bind(window)
    : (callback) => setTimeout(() => callback(performance.now()), 16);
  let floodUntil = 0;
  let floodFrameMs = MIN_FLOOD_FRAME_MS;
  let frameMs = 0;
  let floorMs = 0;                   // no frame sooner than this after the last one (see FLOOR_SHARE)
  let lastFrameAt = -Infinity;
  let lastOutputAt = -Infinity;
  let burstAt = -Infinity;           // when the latest burst of output began
  let frameQueue = new Map();
  let nextFrameId = 1;
  let frameScheduled = false;
  let frameTimer = 0;                // the timer a scheduled frame waits on, if any
  let drawsWhole = false;            // the next frame is a shown-again page's first

  function noteOutput(length) {
    const now = performance.now();
    if (now - lastOutputAt > BURST_GAP_MS) burstAt = now;
    lastOutputAt = now;
    if (length >= FLOOD_BYTES) floodUntil = lastOutputAt + floodFrameMs;
  }

  // The spacing for a frame that took `cost` milliseconds, its style, layout
  // and paint included.
  function floodSpacingFor(cost) {
    return Math.min(MAX_FLOOD_FRAME_MS, Math.max(MIN_FLOOD_FRAME_MS, cost * FLOOD_FRAME_SHARE));
  }

  function runFrame(time) {
    followVisibility();
    frameScheduled = false;
    const whole = drawsWhole;
    drawsWhole = false;
    const began = performance.now();
    lastFrameAt = began;
    const due = frameQueue;
    frameQueue = new Map();
    for (const callback of due.values()) {
      try {
        callback(time);
      } catch (e) {
        // One failing callback must not stop the others.
      }
    }
    // Style, layout and paint run after the callbacks, before the next task:
    // then the frame is drawn and its cost known.
    setTimeout(() => {
      // The frame of a page shown again draws its screen whole: what it
      // cost says nothing of the frames that follow, which draw what changed.
      if (whole) return;
      const cost = performance.now() - began;
      if (began < floodUntil) floodFrameMs = floodSpacingFor(cost);
      else frameMs = Math.min(MAX_FRAME_MS, cost * FRAME_SHARE);
      // Smoothed: one slow frame (a collection) spaces the next ones only a little.
      floorMs = Math.min(MAX_FLOOR_MS, (floorMs + cost * FLOOR_SHARE) / 2);
    }, 0);
  }

  // Runs `call` as soon as the script running now returns.
  const afterThisTask = typeof window.queueMicrotask === "function"
    ? (call) => window.queueMicrotask(call)
    : (call) => setTimeout(call, 0);

  function scheduleFrame() {
    if (frameScheduled) return;
    frameScheduled = true;
    awaitFrame();
  }

  // A frame waits out its spacing, except that output which stopped coming
  // is drawn as soon as the spacing allows: the last state of a redrawn
  // screen shows without delay.
  function awaitFrame() {
    const now = performance.now();
    const flood = now < floodUntil;
    const sinceFrame = now - lastFrameAt;
    if (!flood && !document.hidden && sinceFrame >= floorMs &&
        (sinceFrame > PAUSE_MS || (burstAt > lastFrameAt && sinceFrame >= DISPLAY_FRAME_MS))) {
      // The first change after a pause, or the first of a new burst of output
      // (each key's echo, however fast the typing), is drawn as soon as the
      // write that brought it has been parsed: a display frame sooner.
      afterThisTask(() => runFrame(performance.now()));
      return;
    }
    const quietAt = lastOutputAt + QUIET_MS;
    const at = flood ? lastFrameAt + floodFrameMs
                     : Math.max(lastFrameAt + STREAM_FRAME_MS, lastFrameAt + floorMs,
                                Math.min(lastFrameAt + frameMs, quietAt));
    if (at > now) {
      frameTimer = setTimeout(() => {
        frameTimer = 0;
        awaitFrame();
      }, at - now);
    } else if (!flood && !document.hidden && now >= quietAt) {
      afterThisTask(() => runFrame(performance.now()));  // where the output stopped
    } else {
      nativeFrame(runFrame);
    }
  }

  window.requestAnimationFrame = (callback) => {
    const id = nextFrameId++;
    frameQueue.set(id, callback);
    scheduleFrame();
    return id;
  };
  window.cancelAnimationFrame = (id) => {
    frameQueue.delete(id);
  };

  // The page's visibility as last followed. WebKit makes the page visible
  // (document.hidden) a while before the event that says so comes, and runs
  // a frame in between: that frame follows it first and draws the screen.
  let followedHidden = document.hidden;
  function followVisibility() {
    if (document.hidden === followedHidden) return;
    followedHidden = document.hidden;
    releaseHeldAck();
    restartBlink();
    if (document.hidden) forgetPointer();
    // Shown again: nothing of this page is on screen, and its first frame
    // draws it whole at once. A frame waiting out the spacing goes now.
    if (!document.hidden) {
      drawsWhole = true;
      lastFrameAt = -Infinity;
      if (frameTimer) {
        clearTimeout(frameTimer);
        frameTimer = 0;
        frameScheduled = false;
      }
    }
    if (canvasRenderer) canvasRenderer.setHidden(document.hidden);
    releaseViewportOnceLaidOut();
    if (!document.hidden && frameQueue.size) scheduleFrame();
  }
  document.addEventListener("visibilitychange", followVisibility);

  // A page that is hidden (its tab left) hears nothing more of the pointer,
  // which may rest on a link: tell xterm.js the pointer left, so that the
  // link is not shown underlined, with a hand for a pointer, when the page
  // comes back.
  function forgetPointer() {
    const screen = term && term.element && term.element.querySelector(".xterm-screen");
    if (screen) screen.dispatchEvent(new MouseEvent("mouseleave"));
  }

  // ---- the page object ----------------------------------------------------------
  window.brisquel = {
    configure(background, foreground, fontB64, fontSize) {
      if (term) return;
      let face = "";
      try {
        face = base64ToText(fontB64).replace(/"/g, "");
        term = new Terminal({
          allowTransparency: true,
          allowProposedApi: true,
          scrollback: SCROLLBACK_LINES,
          fontFamily: '"' + face + '", "JetBrains Mono", "DejaVu Sans Mono", monospace',
          fontSize: fontSize,
          cursorBlink: false,  // the page blinks it (see cursor blink)
          macOptionIsMeta: true,
          theme: { background: background, foreground: foreground },
        });
        fitAddon = new FitAddon.FitAddon();
        term.loadAddon(fitAddon);
        openLinksOnlyWhereShown();
        term.loadAddon(new WebLinksAddon.WebLinksAddon((event, uri) => post("link:" + textToBase64(uri))));
        const unicode = new Unicode11Addon.Unicode11Addon();
        term.loadAddon(unicode);
        term.unicode.activeVersion = "11";
        registerHandlers();
      } catch (e) {
        post("error:The terminal renderer could not start.");
        return;
      }
      const start = () => {
        try {
          term.open(container);
          canvasRenderer = installCanvasRenderer();
          keepLinesFromMakingGarbage();
          linksFollowTheBuffer();
          selectLinesFromTheLeftMargin();
          usePrimarySelection();
          if (canvasRenderer && document.hidden) canvasRenderer.setHidden(true);
          oncePerFrame(term._core, "_syncTextArea");
          oncePerFrame(term._core && term._core._viewport, "_sync");
          keepScrollLineAcrossCellSizes();
          if (term.textarea) {
            term.textarea.addEventListener("focus", () => { blinkFocused = true; restartBlink(); });
            term.textarea.addEventListener("blur", () => { blinkFocused = false; restartBlink(); });
          }
          tellTyping();
          refit();
          new ResizeObserver(() => refit()).observe(container);
          isReady = true;
          post("ready");
        } catch (e) {
          post("error:The terminal renderer could not start.");
        }
      };
      // Measure cells with the real font, not a fallback.
      const fonts = document.fonts;
      if (fonts && fonts.load) {
        fonts.load(fontSize + 'px "' + face + '"').then(start, start);
      } else {
        start();
      }
    },

    write(text, seq) {
      if (!term || typeof text !== "string") return;
      writeText(text, seq);
    },

    fit() {
      noticePixelRatio();
      refit();
    },

    // The view's size in pixels while it is hidden; 0, 0 when it is shown
    // and the page measures itself again. A hidden view is not laid out, so
    // its page has no real size: without this the terminal would shrink to
    // a sliver and draw what it gets (a replay) two columns wide.
    setViewport(width, height) {
      if (width > 0 && height > 0) {
        keptViewport = false;
        const [across, down] = containerInsets();
        container.style.width = Math.max(1, width - across) + "px";
        container.style.height = Math.max(1, height - down) + "px";
        refit();
      } else if (container.style.width !== "") {
        keptViewport = true;
        releaseViewportOnceLaidOut();
      } else {
        refit();
      }
    },

    remoteSize(rows, cols) {
      remoteRows = rows > 0 ? Math.min(rows, 1000) : 0;
      remoteCols = cols > 1 ? Math.min(cols, 1000) : 0;
      refit();
    },

    focus() {
      if (term) term.focus();
    },

    copy() {
      copySelection();
    },

    // The clipboard's text, passed as a value.
    paste(text) {
      pasteText(text);
      eventDone();
    },

    typed(interrupt) {
      typedNatively(!!interrupt);
    },

    selectAll() {
      if (term) term.selectAll();
    },

    // Where a drawn text's character `offset` characters in shows: "x,y" in
    // the page's pixels, "" when the text is not on the screen.
    drawnPositionOf(text, offset) {
      let at = null;
      if (canvasRenderer) {
        at = canvasRenderer.drawnPositionOf(text, offset);
      } else {
        const rows = container.querySelector(".xterm-rows");
        const walker = rows ? document.createTreeWalker(rows, NodeFilter.SHOW_TEXT) : null;
        for (let node = walker && walker.nextNode(); node && !at; node = walker.nextNode()) {
          const k = node.textContent.indexOf(text);
          if (k < 0) continue;
          const range = document.createRange();
          range.setStart(node, k + offset);
          range.setEnd(node, k + offset + 1);
          const r = range.getBoundingClientRect();
          at = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }
      }
      return at ? Math.round(at.x) + "," + Math.round(at.y) : "";
    },

    // The characters on the screen as they were last drawn, a line per row.
    drawnText() {
      if (canvasRenderer) return canvasRenderer.drawnText();
      const rows = container.querySelector(".xterm-rows");
      return rows ? Array.from(rows.children, (row) => row.textContent.replace(/\s+$/, "")).join("\n") : "";
    },

    // A press (or release) of `button` (0 left, 1 middle, 2 right) in the
    // band the pane keeps above the grid, `x` pixels from the page's left:
    // it does what a press on the first row does, as one in the grid's own
    // top margin does.
    pressAboveGrid(button, x, down, shift, ctrl, alt) {
      const screen = term && term._core && term._core.screenElement;
      if (!screen || button < 0 || button > 2) return;
      const grid = screen.getBoundingClientRect();
      if (grid.width <= 0 || grid.height <= 0) return;
      const clientX = Math.max(grid.left, Math.min(grid.right - 1, x));
      const clientY = grid.top + 1;
      if (down) term.focus();
      screen.dispatchEvent(new MouseEvent(down ? "mousedown" : "mouseup", {
        bubbles: true, cancelable: true, view: window, detail: 1, button,
        buttons: down ? [1, 4, 2][button] : 0, clientX, clientY,
        shiftKey: !!shift, ctrlKey: !!ctrl, altKey: !!alt,
      }));
    },

    inputAccepted(seq) {
      if (seq !== inputInFlight) return;
      inputInFlight = 0;
      sendInput();
    },

    discardInput() {
      inputInFlight = 0;
      inputQueue = [];
      inputQueued = 0;
    },

    setTheme(background, foreground, accent, dark, palette) {
      if (!term) return;
      const names = ["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
                     "brightBlack", "brightRed", "brightGreen", "brightYellow", "brightBlue",
                     "brightMagenta", "brightCyan", "brightWhite"];
      const theme = {
        background: background,
        foreground: foreground,
        cursor: accent,
        cursorAccent: foreground,
        selectionBackground: accent + (dark ? "66" : "44"),
      };
      (palette || []).forEach((colour, i) => {
        if (i < names.length) theme[names[i]] = colour;
      });
      term.options.theme = theme;
    },

    setFont(fontB64, fontSize) {
      if (!term) return;
      const face = base64ToText(fontB64).replace(/"/g, "");
      term.options.fontFamily = '"' + face + '", "JetBrains Mono", "DejaVu Sans Mono", monospace';
      term.options.fontSize = fontSize;
      refit();
    },

    // For tests and diagnostics: output taken but not parsed yet, in characters.
    unparsed() {
      return unparsedChars;
    },

    // For tests and diagnostics: every line the terminal keeps, scrollback
    // and screen, a line wrapped over several rows as one.
    bufferText() {
      if (!term) return "";
      const buffer = term.buffer.active;
      const lines = [];
      for (let y = 0; y < buffer.length; y++) {
        const line = buffer.getLine(y);
        if (!line) continue;
        const text = line.translateToString(true);
        if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
        else lines.push(text);
      }
      return lines.join("\n");
    },

    // For tests and diagnostics: the grid, "<cols>x<rows>".
    gridSize() {
      return term ? term.cols + "x" + term.rows : "";
    },

    // For tests and diagnostics: the visible text of the terminal.
    visibleText() {
      if (!term) return "";
      const buffer = term.buffer.active;
      const lines = [];
      for (let y = 0; y < term.rows; y++) {
        const line = buffer.getLine(buffer.viewportY + y);
        lines.push(line ? line.translateToString(true) : "");
      }
      return lines.join("\n");
    },
  };

  post("loaded");
})();
