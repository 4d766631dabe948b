// Takes the README's picture of the playground: the bundled samples at High
// with the shadow on, in Debian's chromium.
//   node tests/web/screenshot.mjs URL OUT.jpg|OUT.png   (URL: a running scripts/web.sh)
import {chromium} from 'playwright-core';

const [url, out] = process.argv.slice(2);
if (!url || !out) {
  console.error('usage: node screenshot.mjs URL OUT.png');
  process.exit(2);
}
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const page = await browser.newPage({viewport: {width: 1360, height: 820}});
await page.goto(url);
await page.waitForSelector('body[data-ready=true]');
await page.click('#use-samples');
await page.selectOption('[data-option="quality"]', {label: 'High'});
await page.check('[data-option="shadow"]');
await page.waitForFunction(() => document.body.dataset.state === 'idle' && document.body.dataset.frames > 0);
await page.evaluate(() => document.getElementById('controls').scrollTo(0, 0));
await page.screenshot(out.endsWith('.jpg') ? {path: out, quality: 88} : {path: out});
await browser.close();
