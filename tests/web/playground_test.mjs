// The browser playground in a real browser: Debian's chromium, headless,
// driven by playwright-core. The page is served from the built site folder
// by a small server on 127.0.0.1; frames come out through the page's own
// "Download PNG" and are compared with the native renderer's frames by
// quellith_image_compare, sample for sample: the module computes the same
// bits as the native build.
//
//   node playground_test.mjs --site DIR --quellith BIN --cases BIN --compare BIN
//                            --scenes DIR --examples DIR --work DIR [--chromium PATH]
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import {chromium} from 'playwright-core';

const opts = {chromium: '/usr/bin/chromium'};
for (let i = 2; i < process.argv.length; i += 2) {
  opts[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
}
for (const key of ['site', 'quellith', 'cases', 'compare', 'scenes', 'examples', 'work']) {
  if (!opts[key]) {
    console.error(`playground_test: --${key} is required`);
    process.exit(2);
  }
}
fs.rmSync(opts.work, {recursive: true, force: true});
fs.mkdirSync(opts.work, {recursive: true});

let passed = 0;
let failed = 0;
async function check(name, body) {
  const start = Date.now();
  try {
    await body();
    passed++;
    console.log(`ok   ${name} (${Date.now() - start} ms)`);
  } catch (e) {
    failed++;
    console.log(`FAIL ${name}: ${e.message}`);
  }
}
function assert(condition, message) {
  if (!condition) throw new Error(message);
}

// ---- a static server for the site folder ----
const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.png': 'image/png',
};
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
  const file = path.resolve(opts.site, rel);
  if (!file.startsWith(path.resolve(opts.site) + path.sep) || !fs.existsSync(file) ||
      !fs.statSync(file).isFile()) {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, {'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream'});
  fs.createReadStream(file).pipe(res);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// ---- the browser ----
const browser = await chromium.launch({
  executablePath: opts.chromium,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const context = await browser.newContext({acceptDownloads: true, viewport: {width: 1400, height: 900}});
await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin});
const page = await context.newPage();
const consoleErrors = [];
page.on('console', (m) => {
  if (m.type() === 'error') consoleErrors.push(m.text());
});
page.on('pageerror', (e) => consoleErrors.push(e.message));

async function waitIdle() {
  await page.waitForFunction(() => document.body.dataset.state === 'idle', null, {timeout: 120000});
}

async function canvasHash() {
  return page.evaluate(() => {
    const c = document.getElementById('canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let h = 0;
    for (let i = 0; i < d.length; ++i) h = (Math.imul(h, 31) + d[i]) | 0;
    return `${c.width}x${c.height}:${h}`;
  });
}

async function downloadFrame(file, button = '#download-frame') {
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
  await download.saveAs(file);
  return file;
}

// Compares pairs of files; returns the tool's report, throws on any difference.
function compare(pairs) {
  const r = spawnSync(opts.compare, ['--tolerance', '0', '--diff-dir', opts.work, ...pairs.flat()],
    {encoding: 'utf8'});
  if (r.status !== 0) {
    throw new Error('frames differ from the native ones:\n' + r.stdout.split('\n')
      .filter((l) => !/ 0 values over/.test(l)).join('\n') + r.stderr);
  }
  return r.stdout;
}

function capitalised(word) {
  return word[0].toUpperCase() + word.slice(1);
}

const loaded = {layer: null, source: null};
// Sets the page to a `quellith render` argument list: files through the file
// pickers, every other option through its control, the rest at defaults.
async function applyArgs(args, folder) {
  await page.click('#reset');
  const files = {layer: null, source: null};
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--layer' || args[i] === '--source') files[args[i].slice(2)] = args[++i];
  }
  for (const slot of ['layer', 'source']) {
    const file = files[slot] && path.join(folder, files[slot]);
    if (file && loaded[slot] !== file) {
      await page.setInputFiles(`#${slot}-file`, file);
      await waitIdle();
      loaded[slot] = file;
    } else if (!file && loaded[slot]) {
      await page.click('#source-none');
      loaded[slot] = null;
    }
  }
  for (let i = 0; i < args.length; ++i) {
    const name = args[i].slice(2);
    if (name === 'layer' || name === 'source') {
      ++i;
    } else if (name === 'depth') {
      await page.selectOption('#depth', args[++i]);
    } else if (name === 'quality') {
      await page.selectOption('[data-option="quality"]', {label: capitalised(args[++i])});
    } else if (name === 'shadow') {
      await page.check('[data-option="shadow"]');
    } else {
      const control = `[data-option="${name}"]`;
      const type = await page.getAttribute(control, 'data-param-type');
      const value = args[++i];
      if (type === 'color') {
        const hex = '#' + value.split(',').map((v) => Number(v).toString(16).padStart(2, '0')).join('');
        await page.fill(control, hex);
      } else {
        await page.fill(control, value);
      }
    }
  }
  await waitIdle();
}

