'use strict';
// Collects the format strings of every PatchLog::Write call in the product's
// sources, so the tests can tell when the product writes a line the report
// does not know.
const fs = require('node:fs');
const path = require('node:path');

function sourceFiles(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(p));
    else if (/\.(cpp|h)$/.test(entry.name)) out.push(p);
  }
  return out.sort();
}

// Reads a C string literal starting at text[i] === '"'; returns [value, next index].
function readLiteral(text, i) {
  let value = '';
  for (i += 1; i < text.length; i++) {
    const c = text[i];
    if (c === '"') return [value, i + 1];
    if (c === '\\') {
      const e = text[++i];
      value += e === 'n' ? '\n' : e === 't' ? '\t' : e;
    } else value += c;
  }
  throw new Error('unterminated string literal');
}

// Adjacent literals (and macros made only of literals) from text[i] on, up to
// the first other token. Returns null when the first token is not a string.
function readConcatenation(text, i, macros) {
  let value = null;
  for (;;) {
    while (i < text.length && /[\s\\]/.test(text[i])) i++;
    if (text[i] === '"') {
      const [v, next] = readLiteral(text, i);
      value = (value || '') + v;
      i = next;
      continue;
    }
    const id = /^[A-Za-z_]\w*/.exec(text.slice(i, i + 200));
    if (id && Object.prototype.hasOwnProperty.call(macros, id[0])) {
      value = (value || '') + macros[id[0]];
      i += id[0].length;
      continue;
    }
    return value;
  }
}

// The build passes the project's version to the sources as QUENVAR_VERSION.
function projectVersion(srcDir) {
  const cmake = fs.readFileSync(path.join(srcDir, '..', 'CMakeLists.txt'), 'utf8');
  const m = /project\(QuenvarPerfPatch VERSION ([0-9.]+)/.exec(cmake);
  if (!m) throw new Error('no project version in CMakeLists.txt');
  return m[1];
}

function productFormats(srcDir) {
  const formats = [];
  const version = projectVersion(srcDir);
  for (const file of sourceFiles(srcDir)) {
    const text = fs.readFileSync(file, 'utf8');
    const macros = { QUENVAR_VERSION: version };
    const define = /#define\s+(\w+)[\s\\]+(?=")/g;
    let m;
    while ((m = define.exec(text))) {
      const v = readConcatenation(text, define.lastIndex, {});
      if (v !== null) macros[m[1]] = v;
    }
    const call = /PatchLog::Write\(/g;
    while ((m = call.exec(text))) {
      const v = readConcatenation(text, call.lastIndex, macros);
      if (v !== null) formats.push({ file: path.relative(path.dirname(srcDir), file), format: v });
    }
  }
  return formats;
}

// Lines the product writes other than through PatchLog::Write, exactly as it
// writes them. The unhandled-exception filter runs on a broken thread and may
// not take the log's lock, so it formats its "[CRASH]" line itself and writes
// it straight to the open file; the next start reports on that session from
// its record.
const CRASH_HEAD = '[CRASH] Unhandled exception 0x%08X at %s+0x%llX on thread %lu: ';
const OTHER_FORMATS = [
  { file: 'unhandled-exception filter', format: CRASH_HEAD + 'it passed through the patch\'s detour for %s (Layer %d)' },
  { file: 'unhandled-exception filter', format: CRASH_HEAD + 'it passed through the patch\'s detour for %s (frame monitor)' },
  { file: 'unhandled-exception filter', format: CRASH_HEAD + 'inside QuenvarPerfPatch.dll' },
  { file: 'unhandled-exception filter', format: CRASH_HEAD + 'no detour of the patch was on this thread\'s way' },
  { file: 'session record', format: '[CRASH] (previous session) %s' },
  { file: 'session record', format: '[WARN] The previous session ended without a shutdown (a crash or a forced exit).' },
  { file: 'session record', format: '[WARN] The previous session ended without a shutdown: it crashed in the patch\'s detour for %s (Layer %d); if this repeats, set %s in quenvar_perf_fix.ini.' },
  { file: 'session record', format: '[WARN] The previous session ended without a shutdown: it crashed inside QuenvarPerfPatch.dll.' },
  { file: 'session record', format: '[WARN] Layer %d switched off for this session: the two previous sessions both crashed in it. It runs again next session; set %s to keep it off, or crash_guard=0 to never switch a Layer off.' },
  { file: 'session record', format: '[INFO] Layer %d stays off until the session ends (switched off after two crashes in it); the host\'s update for %s takes effect next session.' },
];

// A message the format could produce: every conversion replaced by a
// plausible value of its kind.
function sampleMessage(format) {
  return format.replace(/%(%|[-+ #0]*\d*(?:\.(\d+))?(?:ll|l|z|h)?([dusxXf]))/g, (all, conversion, prec, conv) => {
    if (conversion === '%') return '%';
    switch (conv) {
      case 'd': return '12';
      case 'u': return '3';
      case 'x': return '1800081b0';
      case 'X': return '1C';
      case 'f': return (1.5).toFixed(prec === undefined ? 6 : Number(prec));
      default: return 'qvapp.Game.Sample::Name(1)';
    }
  });
}

module.exports = { productFormats, sampleMessage, OTHER_FORMATS };
