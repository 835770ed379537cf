'use strict';
// The report page in headless Chromium: it renders the built-in log without
// script errors and shows the figures worked out by hand from the fixtures.
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { embedLog, PAGE, EMBED_MARKER } = require('../../tools/log-report.js');

const CHROMIUM = process.env.CHROMIUM || 'chromium';
const page = fs.readFileSync(PAGE, 'utf8');
let dir;

before(() => { dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenvar-page-')); });
after(() => { fs.rmSync(dir, { recursive: true, force: true }); });

// The DOM after the page's scripts ran. The time-out only bounds a hung
// browser; a normal run takes a few seconds.
function renderedDom(html, name) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, html);
  const profile = fs.mkdtempSync(path.join(dir, 'profile-'));
  const r = spawnSync(CHROMIUM, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--dump-dom', 'file://' + file,
  ], { encoding: 'utf8', timeout: 180000, maxBuffer: 64 << 20 });
  if (r.error && r.error.code === 'ENOENT') {
    assert.fail(`${CHROMIUM} is not installed (scripts/install-deps --with-browser installs it)`);
  }
  assert.equal(r.status, 0, `chromium failed: ${r.error || ''}\n${r.stderr}`);
  assert.match(r.stdout, /<\/html>\s*$/, 'a whole document was dumped');
  // What the page shows, apart from its own script text (which holds
  // every caption too): the body up to the report's end.
  const dom = r.stdout;
  const end = dom.indexOf('</main>');
  assert.ok(dom.indexOf('<main') > 0 && end > 0, 'the report element is there');
  return dom.slice(dom.indexOf('<body'), end);
}

const fixtureReport = (fixture) =>
  embedLog(page, fs.readFileSync(path.join(__dirname, 'fixtures', fixture), 'utf8'), fixture);

function textOf(dom, id) {
  const m = new RegExp(`id="${id}"[^>]*>([^<]*)<`).exec(dom);
  assert.ok(m, `element #${id} is on the page`);
  return m[1];
}
function attrOf(dom, id, attr) {
  const m = new RegExp(`<[^>]*\\bid="${id}"[^>]*>`).exec(dom);
  assert.ok(m, `element #${id} is on the page`);
  const a = new RegExp(`\\b${attr}="([^"]*)"`).exec(m[0]);
  return a && a[1];
}
const all = (dom, re) => [...dom.matchAll(re)].map((m) => m[1]);
const noScriptErrors = (dom) => assert.equal(textOf(dom, 'script-errors'), '', 'no script error on the page');

test('demo log: summary, per-Layer totals, statistics and the hitch bar', () => {
  const dom = renderedDom(fixtureReport('demo.log'), 'demo.html');
  noScriptErrors(dom);
  assert.match(dom, /<body data-rendered="embedded">/);
  assert.equal(attrOf(dom, 'status', 'data-status'), 'active');
  assert.equal(textOf(dom, 'hooks-installed'), '37');
  assert.deepEqual([attrOf(dom, 'notice-count', 'data-errors'), attrOf(dom, 'notice-count', 'data-warnings')], ['0', '0']);

  const totals = Object.fromEntries([...dom.matchAll(/data-total="(\w+)">([^<]*)</g)].map((m) => [m[1], m[2]]));
  assert.deepEqual(totals, {
    SyncTransforms: '318', Raycast: '139', ScreenToRay: '139', CursorVis: '178', CursorLock: '178',
    DisplayScreen: '1,790', Platform: '357', Menu: '120', Visual: '834', AudioThreads: '2', AudioHandles: '2',
    VideoRTsCapped: '2', BlurHQDowngraded: '141', LeakedRTsDestroyed: '4', MatKwDisables: '537', MatKwEnables: '355',
    BossVfxRTsScaled: '11',
  });
  assert.deepEqual(['intervals-total', 'frames-total', 'max-frame', 'hitches-total'].map((id) => textOf(dom, id)),
    ['3', '178', '136.7 ms', '1']);
  // Three panels of three intervals each.
  assert.equal(all(dom, /<rect [^>]*data-stat="(\d)"/g).join(''), '000111222');
  // One hitch, drawn as its non-zero parts: input update and outside.
  assert.deepEqual(all(dom, /<g class="hitch" data-frame="([\d.]+)"/g), ['136.7']);
  assert.deepEqual(all(dom, /data-part="(\w+)"/g), ['updateMs', 'outsideMs']);
});

