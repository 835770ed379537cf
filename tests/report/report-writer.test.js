'use strict';
// The report writer: the page with a log built in, and its command line.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { embedLog, loadParser, PAGE, EMBED_MARKER } = require('../../tools/log-report.js');

const TOOL = path.join(__dirname, '..', '..', 'tools', 'log-report.js');
const page = fs.readFileSync(PAGE, 'utf8');

function embeddedBlock(html) {
  const m = /<script type="application\/json" id="embedded-log">([^]*?)<\/script>/.exec(html);
  assert.ok(m, 'the embedded log block is present');
  return JSON.parse(m[1]);
}

test('any log text survives being built into the page, and nothing in it ends the block', () => {
  const hostile = [
    '[12:00:00.000] [WARN] Class not found: </script><script>alert(1)</script>\r\n',
    '[12:00:00.001] [INFO] replacement patterns $& $` $\' $1 $$\n',
    'line\u2028separator\u2029 and <!-- comment --> and ]]>\n',
    'no newline at the end',
  ].join('');
  const html = embedLog(page, hostile, 'quenvar_perf_fix.log');
  assert.deepEqual(embeddedBlock(html), { name: 'quenvar_perf_fix.log', text: hostile });
  assert.equal(html.split('</script>').length, page.split('</script>').length + 1, 'exactly one more script block');
  assert.ok(!html.includes(EMBED_MARKER));
  assert.throws(() => embedLog('<html></html>', 'x', 'x.log'), /marker/);
});

test('the parser is read out of the page; a page without it is refused', () => {
  assert.equal(typeof loadParser().parse, 'function');
  assert.throws(() => loadParser('<html><script>1</script></html>', 'broken.html'), /broken\.html: no <script id="log-parser">/);
  // Errors in the parser point at lines of the page itself.
  const broken = page.replace("text = String(text);", "text = String(text); null.boom;");
  const parser = loadParser(broken, 'page.html');
  const line = broken.slice(0, broken.indexOf('null.boom')).split('\n').length;
  assert.throws(() => parser.parse('x'), (e) => e.stack.includes(`page.html:${line}`));
});

test('command line: writes the report, prints where it is and what it found', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenvar-report-'));
  try {
    const logPath = path.join(dir, 'quenvar_perf_fix.log');
    fs.copyFileSync(path.join(__dirname, 'fixtures', 'warnings.log'), logPath);
    const r = spawnSync(process.execPath, [TOOL, logPath], { encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 0, r.stderr);
    const out = path.join(dir, 'quenvar-report.html');
    assert.equal(r.stdout, `log report: ${out}\n  30 hooks active, 0 errors, 5 warnings, 2 statistics intervals, 0 hitch lines\n`);
    assert.equal(embeddedBlock(fs.readFileSync(out, 'utf8')).text, fs.readFileSync(logPath, 'utf8'));

    const two = spawnSync(process.execPath, [TOOL, path.join(__dirname, 'fixtures', 'two-starts.log'), path.join(dir, 'r.html')],
      { encoding: 'utf8', timeout: 60000 });
    assert.equal(two.status, 0, two.stderr);
    assert.match(two.stdout, /^ {2}start 2 of 2, 35 hooks active, 0 errors, 0 warnings, 2 statistics intervals, 1 hitch lines$/m);

    // A crash, and the starts after it, in the one-line summary.
    const crashCases = [
      ['crash-layer.log', '30 hooks active, 0 errors, 0 warnings, 1 statistics intervals, 0 hitch lines, CRASHED through Layer 5 (Transform.set_localPosition)'],
      ['crash-none.log', '30 hooks active, 0 errors, 0 warnings, 1 statistics intervals, 0 hitch lines, CRASHED with no detour of the patch on the way'],
      ['previous-session.log', '30 hooks active, 0 errors, 1 warnings, 1 statistics intervals, 0 hitch lines, the previous session crashed through Layer 5'],
      ['layer-off.log', '30 hooks active, 0 errors, 2 warnings, 0 statistics intervals, 0 hitch lines, the previous session crashed through Layer 5, ' +
        'Layer 5 switched off after two crashes'],
    ];
    for (const [fixture, summary] of crashCases) {
      const r2 = spawnSync(process.execPath, [TOOL, path.join(__dirname, 'fixtures', fixture), path.join(dir, fixture + '.html')],
        { encoding: 'utf8', timeout: 60000 });
      assert.equal(r2.status, 0, r2.stderr);
      assert.equal(r2.stdout.split('\n')[1], '  ' + summary, fixture);
    }

    const notALog = spawnSync(process.execPath, [TOOL, path.join(__dirname, '..', '..', 'quenvar_perf_fix.ini'), path.join(dir, 'ini.html')],
      { encoding: 'utf8', timeout: 60000 });
    assert.equal(notALog.status, 1);
    assert.match(notALog.stdout, /^ {2}not a patch log: none of its \d+ lines is a line the patch writes$/m);
    assert.ok(fs.existsSync(path.join(dir, 'ini.html')), 'the page is written all the same, and says so');

    const missing = spawnSync(process.execPath, [TOOL, path.join(dir, 'nope.log')], { encoding: 'utf8', timeout: 60000 });
    assert.equal(missing.status, 1);
    assert.match(missing.stderr, /^cannot read .*nope\.log/);

    const usage = spawnSync(process.execPath, [TOOL], { encoding: 'utf8', timeout: 60000 });
    assert.equal(usage.status, 2);
    assert.match(usage.stderr, /^usage:/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
