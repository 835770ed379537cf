#!/usr/bin/env node
'use strict';
// Writes the log report page with a log built in, and gives Node the page's
// own parser (the page is its only copy).
//
//   node tools/log-report.js LOG [OUT.html]
//
// OUT defaults to quenvar-report.html beside LOG. Prints where the report is
// and a one-line summary; the exit status is 1 when LOG holds no line of the
// patch's log (the page then says so).
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const PAGE = path.join(__dirname, 'log-report.html');
const EMBED_MARKER = '<!-- embedded-log -->';
const PARSER_OPEN = '<script id="log-parser">';

// The parser module out of the page's HTML, evaluated as CommonJS. Line
// numbers in its stack traces are those of the HTML file.
function loadParser(html = fs.readFileSync(PAGE, 'utf8'), filename = PAGE) {
  const start = html.indexOf(PARSER_OPEN);
  if (start < 0) throw new Error(`${filename}: no ${PARSER_OPEN} block`);
  const body = start + PARSER_OPEN.length;
  const end = html.indexOf('</script>', body);
  if (end < 0) throw new Error(`${filename}: the parser block is not closed`);
  const lineOffset = html.slice(0, body).split('\n').length - 1;
  const code = `(function (module, exports) {${html.slice(body, end)}\n})`;
  const fn = new vm.Script(code, { filename, lineOffset }).runInThisContext();
  const module = { exports: {} };
  fn(module, module.exports);
  return module.exports;
}

// The page with `logText` built in; the page shows it when opened. The log is
// stored as JSON with every "<" escaped, so no log text can end the block.
function embedLog(html, logText, name) {
  if (!html.includes(EMBED_MARKER)) throw new Error(`the page has no ${EMBED_MARKER} marker`);
  const json = JSON.stringify({ name, text: logText }).replace(/</g, '\\u003c');
  const block = `<script type="application/json" id="embedded-log">${json}</script>`;
  return html.replace(EMBED_MARKER, () => block);
}

function summaryLine(parsed) {
  if (!parsed.knownLines) {
    return parsed.lineCount ? `not a patch log: none of its ${parsed.lineCount} lines is a line the patch writes` :
      'the file is empty: no line of the patch\'s log';
  }
  const run = parsed.runs[parsed.runs.length - 1];
  const count = (sev) => run.notices.filter((n) => n.severity === sev).length;
  const parts = [
    run.status === 'active' ? `${run.hooks} hooks active` : run.status,
    `${count('error')} errors`,
    `${count('warn')} warnings`,
    `${run.totals.intervals} statistics intervals`,
    `${run.hitches.length} hitch lines`,
  ];
  if (parsed.runs.length > 1) parts.unshift(`start ${parsed.runs.length} of ${parsed.runs.length}`);
  const crash = run.crash || run.previousCrash;
  const where = (c) => c.kind === 'layer' ? `through Layer ${c.layer} (${c.label})` : c.kind === 'monitor' ? `through the frame monitor (${c.label})` :
    c.kind === 'inside' ? 'inside the patch' : 'with no detour of the patch on the way';
  if (run.crash) parts.push(`CRASHED ${where(run.crash)}`);
  else if (crash && crash.kind !== 'unreadable') parts.push(`the previous session crashed ${where(crash)}`);
  else if (run.previous) parts.push(run.previous.kind === 'layer' ? `the previous session crashed through Layer ${run.previous.layer}` :
    run.previous.kind === 'inside' ? 'the previous session crashed inside the patch' : 'the previous session did not shut down');
  for (const g of run.guarded) parts.push(`Layer ${g.layer} switched off after two crashes`);
  return parts.join(', ');
}

function main(argv) {
  if (argv.length < 1 || argv.length > 2 || argv[0].startsWith('-')) {
    process.stderr.write('usage: node tools/log-report.js LOG [OUT.html]\n');
    return 2;
  }
  const logPath = argv[0];
  const outPath = argv[1] || path.join(path.dirname(logPath), 'quenvar-report.html');
  let text;
  try {
    text = fs.readFileSync(logPath, 'utf8');
  } catch (e) {
    process.stderr.write(`cannot read ${logPath}: ${e.message}\n`);
    return 1;
  }
  const html = fs.readFileSync(PAGE, 'utf8');
  const parsed = loadParser(html).parse(text);
  fs.writeFileSync(outPath, embedLog(html, text, path.basename(logPath)));
  process.stdout.write(`log report: ${path.resolve(outPath)}\n  ${summaryLine(parsed)}\n`);
  // The page says so too; the status tells a script.
  return parsed.knownLines ? 0 : 1;
}

module.exports = { loadParser, embedLog, summaryLine, PAGE, EMBED_MARKER };

if (require.main === module) process.exitCode = main(process.argv.slice(2));
