'use strict';
// The log parser (loaded out of tools/log-report.html) on logs the demo wrote
// and on small hand-made ones. Every expected figure was worked out by hand
// from the fixture text.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadParser } = require('../../tools/log-report.js');
const { productFormats, sampleMessage, OTHER_FORMATS } = require('./product-formats.js');

const QuenvarLog = loadParser();
const fixture = (name) => fs.readFileSync(path.join(__dirname, 'fixtures', name), 'utf8');
const parse = (text) => QuenvarLog.parse(text);

const SEP = '========================================================';
const BANNER = 'Quenvar Performance Patch v1.4.0 starting (standalone QuenvarPerfPatch.dll)';
const stamp = (i) => `[12:00:${String(i).padStart(2, '0')}.000] `;
const log = (...messages) => messages.map((m, i) => stamp(i) + m + '\n').join('');
const statsShort = (n) =>
  `[STATS 1s] skipped: SyncTransforms=${n}, Raycast=0, ScreenToRay=0, CursorVis=0, CursorLock=0 | cached: Display/Screen=0, ` +
  'Platform=0 | batched Visual=0 | coalesced menu=0 | reaped AudioThreads=0 (handles=0) | VideoRTsCapped=0, ' +
  'BlurHQDowngraded=0, LeakedRTsDestroyed=0 | MatKwSkipped=0/0, BossVfxRTsScaled=0';

function totalsOf(run) {
  const out = {};
  for (const c of QuenvarLog.counters) out[c.key] = run.totals[c.key];
  return out;
}
const zeroTotals = () => Object.fromEntries(QuenvarLog.counters.map((c) => [c.key, 0]));

test('demo log: start-up summary, per-Layer totals, hitch and events', () => {
  const parsed = parse(fixture('demo.log'));
  assert.equal(parsed.runs.length, 1);
  assert.equal(parsed.lineCount, 77);
  assert.equal(parsed.incompleteLastLine, null);
  const run = parsed.runs[0];
  assert.equal(run.status, 'active');
  assert.equal(run.hooks, 37);
  assert.equal(run.version, '1.4.0');
  assert.equal(run.wine, '8.0');
  assert.equal(run.framework, false);
  assert.equal(run.resolved, 51);
  assert.equal(run.readyT, 0.316); // 14:23:37.278 - 14:23:36.962
  assert.equal(run.config.hitch, '50ms');
  assert.deepEqual(run.notices, []);
  assert.deepEqual(run.unknown, []);

  // The three [STATS 1s] lines added up.
  assert.deepEqual(totalsOf(run), {
    SyncTransforms: 318, Raycast: 139, ScreenToRay: 139, CursorVis: 178, CursorLock: 178,
    DisplayScreen: 1790, Platform: 357, Visual: 834, Menu: 120, AudioThreads: 2, AudioHandles: 2,
    VideoRTsCapped: 2, BlurHQDowngraded: 141, LeakedRTsDestroyed: 4, MatKwDisables: 537, MatKwEnables: 355,
    BossVfxRTsScaled: 11,
  });
  assert.equal(run.totals.intervals, 3);
  assert.equal(run.totals.frames, 178);
  assert.equal(run.totals.maxFrameMs, 136.7);
  assert.equal(run.totals.hitches, 1);
  assert.equal(run.totals.hitchMs, 50);
  assert.deepEqual(run.stats.map((s) => [s.line, s.t, s.frames, s.maxFrameMs]),
    [[71, 1.329, 62, 17.6], [76, 2.329, 54, 136.7], [77, 3.344, 62, 18.4]]);

  assert.deepEqual(run.hitches, [{
    line: 74, t: 1.906, frameMs: 136.7, updateMs: 120.28, inputSysMs: 0, refreshMs: 0, flushMs: 0, outsideMs: 16.4,
    cursorMs: 0, cursorCalls: 0, pkts: 4, locked: 1, focused: 1,
  }]);
  assert.deepEqual(run.events.map((e) => [e.line, e.id]),
    [[68, 'l9-overridden'], [69, 'l7-capped'], [70, 'lock'], [72, 'l7-capped'], [73, 'l6-active'], [75, 'l8-active']]);
  // Every Layer is switched on here: Layer 9 by its 512 buffer length,
  // Layer 11 by its 50 % boss scale.
  assert.deepEqual(run.layers.map((l) => l.on), Array(11).fill(true));
  assert.deepEqual(run.layers.map((l) => l.events), [0, 0, 0, 0, 0, 1, 2, 1, 1, 0, 0]);
});

test('line endings do not change the result: CRLF (as the patch writes) and LF', () => {
  const crlf = fixture('demo.log');
  assert.ok(crlf.includes('\r\n'), 'the demo fixture keeps the CRLF endings the patch writes');
  assert.deepEqual(parse(crlf.replace(/\r\n/g, '\n')), parse(crlf));
  assert.deepEqual(parse('\ufeff' + crlf), parse(crlf), 'a byte-order mark added by an editor is ignored');
});

