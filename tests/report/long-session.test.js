'use strict';
// The report page as a player uses it: opened from disk in headless
// Chromium and given a file through its "Open" input. A log of a million
// lines (days of play with hitch logging on) must load without a script
// error while the page keeps painting its progress, and end in the right
// figures with charts of at most one mark per pixel column; files that are
// not a patch log must say so.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { Browser } = require('./browser.js');
const { longLog } = require('./long-log.js');
const { PAGE } = require('../../tools/log-report.js');

// Bounds for a busy machine; they only stop a hung browser.
const LOAD_BOUND_MS = 15 * 60000;
const SMALL_BOUND_MS = 120000;

// Before the page's own scripts: at every animation frame, note the value of
// the progress bar if one is laid out, so the test sees what was painted
// during a load (a page that blocks for the whole load paints no frame).
const OBSERVE = `(() => {
  const seen = window.__load = { painted: [], longestTaskMs: 0 };
  const frame = () => {
    const p = document.getElementById('load-progress');
    if (p && p.getClientRects().length) seen.painted.push(p.value);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) seen.longestTaskMs = Math.max(seen.longestTaskMs, e.duration);
    }).observe({ type: 'longtask', buffered: true });
  } catch (e) { /* no long-task timing in this browser */ }
})();`;

let dir, browser;
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenvar-long-'));
  browser = await Browser.launch({ timeoutMs: LOAD_BOUND_MS });
});
after(async () => {
  if (browser) await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// Opens the page fresh and loads `file` into it; what the page then shows.
async function load(file, boundMs) {
  const page = await browser.open(pathToFileURL(PAGE).href, OBSERVE);
  assert.equal(await page.eval('document.body.dataset.rendered'), 'waiting');
  await page.chooseFile('#file-input', file);
  // Done when the report is there, or at once when a script error shows.
  const outcome = await page.waitFor(`(() => {
    const errors = document.getElementById('script-errors').textContent;
    if (errors) return 'script error: ' + errors;
    return ['file', 'read-error'].includes(document.body.dataset.rendered) && document.body.dataset.rendered;
  })()`, { timeoutMs: boundMs, intervalMs: 250, what: `the report of ${path.basename(file)}` });
  assert.equal(outcome, 'file');
  return page;
}

const number = (text) => Number(String(text).replace(/,/g, ''));

// The statistics chart as the page drew it.
const CHART = `(() => {
  const svg = document.querySelector('#stats-chart');
  const panels = [...svg.querySelectorAll('g[data-panel]')].map((g) => [...g.querySelectorAll('rect')].map((r) =>
    ({ x: +r.getAttribute('x'), w: +r.getAttribute('width'), v: +r.dataset.v })));
  return { width: +svg.getAttribute('width'), viewBox: svg.getAttribute('viewBox'), drawnWidth: svg.getBoundingClientRect().width,
           columns: +svg.dataset.columns, panels, ticks: document.querySelector('#hitch-ticks').getAttribute('d') };
})()`;

// One SVG unit per CSS pixel; per panel at most one bar per pixel column,
// bars apart, and the session's extreme drawn, not averaged away: `worst`
// holds per panel the extreme and how it is picked (Math.min or Math.max).
function checkChart(c, worst, where) {
  assert.equal(c.viewBox.split(' ')[2], String(c.width), where);
  assert.ok(Math.abs(c.drawnWidth - c.width) < 1, `${where}: drawn ${c.drawnWidth} px wide for ${c.width} units`);
  assert.ok(c.columns > 100 && c.columns < c.width, `${where}: ${c.columns} columns`);
  assert.equal(c.panels.length, 3, where);
  c.panels.forEach((bars, i) => {
    const name = `${where}, ${worst[i].name}`;
    assert.ok(bars.length > 100 && bars.length <= c.columns, `${name}: ${bars.length} bars for ${c.columns} columns`);
    const sorted = bars.slice().sort((a, b) => a.x - b.x);
    for (let k = 1; k < sorted.length; k++) {
      const a = sorted[k - 1], b = sorted[k];
      assert.ok(Math.ceil(a.x + a.w) <= Math.floor(b.x), `${name}: bars at ${a.x}+${a.w} and ${b.x} share a pixel column`);
    }
    assert.ok(sorted[0].x >= 0 && sorted[sorted.length - 1].x + sorted[sorted.length - 1].w <= c.width, name);
    assert.equal(bars.reduce((m, b) => worst[i].pick(m, b.v), worst[i].value), worst[i].value, `${name}: nothing beyond the extreme`);
    assert.ok(bars.some((b) => b.v === worst[i].value), `${name}: the session's extreme ${worst[i].value} is drawn`);
  });
  const ticks = [...c.ticks.matchAll(/M([\d.]+) /g)].map((m) => Number(m[1]));
  assert.ok(ticks.length > 100 && ticks.length <= c.columns, `${where}: ${ticks.length} hitch ticks for ${c.columns} columns`);
  assert.equal(new Set(ticks.map(Math.floor)).size, ticks.length, `${where}: one hitch tick per pixel column`);
}

test('a log of a million lines: loads with its progress painted, right figures, one mark per pixel column', { timeout: LOAD_BOUND_MS + 120000 }, async (t) => {
  const { buffers, expected } = longLog({ lines: 1000000 });
  const file = path.join(dir, 'quenvar_perf_fix.log');
  const fd = fs.openSync(file, 'w');
  for (const b of buffers) fs.writeSync(fd, b);
  fs.closeSync(fd);
  const exceptionsBefore = browser.exceptions.length;

  const page = await load(file, LOAD_BOUND_MS);
  const shown = await page.eval(`(() => {
    const q = (s) => document.querySelector(s), text = (s) => q(s) && q(s).textContent;
    const rows = [...document.querySelectorAll('#hitch-bars g.hitch')].map((g) => +g.dataset.frame);
    return {
      scriptErrors: text('#script-errors'), fileInfo: text('#file-info'), status: q('#status').dataset.status,
      hooks: text('#hooks-installed'), intervals: text('#intervals-total'), frames: text('#frames-total'),
      maxFrame: text('#max-frame'), hitches: text('#hitches-total'), hitchLines: q('#hitch-rows-note').dataset.lines,
      events: q('#events-note').dataset.events, rows: rows.length, longestRow: rows.reduce((a, b) => Math.max(a, b), 0),
      chart: ${CHART},
      loadMs: +q('#report').dataset.loadMs, painted: window.__load.painted, longestTaskMs: window.__load.longestTaskMs,
    };
  })()`);

  assert.deepEqual(browser.exceptions.slice(exceptionsBefore), [], 'no uncaught exception in the page');
  assert.equal(shown.scriptErrors, '', 'no script error shown on the page');

  // Progress: frames were painted while the bar stood between empty and
  // full, at more than one value.
  const between = new Set(shown.painted.filter((v) => v > 0 && v < 1000));
  assert.ok(between.size >= 2, `progress painted during the load at ${between.size} values between 0 and 100 %`);

  assert.equal(shown.fileInfo, 'quenvar_perf_fix.log · 1,000,000 lines');
  assert.deepEqual([shown.status, shown.hooks], ['active', '37']);
  assert.deepEqual([number(shown.intervals), number(shown.frames), number(shown.hitches)],
    [expected.intervals, expected.frames, expected.hitches]);
  assert.equal(shown.maxFrame, `${expected.maxFrameMs.toFixed(1)} ms`);
  assert.deepEqual([Number(shown.hitchLines), Number(shown.events)], [expected.hitchLines, expected.events]);
  assert.deepEqual([shown.rows, shown.longestRow], [300, expected.maxFrameMs], 'the 300 longest frames, the longest among them');

  // Each panel shows the worst of the intervals a bar covers: the fewest
  // frames, the longest frame, the most hitches.
  const worst = [
    ['frames', Math.min, (s) => s.frames], ['longest frame', Math.max, (s) => s.maxFrameMs], ['hitches', Math.max, (s) => s.hitches],
  ].map(([name, pick, get]) => ({ name, pick, value: expected.stats.reduce((m, s) => pick(m, get(s)), pick === Math.min ? Infinity : 0) }));
  assert.equal(worst[1].value, expected.maxFrameMs);
  checkChart(shown.chart, worst, 'as loaded');

  // A narrower window: the chart is drawn again for its new width.
  await page.send('Emulation.setDeviceMetricsOverride', { width: 720, height: 900, deviceScaleFactor: 1, mobile: false });
  await page.waitFor(`+document.querySelector('#stats-chart').getAttribute('width') < ${shown.chart.width}`,
    { timeoutMs: SMALL_BOUND_MS, what: 'the chart drawn for the narrower window' });
  checkChart(await page.eval(CHART), worst, 'narrower window');
  assert.equal(await page.eval(`document.getElementById('script-errors').textContent`), '');

  t.diagnostic(`1,000,000 lines (${(fs.statSync(file).size / 1e6).toFixed(0)} MB): loaded in ${shown.loadMs} ms; ` +
    `longest task ${Math.round(shown.longestTaskMs)} ms; ${shown.painted.length} frames painted during the load`);
  await page.close();
  fs.rmSync(file);
});

test('files that are not a patch log say so; a UTF-16 copy of a log is read', { timeout: 6 * SMALL_BOUND_MS }, async () => {
  const demo = fs.readFileSync(path.join(__dirname, 'fixtures', 'demo.log'), 'utf8');
  const ini = fs.readFileSync(path.join(__dirname, '..', '..', 'quenvar_perf_fix.ini'));
  let seed = 7;
  const noise = Buffer.alloc(300000, 0).map(() => { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed >> 16; });
  const otherLog = Array.from({ length: 40 }, (_, i) => `[12:00:${String(i).padStart(2, '0')}.000] [INFO] some other program\r\n`).join('');
  // Far more than the page looks at before it decides: it stops reading.
  const bigText = 'just some text, not a log\n'.repeat(400000);
  const cases = [
    ['the settings file', 'quenvar_perf_fix.ini', ini, /^This is not a log of the Quenvar Performance Patch: none of its [\d,]+ lines is a line the patch writes\.$/],
    ['binary bytes', 'game.exe', noise, /^This is not a log of the Quenvar Performance Patch: none of its [\d,]+ lines? is a line the patch writes\.$/],
    ['another program\'s log with time stamps', 'other.log', otherLog, /^This is not a log of the Quenvar Performance Patch: none of its 40 lines is a line the patch writes\.$/],
    ['an empty file', 'quenvar_perf_fix.log', '', /^This file is empty: it holds no line of the patch’s log\.$/],
    ['a large text file, judged by its beginning', 'big.txt', bigText, /^This is not a log of the Quenvar Performance Patch: none of the first [\d,]+ lines is a line the patch writes\.$/],
  ];
  for (const [name, base, content, message] of cases) {
    const file = path.join(dir, base);
    fs.writeFileSync(file, content);
    const page = await load(file, SMALL_BOUND_MS);
    const shown = await page.eval(`({ errors: document.getElementById('script-errors').textContent,
      notALog: document.querySelector('#not-a-log .status') && document.querySelector('#not-a-log .status').textContent,
      reportSections: document.querySelectorAll('#summary, #layers, #stats').length,
      fileInfo: document.getElementById('file-info').textContent })`);
    await page.close();
    assert.equal(shown.errors, '', name);
    assert.match(shown.notALog || '', message, name);
    assert.equal(shown.reportSections, 0, `${name}: no empty report`);
    if (base === 'big.txt') {
      const lines = number(/· ([\d,]+) lines read$/.exec(shown.fileInfo)[1]);
      assert.ok(lines < 400000, `${name}: stopped after ${lines} lines`);
    }
  }

  // Notepad's "Unicode" is UTF-16 with a byte-order mark.
  const utf16 = path.join(dir, 'quenvar_perf_fix-unicode.log');
  fs.writeFileSync(utf16, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(demo, 'utf16le')]));
  const page = await load(utf16, SMALL_BOUND_MS);
  assert.deepEqual(await page.eval(`[document.getElementById('script-errors').textContent, document.getElementById('status').dataset.status,
    document.getElementById('hooks-installed').textContent, document.getElementById('intervals-total').textContent,
    document.getElementById('file-info').textContent]`), ['', 'active', '37', '3', 'quenvar_perf_fix-unicode.log · 77 lines']);
  await page.close();
});