// ---- the checks ----

await check('page loads with its controls and no console error', async () => {
  await page.goto(origin + '/');
  await page.waitForSelector('body[data-ready=true]', {timeout: 60000});
  await waitIdle();
  assert(consoleErrors.length === 0, 'console errors: ' + consoleErrors.join(' | '));
});

await check('controls match the parameter table the effect registers', async () => {
  // The native host's listing of the registered table.
  const info = execFileSync(opts.quellith, ['info'], {encoding: 'utf8'});
  const rows = [];
  const re = /^\s+(\d+)\s{2}(layer|popup|group start|group end|float slider|color|angle|checkbox)\s*(.*)$/;
  for (const line of info.split('\n')) {
    const m = re.exec(line);
    if (m && Number(m[1]) > 0) rows.push({index: Number(m[1]), type: m[2], rest: m[3]});
  }
  assert(rows.length === 34, `quellith info lists ${rows.length} registered parameters`);
  const controls = await page.evaluate(() => [...document.querySelectorAll('[data-param-name]')]
    .map((el) => ({
      index: Number(el.dataset.paramIndex), type: el.dataset.paramType, name: el.dataset.paramName,
      dflt: el.dataset.default, min: el.min, max: el.max, tag: el.tagName,
      choices: el.tagName === 'SELECT' ? [...el.options].map((o) => o.textContent).join('|') : '',
      legend: el.tagName === 'FIELDSET' ? el.querySelector('legend').textContent : '',
      range: el.parentElement.querySelector('input[type=range]') &&
        [el.parentElement.querySelector('input[type=range]').min,
          el.parentElement.querySelector('input[type=range]').max],
    })));
  const expected = rows.filter((r) => r.type !== 'group end');
  assert(controls.length === expected.length,
    `${controls.length} controls for ${expected.length} registered parameters`);
  for (const row of expected) {
    const c = controls.find((x) => x.index === row.index);
    assert(c, `no control for parameter ${row.index}`);
    assert(c.type === row.type, `parameter ${row.index}: control ${c.type}, registered ${row.type}`);
    assert(row.rest.startsWith(c.name), `parameter ${row.index}: control "${c.name}", registered "${row.rest}"`);
    const fields = row.rest.slice(c.name.length).trim().split(/\s{2,}/);
    if (row.type === 'float slider') {
      // default, valid range, slider range, precision, disk id
      const [lo, hi] = fields[1].split(' to ').map(Number);
      const [slo, shi] = fields[2].split(' to ').map(Number);
      assert(Number(c.dflt) === Number(fields[0]), `${c.name}: default ${c.dflt}, registered ${fields[0]}`);
      assert(Number(c.min) === lo && Number(c.max) === hi, `${c.name}: range ${c.min} to ${c.max}`);
      assert(Number(c.range[0]) === slo && Number(c.range[1]) === shi, `${c.name}: slider ${c.range}`);
    } else if (row.type === 'popup') {
      assert(c.dflt === fields[0], `${c.name}: default ${c.dflt}, registered ${fields[0]}`);
      assert(row.rest.endsWith('choices ' + c.choices), `${c.name}: choices ${c.choices}`);
    } else if (row.type === 'color') {
      assert(fields[0].startsWith(c.dflt + ','), `${c.name}: default ${c.dflt}, registered ${fields[0]}`);
    } else if (row.type === 'angle') {
      assert(fields[0] === `${c.dflt} deg`, `${c.name}: default ${c.dflt}, registered ${fields[0]}`);
    } else if (row.type === 'checkbox') {
      assert((c.dflt === '1') === (fields[0] === 'on'), `${c.name}: default ${c.dflt}, registered ${fields[0]}`);
    } else if (row.type === 'group start') {
      assert(c.tag === 'FIELDSET' && c.legend === c.name, `group ${c.name} is no titled fieldset`);
    }
  }
});