test('warnings and notes: meaning, advice, affected Layers, duplicates counted once', () => {
  const run = parse(fixture('warnings.log')).runs[0];
  assert.equal(run.status, 'active');
  assert.equal(run.hooks, 30);
  assert.deepEqual(run.notices.map((n) => [n.line, n.severity, n.id, n.count, n.layers]), [
    [4, 'note', 'legacy-config', 1, []],
    [7, 'note', 'resolved-external', 1, [1]],
    [8, 'warn', 'class-not-found', 1, [7]],
    [9, 'warn', 'null-pointer', 1, [9]],
    [10, 'warn', 'l4-header-sizes', 1, [4]],
    [11, 'warn', 'unknown', 1, []],
    [12, 'note', 'external-hook', 1, [1]],
    [15, 'warn', 'l6-timeout', 2, [6]],
  ]);
  for (const n of run.notices) {
    assert.ok(n.meaning.length > 20 && n.action.length > 10, `advice for ${n.text}`);
  }
  assert.match(run.notices[5].meaning, /does not know/);
  assert.deepEqual(run.unknown.map((u) => [u.line, u.reason]), [[11, 'unknown line']]);

  // Switches from the Config line: cursor off, DSP "0x0" keeps the game's
  // buffers, both effect scales at 100 %; Layer 4 switched off by its
  // warning. Layer 9's missing method does not hide that the settings had
  // it off already.
  assert.deepEqual(run.layers.filter((l) => !l.on).map((l) => [l.n, l.offBy]),
    [[2, 'settings'], [4, 'warning'], [9, 'settings'], [11, 'settings']]);
  assert.equal(run.layers[3].offLine, '[WARN] IL2CPP header sizes unavailable; Layer 4 coalescing disabled');
  // A start-up warning marks its Layer; the runtime Layer 6 time-out does not.
  assert.deepEqual(run.layers.filter((l) => l.warnings.length).map((l) => l.n), [4, 7, 9]);

  // hitch=0ms: short statistics lines, so counters but no frame figures.
  assert.deepEqual(totalsOf(run), {
    ...zeroTotals(), SyncTransforms: 30, Raycast: 10, ScreenToRay: 9, DisplayScreen: 500, Platform: 100, Visual: 100,
    Menu: 10, AudioThreads: 1, LeakedRTsDestroyed: 4, MatKwDisables: 10, MatKwEnables: 10,
  });
  assert.equal(run.totals.intervals, 2);
  assert.equal(run.totals.timedIntervals, 0);
  assert.equal(run.totals.frames, 0);
  assert.equal(run.totals.maxFrameMs, null);
  assert.deepEqual(run.stats.map((s) => [s.t, s.frames]), [[10.41, null], [20.41, null]]);
});

test('two starts in one file, the second across midnight', () => {
  const { runs } = parse(fixture('two-starts.log'));
  assert.equal(runs.length, 2);
  const [first, second] = runs;
  assert.equal(first.status, 'failed');
  assert.equal(first.hooks, null);
  assert.equal(first.framework, true);
  assert.deepEqual(first.notices.map((n) => [n.id, n.severity]), [['timeout-runtime', 'error']]);
  assert.match(first.notices[0].action, /init_timeout_sec/);
  assert.deepEqual([first.firstLine, first.lastLine, first.endT], [1, 6, 180.003]);

  assert.equal(second.status, 'active');
  assert.equal(second.hooks, 35);
  assert.equal(second.framework, false, 'a start\'s environment does not leak into the next');
  assert.deepEqual([second.firstLine, second.startClock], [7, 86398500]);
  // 23:59:58.500 -> 00:00:08.900 is 10.4 s, not minus a day.
  assert.deepEqual(second.stats.map((s) => s.t), [10.4, 20.4]);
  assert.equal(second.endT, 20.4);
  assert.deepEqual(second.hitches.map((h) => [h.t, h.frameMs, h.updateMs, h.inputSysMs, h.refreshMs, h.flushMs, h.outsideMs,
    h.cursorMs, h.cursorCalls, h.pkts, h.locked, h.focused]), [[4.75, 75.5, 40.25, 10.5, 0.75, 4.5, 30, 0.1, 2, 6, 1, 1]]);
  assert.deepEqual(second.events.map((e) => [e.kind, e.t]), [['focus', 1.2]]);
  assert.deepEqual(totalsOf(second), {
    ...zeroTotals(), SyncTransforms: 101, Raycast: 102, ScreenToRay: 103, CursorVis: 4, CursorLock: 5, DisplayScreen: 1006,
    Platform: 207, Visual: 8, Menu: 9, MatKwDisables: 10, MatKwEnables: 11, BossVfxRTsScaled: 12,
  });
  assert.deepEqual([second.totals.frames, second.totals.maxFrameMs, second.totals.hitches], [1100, 75.5, 1]);
});

