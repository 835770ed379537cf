'use strict';
// A long session's log, made deterministically from the format strings the
// product's sources write (so it follows the product, not the report), with
// the figures the report must show worked out while it is written.
//
// One start, then a statistics line every 10 s with hitch logging on: most
// intervals log a few long frames, some hit the cap of 60 lines, and now and
// then focus and lock change. The session runs over several midnights.
const path = require('node:path');
const { productFormats } = require('./product-formats.js');

const SRC = path.join(__dirname, '..', '..', 'src');

// printf for the conversions the patch's formats use, compiled once per
// format: a million lines are written with it.
const CONVERSION = /%(%|[-+ #0]*\d*(?:\.(\d+))?(?:ll|l|z|h)?([dusxXf]))/g;
const compiled = new Map();
function compile(fmt) {
  const literals = [], kinds = [];
  let last = 0, lit = '', m;
  CONVERSION.lastIndex = 0;
  while ((m = CONVERSION.exec(fmt))) {
    lit += fmt.slice(last, m.index);
    last = CONVERSION.lastIndex;
    if (m[1] === '%') { lit += '%'; continue; }
    literals.push(lit);
    lit = '';
    kinds.push({ kind: m[3], prec: m[2] === undefined ? 6 : Number(m[2]) });
  }
  literals.push(lit + fmt.slice(last));
  return { literals, kinds };
}
function format(fmt, values) {
  let c = compiled.get(fmt);
  if (!c) { c = compile(fmt); compiled.set(fmt, c); }
  if (values.length !== c.kinds.length) throw new Error(`${values.length} values for the ${c.kinds.length} conversions of "${fmt}"`);
  let out = c.literals[0];
  for (let i = 0; i < c.kinds.length; i++) {
    const v = values[i], k = c.kinds[i];
    switch (k.kind) {
      case 'f': out += Number(v).toFixed(k.prec); break;
      case 'x': out += Number(v).toString(16); break;
      case 'X': out += Number(v).toString(16).toUpperCase(); break;
      case 's': out += String(v); break;
      default: out += String(Math.trunc(v));
    }
    out += c.literals[i + 1];
  }
  return out;
}

function formatsByPrefix() {
  const all = productFormats(SRC).map((f) => f.format);
  const pick = (test, what) => {
    const found = all.filter(test);
    if (found.length !== 1) throw new Error(`expected one ${what} format in src/, found ${found.length}`);
    return found[0];
  };
  return {
    separator: pick((f) => /^=+$/.test(f), 'separator'),
    banner: pick((f) => /^Quenvar Performance Patch v.* starting \(%s\)$/.test(f), 'banner'),
    config: pick((f) => f.startsWith('Config: '), 'configuration'),
    gameAssembly: pick((f) => f.startsWith('[OK] GameAssembly.dll @'), 'GameAssembly'),
    resolved: pick((f) => f.startsWith('[OK] Resolved '), 'resolved'),
    ready: pick((f) => f.startsWith('[READY]'), 'ready'),
    hitch: pick((f) => f.startsWith('[HITCH]'), 'hitch'),
    focus: pick((f) => f.startsWith('[FOCUS]'), 'focus'),
    lock: pick((f) => f.startsWith('[LOCK]'), 'lock'),
    stats: pick((f) => f.startsWith('[STATS') && f.includes('frames='), 'long statistics'),
  };
}

// A small linear congruential generator: the same log on every run.
function lcg(seed) {
  let s = seed >>> 0;
  return () => { s = (Math.imul(s, 1664525) + 1013904223) >>> 0; return s / 4294967296; };
}

const pad = (n, w) => String(n).padStart(w, '0');
function stampOf(ms) {
  const d = ms % 86400000;
  return `[${pad(Math.floor(d / 3600000), 2)}:${pad(Math.floor(d / 60000) % 60, 2)}:${pad(Math.floor(d / 1000) % 60, 2)}.${pad(d % 1000, 3)}] `;
}

// The log's bytes, in pieces of at most 16 MiB: a million short strings
// would keep the garbage collector busy for longer than writing them takes.
class Pieces {
  constructor() { this.done = []; this.buf = Buffer.allocUnsafe(16 << 20); this.used = 0; this.lines = 0; }
  line(text) {
    if (this.used + text.length * 3 > this.buf.length) { this.done.push(this.buf.subarray(0, this.used)); this.buf = Buffer.allocUnsafe(16 << 20); this.used = 0; }
    this.used += this.buf.write(text, this.used, 'utf8');
    this.lines += 1;
  }
  buffers() { return this.used ? this.done.concat([this.buf.subarray(0, this.used)]) : this.done; }
}

// Returns { buffers, expected }: the log as Buffers (in order) and what the
// report must find in it. `lines` is the exact number of lines; the last
// one is a statistics line. One frame of `peakMs`, the longest, sits in the
// middle; a third of the way in, one interval (a freeze) has only 7 frames.
function longLog({ lines = 1000000, seed = 16, peakMs = 4321.5, hitchMs = 50, intervalSec = 10 } = {}) {
  const F = formatsByPrefix();
  const rand = lcg(seed);
  const out = new Pieces();
  const start = 21 * 3600000 + 17 * 60000 + 5123;   // 21:17:05.123, so the first midnight comes soon
  let now = start;
  const write = (ms, message) => { out.line(stampOf(ms) + message + '\r\n'); };

  write(now, F.separator);
  write(now, format(F.banner, ['standalone QuenvarPerfPatch.dll']));
  write(now + 1, format(F.config, [1, 1, 1, 1, 500, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1, 100, 100, hitchMs, 300, 60, 'auto', 0, 180, 1500]));
  write(now + 3, format(F.gameAssembly, [0x180000000, 0x283000]));
  for (let i = 0; i < 6; i++) write(now + 300, format(F.resolved, [`UnityEngine.Screen::get_width${i}(0)`, 0x180008000 + i * 64, 0x8000 + i * 64]));
  write(now + 310, format(F.ready, [37]));
  const startupLines = out.lines;

  const expected = {
    lines, intervals: 0, frames: 0, hitches: 0, hitchLines: 0, events: 0, maxFrameMs: 0, peakLine: 0, dipLine: 0,
    // Per interval, for the charts: its end (seconds since the first line) and figures.
    stats: [],
  };
  const peakAt = Math.floor((lines - startupLines) / 2) + startupLines;
  let locked = 1, focused = 1;
  now += 310;

  while (out.lines < lines) {
    const end = now + intervalSec * 1000;
    const room = lines - out.lines - 1;                  // the statistics line closes the interval
    const r = rand();
    let planned = r < 0.05 ? 60 : r < 0.2 ? 20 + Math.floor(rand() * 40) : Math.floor(rand() * 9);
    let events = rand() < 0.02 ? 2 : 0;
    if (room < events) events = 0;
    const hitchLines = Math.min(planned, 60, room - events);
    let maxFrame = 16 + rand() * 30;                       // an interval without a hitch still has a longest frame
    for (let k = 0; k < hitchLines; k++) {
      const line = out.lines + 1;
      let frame = hitchMs + Math.round(rand() * 3000) / 10; // one decimal, as printed
      if (!expected.peakLine && line >= peakAt) { frame = peakMs; expected.peakLine = line; }
      const update = Math.round(frame * 40) / 100, outside = Math.round((frame - update) * 10) / 10;
      write(now + Math.floor(((k + 1) * intervalSec * 1000) / (hitchLines + 2)),
        format(F.hitch, [frame, update, update / 4, 0.25, 0.5, outside, 0.1, 2, 3 + k % 5, locked, focused]));
      maxFrame = Math.max(maxFrame, frame);
    }
    for (let e = 0; e < events; e++) {
      if (e === 0) { write(end - 900, format(F.focus, [focused, 1 - focused, locked])); focused = 1 - focused; }
      else { write(end - 800, format(F.lock, [locked, 1 - locked, focused])); locked = 1 - locked; }
    }
    maxFrame = Math.round(maxFrame * 10) / 10;
    let frames = 500 + Math.floor(rand() * 120);
    if (!expected.dipLine && out.lines >= lines / 3) { frames = 7; expected.dipLine = out.lines + 1; }
    const hitches = hitchLines + (planned >= 60 ? Math.floor(rand() * 40) : 0);
    write(end, format(F.stats, [intervalSec, 3, 2, 2, 1, 1, 40, 8, 12, 5, 0, 0, 0, 1, 0, 4, 3, 0, frames, maxFrame, hitchMs, hitches]));

    expected.intervals += 1;
    expected.frames += frames;
    expected.hitches += hitches;
    expected.hitchLines += hitchLines;
    expected.events += events;
    expected.maxFrameMs = Math.max(expected.maxFrameMs, maxFrame);
    expected.stats.push({ t: (end - start) / 1000, frames, maxFrameMs: maxFrame, hitches });
    now = end;
  }
  if (out.lines !== lines) throw new Error(`wrote ${out.lines} lines, not ${lines}`);
  expected.endT = (now - start) / 1000;
  return { buffers: out.buffers(), expected };
}

module.exports = { longLog, format };