const QUALITIES = ['draft', 'standard', 'high', 'ultra'];
const frameTimes = [];

await check('bundled sample at both depths and every quality: frames and previews equal the native ones', async () => {
  await page.click('#use-samples');
  await waitIdle();
  assert(await page.isHidden('#message'), 'message: ' + await page.textContent('#message'));
  loaded.layer = path.join(opts.examples, 'shape.png');
  loaded.source = path.join(opts.examples, 'background.png');
  const pairs = [];
  for (const depth of ['8', '16']) {
    for (const quality of QUALITIES) {
      const args = ['--layer', 'shape.png', '--source', 'background.png', '--quality', quality,
        '--depth', depth];
      await applyArgs(args, opts.examples);
      frameTimes.push(`${quality} ${depth}: ` + await page.textContent('#frame-time'));
      const name = `sample_${quality}_${depth}`;
      const native = path.join(opts.work, name + '.native.png');
      execFileSync(opts.quellith, ['render', '--layer', path.join(opts.examples, 'shape.png'),
        '--source', path.join(opts.examples, 'background.png'), '--quality', quality,
        '--depth', depth, '--out', native]);
      pairs.push([native, await downloadFrame(path.join(opts.work, name + '.page.png'))]);
      // The preview is the frame over the source, as --over-source writes it.
      const nativePreview = path.join(opts.work, name + '.preview.native.png');
      execFileSync(opts.quellith, ['render', '--layer', path.join(opts.examples, 'shape.png'),
        '--source', path.join(opts.examples, 'background.png'), '--quality', quality,
        '--depth', depth, '--over-source', '--out', nativePreview]);
      pairs.push([nativePreview, await downloadFrame(path.join(opts.work, name + '.preview.page.png'),
        '#download-preview')]);
    }
  }
  compare(pairs);
});

await check('golden scenes at both depths and every quality equal the native frames', async () => {
  const nativeDir = path.join(opts.work, 'native');
  fs.mkdirSync(nativeDir);
  execFileSync(opts.cases, [opts.scenes, nativeDir]);
  const listing = execFileSync(opts.cases, ['--list'], {encoding: 'utf8'});
  const pairs = [];
  for (const line of listing.split('\n').filter(Boolean)) {
    const [name, ...args] = line.split('\t');
    await applyArgs(args, opts.scenes);
    pairs.push([path.join(nativeDir, name + '.png'),
      await downloadFrame(path.join(opts.work, name + '.page.png'))]);
  }
  assert(pairs.length >= 24, `only ${pairs.length} scenes listed`);
  compare(pairs);
});

// PNG files of other colour types and bit depths, made with Pillow from the
// bundled background: the page's reader must deliver what the host's reads.
const FIXTURES = `
import sys
from PIL import Image
src, out = sys.argv[1], sys.argv[2]
im = Image.open(src).convert("RGBA")
im.convert("RGB").save(out + "/rgb.png")
im.convert("L").save(out + "/grey.png")
im.convert("LA").save(out + "/grey_alpha.png")
im.convert("1").save(out + "/bilevel.png")
im.convert("L").point(lambda v: v * 257).convert("I").save(out + "/grey16.png")
p = im.convert("RGB").quantize(16)
p.info["transparency"] = 3
p.save(out + "/palette.png", transparency=3)
im.convert("RGB").quantize(4).save(out + "/palette2bit.png", bits=2)
`;

await check('PNG colour types and bit depths give the native frames', async () => {
  const dir = path.join(opts.work, 'formats');
  fs.mkdirSync(dir);
  const python = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  execFileSync(python, ['-c', FIXTURES, path.join(opts.examples, 'background.png'), dir]);
  const pairs = [];
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.png')).sort()) {
    for (const depth of file === 'grey16.png' ? ['16', '8'] : ['8']) {
      const args = ['--layer', path.join(opts.examples, 'shape.png'), '--source', path.join(dir, file),
        '--quality', 'draft', '--depth', depth];
      await applyArgs(args, '/');
      assert(await page.isHidden('#message'), file + ': ' + await page.textContent('#message'));
      const name = `format_${path.basename(file, '.png')}_${depth}`;
      const native = path.join(opts.work, name + '.native.png');
      execFileSync(opts.quellith, ['render', ...args, '--out', native]);
      pairs.push([native, await downloadFrame(path.join(opts.work, name + '.page.png'))]);
    }
  }
  assert(pairs.length >= 8, `only ${pairs.length} formats`);
  compare(pairs);
});