test('a log cut inside its last line: that line is shown, never counted', () => {
  const parsed = parse(fixture('truncated.log'));
  assert.equal(parsed.lineCount, 7);
  assert.equal(parsed.incompleteLastLine.line, 7);
  assert.match(parsed.incompleteLastLine.text, /^\[10:00:02\.300\] \[STATS 1s\].*BossVfxRTsScaled=1$/);
  const run = parsed.runs[0];
  // The cut line would pass for a complete short statistics line.
  assert.equal(run.totals.intervals, 1);
  assert.deepEqual(totalsOf(run), {
    ...zeroTotals(), SyncTransforms: 2, Raycast: 1, ScreenToRay: 1, CursorVis: 1, CursorLock: 1, DisplayScreen: 20,
    Platform: 4, Visual: 6,
  });
  assert.equal(run.totals.frames, 60);
  assert.deepEqual(run.hitches.map((h) => [h.line, h.frameMs]), [[6, 250]]);
  assert.equal(run.lastLine, 6);
});

test('a log without statistics lines: hitches and events only, zero totals', () => {
  const run = parse(fixture('no-stats.log')).runs[0];
  assert.equal(run.status, 'active');
  assert.equal(run.totals.intervals, 0);
  assert.deepEqual(totalsOf(run), zeroTotals());
  assert.equal(run.totals.maxFrameMs, null);
  assert.deepEqual(run.hitches.map((h) => [h.t, h.frameMs, h.outsideMs]), [[5, 60.2, 10], [9, 90, 85]]);
  assert.deepEqual(run.events.map((e) => [e.kind, e.text]), [['lock', '[LOCK] CursorLockMode.Locked: 0 -> 1 (focused=1)']]);
});

test('outcome of a start', () => {
  const cases = [
    ['ready', [SEP, BANNER, '[READY] Installed and activated 3 optimization hooks. Init thread exiting (0 background threads).'], 'active'],
    ['disabled by settings', [SEP, BANNER, '[INFO] Patch disabled via config (enabled=0). Exiting init.'], 'disabled'],
    ['essential method missing', [SEP, BANNER, '[ERROR] Essential symbol InputManager.Update could not be resolved; aborting.'], 'failed'],
    ['hooks could not be enabled', [SEP, BANNER, '[ERROR] MH_EnableHook failed: status=11'], 'failed'],
    ['still waiting at the end', [SEP, BANNER, '[OK] GameAssembly.dll @ 0x180000000 (size=0x283000)'], 'incomplete'],
    ['only warnings', [SEP, BANNER, '[WARN] Null method pointer for X'], 'incomplete'],
  ];
  for (const [name, messages, status] of cases) {
    assert.equal(parse(log(...messages)).runs[0].status, status, name);
  }
});

test('where a start begins', () => {
  const cases = [
    ['separator and banner are one start', [SEP, BANNER, 'x', SEP, BANNER], [1, 4]],
    ['a banner alone starts one', [SEP, BANNER, '[OK] x', BANNER], [1, 4]],
    ['a separator alone starts one', [SEP, BANNER, SEP, '[OK] x'], [1, 3]],
    ['lines before any banner form a start of their own', ['[OK] x', SEP, BANNER], [1, 2]],
  ];
  for (const [name, messages, firstLines] of cases) {
    assert.deepEqual(parse(log(...messages)).runs.map((r) => r.firstLine), firstLines, name);
  }
  const headless = parse(log(statsShort(5), SEP, BANNER)).runs[0];
  assert.deepEqual([headless.hasBanner, headless.version, headless.totals.SyncTransforms], [false, null, 5]);
  assert.deepEqual(parse('').runs, []);
});

test('lines that are not what the patch writes are listed, not counted', () => {
  const cases = [
    ['no time stamp', 'SyncTransforms=9 something', 'no time stamp'],
    ['garbage bytes', '\0\0\0\0', 'no time stamp'],
    ['stamp without brackets', '12:00:00.000 ' + statsShort(9), 'no time stamp'],
    ['statistics with a damaged number', stamp(1) + statsShort(9).replace('Raycast=0', 'Raycast=0x'), 'unknown line'],
    ['statistics with a counter missing', stamp(1) + statsShort(9).replace(', BossVfxRTsScaled=0', ''), 'unknown line'],
    ['hitch without its end', stamp(1) + '[HITCH] frame=75.5ms (imUpdate=40.25ms [inputSys=10.50ms], refresh=0.75ms', 'unknown line'],
  ];
  for (const [name, line, reason] of cases) {
    const run = parse(log(SEP, BANNER) + line + '\n').runs[0];
    assert.deepEqual(run.unknown.map((u) => [u.line, u.reason]), [[3, reason]], name);
    assert.equal(run.totals.intervals, 0, name);
    assert.equal(run.hitches.length, 0, name);
  }
});

test('severity is read from the tag exactly as the patch derives it', () => {
  const cases = [
    ['[ERROR] something new', 'error'],
    ['[WARN] something new', 'warn'],
    ['[WARN]no blank after the tag', 'warn'],
    ['[Warn] other letter case', null],
    ['[WARNING] longer word', null],
    ['[ERROR something', null],
    ['WARN without brackets', null],
  ];
  for (const [message, severity] of cases) {
    const notices = parse(log(SEP, BANNER, message)).runs[0].notices;
    assert.deepEqual(notices.map((n) => n.severity), severity ? [severity] : [], message);
  }
});

