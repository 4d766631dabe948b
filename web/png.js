// PNG files in the page: recognised and sized from their header here (they
// are read in the WebAssembly module, with the host's own libpng code), and
// frames written with the browser's own zlib (CompressionStream).
'use strict';

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

class PngError extends Error {}

function isPng(bytes) {
  return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

function readU32(bytes, at) {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// The PNG's size from its header, or null when the bytes are no PNG.
function pngSize(bytes) {
  if (!isPng(bytes) || bytes.length < 24) return null;
  return {width: readU32(bytes, 16), height: readU32(bytes, 20)};
}

function checkImageSize(width, height, limits) {
  if (width > limits.maxSide || height > limits.maxSide || width * height > limits.maxPixels) {
    throw new PngError(
      `the image is ${width} x ${height} pixels; the playground takes at most ` +
        `${limits.maxSide} pixels a side and ${limits.maxPixels / 1048576} megapixels`);
  }
}

let crcTable = null;
function crc32(bytes, start, end) {
  if (!crcTable) {
    crcTable = new Int32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c;
    }
  }
  let c = -1;
  for (let i = start; i < end; ++i) c = crcTable[(c ^ bytes[i]) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

function chunk(type, body) {
  const out = new Uint8Array(12 + body.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, body.length);
  for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
  out.set(body, 8);
  view.setUint32(8 + body.length, crc32(out, 4, 8 + body.length));
  return out;
}

// Encodes straight RGBA samples (0-255 at 8 bits, 0-65535 at 16, any typed
// array) as an RGBA PNG of that depth; returns a Blob.
async function encodePng(width, height, bits, samples) {
  const bytesPerSample = bits === 16 ? 2 : 1;
  const rowBytes = width * 4 * bytesPerSample;
  const raw = new Uint8Array((rowBytes + 1) * height);
  for (let y = 0; y < height; ++y) {
    let o = y * (rowBytes + 1) + 1;  // filter byte 0: none
    const s = y * width * 4;
    if (bits === 16) {
      for (let i = 0; i < width * 4; ++i) {
        const v = samples[s + i];
        raw[o++] = v >> 8;
        raw[o++] = v & 255;
      }
    } else {
      for (let i = 0; i < width * 4; ++i) raw[o++] = samples[s + i];
    }
  }
  const compressed = new Uint8Array(
    await new Response(new Blob([raw]).stream().pipeThrough(new CompressionStream('deflate')))
      .arrayBuffer());
  const ihdr = new Uint8Array(13);
  const view = new DataView(ihdr.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  ihdr[8] = bits;
  ihdr[9] = 6;  // RGBA
  return new Blob([new Uint8Array(PNG_SIGNATURE), chunk('IHDR', ihdr), chunk('IDAT', compressed),
    chunk('IEND', new Uint8Array(0))], {type: 'image/png'});
}