function crc32(bytes) {
  let c = -1;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ -1) >>> 0;
}

// An Adam7-interlaced PNG of pseudo-random pixels, each row under the filter
// y % 5 (none, sub, up, average, Paeth), so the reader's every path is used.
function interlacedPng(width, height, bits, colorType, seed) {
  const channels = {0: 1, 2: 3, 4: 2, 6: 4}[colorType];
  const bpp = channels * bits / 8;
  let state = seed;
  const random = () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 8;
  };
  const pixels = Buffer.alloc(width * height * bpp);
  for (let i = 0; i < pixels.length; ++i) pixels[i] = random() & 255;
  const rows = [];
  const passes = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
  for (const [x0, y0, dx, dy] of passes) {
    if (x0 >= width || y0 >= height) continue;
    let prev = null;
    for (let y = y0; y < height; y += dy) {
      const cols = [];
      for (let x = x0; x < width; x += dx) cols.push(x);
      const raw = Buffer.alloc(cols.length * bpp);
      cols.forEach((x, i) => pixels.copy(raw, i * bpp, (y * width + x) * bpp, (y * width + x + 1) * bpp));
      const filter = y % 5;
      const out = Buffer.alloc(raw.length + 1);
      out[0] = filter;
      for (let i = 0; i < raw.length; ++i) {
        const a = i >= bpp ? raw[i - bpp] : 0;
        const b = prev ? prev[i] : 0;
        const c = prev && i >= bpp ? prev[i - bpp] : 0;
        const p = a + b - c;
        const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
        out[i + 1] = (raw[i] - predictor) & 255;
      }
      rows.push(out);
      prev = raw;
    }
  }
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = bits;
  ihdr[9] = colorType;
  ihdr[12] = 1;  // Adam7
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// Splits a command line as a POSIX shell would (single quotes only, as the page quotes).
function shellWords(text) {
  const words = [];
  const re = /'((?:[^']|'\\'')*)'|(\S+)/g;
  let m;
  while ((m = re.exec(text))) words.push(m[1] !== undefined ? m[1].replace(/'\\''/g, "'") : m[2]);
  return words;
}

// Runs the copied command line natively in `dir` and compares its frame with the page's.
async function checkCopiedCommand(dir, label) {
  await page.click('#copy-command');
  const text = await page.evaluate(() => navigator.clipboard.readText());
  assert(text === (await page.textContent('#command')), 'the clipboard holds another text');
  const words = shellWords(text);
  assert(words[0] === 'quellith' && words[1] === 'render', 'not a quellith render command: ' + text);
  const r = spawnSync(opts.quellith, words.slice(1), {cwd: dir, encoding: 'utf8'});
  assert(r.status === 0, `"${text}" failed: ${r.stderr}`);
  const out = words[words.indexOf('--out') + 1];
  const page_ = await downloadFrame(path.join(opts.work, label + '.page.png'));
  compare([[path.join(dir, out), page_]]);
  return text;
}

await check('interlaced PNG files, every row filter, pass through as natively', async () => {
  const dir = path.join(opts.work, 'interlaced');
  fs.mkdirSync(dir);
  const pairs = [];
  for (const [width, height, bits, colorType] of [[37, 23, 16, 6], [33, 19, 8, 2], [17, 29, 8, 4], [21, 13, 16, 0]]) {
    const name = `interlaced_${colorType}_${bits}`;
    const file = path.join(dir, name + '.png');
    fs.writeFileSync(file, interlacedPng(width, height, bits, colorType, width * height));
    // Without a Source Layer the effect hands the layer through unchanged.
    await applyArgs(['--layer', file], '/');
    assert(await page.isHidden('#message'), name + ': ' + await page.textContent('#message'));
    const native = path.join(opts.work, name + '.native.png');
    execFileSync(opts.quellith, ['render', '--layer', file, '--out', native]);
    pairs.push([native, await downloadFrame(path.join(opts.work, name + '.page.png'))]);
  }
  compare(pairs);
});

// A PNG file from its chunks, each [type, body] or [type, body, crc xor].
function pngOf(chunks) {
  const parts = [Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])];
  for (const [type, body, crcXor = 0] of chunks) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE((crc32(Buffer.concat([head.subarray(4), body])) ^ crcXor) >>> 0, 0);
    parts.push(head, body, crc);
  }
  return Buffer.concat(parts);
}