test('a time step back of less than half a day is not taken as midnight', () => {
  const text = '[10:00:05.000] ' + SEP + '\n[10:00:05.000] ' + BANNER + '\n[10:00:04.000] ' + statsShort(1) + '\n';
  assert.deepEqual(parse(text).runs[0].stats.map((s) => s.t), [-1]);
});

test('every line the patch\'s sources write is known to the report, and nothing else', () => {
  const formats = productFormats(path.join(__dirname, '..', '..', 'src'));
  assert.ok(formats.length >= 50, `found ${formats.length} log formats in src/`);
  const used = new Set();
  for (const { file, format } of formats.concat(OTHER_FORMATS)) {
    const c = QuenvarLog.classify(sampleMessage(format));
    assert.ok(c, `${file}: "${format}" is not known to the report`);
    if (!c.entry.generic) assert.equal(c.entry.fmt, format, `${file}: "${format}" is taken for another line`);
    used.add(c.entry.id);
  }
  const stale = QuenvarLog.catalog.filter((e) => !used.has(e.id)).map((e) => e.fmt);
  assert.deepEqual(stale, [], 'report entries for lines the patch no longer writes');
});

test('which Layers a missing class, method or hook touches', () => {
  const cases = [
    ['UnityEngine.Physics::RaycastNonAlloc(UnityEngine.Ray, ...)', [1]],
    ['Camera.ScreenPointToRay(Vector3)', [1]],
    ['UnityEngine.Cursor::set_lockState(1)', [2]],
    ['UnityEngine.Application::get_isFocused(0)', [2]],
    ['UnityEngine.Screen::get_height(0)', [3]],
    ['UnityEngine.Application::get_platform(0)', [3]],
    ['qvapp.Game.Input.InputManager::OnInputSystemEvent(2)', [4]],
    ['qvapp.Game.Input.InputManager::get_CursorLockMode(0)', [1, 5]],
    ['qvapp.Game.Input.InputManager', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    ['Material.SetFloat(int,float)', [5]],
    ['UnityEngine.Material::DisableKeyword(param[0]~LocalKeyword, params=1)', [10]],
    ['qvapp.Game.Scenes.GameScene::OnDestroy(0)', [6, 10]],
    ['System.Threading.Thread::Join(System.Int32, ...)', [6]],
    ['UnityEngine.Video.VideoPlayer::Prepare(0)', [7]],
    ['qvapp.Game.UI.C2DVideoPlayer::OnDestroy(0)', [8]],
    ['UnityEngine.RenderTexture::set_width(1)', [7]],
    ['UniversalRenderer.CreateRenderGraphTexture(RenderTextureDescriptor)', [11]],
    ['FMOD.System::setDSPBufferSize(2)', [9]],
    ['Some.Unrelated::Thing(0)', []],
  ];
  for (const [name, layers] of cases) assert.deepEqual(QuenvarLog.layersForName(name), layers, name);
});

test('the Switch of each Layer: off when the start failed or a warning switched it off, and why', () => {
  const CONFIG_ALL_ON = 'Config: enabled=1, L1_physics=1, L2_cursor=1, L3_display=1 (refresh=500ms), L4_menu_coalesce=1, ' +
    'L5_visual_batch=1, L6_audio_leak=1, L7_video=1 (cap_screen=1, max_h=0, reduce_blur=1), L8_rt_leak=1, L9_fmod_dsp=512x4, ' +
    'L10_boss_kw=1, L11_vfx_rt_scale=50%/50% | hitch=50ms, grace=300ms, timeout=60s, bepinex_compat=auto (detected=0, ' +
    'bepinex_timeout=180s, post_window_grace=1500ms)';
  const READY = '[READY] Installed and activated 30 optimization hooks. Init thread exiting (0 background threads).';
  const started = (...lines) => log(SEP, BANNER, CONFIG_ALL_ON, ...lines);
  const offOf = (text) => parse(text).runs[0].layers.filter((l) => l.on === false).map((l) => [l.n, l.offBy]);
  const all = (why) => Array.from({ length: 11 }, (_, i) => [i + 1, why]);
  const cases = [
    ['all on', started(READY), []],
    ['start-up failed', started('[ERROR] Essential symbol InputManager.Update could not be resolved; aborting.'), all('failed')],
    ['hooks could not be switched on', started('[ERROR] MH_EnableHook failed: status=11'), all('failed')],
    ['enabled=0', started('[INFO] Patch disabled via config (enabled=0). Exiting init.'), all('disabled')],
    ['start-up not finished where the log ends', started('[OK] GameAssembly.dll @ 0x180000000 (size=0x283000)'), all('incomplete')],
    ['Layer 4 reflection', started('[WARN] Could not reflect RingBuffer<InputEvent> fields; Layer 4 safely disabled', READY), [[4, 'warning']]],
    ['Layer 6 reflection', started('[WARN] Could not reflect GameScene audio clock tracker; Layer 6 safely disabled', READY), [[6, 'warning']]],
    // Without the cursor mode Layer 5 batches nothing; Layer 1 keeps part of its work.
    ['cursor mode', started('[WARN] Could not reflect CursorMode.Locked; locked-gameplay physics skip disabled', READY), [[5, 'warning']]],
    ['a hook Layer 10 is installed with', started('[WARN] Method not found: qvapp.Game.Scenes.GameScene::Update (params=0)', READY), [[10, 'warning']]],
    ['Layer 9\'s only hook', started('[WARN] MH_CreateHook failed for FMOD.System.setDSPBufferSize: status=8', READY), [[9, 'warning']]],
    ['Layer 11\'s only hook', started('[WARN] UniversalRenderer.CreateRenderGraphTexture(RenderTextureDescriptor) not hooked: no detour for its parameter types', READY), [[11, 'warning']]],
    ['the method Layer 8 destroys with', started('[WARN] Class not found: UnityEngine.Object', READY), [[8, 'warning']]],
    ['one of several hooks: the Layer stays on', started('[WARN] Method not found: UnityEngine.Cursor::set_visible (params=1)', READY), []],
    ['a runtime time-out of Layer 6: it stays on', started(READY, '[WARN] Layer 6: leaked GameScene audio clock thread did not exit within 500ms; skipped inner dispose'), []],
    ['a warning this report does not know, naming its Layer', started('[WARN] Layer 7 calibration failed; Layer 7 disabled', READY), [[7, 'warning']]],
    ['a warning this report does not know, naming no Layer of the patch', started('[WARN] Frobnicator not calibrated; Layer 12 disabled', READY), []],
    ['a fragment without its start: unknown, not off', log(statsShort(1)), []],
  ];
  for (const [name, text, off] of cases) assert.deepEqual(offOf(text), off, name);

  // The line that switched it off comes with it, and the Layer lists it.
  const l10 = parse(started('[WARN] Overload not found: UnityEngine.Material::DisableKeyword(param[0]~LocalKeyword, params=1)', READY)).runs[0].layers[9];
  assert.deepEqual([l10.on, l10.offLine, l10.warnings],
    [false, '[WARN] Overload not found: UnityEngine.Material::DisableKeyword(param[0]~LocalKeyword, params=1)',
      ['[WARN] Overload not found: UnityEngine.Material::DisableKeyword(param[0]~LocalKeyword, params=1)']]);
  assert.deepEqual(parse(log(statsShort(1))).runs[0].layers.map((l) => l.on), Array(11).fill(null));
});

test('a log fed in pieces cut anywhere gives what the whole gives', () => {
  const demo = fixture('demo.log');
  const texts = [
    ['CRLF', demo],
    ['LF', demo.replace(/\r\n/g, '\n')],
    ['CR alone', demo.replace(/\r\n/g, '\r')],
    ['with a byte-order mark', '\ufeff' + demo],
    ['cut inside its last line', fixture('truncated.log')],
    ['ending in a CR', demo.replace(/\r\n$/, '\r')],
  ];
  const piecesOf = (text, size) => { const out = []; for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size)); return out; };
  for (const [name, text] of texts) {
    const whole = parse(text);
    // Sizes that put the cuts everywhere, between CR and LF included.
    for (const size of [1, 2, 3, 7, 64, 1000]) {
      const p = QuenvarLog.createParser();
      p.push('');
      for (const piece of piecesOf(text, size)) p.push(piece);
      assert.deepEqual(p.end(), whole, `${name}, pieces of ${size}`);
    }
  }
  // The byte-order mark arriving alone, and a CR waiting for its LF.
  const p = QuenvarLog.createParser();
  for (const piece of ['\ufeff', '[12:00:00.000] ' + SEP + '\r', '\n[12:00:00.001] ' + BANNER + '\r', '\n']) p.push(piece);
  const r = p.end();
  assert.deepEqual([r.lineCount, r.runs.length, r.runs[0].version, r.runs[0].unknown], [2, 1, '1.4.0', []]);
  assert.throws(() => p.push('x'), /already ended/);
});

