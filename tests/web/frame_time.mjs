// The page's side of the playground's speed figures: loads a shape layer and
// a Source Layer into a running playground, renders the frame RUNS times and
// prints the median of the times the page shows.
//   node tests/web/frame_time.mjs URL LAYER SOURCE [RUNS] [--quality Q] [--depth D]
import {chromium} from 'playwright-core';

const positional = [];
const options = {};
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  if (argv[i].startsWith('--')) options[argv[i].slice(2)] = argv[++i];
  else positional.push(argv[i]);
}
const [url, layer, source, runsText] = positional;
if (!url || !layer || !source) {
  console.error('usage: node frame_time.mjs URL LAYER SOURCE [RUNS] [--quality Q] [--depth D]');
  process.exit(2);
}
const runs = Number(runsText || 7);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage();
await page.goto(url);
await page.waitForSelector('body[data-ready=true]');
const idle = () => page.waitForFunction(() => document.body.dataset.state === 'idle', null,
  {timeout: 600000});
await page.setInputFiles('#layer-file', layer);
await idle();
await page.setInputFiles('#source-file', source);
await idle();
if (options.quality) {
  const label = options.quality[0].toUpperCase() + options.quality.slice(1);
  await page.selectOption('[data-option="quality"]', {label});
}
if (options.depth) await page.selectOption('#depth', options.depth);
await idle();
const frame = [];
const effect = [];
let last = '';
for (let i = 0; i < runs; ++i) {
  await page.click('#reset');  // renders the same values again
  if (options.quality) {
    const label = options.quality[0].toUpperCase() + options.quality.slice(1);
    await page.selectOption('[data-option="quality"]', {label});
  }
  if (options.depth) await page.selectOption('#depth', options.depth);
  await idle();
  last = await page.textContent('#frame-time');
  const m = /frame (\d+) ms \(effect (\d+) ms\)/.exec(last);
  frame.push(Number(m[1]));
  effect.push(Number(m[2]));
}
const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
console.log(`page: frame ${median(frame)} ms, effect ${median(effect)} ms ` +
  `(median of ${runs}; fastest effect ${Math.min(...effect)} ms); last: ${last}`);
await browser.close();
