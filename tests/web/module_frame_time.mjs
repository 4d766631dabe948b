// The playground's WebAssembly module timed under Node, without a browser:
// loads the built module, hands it the layer and Source Layer as the page
// does (PNG files read in the module by the host's own PNG code), renders the same
// `quellith render` arguments RUNS times and prints the median time of the
// effect's render call and of the whole request, the process's processor
// time per render, and its page faults and peak RSS. With --raw-out, also
// writes the last frame's samples and then its preview's (raw straight RGBA
// at the render's depth, 16-bit words) for a bit-for-bit comparison between
// two builds.
//   node --no-experimental-fetch tests/web/module_frame_time.mjs SITE RUNS \
//       [--raw-out FILE] [--no-preview] -- [quellith render options]
import {createRequire} from 'node:module';
import fs from 'node:fs';
import path from 'node:path';

const argv = process.argv.slice(2);
const dash = argv.indexOf('--');
const own = dash < 0 ? argv : argv.slice(0, dash);
const args = dash < 0 ? [] : argv.slice(dash + 1);
const [site, runsText] = own;
const rawOut = own.includes('--raw-out') ? own[own.indexOf('--raw-out') + 1] : null;
const preview = own.includes('--no-preview') ? 0 : 1;  // the page asks for it
if (!site || !args.includes('--layer')) {
  console.error('usage: node --no-experimental-fetch module_frame_time.mjs SITE RUNS ' +
    '[--raw-out FILE] [--no-preview] -- --layer L [--source S] --out O [options]');
  process.exit(2);
}
const runs = Math.max(1, Number(runsText || 7));

const createQuellith = createRequire(import.meta.url)(path.resolve(site, 'quellith.js'));
const module = await createQuellith();
if (!module._qw_describe()) throw new Error(module.UTF8ToString(module._qw_error()));

function load(slot, file) {
  const bytes = fs.readFileSync(file);
  const ptr = module._malloc(bytes.length);
  module.HEAPU8.set(bytes, ptr);
  const ok = module._qw_png(slot, ptr, bytes.length);
  module._free(ptr);
  if (!ok) throw new Error(module.UTF8ToString(module._qw_error()));
}
load(0, args[args.indexOf('--layer') + 1]);
if (args.includes('--source')) load(1, args[args.indexOf('--source') + 1]);

// The argument list as the worker passes it: addresses and byte lengths.
const encoded = args.map((arg) => Buffer.from(arg, 'utf8'));
const table = module._malloc(8 * encoded.length + 8);
for (const [i, e] of encoded.entries()) {
  const at = module._malloc(e.length + 1);
  module.HEAPU8.set(e, at);
  module.HEAPU32[(table >> 2) + i] = at;
  module.HEAP32[(table >> 2) + encoded.length + i] = e.length;
}
const effect = [];
const whole = [];
const cpu = [];
for (let i = 0; i < runs; ++i) {
  const cpuStart = process.cpuUsage();
  const start = performance.now();
  if (module._qw_render(table, table + 4 * encoded.length, encoded.length, preview)) throw new Error(module.UTF8ToString(module._qw_error()));
  whole.push(performance.now() - start);
  const used = process.cpuUsage(cpuStart);
  cpu.push((used.user + used.system) / 1000);
  effect.push(module._qw_effect_ms());
}
const median = (v) => v.slice().sort((a, b) => a - b)[v.length >> 1];
const usage = process.resourceUsage();
const width = module._qw_output_width();
const height = module._qw_output_height();
const bits = module._qw_output_bits();
console.log(`module: effect ${median(effect).toFixed(0)} ms (median of ${runs}; fastest ` +
  `${Math.min(...effect).toFixed(0)} ms; first ${effect[0].toFixed(0)} ms), request ` +
  `${median(whole).toFixed(0)} ms, processor time ${median(cpu).toFixed(0)} ms; ` +
  `${width} x ${height}, ${bits} bits; memory ${module.HEAPU8.length >> 20} MiB, ` +
  `page faults ${usage.minorPageFault}, peak RSS ${(usage.maxRSS / 1024).toFixed(0)} MiB`);
if (rawOut) {
  const parts = [];
  for (const which of [0, 1]) {
    const ptr = module._qw_output(which);
    if (ptr) parts.push(Buffer.from(module.HEAPU16.slice(ptr >> 1, (ptr >> 1) + width * height * 4).buffer));
  }
  fs.writeFileSync(rawOut, Buffer.concat(parts));
}