test('lines of the patch are counted, so a file that is not its log can be told', () => {
  const cases = [
    ['empty', '', 0, 0],
    ['a settings file', '[General]\r\nenabled=1\r\nlog_hitch_ms=50\r\n', 3, 0],
    ['another program\'s stamped lines', '[12:00:00.000] [INFO] hello\n[12:00:00.001] [WARNING] nope\n', 2, 0],
    ['binary bytes', '\0\x01\x02\xff\n\x7f\0', 2, 0],
    ['one line of the patch among others', 'junk\n' + stamp(1) + statsShort(3) + '\nmore junk\n', 3, 1],
  ];
  for (const [name, text, lines, known] of cases) {
    const r = parse(text);
    assert.deepEqual([r.lineCount, r.knownLines], [lines, known], name);
  }
  assert.equal(parse(fixture('demo.log')).knownLines, 77);
  // Lines not used are all counted; the first thousand are kept to be listed.
  const junk = parse('not a log line\n'.repeat(2500)).runs[0];
  assert.deepEqual([junk.unknownCount, junk.unknown.length, junk.unknown[999].line], [2500, 1000, 1000]);
});

test('a long session of several days: every interval, hitch and event counted, across the midnights', () => {
  const { longLog } = require('./long-log.js');
  const { buffers, expected } = longLog({ lines: 40000, peakMs: 999.9 });
  const p = QuenvarLog.createParser();
  for (const b of buffers) p.push(b.toString('utf8'));
  const r = p.end();
  assert.deepEqual([r.lineCount, r.runs.length, r.incompleteLastLine], [40000, 1, null]);
  const run = r.runs[0];
  assert.deepEqual([run.status, run.hooks], ['active', 37]);
  assert.deepEqual([run.totals.intervals, run.totals.frames, run.totals.hitches, run.totals.maxFrameMs],
    [expected.intervals, expected.frames, expected.hitches, 999.9]);
  assert.deepEqual([run.hitches.length, run.events.length], [expected.hitchLines, expected.events]);
  assert.deepEqual(run.stats.map((s) => [s.t, s.frames, s.maxFrameMs, s.hitches]),
    expected.stats.map((s) => [s.t, s.frames, s.maxFrameMs, s.hitches]));
  assert.ok(run.startClock / 1000 + run.endT > 86400, 'the session runs past a midnight');
  assert.equal(run.endT, expected.endT);
  assert.deepEqual(run.hitches.filter((h) => h.frameMs === 999.9).map((h) => h.line), [expected.peakLine]);
});