function ihdrOf(width, height, bits, colorType) {
  const b = Buffer.alloc(13);
  b.writeUInt32BE(width, 0);
  b.writeUInt32BE(height, 4);
  b[8] = bits;
  b[9] = colorType;
  return b;
}

// Unfiltered rows of `rowBytes` bytes each, byte i of row y from `value`.
function rowsOf(height, rowBytes, value) {
  const out = Buffer.alloc(height * (rowBytes + 1));
  for (let y = 0; y < height; ++y) {
    for (let i = 0; i < rowBytes; ++i) out[y * (rowBytes + 1) + 1 + i] = value(y, i) & 255;
  }
  return out;
}

// Files on which a reader may differ from libpng, each as the host takes
// it: refused with a message, or read to these pixels.
function trickyPngs() {
  const W = 8, H = 4;
  const rgbRows = rowsOf(H, W * 3, (y, i) => 40 * y + 7 * i);
  const rgb = zlib.deflateSync(rgbRows);
  const palette = Buffer.from([255, 0, 0, 0, 0, 255]);  // two entries
  const indexRows = zlib.deflateSync(rowsOf(H, W, (y, i) => (y * W + i) % 5));
  const grey = zlib.deflateSync(rowsOf(H, W, (y, i) => 30 * y + i));
  const badAdler = Buffer.from(rgb);
  badAdler[badAdler.length - 1] ^= 0x55;
  const key = (v) => Buffer.from([1, v]);  // a 16-bit key whose high byte is set
  return {
    idat_crc_error: [['IHDR', ihdrOf(W, H, 8, 2)], ['IDAT', rgb, 1], ['IEND', Buffer.alloc(0)]],
    idat_split_by_text: [['IHDR', ihdrOf(W, H, 8, 2)], ['IDAT', rgb.subarray(0, 20)],
      ['tEXt', Buffer.from('Comment\0between')], ['IDAT', rgb.subarray(20)], ['IEND', Buffer.alloc(0)]],
    bad_adler32: [['IHDR', ihdrOf(W, H, 8, 2)], ['IDAT', badAdler], ['IEND', Buffer.alloc(0)]],
    extra_data_in_idat: [['IHDR', ihdrOf(W, H, 8, 2)],
      ['IDAT', zlib.deflateSync(Buffer.concat([rgbRows, Buffer.alloc(50, 9)]))], ['IEND', Buffer.alloc(0)]],
    palette_index_past_plte: [['IHDR', ihdrOf(W, H, 8, 3)], ['PLTE', palette], ['IDAT', indexRows],
      ['IEND', Buffer.alloc(0)]],
    trns_longer_than_palette: [['IHDR', ihdrOf(W, H, 8, 3)], ['PLTE', palette],
      ['tRNS', Buffer.from([10, 20, 30, 40])], ['IDAT', indexRows], ['IEND', Buffer.alloc(0)]],
    grey_key_high_bits: [['IHDR', ihdrOf(W, H, 8, 0)], ['tRNS', key(31)], ['IDAT', grey],
      ['IEND', Buffer.alloc(0)]],
    rgb_key_high_bits: [['IHDR', ihdrOf(W, H, 8, 2)], ['tRNS', Buffer.concat([key(40), key(47), key(54)])],
      ['IDAT', rgb], ['IEND', Buffer.alloc(0)]],
    grey_key: [['IHDR', ihdrOf(W, H, 8, 0)], ['tRNS', Buffer.from([0, 31])], ['IDAT', grey],
      ['IEND', Buffer.alloc(0)]],
  };
}