test('warnings log: each warning highlighted with its meaning and what to do', () => {
  const dom = renderedDom(fixtureReport('warnings.log'), 'warnings.html');
  noScriptErrors(dom);
  assert.deepEqual([attrOf(dom, 'notice-count', 'data-errors'), attrOf(dom, 'notice-count', 'data-warnings')], ['0', '5']);
  assert.deepEqual(all(dom, /class="notice (\w+)"/g), ['warn', 'warn', 'warn', 'warn', 'warn', 'note', 'note', 'note']);
  assert.equal(all(dom, /(<b>What it means: <\/b>)/g).length, 8);
  assert.equal(all(dom, /(<b>What to do: <\/b>)/g).length, 8);
  assert.match(dom, /Layer 6: leaked GameScene audio clock thread did not exit within 500ms; skipped inner dispose<span class="muted">  \(×2\)/);
  // Off by the settings, and Layer 4 by its warning.
  assert.deepEqual(all(dom, /<tr data-layer="(\d+)">(?:(?!<\/tr>).)*class="switch-off"/g), ['2', '4', '9', '11']);
  assert.deepEqual(all(dom, /class="switch-off" data-off-by="(\w+)"/g), ['settings', 'warning', 'settings', 'settings']);
  assert.equal(textOf(dom, 'frames-total'), '–');
  assert.match(dom, /<p class="muted">Frame timing was off \(log_hitch_ms=0\): the statistics lines carry no frame figures\.<\/p>/);
  assert.match(dom, /<summary>1 line not used in this report<\/summary>/);
});

test('two starts: the latest is shown, the earlier one can be chosen', () => {
  const dom = renderedDom(fixtureReport('two-starts.log'), 'two.html');
  noScriptErrors(dom);
  assert.deepEqual(all(dom, /<option value="(\d)"/g), ['0', '1']);
  assert.match(dom, /<option value="1" selected="selected">Start 2 of 2 at 23:59:58\.500 \(active\)/);
  assert.equal(textOf(dom, 'hooks-installed'), '35');
  assert.equal(textOf(dom, 'frames-total'), '1,100');
});

test('the page alone waits for a file, without script errors', () => {
  const dom = renderedDom(page, 'blank.html');
  noScriptErrors(dom);
  assert.match(dom, /<body data-rendered="waiting">/);
  assert.match(dom, /id="drop-zone"/);
});

test('a script error shows on the page (so the checks above can see one)', () => {
  const broken = page.replace(EMBED_MARKER, '<script type="application/json" id="embedded-log">{not json</script>');
  const dom = renderedDom(broken, 'broken.html');
  assert.match(textOf(dom, 'script-errors'), /^Script error: .*JSON/);
});

test('a built-in file that is not a patch log says so instead of showing an empty report', () => {
  const ini = fs.readFileSync(path.join(__dirname, '..', '..', 'quenvar_perf_fix.ini'), 'utf8');
  const dom = renderedDom(embedLog(page, ini, 'quenvar_perf_fix.ini'), 'ini.html');
  noScriptErrors(dom);
  assert.match(dom, /<section id="not-a-log"><div class="status failed">This is not a log of the Quenvar Performance Patch: none of its [\d,]+ lines is a line the patch writes\.<\/div>/);
  assert.match(dom, /quenvar_loader\.log/);
  assert.doesNotMatch(dom, /id="(summary|layers|stats)"/);
});

test('A/B log: both states side by side, the difference, the sentence and the percentiles', () => {
  const dom = renderedDom(fixtureReport('ab.log'), 'ab.html');
  noScriptErrors(dom);
  assert.match(dom, /<p id="ab-verdict" class="verdict"><b>With the patch, median frame time was 6\.09 ms lower \(95% interval 5\.45\.\.6\.73\)\.<\/b><\/p>/);
  const table = dom.slice(dom.indexOf('<table id="ab-table">'), dom.indexOf('</table>', dom.indexOf('<table id="ab-table">')));
  assert.deepEqual(all(table, /<td class="num">([^<]*)<\/td>/g),
    ['1,010', '2,470', '10.18 ms', '4.06 ms', '12.55 ms', '5.95 ms', '74.8 fps', '158.9 fps']);
  assert.equal(textOf(dom, 'ab-diff'), '-6.090 ms (95% interval -6.732 … -5.448 ms)');
  // One strip per state, one point per pair, one bar per "[FRAMES]" interval.
  assert.deepEqual(all(dom, /data-state="(\d)"/g), ['0', '1']);
  const diff = dom.slice(dom.indexOf('<svg id="ab-difference"'), dom.indexOf('</svg>', dom.indexOf('<svg id="ab-difference"')));
  assert.equal(all(diff, /(<circle )/g).length, 2);
  assert.deepEqual(all(dom, /<g data-frames="(\d+)"/g), ['7', '9', '11']);
});