test('frame-time percentiles and an A/B run', () => {
  const run = parse(fixture('ab.log')).runs[0];
  assert.deepEqual(run.unknown, []);
  assert.deepEqual(run.notices, []);
  assert.deepEqual(run.frames.map((f) => [f.frames, f.meanMs, f.medianMs, f.p95Ms, f.p99Ms, f.low1Fps]), [
    [921, 5.44, 5.12, 9.87, 10.21, 92.4], [1402, 4.21, 4.06, 5.12, 5.88, 165.0], [688, 8.81, 10.02, 11.5, 12.7, 76.1],
  ]);
  const ab = run.ab;
  assert.equal(ab.windowSec, 5);
  assert.equal(ab.pairs.length, 2);
  // The first pair has no interval yet; signed numbers keep their sign.
  assert.equal(ab.pairs[0].loMs, undefined);
  assert.equal(ab.pairs[0].diffMs, -6.11);
  assert.deepEqual([ab.pairs[1].pairs, ab.pairs[1].loMs, ab.pairs[1].hiMs, ab.pairs[1].onMedianMs, ab.pairs[1].offFrames],
    [2, -6.732, -5.448, 4.06, 1010]);
  assert.equal(ab.summary.windows, 4);
  assert.deepEqual(ab.result, { why: 'shutdown',
    verdict: 'with the patch, median frame time was 6.09 ms lower (95% interval 5.45..6.73)', none: false });
  // The page words a result from figures as the patch does.
  assert.equal(QuenvarLog.abVerdict(ab.summary), ab.result.verdict);
  const cases = [
    [{ diffMs: 0.5, loMs: 0.2, hiMs: 0.8 }, 'with the patch, median frame time was 0.50 ms higher (95% interval 0.20..0.80)'],
    [{ diffMs: -0.1, loMs: -0.3, hiMs: 0.1 }, 'no difference detected (95% interval of on-off -0.30..+0.10 ms)'],
    [{ diffMs: -6.1 }, 'no result yet: an interval needs 2 complete off/on pairs'],
  ];
  for (const [x, verdict] of cases) assert.equal(QuenvarLog.abVerdict(x), verdict);
  // A run that ended without a result.
  const short = parse(log(SEP, BANNER, '[A/B] result: none; the run ended (shutdown) during its 5s warm-up. Let the game run longer (at least 5 x ab_test_sec).')).runs[0];
  assert.equal(short.ab.result.none, true);
  assert.equal(short.notices.length, 1);
  assert.equal(short.notices[0].severity, 'note');
  // Without these lines there is nothing of either.
  const plain = parse(fixture('demo.log')).runs[0];
  assert.deepEqual([plain.frames, plain.ab], [[], null]);
});

