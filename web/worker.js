// Renders in the background so that the page stays responsive: owns the
// WebAssembly module (the effect and its host), takes decoded images and
// `quellith render` argument lists, and answers with finished frames. PNG
// files come as their bytes and are read in the module, as the host reads them.
'use strict';

importScripts('quellith.js');

let module = null;
const ready = createQuellith().then((m) => {
  module = m;
});

function lastError() {
  return module.UTF8ToString(module._qw_error());
}

// Copies an image the module holds (straight RGBA at its depth) out of its memory.
function outputSamples(which, count, bits) {
  const ptr = module._qw_output(which);
  if (!ptr) return null;
  const samples = module.HEAPU16.subarray(ptr >> 1, (ptr >> 1) + count);
  return bits === 16 ? samples.slice() : Uint8Array.from(samples);
}

function handle(msg) {
  switch (msg.type) {
    case 'describe': {
      const ptr = module._qw_describe();
      if (!ptr) return {type: 'failed', message: lastError()};
      return {type: 'described', description: JSON.parse(module.UTF8ToString(ptr))};
    }
    case 'image': {
      const ptr = module._qw_image(msg.slot, msg.width, msg.height, msg.bits);
      if (!ptr) return {type: 'imageRefused', slot: msg.slot, message: lastError()};
      module.HEAPU16.set(msg.data, ptr >> 1);
      module._qw_image_ready(msg.slot, 1);
      return {type: 'imageTaken', slot: msg.slot, width: msg.width, height: msg.height, bits: msg.bits};
    }
    case 'png': {
      // The file's bytes, read by the host's own PNG code in the module.
      const ptr = module._malloc(Math.max(1, msg.bytes.length));
      if (!ptr) return {type: 'imageRefused', slot: msg.slot, message: 'not enough memory for the file'};
      module.HEAPU8.set(msg.bytes, ptr);
      const ok = module._qw_png(msg.slot, ptr, msg.bytes.length);
      module._free(ptr);
      if (!ok) return {type: 'imageRefused', slot: msg.slot, message: lastError()};
      return {type: 'imageTaken', slot: msg.slot, width: module._qw_image_width(msg.slot),
        height: module._qw_image_height(msg.slot), bits: module._qw_image_bits(msg.slot)};
    }
    case 'dropSource':
      module._qw_image_ready(1, 0);
      return {type: 'imageTaken', slot: 1};
    case 'render': {
      // The argument list as a list: each argument's UTF-8 bytes, and a
      // table of their addresses and lengths.
      const encoder = new TextEncoder();
      const encoded = msg.args.map((arg) => encoder.encode(arg));
      const count = encoded.length;
      const bytes = encoded.reduce((sum, e) => sum + e.length, 0);
      const table = module._malloc(8 * count + 8);
      const text = module._malloc(bytes + 1);
      if (!table || !text) {
        module._free(table);
        module._free(text);
        return {type: 'renderFailed', id: msg.id, message: 'no memory for the argument list'};
      }
      let at = text;
      encoded.forEach((e, i) => {
        module.HEAPU8.set(e, at);
        module.HEAPU32[(table >> 2) + i] = at;
        module.HEAP32[(table >> 2) + count + i] = e.length;
        at += e.length;
      });
      const start = performance.now();
      const failed = module._qw_render(table, table + 4 * count, count, msg.preview ? 1 : 0);
      module._free(table);
      module._free(text);
      if (failed) return {type: 'renderFailed', id: msg.id, message: lastError()};
      const width = module._qw_output_width();
      const height = module._qw_output_height();
      const bits = module._qw_output_bits();
      const frame = outputSamples(0, width * height * 4, bits);
      const preview = outputSamples(1, width * height * 4, bits);
      const totalMs = performance.now() - start;
      return {
        type: 'rendered', id: msg.id, width, height, bits, frame, preview, totalMs,
        effectMs: module._qw_effect_ms(), args: msg.args,
      };
    }
    default:
      return {type: 'failed', message: 'unknown request ' + msg.type};
  }
}

onmessage = async (event) => {
  try {
    await ready;
  } catch (e) {
    postMessage({type: 'failed', message: 'cannot start the WebAssembly module: ' + e});
    return;
  }
  let reply;
  try {
    reply = handle(event.data);
  } catch (e) {
    reply = {type: 'failed', id: event.data.id, slot: event.data.slot,
      message: String(e && e.message ? e.message : e)};
  }
  const transfer = [];
  if (reply.frame) transfer.push(reply.frame.buffer);
  if (reply.preview) transfer.push(reply.preview.buffer);
  postMessage(reply, transfer);
};