// The crash boxes at the top of the report: kind, the answer to "was it the
// patch?", and their text without tags.
function crashBoxes(dom) {
  const section = /<section id="crash">(.*?)<\/section>/s.exec(dom);
  if (!section) return [];
  return [...section[1].matchAll(/<div class="crash" data-kind="([\w-]+)">(.*?)<\/div>/gs)].map((m) => ({
    kind: m[1],
    patch: (/data-patch="(\w+)"/.exec(m[2]) || [])[1],
    text: m[2].replace(/<[^>]*>/g, '').replace(/&amp;/g, '&').replace(/&gt;/g, '>').replace(/&lt;/g, '<'),
  }));
}

test('a crash and the starts after it: at the top, in plain words, with the setting to change', () => {
  const fx = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', name), 'utf8');
  const layer11 = fx('crash-none.log').replace(/\[CRASH\].*/, '[CRASH] Unhandled exception 0xC0000005 at GameAssembly.dll+0x40 on thread 5: ' +
    'it passed through the patch\'s detour for UniversalRenderer.CreateRenderGraphTexture (Layer 11)\r');
  const cases = [
    ['crash-layer.log', fx('crash-layer.log'), [{ kind: 'crash-layer', patch: 'maybe', says: [
      'The game crashed, and the patch was on the way', 'an access violation', 'in the game\'s own code (GameAssembly.dll)',
      'hook on Transform.set_localPosition, which belongs to Layer 5 (Gameplay visual batching)', 'set batch_gameplay_visuals=0 in quenvar_perf_fix.ini',
      'Send quenvar_perf_fix.log', 'before you start the game again', 'line 7: [CRASH] Unhandled exception 0xC0000005'] }]],
    ['crash-none.log', fx('crash-none.log'), [{ kind: 'crash-none', patch: 'unlikely', says: [
      'The game crashed, but not in the patch', 'in the Unity engine (UnityPlayer.dll)', 'set enabled=0', 'Send quenvar_perf_fix.log'] }]],
    ['a crash through Layer 11', layer11, [{ kind: 'crash-layer', patch: 'maybe', says: [
      'Layer 11 (Effect render-target scale)', 'set boss_vfx_rt_scale=100 and judgement_vfx_rt_scale=100 in quenvar_perf_fix.ini'] }]],
    ['previous-session.log', fx('previous-session.log'), [{ kind: 'previous-layer', patch: 'maybe', says: [
      'The previous session crashed, and the patch was on the way', 'Layer 5 (Gameplay visual batching)', 'set batch_gameplay_visuals=0',
      'line 4: [WARN] The previous session ended without a shutdown', 'the crash itself is no longer in it'] }]],
    ['layer-off.log', fx('layer-off.log'), [
      { kind: 'previous-layer', patch: 'maybe', says: ['Layer 5 (Gameplay visual batching)'] },
      { kind: 'crash-guard', patch: 'maybe', says: ['Layer 5 was switched off for this session', 'runs again at the next start',
        'keep the Layer off: set batch_gameplay_visuals=0', 'set crash_guard=0'], sendSaid: false }]],
    // The crashed session and the next start in one file: the latest start
    // is shown, with the crash line of the start before it.
    ['a crash, then the next start', fx('crash-layer.log') + fx('previous-session.log'), [{ kind: 'previous-layer', patch: 'maybe', says: [
      'The previous session crashed, and the patch was on the way', 'exception 0xC0000005', 'GameAssembly.dll', 'on thread 4242',
      'line 7: [CRASH]', 'line 11: [WARN] The previous session ended without a shutdown', 'before you start the game again'] }]],
    ['no crash', fx('demo.log'), []],
  ];
  cases.forEach(([name, text, want], i) => {
    const dom = renderedDom(embedLog(page, text, 'quenvar_perf_fix.log'), `crash-${i}.html`);
    noScriptErrors(dom);
    const boxes = crashBoxes(dom);
    assert.deepEqual(boxes.map((b) => [b.kind, b.patch]), want.map((w) => [w.kind, w.patch]), name);
    want.forEach((w, j) => {
      for (const piece of w.says) assert.ok(boxes[j].text.includes(piece), `${name}: "${piece}" in: ${boxes[j].text}`);
      // How to send the log: in each box, unless a box above said it in the same words.
      assert.equal(boxes[j].text.includes('To report it: '), w.sendSaid !== false, `${name}: box ${j}`);
    });
    // At the top: before the start-up summary and any start selector.
    if (want.length) assert.match(dom, /<main id="report"[^>]*><section id="crash">/, name);
  });
  // The Layer left off shows so in the Layers table, with its reason.
  const dom = renderedDom(fixtureReport('layer-off.log'), 'layer-off.html');
  assert.deepEqual(all(dom, /class="switch-off" data-off-by="([\w-]+)"/g), ['crash-guard', 'settings', 'settings']);
  assert.match(dom, /<span class="off-by"> \(after two crashes in it\)<\/span>/);
});