test('a "[CRASH]" line: what of the patch was on the way, where it struck, and which Layer', () => {
  const HEAD = '[CRASH] Unhandled exception 0xC0000005 at ';
  const cases = [
    ['through a Layer\'s detour', HEAD + 'GameAssembly.dll+0x1C2B40 on thread 4242: it passed through the patch\'s detour for Transform.set_localPosition (Layer 5)',
      { kind: 'layer', module: 'GameAssembly.dll', offset: '1C2B40', thread: 4242, label: 'Transform.set_localPosition', layer: 5, layerName: 'Gameplay visual batching' }],
    ['through the frame monitor\'s detour', HEAD + 'GameAssembly.dll+0x81B0 on thread 7: it passed through the patch\'s detour for InputManager.Update (frame monitor)',
      { kind: 'monitor', module: 'GameAssembly.dll', offset: '81B0', thread: 7, label: 'InputManager.Update', layer: null, layerName: null }],
    ['inside the patch', HEAD + 'QuenvarPerfPatch.dll+0x2975 on thread 12: inside QuenvarPerfPatch.dll',
      { kind: 'inside', module: 'QuenvarPerfPatch.dll', offset: '2975', thread: 12, label: null, layer: null, layerName: null }],
    ['no detour on the way', HEAD + 'UnityPlayer.dll+0x5F1A0 on thread 880: no detour of the patch was on this thread\'s way',
      { kind: 'none', module: 'UnityPlayer.dll', offset: '5F1A0', thread: 880, label: null, layer: null, layerName: null }],
    // Module names as the system has them: none, with blanks, with a plus.
    ['an address in no module', HEAD + '?+0x7FF612340000 on thread 1: no detour of the patch was on this thread\'s way',
      { kind: 'none', module: '?', offset: '7FF612340000', thread: 1, label: null, layer: null, layerName: null }],
    ['a module name with blanks and a plus', HEAD + 'My Mod+Tools.dll+0x10 on thread 4294967295: no detour of the patch was on this thread\'s way',
      { kind: 'none', module: 'My Mod+Tools.dll', offset: '10', thread: 4294967295, label: null, layer: null, layerName: null }],
    ['a Layer this version does not have', HEAD + 'GameAssembly.dll+0x10 on thread 3: it passed through the patch\'s detour for Some.Method (Layer 12)',
      { kind: 'layer', module: 'GameAssembly.dll', offset: '10', thread: 3, label: 'Some.Method', layer: 12, layerName: null }],
  ];
  for (const [name, message, want] of cases) {
    const run = parse(log(SEP, BANNER, message)).runs[0];
    const c = run.crash;
    assert.ok(c, name);
    assert.deepEqual({ kind: c.kind, module: c.module, offset: c.offset, thread: c.thread, label: c.label, layer: c.layer,
      layerName: c.layerInfo ? c.layerInfo.name : null }, want, name);
    assert.equal(c.code, 'C0000005', name);
    assert.match(c.what, /access violation/, name);
    assert.deepEqual([c.line, c.text, c.previous], [3, message, false], name);
    assert.deepEqual(run.unknown, [], name);
    assert.deepEqual(run.events.map((e) => e.kind), ['crash'], name);
    // A crash is no warning of the start-up, and no Layer is off because of it.
    assert.deepEqual(run.notices, [], name);
    assert.equal(run.layers.filter((l) => l.offBy === 'crash-guard' || l.offBy === 'warning').length, 0, name);
  }
  // Damaged lines are not crashes: listed as unknown, nothing made up.
  for (const bad of [HEAD + 'GameAssembly.dll+0x1C2B40 on thread 4242: it passed', HEAD + 'GameAssembly.dll+1C2B40 on thread 1: inside QuenvarPerfPatch.dll',
    '[CRASH] Unhandled exception 0xc0000005 at X.dll+0x10 on thread 1: inside QuenvarPerfPatch.dll']) {
    const run = parse(log(SEP, BANNER, bad)).runs[0];
    assert.deepEqual([run.crash, run.unknown.map((u) => u.reason)], [null, ['unknown line']], bad);
  }
});

test('crash lines: the exception\'s name, a line without a time stamp, the first of two', () => {
  const cases = [
    ['C0000005', /access violation/], ['C00000FD', /stack overflow/], ['E06D7363', /C\+\+ exception/],
    ['E0434352', /\.NET exception/], ['C0000409', /fast fail/], ['12345678', /as 0x12345678$/],
  ];
  for (const [code, re] of cases) assert.match(QuenvarLog.exceptionName(code), re, code);
  // The dying process may write its line without a stamp: taken all the same,
  // at the time of the line before.
  const line = '[CRASH] Unhandled exception 0xC00000FD at GameAssembly.dll+0x10 on thread 9: inside QuenvarPerfPatch.dll';
  const unstamped = parse(log(SEP, BANNER, statsShort(1)) + line + '\r\n');
  const run = unstamped.runs[0];
  assert.deepEqual([run.crash.kind, run.crash.line, run.crash.t, run.unknown, unstamped.knownLines], ['inside', 4, 2, [], 4]);
  const two = parse(log(SEP, BANNER, line, line.replace('thread 9', 'thread 10'))).runs[0];
  assert.deepEqual([two.crash.thread, two.events.length], [9, 2]);
});