await check('damaged and unusual PNG files are read or refused as the host does', async () => {
  const dir = path.join(opts.work, 'tricky');
  fs.mkdirSync(dir);
  const pairs = [];
  let refused = 0;
  for (const [name, chunks] of Object.entries(trickyPngs())) {
    const file = path.join(dir, name + '.png');
    fs.writeFileSync(file, pngOf(chunks));
    const native = path.join(dir, name + '.native.png');
    const host = spawnSync(opts.quellith, ['render', '--layer', file, '--out', native], {encoding: 'utf8'});
    await applyArgs(['--layer', file], '/');
    const shown = await page.isVisible('#message') ? await page.textContent('#message') : '';
    if (host.status !== 0) {
      ++refused;
      assert(shown.includes(name + '.png'), `${name}: the host refuses it (${host.stderr.trim()}), ` +
        `the page says "${shown}"`);
    } else {
      assert(!shown, `${name}: the host reads it, the page says "${shown}"`);
      pairs.push([native, await downloadFrame(path.join(dir, name + '.page.png'))]);
    }
  }
  assert(refused >= 2 && pairs.length >= 5, `${refused} refused, ${pairs.length} read`);
  compare(pairs);
  loaded.layer = null;
});

await check('moving a slider changes the picture; the copied command line reproduces it', async () => {
  const dir = path.join(opts.work, 'command');
  fs.mkdirSync(dir);
  fs.symlinkSync(path.resolve(opts.examples), path.join(dir, 'examples'));
  await page.click('#use-samples');
  await waitIdle();
  loaded.layer = loaded.source = null;
  await page.click('#reset');
  await waitIdle();
  const before = await canvasHash();
  const frames = Number(await page.getAttribute('body', 'data-frames'));
  // Twenty steps of "Strength" (0.1 each) with the keyboard, as a person drags it.
  await page.focus('input[type=range][data-param-index="4"]');
  for (let i = 0; i < 20; ++i) await page.keyboard.press('ArrowRight');
  await waitIdle();
  const after = await canvasHash();
  assert(after !== before, 'the picture did not change');
  const command = await page.textContent('#command');
  assert(/--strength 122(\s|$)/.test(command), "the command line lacks --strength 122: " + command);
  const rendered = Number(await page.getAttribute('body', 'data-frames')) - frames;
  console.log(`     20 slider steps gave ${rendered} frames (stale ones dropped)`);
  await checkCopiedCommand(dir, 'sample_strength122');

  // A scene with many values off their defaults, some typed, some clicked.
  for (const f of ['ring.png', 'background16.png']) fs.copyFileSync(path.join(opts.scenes, f), path.join(dir, f));
  await applyArgs(['--layer', 'ring.png', '--source', 'background16.png', '--quality', 'high',
    '--depth', '16', '--ior', '2.35', '--shadow', '--light-angle', '120.5', '--tint-color', '40,200,90',
    '--tint-opacity', '33.3', '--chromatic-amount', '7'], dir);
  const text = await checkCopiedCommand(dir, 'ring_copied');
  for (const part of ['--depth 16', '--quality high', '--ior 2.35', '--shadow', '--light-angle 120.5',
    '--tint-color 40,200,90']) {
    assert(text.includes(part), `"${part}" missing from ${text}`);
  }
});

await check('file names with line breaks stay one argument each', async () => {
  const dir = path.join(opts.work, 'names');
  fs.mkdirSync(dir);
  fs.copyFileSync(path.join(opts.examples, 'background.png'), path.join(dir, 'background.png'));
  const names = ['x.png\n--strength\n0', 'my\nshape.png', "it's \"a\"\t-- shape.png"];
  for (const [i, name] of names.entries()) {
    fs.copyFileSync(path.join(opts.examples, 'shape.png'), path.join(dir, name));
    await applyArgs(['--layer', name, '--source', 'background.png'], dir);
    assert(await page.isHidden('#message'), JSON.stringify(name) + ': ' + await page.textContent('#message'));
    await checkCopiedCommand(dir, `name_${i}`);
  }
});

