// The terminal's screen drawn on canvases, one a row.
//
// xterm.js's own renderer rebuilds the elements of every row it is asked to
// draw; the web process then restyles, lays out and repaints them, which is
// most of what an agent's status block, redrawn many times a second, costs.
// This renderer keeps, for each row, a copy of the cells it drew (xterm.js's
// own numbers for characters, colours and attributes) and what lay over them
// (cursor, selection, link underline), and draws a row again only when one
// of them changed: a status block rewritten with the same text draws nothing,
// a spinner draws one row. Each row has a canvas of its own, so when the
// screen scrolled the rows that moved keep their pixels and only the new rows
// are drawn; the page scrolls under the canvases that stay (see "the page's
// scroll"), so that WebKit paints only what is new too.
//
// It takes xterm.js's renderer place through the terminal's render service,
// as xterm.js's own add-on renderers do, and reads cells from the buffer's
// lines as xterm.js keeps them. terminal.js falls back to xterm.js's renderer if it
// cannot start.
(function () {
  "use strict";

  // How xterm.js keeps a buffer line (BufferLine): three numbers a cell in
  // `_data` (the character and its width, the foreground, the background
  // with the attributes), and the text of a cell made of several code points
  // in `_combined`, named by its column.
  const CELL_SIZE = 3;
  const IS_COMBINED = 0x200000;
  const CODEPOINT_MASK = 0x1fffff;
  const WIDTH_SHIFT = 22;
  // The attribute numbers: the colour (its mode, and a palette index or a
  // 24-bit colour) in the low bits of both, the style in the high ones.
  const COLOR_MODE = 0x3000000;
  const CM_P16 = 0x1000000;
  const CM_P256 = 0x2000000;
  const CM_RGB = 0x3000000;
  const RGB_MASK = 0xffffff;
  const PALETTE_MASK = 0xff;
  const FG_INVERSE = 0x4000000;
  const FG_BOLD = 0x8000000;
  const FG_UNDERLINE = 0x10000000;
  const FG_INVISIBLE = 0x40000000;
  const FG_STRIKETHROUGH = 0x80000000;
  const BG_ITALIC = 0x4000000;
  const BG_DIM = 0x8000000;
  const HAS_EXTENDED = 0x10000000;
  const BG_OVERLINE = 0x40000000;
  // How far the page scrolls under the rows before they go back to its top
  // (one frame drawn whole), and how much taller than that the document is.
  const SCROLL_LIMIT = 1000000;
  const SCROLL_SLACK = 100000;
  // How long a hidden page keeps its canvases' pixels (see setHidden;
  // window.brisquelPixelsKeptMs, when set, instead).
  const PIXELS_KEPT_MS = 60000;
  // How near the view's right edge the pointer shows the resting slider
  // (see _restBar): the bar and a little room before it.
  const BAR_REACH_PX = 32;
  // One-character strings of the ASCII range, made once.
  const ASCII = Array.from({ length: 0x80 }, (_, code) => (code ? String.fromCharCode(code) : ""));

  // A character drawn as part of a run of its row: anything narrower than
  // the symbols some fonts lack (box drawing, blocks, emoji, CJK), which are
  // drawn cell by cell at their own place.
  function joinable(code) {
    return code >= 0x20 && code < 0x2000;
  }

  function hex6(value) {
    return "#" + (value & 0xffffff).toString(16).padStart(6, "0");
  }

  function opaque(colour) {
    // The theme's background is transparent (the window shows through);
    // text drawn in it (inverse video) needs its colour.
    return hex6(colour.rgba >>> 8);
  }

  function isBufferLine(line) {
    return !!line && line._data instanceof Uint32Array && typeof line._combined === "object";
  }

  class CanvasRenderer {
    constructor(term) {
      const terminal = term._core;
      const core = terminal && {
        screenElement: terminal.screenElement,
        linkifier: terminal.linkifier || (terminal._linkifier && terminal._linkifier.value),
        _renderService: terminal._renderService,
        _charSizeService: terminal._charSizeService,
        _themeService: terminal._themeService,
        _coreBrowserService: terminal._coreBrowserService,
        _bufferService: terminal._bufferService,
        _optionsService: terminal.optionsService || terminal._optionsService,
        _coreService: terminal.coreService || terminal._coreService,
      };
      if (!core || Object.keys(core).some((name) => name !== "linkifier" && !core[name])) {
        throw new Error("The terminal's renderer interface is unavailable.");
      }
      const buffer = core._bufferService.buffer;
      if (!buffer || !buffer.lines || !isBufferLine(buffer.lines.get(0))) {
        throw new Error("The terminal's buffer lines are not as this renderer reads them.");
      }
      this._term = term;
      this._core = core;
      this._listeners = [];
      this._disposables = [];
      this.onRequestRedraw = (listener) => {
        this._listeners.push(listener);
        return { dispose: () => {
          const at = this._listeners.indexOf(listener);
          if (at >= 0) this._listeners.splice(at, 1);
        } };
      };
      this.dimensions = {
        css: { canvas: { width: 0, height: 0 }, cell: { width: 0, height: 0 } },
        device: {
          canvas: { width: 0, height: 0 },
          cell: { width: 0, height: 0 },
          char: { width: 0, height: 0, left: 0, top: 0 },
        },
      };
      // The rows' canvases, top to bottom in the order of the screen.
      this._screen = document.createElement("div");
      this._screen.className = "xterm-brisquel-canvas";
      this._screen.setAttribute("aria-hidden", "true");
      this._screen.style.position = "absolute";
      this._screen.style.left = "0";
      this._screen.style.top = "0";
      this._screen.style.pointerEvents = "none";
      // Where the page is scrolled to, a whole number of rows (see "the
      // page's scroll" below).
      this._scrollTop = 0;
      this._rowHeight = 0;
      this._host = term.element && term.element.parentElement;
      this._blit = !!this._host && getComputedStyle(this._host).position === "absolute";
      this._margins = {};
      if (this._blit) {
        this._host.classList.add("brisquel-blit");
        // Strips that take the presses in the margin around the grid, which
        // is xterm.js's element's padding and hidden with it. The top and
        // bottom ones follow the view; the side ones lie in the document
        // beside the rows, as tall as the page ever scrolls, and never move.
        for (const side of ["top", "bottom", "left", "right"]) {
          const margin = document.createElement("div");
          margin.className = "xterm-brisquel-margin " + side;
          margin.style.position = "absolute";
          if (side === "top" || side === "bottom") {
            margin.style.left = "0";
            margin.style.right = "0";
            margin.style[side] = "0";
            term.element.insertBefore(margin, term.element.firstChild);
          } else {
            margin.style.top = "0";
            margin.style.height = SCROLL_LIMIT + SCROLL_SLACK + "px";
            if (side === "right") margin.style.width = "100vw";
            margin.style.pointerEvents = "auto";
            if (side === "right") margin.addEventListener("mousedown", (event) => this._pressOnScrollBar(event));
            this._screen.appendChild(margin);
          }
          this._margins[side] = margin;
        }
        this._barResting = false;
        this._pointerAtBar = false;
        this._pointerMoved = (event) => {
          if (!(event.buttons && this._pointerAtBar)) this._followPointer(event.clientX);
        };
        this._pointerLeft = (event) => { if (!event.relatedTarget) this._followPointer(-1); };
        document.addEventListener("mousemove", this._pointerMoved, true);
        document.addEventListener("mouseout", this._pointerLeft, true);
      }
      // Measures text; draws nothing.
      this._measure = document.createElement("canvas").getContext("2d");
      if (!this._measure) throw new Error("No 2D canvas.");
      // A screen row: its canvas, and the cells, overlay and text it shows
      // (cells null: to be drawn).
      this._rows = [];
      this._cursorShown = true;
      this._selection = null;
      this._link = null;
      this._fonts = ["", "", "", ""];
      this._baseline = 0;
      this._disposed = false;
      this._hidden = false;
      this._pixelsTimer = 0;
      core.screenElement.insertBefore(this._screen, core.screenElement.firstChild);

      const on = (event, handler) => {
        if (typeof event === "function") this._disposables.push(event(handler));
      };
      on(core._themeService.onChangeColors, () => this._redrawAll());
      on(core._optionsService.onOptionChange, (name) => {
        if (["fontFamily", "fontSize", "fontWeight", "fontWeightBold", "lineHeight", "letterSpacing"].includes(name)) {
          this._updateDimensions();
        }
        this._redrawAll();
      });
      const linkifier = core.linkifier;
      if (linkifier) {
        on(linkifier.onShowLinkUnderline, (e) => this._setLink(e));
        on(linkifier.onHideLinkUnderline, () => this._setLink(null));
      }
      // A face that finishes loading later (the bold one) changes glyphs.
      this._fontsLoaded = () => this._redrawAll();
      if (document.fonts && document.fonts.addEventListener) {
        document.fonts.addEventListener("loadingdone", this._fontsLoaded);
      }
      this._updateDimensions();
    }

    dispose() {
      if (this._disposed) return;
      this._disposed = true;
      clearTimeout(this._pixelsTimer);
      for (const d of this._disposables) {
        try { if (d && d.dispose) d.dispose(); } catch (e) { /* already gone */ }
      }
      this._disposables = [];
      this._listeners = [];
      if (document.fonts && document.fonts.removeEventListener) {
        document.fonts.removeEventListener("loadingdone", this._fontsLoaded);
      }
      this._dropRows();
      this._screen.remove();
      if (this._blit) {
        for (const margin of Object.values(this._margins)) margin.remove();
        document.removeEventListener("mousemove", this._pointerMoved, true);
        document.removeEventListener("mouseout", this._pointerLeft, true);
        this._host.classList.remove("brisquel-blit", "brisquel-bar-resting");
        this._host.style.top = "";
        this._host.style.bottom = "";
        window.scrollTo(0, 0);
      }
    }

    // ---- what xterm.js calls -------------------------------------------------

    handleDevicePixelRatioChange() { this._updateDimensions(); this._redrawAll(); }
    handleResize() { this._updateDimensions(); this._redrawAll(); }
    handleCharSizeChanged() { this._updateDimensions(); this._redrawAll(); }
    handleBlur() { this._redrawAll(); }
    handleFocus() { this._redrawAll(); }
    handleCursorMove() { }
    clear() {
      for (const row of this._rows) {
        row.ctx.clearRect(0, 0, row.canvas.width, row.canvas.height);
        row.cells = null;
        row.text = "";
      }
    }
    clearTextureAtlas() { this._redrawAll(); }

    handleSelectionChanged(start, end, columnSelectMode) {
      this._selection = start && end ? { start, end, column: !!columnSelectMode } : null;
      this._requestRedraw();
    }

    renderRows(start, end) {
      if (this._disposed || this._hidden) return;
      const bufferService = this._core._bufferService;
      const rows = bufferService.rows;
      if (this._rows.length !== rows) this._syncRows();
      start = Math.max(0, start);
      end = Math.min(rows - 1, end);
      if (end < start) return;
      const buffer = bufferService.buffer;
      const lines = new Array(rows);
      for (let y = start; y <= end; y++) lines[y] = buffer.lines.get(buffer.ydisp + y);
      if (start === 0 && end === rows - 1) this._scrollIfMoved(lines, rows);
      for (let y = start; y <= end; y++) {
        const row = this._rows[y];
        const absoluteRow = buffer.ydisp + y;
        const cursor = this._cursorFor(absoluteRow);
        const overlay = this._overlayOf(y, absoluteRow, cursor);
        if (row.cells && row.overlay === overlay && this._shows(row, lines[y])) continue;
        const scanned = this._scanRow(lines[y], absoluteRow, y, cursor);
        this._drawRow(row, scanned);
        this._keep(row, lines[y]);
        row.overlay = overlay;
        row.text = scanned.text;
      }
      this._restBar();
    }

    // ---- what the page calls ---------------------------------------------------

    // The blinking cursor's phase: its row alone is drawn again.
    setCursorShown(shown) {
      if (this._cursorShown === shown) return;
      this._cursorShown = shown;
      const buffer = this._core._bufferService.buffer;
      const y = buffer.ybase + buffer.y - buffer.ydisp;
      if (y >= 0 && y < this._core._bufferService.rows) this.renderRows(y, y);
    }

    // A page that is not shown draws nothing; shown again, it draws its
    // screen whole. Its canvases stay, hidden: making a screen of them and
    // letting one go are much of what a tab switch costs the web process
    // (more than drawing the rows), and more so on a busy machine. Their
    // pixels stay for PIXELS_KEPT_MS, for the user who goes back and forth
    // between tabs, and then go; a canvas never drawn on holds none.
    setHidden(hidden) {
      if (hidden === this._hidden) return;
      this._hidden = hidden;
      clearTimeout(this._pixelsTimer);
      this._pixelsTimer = 0;
      if (hidden) {
        this._pixelsTimer = setTimeout(() => {
          this._pixelsTimer = 0;
          if (this._hidden && !this._disposed) this._releasePixels();
        }, window.brisquelPixelsKeptMs > 0 ? window.brisquelPixelsKeptMs : PIXELS_KEPT_MS);
      } else {
        this._updateDimensions();
        this._redrawAll();
      }
    }

    // The characters of the rows as last drawn, one line per row.
    drawnText() {
      return this._rows.map((row) => row.text.replace(/\s+$/, "")).join("\n");
    }

    // Where the character `offset` characters into the first drawn `text`
    // is, in page pixels: its middle, or null when the text is not drawn.
    drawnPositionOf(text, offset) {
      const box = this._core.screenElement.getBoundingClientRect();
      const cell = this.dimensions.css.cell;
      for (let y = 0; y < this._rows.length; y++) {
        const row = this._rows[y].text;
        const at = row.indexOf(text);
        if (at < 0) continue;
        const column = Array.from(row.slice(0, at + offset)).length;  // characters, not code units
        return { x: box.left + (column + 0.5) * cell.width, y: box.top + (y + 0.5) * cell.height };
      }
      return null;
    }

    // ---- rows --------------------------------------------------------------------

    // As many row canvases as the screen has rows, each the grid's width and
    // a cell high.
    _syncRows() {
      const d = this.dimensions;
      const width = Math.max(1, Math.ceil(d.device.canvas.width));
      const height = Math.max(1, d.device.cell.height);
      const rows = this._core._bufferService.rows;
      if (this._rows.length > rows) this._dropRows(this._rows.splice(rows));
      while (this._rows.length < rows) {
        const canvas = document.createElement("canvas");
        // Placed by _place (xterm.js's style puts every canvas of the
        // screen at its top left corner). The grid's presses land on them.
        canvas.style.position = "absolute";
        canvas.style.left = "0";
        canvas.style.pointerEvents = "auto";
        const ctx = canvas.getContext("2d");
        if (!ctx) throw new Error("No 2D canvas.");
        this._screen.appendChild(canvas);
        this._rows.push({ canvas, ctx, cells: null, combined: null, overlay: "", text: "", at: null });
      }
      const dpr = this._core._coreBrowserService.dpr || 1;
      for (const row of this._rows) {
        if (row.canvas.width !== width || row.canvas.height !== height) {
          row.canvas.width = width;  // clears it
          row.canvas.height = height;
          row.cells = null;
        }
        row.canvas.style.width = d.css.canvas.width + "px";
        row.canvas.style.height = height / dpr + "px";
        row.at = null;
      }
      this._rowHeight = height / dpr;
      this._rebase();
    }

    // ---- the page's scroll ----------------------------------------------------------
    //
    // WebKit paints a scrolled page by copying what stays and painting what
    // is new, where moving elements about makes it paint the whole view: at
    // a few lines a second that whole view, allocated and painted afresh for
    // every line, is most of what a shown terminal costs. So the rows'
    // canvases sit at rows of the document, and a screen that moved up by
    // some rows scrolls the page by as many: the canvases of the rows still
    // shown stay where they are, those that left the top take the new rows
    // at the bottom, and rows that stayed on the screen (a status block
    // under the output) move down with it.
    //
    // xterm.js's element keeps the terminal's place in the view by moving
    // down with the scroll (#terminal's top), and is hidden (terminal.css):
    // a shown element that moves is painted whole again, even an empty one.
    // What it shows itself is small and shown on its own: the input field,
    // the scroll bar's slider, the margin strips. The canvases are in its
    // screen element, so that presses on them reach xterm.js's handlers, and
    // placed against its move (the paper's top), so that they stay put.
    // Only elements positioned on their own may be shown in it: a shown
    // element in the flow makes the element that holds it paint whole.

    // Puts `row` at row `docRow` of the document.
    _place(row, docRow) {
      if (row.at === docRow) return;
      row.at = docRow;
      row.canvas.style.top = docRow * this._rowHeight + "px";
    }

    // The page scrolled to `top` pixels, the terminal's element with it.
    _setScroll(top) {
      this._scrollTop = top;
      if (this._blit) {
        this._host.style.top = top + "px";
        this._host.style.bottom = -top + "px";
        this._screen.style.top = -top + "px";
      }
      if (window.scrollY !== top || window.scrollX !== 0) window.scrollTo(0, top);
    }

    // The screen's first row at the document's first: once in a long while,
    // and whenever the rows change.
    _rebase() {
      this._rows.forEach((row, y) => this._place(row, y));
      if (this._scrollTop !== 0) this._setScroll(0);
    }

    // Whether a screen moved up by rows can be scrolled: a row's height in
    // whole pixels (a page scrolls by those), and far from the end of what
    // the document can hold.
    _canScroll() {
      return this._blit && Number.isInteger(this._rowHeight) && this._rowHeight > 0 &&
        this._scrollTop < SCROLL_LIMIT;
    }

    // The scroll bar's slider rests (is not shown) while the view follows
    // the output at the end of the scrollback and the pointer is away from
    // the bar. Shown, it moves at every line that scrolls in, and WebKit
    // then paints much more of the view than the line: up to a third of
    // what a tab streaming output costs. Scrolled back, or with the pointer
    // at the view's right edge (or dragging the slider from there), the bar
    // shows as before.
    _restBar() {
      if (!this._blit) return;
      const buffer = this._core._bufferService.buffer;
      const resting = buffer.ydisp >= buffer.ybase && !this._pointerAtBar;
      if (resting === this._barResting) return;
      this._barResting = resting;
      this._host.classList.toggle("brisquel-bar-resting", resting);
    }

    // The pointer at `x` in the view (-1: it left the view).
    _followPointer(x) {
      const atBar = x >= 0 && x >= window.innerWidth - BAR_REACH_PX;
      if (atBar === this._pointerAtBar) return;
      this._pointerAtBar = atBar;
      this._restBar();
    }

    // A press on the scroll bar beside its slider. The bar is hidden with
    // xterm.js's element (only its slider shows), so the press lands on the
    // right margin's strip under it: it goes where the bar would have taken
    // it, the place of the scrollback under the pointer.
    _pressOnScrollBar(event) {
      if (event.button !== 0) return;
      const term = this._term;
      const bar = term.element.querySelector(".xterm-scrollable-element > .scrollbar.vertical");
      if (!bar || bar.classList.contains("invisible")) return;
      const box = bar.getBoundingClientRect();
      if (event.clientX < box.left || event.clientX >= box.right || event.clientY < box.top ||
          event.clientY >= box.bottom || box.height <= 0) return;
      const buffer = term.buffer.active;
      if (buffer.baseY <= 0) return;
      event.preventDefault();
      event.stopPropagation();
      const at = (event.clientY - box.top) / box.height;
      term.scrollToLine(Math.max(0, Math.min(buffer.baseY, Math.round(at * buffer.length - term.rows / 2))));
    }

    // The margin strips as wide and high as xterm.js's element's padding.
    _sizeMargins() {
      if (!this._blit) return;
      const style = getComputedStyle(this._term.element);
      const m = this._margins;
      m.top.style.height = style.paddingTop;
      m.bottom.style.height = style.paddingBottom;
      m.left.style.left = "-" + style.paddingLeft;
      m.left.style.width = style.paddingLeft;
      m.right.style.left = this.dimensions.css.canvas.width + "px";
    }

    // Each canvas lets its pixels go and keeps its place (sized again, and
    // drawn whole, when the page is shown).
    _releasePixels() {
      for (const row of this._rows) {
        row.canvas.width = 0;
        row.canvas.height = 0;
        row.cells = null;
        row.text = "";
      }
    }

    // Lets go of `rows` (all of them when not given).
    _dropRows(rows) {
      for (const row of rows || this._rows) {
        // Its pixels go now, not when the element is collected.
        row.canvas.width = 0;
        row.canvas.height = 0;
        row.canvas.remove();
      }
      if (!rows) this._rows = [];
    }

    // Whether `row` shows what buffer line `line` holds.
    _shows(row, line) {
      const cells = row.cells;
      if (!cells) return false;
      if (!line) return cells.length === 0;
      const data = line._data;
      const n = Math.min(line.length, this._core._bufferService.cols) * CELL_SIZE;
      if (cells.length !== n) return false;
      for (let i = 0; i < n; i++) if (cells[i] !== data[i]) return false;
      const combined = row.combined;
      for (let i = 0; i < n; i += CELL_SIZE) {
        if (!(data[i] & IS_COMBINED)) continue;
        if (!combined || combined[i / CELL_SIZE] !== line._combined[i / CELL_SIZE]) return false;
      }
      return true;
    }

    // Remembers that `row` now shows `line`.
    _keep(row, line) {
      if (!line) {
        row.cells = new Uint32Array(0);
        row.combined = null;
        return;
      }
      const n = Math.min(line.length, this._core._bufferService.cols) * CELL_SIZE;
      if (!row.cells || row.cells.length !== n) row.cells = new Uint32Array(n);
      row.cells.set(line._data.subarray(0, n));
      row.combined = null;
      for (let i = 0; i < n; i += CELL_SIZE) {
        if (!(line._data[i] & IS_COMBINED)) continue;
        if (!row.combined) row.combined = {};
        row.combined[i / CELL_SIZE] = line._combined[i / CELL_SIZE];
      }
    }

    // What lies over the cells of screen row y: selection, link underline, cursor.
    _overlayOf(y, absoluteRow, cursor) {
      const cols = this._core._bufferService.cols;
      const selected = this._selectedColumns(absoluteRow, cols);
      const link = this._linkColumns(y, cols);
      if (!selected && !link && !cursor) return "";
      return (selected ? selected.join("-") : "") + "|" + (link ? link.join("-") : "") + "|" +
        (cursor ? [cursor.x, cursor.style, cursor.width, cursor.focused ? 1 : 0].join(",") : "");
    }

    // ---- drawing -----------------------------------------------------------------

    _requestRedraw() {
      const rows = this._core._bufferService.rows;
      for (const listener of this._listeners.slice()) listener({ start: 0, end: rows - 1 });
    }

    _redrawAll() {
      for (const row of this._rows) row.cells = null;
      this._requestRedraw();
    }

    _setLink(event) {
      this._link = event ? { x1: event.x1, y1: event.y1, x2: event.x2, y2: event.y2 } : null;
      this._requestRedraw();
    }

    _updateDimensions() {
      const options = this._core._optionsService.rawOptions;
      const dpr = this._core._coreBrowserService.dpr || 1;
      const chars = this._core._charSizeService;
      const cols = this._core._bufferService.cols;
      const rows = this._core._bufferService.rows;
      const d = this.dimensions;
      // As xterm.js's own renderer measures: the same cells, so the same grid.
      d.device.char.width = chars.width * dpr;
      d.device.char.height = Math.ceil(chars.height * dpr);
      d.device.cell.width = d.device.char.width + Math.round(options.letterSpacing || 0);
      d.device.cell.height = Math.floor(d.device.char.height * (options.lineHeight || 1));
      d.device.char.left = 0;
      d.device.char.top = 0;
      d.device.canvas.width = d.device.cell.width * cols;
      d.device.canvas.height = d.device.cell.height * rows;
      d.css.canvas.width = Math.round(d.device.canvas.width / dpr);
      d.css.canvas.height = Math.round(d.device.canvas.height / dpr);
      d.css.cell.width = cols ? d.css.canvas.width / cols : 0;
      d.css.cell.height = rows ? d.css.canvas.height / rows : 0;

      this._syncRows();
      this._screen.style.width = d.css.canvas.width + "px";
      this._screen.style.height = d.css.canvas.height + "px";
      this._sizeMargins();
      // The screen element carries xterm.js's pointer handling: clicks,
      // selection, links and the wheel land in it (and the scroll area around
      // it takes its size). xterm.js's own renderers give it the grid's size
      // at every change of dimensions; left as the renderer before this one
      // sized it, it covered only the first grid's rows.
      this._core.screenElement.style.width = d.css.canvas.width + "px";
      this._core.screenElement.style.height = d.css.canvas.height + "px";

      const size = (options.fontSize || 13) * dpr;
      const family = options.fontFamily || "monospace";
      const weight = String(options.fontWeight || "normal");
      const bold = String(options.fontWeightBold || "bold");
      this._fonts = [  // by a run's style & 3: bold 1, italic 2
        `${weight} ${size}px ${family}`,
        `${bold} ${size}px ${family}`,
        `italic ${weight} ${size}px ${family}`,
        `italic ${bold} ${size}px ${family}`,
      ];
      const ctx = this._measure;
      ctx.font = this._fonts[0];
      const m = ctx.measureText("Wg");
      const ascent = m.fontBoundingBoxAscent || m.actualBoundingBoxAscent || size * 0.8;
      const descent = m.fontBoundingBoxDescent || m.actualBoundingBoxDescent || size * 0.2;
      this._baseline = Math.round((d.device.cell.height - (ascent + descent)) / 2 + ascent);
      for (const row of this._rows) row.cells = null;
    }

    // Where the selection covers row y of the viewport: [from, to) in columns.
    _selectedColumns(absoluteRow, cols) {
      const s = this._selection;
      if (!s) return null;
      const [startCol, startRow] = s.start;
      const [endCol, endRow] = s.end;
      if (absoluteRow < startRow || absoluteRow > endRow) return null;
      if (s.column) return [Math.min(startCol, endCol), Math.max(startCol, endCol)];
      const from = absoluteRow === startRow ? startCol : 0;
      const to = absoluteRow === endRow ? endCol : cols;
      return from < to ? [from, to] : null;
    }

    _linkColumns(y, cols) {
      const l = this._link;
      if (!l || y < l.y1 || y > l.y2) return null;
      const from = y === l.y1 ? Math.max(0, l.x1) : 0;
      const to = y === l.y2 ? Math.min(cols, l.x2) : cols;
      return from < to ? [from, to] : null;
    }

    _cursorFor(absoluteRow) {
      const core = this._core;
      const buffer = core._bufferService.buffer;
      if (core._coreService.isCursorHidden || core._coreService.isCursorInitialized === false) return null;
      if (absoluteRow !== buffer.ybase + buffer.y) return null;
      const options = core._optionsService.rawOptions;
      const focused = !!core._coreBrowserService.isFocused;
      let style;
      if (focused) {
        if (!this._cursorShown) return null;
        style = core._coreService.decPrivateModes.cursorStyle || options.cursorStyle || "block";
      } else {
        style = options.cursorInactiveStyle || "outline";
        if (style === "none") return null;
      }
      const x = Math.min(buffer.x, core._bufferService.cols - 1);
      return { x, style, width: options.cursorWidth || 1, focused };
    }

    // Reads buffer line `line` (screen row y, the buffer's row `absoluteRow`)
    // into runs of cells drawn alike, and its text. The cells are read from
    // the line's numbers, as xterm.js's own cell reader reads them: a row
    // read cell by cell through that reader's calls cost half a millisecond
    // in a page that had not drawn for a while (a tab shown again), and the
    // whole screen is read then. A cell's colours and style are worked out
    // only where its attribute numbers differ from the cell before it.
    _scanRow(line, absoluteRow, y, cursor) {
      const core = this._core;
      const cols = core._bufferService.cols;
      const theme = core._themeService.colors;
      const options = core._optionsService.rawOptions;
      const brightBold = options.drawBoldTextInBrightColors !== false;
      const selected = this._selectedColumns(absoluteRow, cols);
      const link = this._linkColumns(y, cols);
      const focused = !!core._coreBrowserService.isFocused;
      const selectionBg = selected
        ? (focused ? theme.selectionBackgroundOpaque : theme.selectionInactiveBackgroundOpaque).css
        : null;

      let text = "";
      const runs = [];
      let run = null;
      if (line) {
        const data = line._data;
        const end = Math.min(line.length, cols);
        // The look of the cell before, and what it was worked out from.
        let look = null, lookFg = 0, lookBg = 0, lookExtended = null, lookSelected = false, lookLinked = false;
        for (let x = 0; x < end; x++) {
          const content = data[x * CELL_SIZE];
          const width = content >>> WIDTH_SHIFT;
          if (width === 0) continue;  // the right half of a wide character
          let chars, code;
          if (content & IS_COMBINED) {
            chars = line._combined[x] || "";
            code = chars ? chars.codePointAt(0) : 0x20;
          } else {
            code = content & CODEPOINT_MASK;
            chars = code < 0x80 ? ASCII[code] : String.fromCodePoint(code);
          }
          if (!chars) { chars = " "; code = 0x20; }
          text += chars;

          const fgWord = data[x * CELL_SIZE + 1];
          const bgWord = data[x * CELL_SIZE + 2];
          // Cells written with the same extended attributes share them (xterm.js
          // copies them before it changes any).
          const extended = (bgWord & HAS_EXTENDED) ? line._extendedAttrs[x] || null : null;
          const inSelection = selectionBg !== null && x >= selected[0] && x < selected[1];
          const inLink = link !== null && x >= link[0] && x < link[1];
          if (!look || fgWord !== lookFg || bgWord !== lookBg || extended !== lookExtended ||
              inSelection !== lookSelected || inLink !== lookLinked) {
            look = this._lookOf(fgWord, bgWord, extended, theme, brightBold, inSelection ? selectionBg : null, inLink);
            lookFg = fgWord;
            lookBg = bgWord;
            lookExtended = extended;
            lookSelected = inSelection;
            lookLinked = inLink;
          }

          const joined = width === 1 && joinable(code);
          if (run && run.attributes === look.attributes && run.joined && joined && run.x + run.width === x) {
            run.text += chars;
            run.width += 1;
          } else {
            run = { x, width, text: chars, attributes: look.attributes, fg: look.fg, bg: look.bg, style: look.style,
              joined };
            runs.push(run);
          }
        }
      }
      return { text, runs, cursor };
    }

    // How a cell with attribute numbers `fgWord` and `bgWord` (and xterm.js's
    // extended attributes `extended`, when the cell has them) is drawn: its
    // colours, its style and a key that is the same for cells drawn alike.
    _lookOf(fgWord, bgWord, extended, theme, brightBold, selectionBg, inLink) {
      const bold = (fgWord & FG_BOLD) !== 0;
      const italic = (bgWord & BG_ITALIC) !== 0;
      let fg;
      const fgMode = fgWord & COLOR_MODE;
      if (fgMode === CM_RGB) fg = hex6(fgWord & RGB_MASK);
      else if (fgMode === CM_P16 || fgMode === CM_P256) {
        let n = fgWord & PALETTE_MASK;
        if (bold && brightBold && n < 8) n += 8;
        fg = theme.ansi[n] ? theme.ansi[n].css : theme.foreground.css;
      } else fg = null;  // default
      let bg;
      const bgMode = bgWord & COLOR_MODE;
      if (bgMode === CM_RGB) bg = hex6(bgWord & RGB_MASK);
      else if (bgMode === CM_P16 || bgMode === CM_P256) {
        const n = bgWord & PALETTE_MASK;
        bg = theme.ansi[n] ? theme.ansi[n].css : null;
      } else bg = null;  // transparent: the window's own
      if (fgWord & FG_INVERSE) {
        const was = fg;
        fg = bg || opaque(theme.background);
        bg = was || theme.foreground.css;
      }
      if (!fg) fg = theme.foreground.css;
      if (selectionBg) bg = selectionBg;
      // Underlined by the plain flag or by a style set through the extended
      // attributes (a curly underline, say), as xterm.js reads a cell.
      const underline = (extended && extended.underlineStyle !== 0) || (fgWord & FG_UNDERLINE) !== 0;
      const style = (bold ? 1 : 0) | (italic ? 2 : 0) | ((bgWord & BG_DIM) ? 4 : 0) |
        (underline || inLink ? 8 : 0) | ((fgWord & FG_STRIKETHROUGH) ? 16 : 0) |
        ((bgWord & BG_OVERLINE) ? 32 : 0) | ((fgWord & FG_INVISIBLE) ? 64 : 0);
      return { attributes: fg + "|" + (bg || "") + "|" + style, fg, bg, style };
    }

    _charAt(runs, x) {
      for (const run of runs) {
        if (x < run.x || x >= run.x + run.width) continue;
        if (!run.joined) return { run, text: run.text, width: run.width };
        return { run, text: run.text[x - run.x], width: 1 };
      }
      return null;
    }

    // The screen moved up by some rows since it was drawn (output scrolled,
    // often under a status block that stays where it is): the canvases of
    // rows still shown go to where their rows are now, and the canvases left
    // over take the new rows, to be drawn.
    _scrollIfMoved(lines, rows) {
      const drawn = this._rows;
      if (drawn.length !== rows || drawn.some((row) => !row.cells)) return;
      const placed = new Array(rows).fill(null);  // the canvas each row gets
      const taken = new Array(rows).fill(false);  // by the canvas's old row
      const changed = [];
      for (let y = 0; y < rows; y++) {
        if (this._shows(drawn[y], lines[y])) {
          placed[y] = drawn[y];
          taken[y] = true;
        } else {
          changed.push(y);
        }
      }
      if (changed.length < 2) return;
      let shift = 0;
      for (let k = 1; k < rows - 1 && !shift; k++) {
        let same = 0;
        for (const y of changed) if (y + k < rows && !taken[y + k] && this._shows(drawn[y + k], lines[y])) same++;
        if (same >= 2 && same * 2 >= rows - k) shift = k;
      }
      if (!shift) return;
      for (const y of changed) {
        if (y + shift < rows && !taken[y + shift] && this._shows(drawn[y + shift], lines[y])) {
          placed[y] = drawn[y + shift];
          taken[y + shift] = true;
        }
      }
      const spare = drawn.filter((row, y) => !taken[y]);
      for (let y = 0; y < rows; y++) {
        if (placed[y]) continue;
        placed[y] = spare.pop();
        placed[y].cells = null;
      }
      this._rows = placed;
      // The rows that moved keep their place in the document and the page
      // scrolls under them; or, where it cannot, every canvas goes to its
      // row from the document's top.
      if (this._canScroll()) {
        const base = this._scrollTop / this._rowHeight + shift;
        placed.forEach((row, y) => this._place(row, base + y));
        this._setScroll(base * this._rowHeight);
      } else {
        this._rebase();
      }
    }

    _drawRow(row, { runs, cursor }) {
      const ctx = row.ctx;
      const d = this.dimensions.device;
      const cw = d.cell.width;
      const height = row.canvas.height;
      const left = (x) => Math.round(x * cw);

      ctx.clearRect(0, 0, row.canvas.width, height);
      for (const run of runs) {
        if (!run.bg) continue;
        ctx.fillStyle = run.bg;
        ctx.fillRect(left(run.x), 0, left(run.x + run.width) - left(run.x), height);
      }

      const baseline = this._baseline;
      ctx.textBaseline = "alphabetic";
      let font = "";
      for (const run of runs) {
        const style = run.style;
        if (style & 64) continue;  // invisible
        const wanted = this._fonts[style & 3];
        if (wanted !== font) { ctx.font = wanted; font = wanted; }
        ctx.fillStyle = run.fg;
        ctx.globalAlpha = style & 4 ? 0.5 : 1;
        const x0 = left(run.x);
        const x1 = left(run.x + run.width);
        if (run.text.trim()) ctx.fillText(run.text, x0, baseline);
        const line = Math.max(1, Math.round(height / 16));
        if (style & 8) ctx.fillRect(x0, Math.min(height - line, baseline + line), x1 - x0, line);
        if (style & 16) ctx.fillRect(x0, Math.round(height / 2), x1 - x0, line);
        if (style & 32) ctx.fillRect(x0, 0, x1 - x0, line);
      }
      ctx.globalAlpha = 1;
      if (cursor) this._drawCursor(ctx, cursor, height, runs);
    }

    _drawCursor(ctx, cursor, height, runs) {
      const core = this._core;
      const d = this.dimensions.device;
      const dpr = core._coreBrowserService.dpr || 1;
      const theme = core._themeService.colors;
      const at = this._charAt(runs, cursor.x);
      const cells = at ? at.width : 1;
      const x0 = Math.round(cursor.x * d.cell.width);
      const x1 = Math.round((cursor.x + cells) * d.cell.width);
      ctx.fillStyle = theme.cursor.css;
      switch (cursor.style) {
        case "bar":
          ctx.fillRect(x0, 0, Math.max(1, Math.round(cursor.width * dpr)), height);
          break;
        case "underline":
          ctx.fillRect(x0, height - Math.max(1, Math.round(dpr)), x1 - x0, Math.max(1, Math.round(dpr)));
          break;
        case "outline": {
          const line = Math.max(1, Math.round(dpr));
          ctx.strokeStyle = theme.cursor.css;
          ctx.lineWidth = line;
          ctx.strokeRect(x0 + line / 2, line / 2, x1 - x0 - line, height - line);
          break;
        }
        default: {  // block
          ctx.fillRect(x0, 0, x1 - x0, height);
          if (at && at.text.trim() && !(at.run.style & 64)) {
            ctx.font = this._fonts[at.run.style & 3];
            ctx.fillStyle = theme.cursorAccent.css;
            ctx.fillText(at.text, x0, this._baseline);
          }
        }
      }
    }
  }

  // Puts the canvases in xterm.js's renderer's place; null when it cannot.
  window.BrisquelCanvasRenderer = {
    install(term) {
      const core = term && term._core;
      if (!core || !core._renderService || typeof core._renderService.setRenderer !== "function") return null;
      const renderer = new CanvasRenderer(term);
      core._renderService.setRenderer(renderer);
      return renderer;
    },
  };
})();