test('the next start: the previous session\'s warning, its kept crash line, a Layer switched off for a session', () => {
  const CONFIG_ALL_ON = 'Config: enabled=1, L1_physics=1, L2_cursor=1, L3_display=1 (refresh=500ms), L4_menu_coalesce=1, ' +
    'L5_visual_batch=1, L6_audio_leak=1, L7_video=1 (cap_screen=1, max_h=0, reduce_blur=1), L8_rt_leak=1, L9_fmod_dsp=512x4, ' +
    'L10_boss_kw=1, L11_vfx_rt_scale=50%/50% | hitch=50ms';
  const READY = '[READY] Installed and activated 30 optimization hooks. Init thread exiting (0 background threads).';
  const PREV = '[WARN] The previous session ended without a shutdown';
  const prevLayer = (n, key) => `${PREV}: it crashed in the patch's detour for Transform.set_localPosition (Layer ${n}); if this repeats, set ${key}=0 in quenvar_perf_fix.ini.`;
  const guard = (n, key) => `[WARN] Layer ${n} switched off for this session: the two previous sessions both crashed in it. It runs again next session; set ${key}=0 to keep it off, or crash_guard=0 to never switch a Layer off.`;
  const kept = '[CRASH] (previous session) Unhandled exception 0xC0000005 at GameAssembly.dll+0x1C2B40 on thread 4242: it passed through the patch\'s detour for Transform.set_localPosition (Layer 5)';
  const cases = [
    ['a forced exit or a crash no Layer was named in', [`${PREV} (a crash or a forced exit).`],
      { previous: ['unclean', null], kept: null, off: [], notices: [['warn', 'previous-unclean', []]] }],
    ['a crash through Layer 5', [prevLayer(5, 'batch_gameplay_visuals')],
      { previous: ['layer', 5], kept: null, off: [], notices: [['warn', 'previous-layer', [5]]] }],
    ['a crash inside the patch', [`${PREV}: it crashed inside QuenvarPerfPatch.dll.`],
      { previous: ['inside', null], kept: null, off: [], notices: [['warn', 'previous-inside', []]] }],
    ['the second crash in a row through Layer 5: off for this session', [prevLayer(5, 'batch_gameplay_visuals'), guard(5, 'batch_gameplay_visuals')],
      { previous: ['layer', 5], kept: null, off: [[5, 'crash-guard']], notices: [['warn', 'previous-layer', [5]], ['warn', 'crash-guard', [5]]] }],
    ['a host\'s start: the crash line kept from the session before', [kept, prevLayer(5, 'batch_gameplay_visuals')],
      { previous: ['layer', 5], kept: ['layer', 5, '1C2B40'], off: [], notices: [['warn', 'previous-layer', [5]]] }],
    ['a kept line that is no crash line', ['[CRASH] (previous session) something else'],
      { previous: null, kept: ['unreadable', undefined, undefined], off: [], notices: [] }],
    ['a Layer number this version does not have', [guard(12, 'x')],
      { previous: null, kept: null, off: [], notices: [['warn', 'crash-guard', []]] }],
  ];
  for (const [name, lines, want] of cases) {
    const run = parse(log(SEP, BANNER, CONFIG_ALL_ON, ...lines, READY)).runs[0];
    assert.deepEqual(run.previous && [run.previous.kind, run.previous.layer], want.previous, name);
    assert.deepEqual(run.previousCrash && [run.previousCrash.kind, run.previousCrash.layer, run.previousCrash.offset], want.kept, name);
    assert.equal(run.crash, null, name);
    assert.deepEqual(run.layers.filter((l) => !l.on).map((l) => [l.n, l.offBy]), want.off, name);
    assert.deepEqual(run.notices.map((n) => [n.severity, n.id, n.layers]), want.notices, name);
    assert.deepEqual(run.unknown, [], name);
    for (const n of run.notices) assert.ok(n.meaning.length > 20 && n.action.length > 10, `advice for ${n.text}`);
  }
  // Off in the settings already: the settings are the reason shown.
  const both = parse(log(SEP, BANNER, CONFIG_ALL_ON.replace('L5_visual_batch=1', 'L5_visual_batch=0'), guard(5, 'batch_gameplay_visuals'), READY)).runs[0];
  assert.equal(both.layers[4].offBy, 'settings');
  // A host's update that would switch it on again is a note, not a warning.
  const held = parse(log(SEP, BANNER, CONFIG_ALL_ON, READY,
    '[INFO] Layer 5 stays off until the session ends (switched off after two crashes in it); the host\'s update for batch_gameplay_visuals takes effect next session.')).runs[0];
  assert.deepEqual(held.notices.map((n) => [n.severity, n.id, n.layers]), [['note', 'crash-guard-held', [5]]]);
  assert.deepEqual(held.events.map((e) => e.kind), ['host']);
});

test('crash fixtures: the crashed session, and the two starts after it', () => {
  const crashed = parse(fixture('crash-layer.log'));
  assert.deepEqual([crashed.runs.length, crashed.runs[0].status, crashed.runs[0].crash.kind, crashed.runs[0].crash.line, crashed.runs[0].lastLine],
    [1, 'active', 'layer', 7, 7]);
  assert.equal(parse(fixture('crash-none.log')).runs[0].crash.module, 'UnityPlayer.dll');
  const after = parse(fixture('previous-session.log')).runs[0];
  assert.deepEqual([after.previous.kind, after.previous.layer, after.previous.label], ['layer', 5, 'Transform.set_localPosition']);
  // Layers 9 and 11 are at their neutral values in these settings.
  assert.deepEqual(after.layers.filter((l) => !l.on).map((l) => [l.n, l.offBy]), [[9, 'settings'], [11, 'settings']]);
  const off = parse(fixture('layer-off.log')).runs[0];
  assert.deepEqual([off.status, off.guarded.map((g) => g.layer)], ['active', [5]]);
  assert.deepEqual(off.layers.filter((l) => !l.on).map((l) => [l.n, l.offBy]), [[5, 'crash-guard'], [9, 'settings'], [11, 'settings']]);
  for (const name of ['crash-layer.log', 'crash-none.log', 'previous-session.log', 'layer-off.log']) {
    const p = parse(fixture(name));
    assert.deepEqual([p.runs[0].unknown, p.knownLines], [[], p.lineCount], name);
  }
});