await check('a chosen depth stays with a new layer; each input keeps its own message', async () => {
  const dir = path.join(opts.work, 'choices');
  fs.mkdirSync(dir);
  for (const f of ['shape.png', 'background.png']) fs.copyFileSync(path.join(opts.examples, f), path.join(dir, f));
  fs.copyFileSync(path.join(opts.examples, 'shape.png'), path.join(dir, 'other_shape.png'));
  await applyArgs(['--layer', 'shape.png', '--source', 'background.png'], dir);
  await page.selectOption('#depth', '16');
  await waitIdle();
  await page.setInputFiles('#layer-file', path.join(dir, 'other_shape.png'));
  await waitIdle();
  assert(await page.inputValue('#depth') === '16', 'the depth went back to ' + await page.inputValue('#depth'));
  assert((await page.textContent('#command')).includes('--depth 16'), 'no --depth 16 in the command');

  const notImage = {mimeType: 'image/png', buffer: Buffer.from('not an image at all\n')};
  const message = async () => (await page.isVisible('#message')) ? page.textContent('#message') : '';
  await page.setInputFiles('#layer-file', {name: 'bad_layer.png', ...notImage});
  await waitIdle();
  assert((await message()).includes('bad_layer.png'), 'no message for the layer: ' + await message());
  await page.setInputFiles('#source-file', path.join(dir, 'background.png'));
  await waitIdle();
  assert((await message()).includes('bad_layer.png'), 'a new source cleared the layer\'s message');
  await page.setInputFiles('#source-file', {name: 'bad_source.png', ...notImage});
  await waitIdle();
  let text = await message();
  assert(text.includes('bad_layer.png') && text.includes('bad_source.png'), 'messages: ' + text);
  await page.setInputFiles('#layer-file', path.join(dir, 'shape.png'));
  await waitIdle();
  text = await message();
  assert(!text.includes('bad_layer.png') && text.includes('bad_source.png'), 'messages: ' + text);
  await page.click('#source-none');
  await waitIdle();
  assert(await page.isHidden('#message'), 'message left: ' + await message());
  loaded.layer = loaded.source = null;
});

await check('a file dropped on the Source Layer is used', async () => {
  await page.click('#source-none');
  await waitIdle();
  const without = await canvasHash();
  const transfer = await page.evaluateHandle(async () => {
    const blob = await (await fetch('examples/background.png')).blob();
    const data = new DataTransfer();
    data.items.add(new File([blob], 'dropped.png', {type: 'image/png'}));
    return data;
  });
  await page.dispatchEvent('#source-drop', 'drop', {dataTransfer: transfer});
  await waitIdle();
  const name = await page.textContent('#source-name');
  assert(name.startsWith('dropped.png (960 x 540, 8 bits)'), 'source shown as ' + name);
  assert((await canvasHash()) !== without, 'the dropped source did not change the picture');
  assert((await page.textContent('#command')).includes('--source dropped.png'), 'no --source in the command');
});

await check('an unreadable or oversized file shows an error and keeps the frame', async () => {
  const good = await downloadFrame(path.join(opts.work, 'kept_before.png'));
  const before = await canvasHash();
  const shape = fs.readFileSync(path.join(opts.examples, 'shape.png'));
  // A PNG header that claims 30000 x 30000 pixels.
  const huge = Buffer.from(shape.subarray(0, 33));
  huge.writeUInt32BE(30000, 16);
  huge.writeUInt32BE(30000, 20);
  const bad = [
    {name: 'truncated.png', buffer: shape.subarray(0, shape.length >> 1), says: /truncated|shorter|damaged/},
    {name: 'huge.png', buffer: Buffer.concat([huge, shape.subarray(33)]), says: /30000 x 30000 pixels.*at most/},
    {name: 'notes.png', buffer: Buffer.from('not an image at all\n'), says: /not an image/},
  ];
  for (const file of bad) {
    for (const slot of ['layer', 'source']) {
      await page.setInputFiles(`#${slot}-file`, {name: file.name, mimeType: 'image/png', buffer: file.buffer});
      await waitIdle();
      const message = await page.textContent('#message');
      assert(await page.isVisible('#message'), `no message for ${file.name}`);
      assert(message.includes(file.name) && file.says.test(message), `${file.name}: "${message}"`);
      assert((await canvasHash()) === before, `${file.name} changed the picture`);
    }
  }
  const kept = await downloadFrame(path.join(opts.work, 'kept_after.png'));
  compare([[good, kept]]);
  // The page still renders the last good images.
  await page.fill('[data-option="strength"]', '150');
  await waitIdle();
  assert((await canvasHash()) !== before, 'no new frame after the refused files');
});

await check('no console error during the run', async () => {
  assert(consoleErrors.length === 0, 'console errors: ' + consoleErrors.join(' | '));
});

console.log('Frame times of the bundled sample (960 x 540) in this browser:');
for (const t of frameTimes) console.log('  ' + t);
await browser.close();
server.close();
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
