// The terminal's screen drawn on one canvas.
//
// xterm.js's own renderer rebuilds the elements of every row it is asked to
// draw; the web process then restyles, lays out and repaints them, which is
// most of what an agent's status block, redrawn many times a second, costs.
// This renderer keeps, for each row, a key of what it drew (characters,
// colours, attributes, cursor, selection, link underline) and draws a row
// again only when that key changed: a status block rewritten with the same
// text draws nothing, a spinner draws one row. When the screen scrolled, the
// rows that moved are copied up inside the canvas instead of being drawn
// again. Only the drawn rectangles are repainted by the page.
//
// It takes xterm.js's renderer place through the terminal's render service,
// as xterm.js's own add-on renderers do, and reads cells through the public
// buffer interface. terminal.js falls back to xterm.js's renderer if it
// cannot start.
(function () {
  "use strict";

  const ROW_KEY_SEPARATOR = "\u0000";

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
      this._canvas = document.createElement("canvas");
      this._canvas.className = "xterm-brisquel-canvas";
      this._canvas.setAttribute("aria-hidden", "true");
      this._canvas.style.position = "absolute";
      this._canvas.style.left = "0";
      this._canvas.style.top = "0";
      this._canvas.style.pointerEvents = "none";
      this._ctx = this._canvas.getContext("2d");
      if (!this._ctx) throw new Error("No 2D canvas.");
      this._keys = [];       // what each row shows, as drawn
      this._texts = [];      // each row's characters, as drawn
      this._cursorShown = true;
      this._selection = null;
      this._link = null;
      this._cell = null;
      this._fonts = ["", "", "", ""];
      this._baseline = 0;
      this._disposed = false;
      this._hidden = false;
      core.screenElement.insertBefore(this._canvas, core.screenElement.firstChild);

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
      for (const d of this._disposables) {
        try { if (d && d.dispose) d.dispose(); } catch (e) { /* already gone */ }
      }
      this._disposables = [];
      this._listeners = [];
      if (document.fonts && document.fonts.removeEventListener) {
        document.fonts.removeEventListener("loadingdone", this._fontsLoaded);
      }
      this._canvas.remove();
    }

    // ---- what xterm.js calls -------------------------------------------------

    handleDevicePixelRatioChange() { this._updateDimensions(); this._redrawAll(); }
    handleResize() { this._updateDimensions(); this._redrawAll(); }
    handleCharSizeChanged() { this._updateDimensions(); this._redrawAll(); }
    handleBlur() { this._redrawAll(); }
    handleFocus() { this._redrawAll(); }
    handleCursorMove() { }
    clear() {
      this._ctx.clearRect(0, 0, this._canvas.width, this._canvas.height);
      this._keys = [];
      this._texts = [];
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
      start = Math.max(0, start);
      end = Math.min(rows - 1, end);
      if (end < start) return;
      const keys = new Array(rows);
      const scanned = new Array(rows);
      for (let y = start; y <= end; y++) {
        scanned[y] = this._scanRow(y);
        keys[y] = scanned[y].key;
      }
      if (start === 0 && end === rows - 1) this._scrollIfMoved(keys, rows);
      for (let y = start; y <= end; y++) {
        if (keys[y] === this._keys[y]) continue;
        this._drawRow(y, scanned[y]);
        this._keys[y] = keys[y];
        this._texts[y] = scanned[y].text;
      }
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

    // A page that is not shown keeps no pixels: its canvas is let go and the
    // screen drawn whole when it is shown again.
    setHidden(hidden) {
      if (hidden === this._hidden) return;
      this._hidden = hidden;
      if (hidden) {
        this._canvas.width = 0;
        this._canvas.height = 0;
        this._keys = [];
      } else {
        this._updateDimensions();
        this._redrawAll();
      }
    }

    // The characters of the rows as last drawn, one line per row.
    drawnText() {
      return this._texts.map((text) => (text || "").replace(/\s+$/, "")).join("\n");
    }

    // Where the character `offset` characters into the first drawn `text`
    // is, in page pixels: its middle, or null when the text is not drawn.
    drawnPositionOf(text, offset) {
      const box = this._canvas.getBoundingClientRect();
      const cell = this.dimensions.css.cell;
      for (let y = 0; y < this._texts.length; y++) {
        const row = this._texts[y] || "";
        const at = row.indexOf(text);
        if (at < 0) continue;
        const column = Array.from(row.slice(0, at + offset)).length;  // characters, not code units
        return { x: box.left + (column + 0.5) * cell.width, y: box.top + (y + 0.5) * cell.height };
      }
      return null;
    }

    // ---- drawing -----------------------------------------------------------------

    _requestRedraw() {
      const rows = this._core._bufferService.rows;
      for (const listener of this._listeners.slice()) listener({ start: 0, end: rows - 1 });
    }

    _redrawAll() {
      this._keys = [];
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

      const width = this._hidden ? 0 : Math.max(1, Math.ceil(d.device.canvas.width));
      const height = this._hidden ? 0 : Math.max(1, Math.ceil(d.device.canvas.height));
      if (this._canvas.width !== width || this._canvas.height !== height) {
        this._canvas.width = width;  // clears it
        this._canvas.height = height;
      }
      this._canvas.style.width = d.css.canvas.width + "px";
      this._canvas.style.height = d.css.canvas.height + "px";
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
      const ctx = this._ctx;
      ctx.font = this._fonts[0];
      const m = ctx.measureText("Wg");
      const ascent = m.fontBoundingBoxAscent || m.actualBoundingBoxAscent || size * 0.8;
      const descent = m.fontBoundingBoxDescent || m.actualBoundingBoxDescent || size * 0.2;
      this._baseline = Math.round((d.device.cell.height - (ascent + descent)) / 2 + ascent);
      this._keys = [];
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
      return { x, style, width: options.cursorWidth || 1 };
    }

    // Reads row y of the viewport into runs of cells drawn alike, and the key
    // that tells whether it changed.
    _scanRow(y) {
      const core = this._core;
      const cols = core._bufferService.cols;
      const buffer = this._term.buffer.active;
      const absoluteRow = y + buffer.viewportY;
      const line = buffer.getLine(absoluteRow);
      const theme = core._themeService.colors;
      const options = core._optionsService.rawOptions;
      const brightBold = options.drawBoldTextInBrightColors !== false;
      const selected = this._selectedColumns(absoluteRow, cols);
      const link = this._linkColumns(y, cols);
      const cursor = this._cursorFor(absoluteRow);
      const focused = !!core._coreBrowserService.isFocused;
      const selectionBg = selected
        ? (focused ? theme.selectionBackgroundOpaque : theme.selectionInactiveBackgroundOpaque).css
        : null;

      const keyParts = [];
      let text = "";
      const runs = [];
      let run = null;
      if (line) {
        const cell = this._cell || (this._cell = line.getCell(0));
        for (let x = 0; x < cols; x++) {
          if (!line.getCell(x, cell)) break;
          const width = cell.getWidth();
          if (width === 0) continue;  // the right half of a wide character
          let chars = cell.getChars();
          const code = chars ? chars.codePointAt(0) : 0x20;
          if (!chars) chars = " ";
          text += chars;

          const bold = !!cell.isBold();
          const italic = !!cell.isItalic();
          let fg;
          if (cell.isFgRGB()) fg = hex6(cell.getFgColor());
          else if (cell.isFgPalette()) {
            let n = cell.getFgColor();
            if (bold && brightBold && n < 8) n += 8;
            fg = theme.ansi[n] ? theme.ansi[n].css : theme.foreground.css;
          } else fg = null;  // default
          let bg;
          if (cell.isBgRGB()) bg = hex6(cell.getBgColor());
          else if (cell.isBgPalette()) {
            const n = cell.getBgColor();
            bg = theme.ansi[n] ? theme.ansi[n].css : null;
          } else bg = null;  // transparent: the window's own
          if (cell.isInverse()) {
            const was = fg;
            fg = bg || opaque(theme.background);
            bg = was || theme.foreground.css;
          }
          if (!fg) fg = theme.foreground.css;
          if (selectionBg && x >= selected[0] && x < selected[1]) bg = selectionBg;
          const underline = !!cell.isUnderline() || (link !== null && x >= link[0] && x < link[1]);
          const style = (bold ? 1 : 0) | (italic ? 2 : 0) | (cell.isDim() ? 4 : 0) | (underline ? 8 : 0) |
            (cell.isStrikethrough() ? 16 : 0) | (cell.isOverline() ? 32 : 0) | (cell.isInvisible() ? 64 : 0);
          const attributes = fg + "|" + (bg || "") + "|" + style;
          keyParts.push(chars, attributes);

          if (run && run.attributes === attributes && run.joined && width === 1 && joinable(code) &&
              run.x + run.width === x) {
            run.text += chars;
            run.width += 1;
          } else {
            run = { x, width, text: chars, attributes, fg, bg, style, joined: width === 1 && joinable(code) };
            runs.push(run);
          }
        }
      }
      if (cursor) keyParts.push("cursor", cursor.x, cursor.style, cursor.width, focused ? 1 : 0);
      return { key: keyParts.join(ROW_KEY_SEPARATOR), text, runs, cursor };
    }

    _charAt(runs, x) {
      for (const run of runs) {
        if (x < run.x || x >= run.x + run.width) continue;
        if (!run.joined) return { run, text: run.text, width: run.width };
        return { run, text: run.text[x - run.x], width: 1 };
      }
      return null;
    }

    // The screen moved up by some rows since it was drawn (output scrolled):
    // copy what is still shown to its new place, then only new rows are drawn.
    _scrollIfMoved(keys, rows) {
      const old = this._keys;
      if (old.length < rows) return;
      let shift = 0;
      for (let k = 1; k < rows - 1 && !shift; k++) {
        let same = 0;
        for (let y = 0; y + k < rows; y++) if (keys[y] === old[y + k] && keys[y] !== old[y]) same++;
        if (same >= 2 && same * 2 >= rows - k) shift = k;
      }
      if (!shift) return;
      const ch = this.dimensions.device.cell.height;
      const width = this._canvas.width;
      const kept = Math.round((rows - shift) * ch);
      const from = Math.round(shift * ch);
      const ctx = this._ctx;
      ctx.save();
      ctx.globalCompositeOperation = "copy";
      ctx.drawImage(this._canvas, 0, from, width, kept, 0, 0, width, kept);
      ctx.restore();
      const keptKeys = old.slice(shift, rows);
      const keptTexts = this._texts.slice(shift, rows);
      this._keys = keptKeys;   // the rest is undefined: drawn again
      this._texts = keptTexts;
    }

    _drawRow(y, { runs, cursor }) {
      const ctx = this._ctx;
      const d = this.dimensions.device;
      const cw = d.cell.width;
      const ch = d.cell.height;
      const top = Math.round(y * ch);
      const bottom = Math.round((y + 1) * ch);
      const height = bottom - top;
      const width = this._canvas.width;
      const left = (x) => Math.round(x * cw);

      ctx.save();
      ctx.beginPath();
      ctx.rect(0, top, width, height);
      ctx.clip();
      ctx.clearRect(0, top, width, height);

      for (const run of runs) {
        if (!run.bg) continue;
        ctx.fillStyle = run.bg;
        ctx.fillRect(left(run.x), top, left(run.x + run.width) - left(run.x), height);
      }

      const baseline = top + this._baseline;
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
        const line = Math.max(1, Math.round(ch / 16));
        if (style & 8) ctx.fillRect(x0, Math.min(bottom - line, baseline + line), x1 - x0, line);
        if (style & 16) ctx.fillRect(x0, top + Math.round(height / 2), x1 - x0, line);
        if (style & 32) ctx.fillRect(x0, top, x1 - x0, line);
      }
      ctx.globalAlpha = 1;
      if (cursor) this._drawCursor(cursor, top, height, runs);
      ctx.restore();
    }

    _drawCursor(cursor, top, height, runs) {
      const core = this._core;
      const ctx = this._ctx;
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
          ctx.fillRect(x0, top, Math.max(1, Math.round(cursor.width * dpr)), height);
          break;
        case "underline":
          ctx.fillRect(x0, top + height - Math.max(1, Math.round(dpr)), x1 - x0, Math.max(1, Math.round(dpr)));
          break;
        case "outline": {
          const line = Math.max(1, Math.round(dpr));
          ctx.strokeStyle = theme.cursor.css;
          ctx.lineWidth = line;
          ctx.strokeRect(x0 + line / 2, top + line / 2, x1 - x0 - line, height - line);
          break;
        }
        default: {  // block
          ctx.fillRect(x0, top, x1 - x0, height);
          if (at && at.text.trim() && !(at.run.style & 64)) {
            ctx.font = this._fonts[at.run.style & 3];
            ctx.fillStyle = theme.cursorAccent.css;
            ctx.fillText(at.text, x0, top + this._baseline);
          }
        }
      }
    }
  }

  // Puts the canvas in xterm.js's renderer's place; null when it cannot.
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
