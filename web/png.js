// PNG files in the page, read and written with the browser's own zlib
// (DecompressionStream / CompressionStream). The browser's image decoders
// hand out 8-bit pixels that have been through premultiplied alpha, which
// changes the colour of soft edges and drops the low byte of 16-bit files;
// here PNG samples arrive exactly as the file holds them, as the stand-in
// host's reader delivers them: palettes and low bit depths expanded to
// 8 bits, a transparency chunk turned into alpha, 16-bit samples kept.
'use strict';

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

class PngError extends Error {}

function isPng(bytes) {
  return bytes.length >= 8 && PNG_SIGNATURE.every((b, i) => bytes[i] === b);
}

function readU32(bytes, at) {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// Reads the chunks; no pixel work yet. Throws PngError.
function parsePngChunks(bytes) {
  if (!isPng(bytes)) throw new PngError('not a PNG file');
  let at = 8;
  let header = null;
  let palette = null;
  let transparency = null;
  const idat = [];
  let idatBytes = 0;
  let ended = false;
  while (at + 12 <= bytes.length) {
    const length = readU32(bytes, at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = at + 8;
    if (length > bytes.length - data - 4) throw new PngError(`truncated ${type} chunk`);
    const body = bytes.subarray(data, data + length);
    if (type === 'IHDR') {
      if (length !== 13) throw new PngError('malformed header');
      header = {
        width: readU32(body, 0),
        height: readU32(body, 4),
        bitDepth: body[8],
        colorType: body[9],
        interlace: body[12],
      };
      if (body[10] !== 0 || body[11] !== 0 || body[12] > 1) {
        throw new PngError('unknown compression, filter or interlace method');
      }
    } else if (type === 'PLTE') {
      palette = body;
    } else if (type === 'tRNS') {
      transparency = body;
    } else if (type === 'IDAT') {
      idat.push(body);
      idatBytes += length;
    } else if (type === 'IEND') {
      ended = true;
      break;
    }
    at = data + length + 4;
  }
  if (!header) throw new PngError('no header chunk');
  if (!idat.length) throw new PngError('no image data');
  if (!ended) throw new PngError('truncated file (no end chunk)');
  const allowed = {0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16]};
  if (!(header.colorType in allowed) || !allowed[header.colorType].includes(header.bitDepth)) {
    throw new PngError(`unsupported colour type ${header.colorType} at ${header.bitDepth} bits`);
  }
  if (header.width < 1 || header.height < 1) throw new PngError('empty image');
  if (header.colorType === 3 && !palette) throw new PngError('palette image without a palette');
  return {header, palette, transparency, idat, idatBytes};
}

// The PNG's size from its header, or null when the bytes are no PNG.
function pngSize(bytes) {
  if (!isPng(bytes) || bytes.length < 24) return null;
  return {width: readU32(bytes, 16), height: readU32(bytes, 20)};
}

// Inflates into at most `limit` bytes; more than that is a damaged file.
async function inflateBounded(chunks, limit) {
  const stream = new Blob(chunks).stream().pipeThrough(new DecompressionStream('deflate'));
  const reader = stream.getReader();
  const out = new Uint8Array(limit);
  let filled = 0;
  try {
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      if (filled + value.length > limit) {
        await reader.cancel();
        throw new PngError('image data longer than the image');
      }
      out.set(value, filled);
      filled += value.length;
    }
  } catch (e) {
    if (e instanceof PngError) throw e;
    throw new PngError('damaged image data (' + e.message + ')');
  }
  return out.subarray(0, filled);
}

const CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4};
// Adam7 passes: x start, y start, x step, y step.
const ADAM7 = [
  [0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4],
  [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2],
];

function passSizes(header) {
  const {width, height} = header;
  if (!header.interlace) return [{x0: 0, y0: 0, dx: 1, dy: 1, w: width, h: height}];
  return ADAM7.map(([x0, y0, dx, dy]) => ({
    x0, y0, dx, dy,
    w: width > x0 ? Math.ceil((width - x0) / dx) : 0,
    h: height > y0 ? Math.ceil((height - y0) / dy) : 0,
  }));
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row filters of one pass in place; returns the offset after it.
function unfilter(raw, at, rowBytes, rows, bpp) {
  let prev = -1;
  for (let y = 0; y < rows; ++y) {
    if (at + 1 + rowBytes > raw.length) throw new PngError('image data shorter than the image');
    const filter = raw[at];
    const row = at + 1;
    if (filter > 4) throw new PngError(`unknown row filter ${filter}`);
    for (let i = 0; i < rowBytes; ++i) {
      const a = i >= bpp ? raw[row + i - bpp] : 0;
      const b = prev >= 0 ? raw[prev + i] : 0;
      const c = prev >= 0 && i >= bpp ? raw[prev + i - bpp] : 0;
      let v = raw[row + i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) v += paeth(a, b, c);
      raw[row + i] = v & 255;
    }
    prev = row;
    at = row + rowBytes;
  }
  return at;
}

// Decodes a PNG into straight RGBA: {width, height, bits, data} with data a
// Uint8Array (bits 8) or Uint16Array (bits 16). `limits` = {maxSide,
// maxPixels}. Throws PngError with a reason.
async function decodePng(bytes, limits) {
  const {header, palette, transparency, idat} = parsePngChunks(bytes);
  const {width, height, bitDepth, colorType} = header;
  checkImageSize(width, height, limits);
  const channels = CHANNELS[colorType];
  const bitsPerPixel = channels * bitDepth;
  const bpp = Math.max(1, bitsPerPixel >> 3);
  const passes = passSizes(header);
  let expected = 0;
  for (const p of passes) if (p.w && p.h) expected += p.h * (1 + Math.ceil((p.w * bitsPerPixel) / 8));
  const raw = await inflateBounded(idat, expected);
  if (raw.length < expected) throw new PngError('image data shorter than the image');

  const deep = bitDepth === 16;
  const out = deep ? new Uint16Array(width * height * 4) : new Uint8Array(width * height * 4);
  const full = deep ? 65535 : 255;
  // Grey at 1, 2 or 4 bits scales up to 8 bits, as the host's reader expands it.
  const greyScale = colorType === 0 && bitDepth < 8 ? 255 / ((1 << bitDepth) - 1) : 1;
  let keyGrey = -1, keyR = -1, keyG = -1, keyB = -1;
  if (transparency && colorType === 0 && transparency.length >= 2) {
    keyGrey = (transparency[0] << 8) | transparency[1];
  } else if (transparency && colorType === 2 && transparency.length >= 6) {
    keyR = (transparency[0] << 8) | transparency[1];
    keyG = (transparency[2] << 8) | transparency[3];
    keyB = (transparency[4] << 8) | transparency[5];
  }

  let at = 0;
  for (const p of passes) {
    if (!p.w || !p.h) continue;
    const rowBytes = Math.ceil((p.w * bitsPerPixel) / 8);
    const start = at;
    at = unfilter(raw, at, rowBytes, p.h, bpp);
    for (let py = 0; py < p.h; ++py) {
      const row = start + py * (rowBytes + 1) + 1;
      const y = p.y0 + py * p.dy;
      for (let px = 0; px < p.w; ++px) {
        const x = p.x0 + px * p.dx;
        const o = (y * width + x) * 4;
        // Sample s of this pixel, at the file's bit depth.
        const sample = (s) => {
          if (bitDepth === 16) {
            const i = row + (px * channels + s) * 2;
            return (raw[i] << 8) | raw[i + 1];
          }
          if (bitDepth === 8) return raw[row + px * channels + s];
          const bit = px * bitDepth;
          return (raw[row + (bit >> 3)] >> (8 - bitDepth - (bit & 7))) & ((1 << bitDepth) - 1);
        };
        let r, g, b, a = full;
        if (colorType === 0) {
          const v = sample(0);
          r = g = b = Math.round(v * greyScale);
          if (v === keyGrey) a = 0;
        } else if (colorType === 2) {
          r = sample(0); g = sample(1); b = sample(2);
          if (r === keyR && g === keyG && b === keyB) a = 0;
        } else if (colorType === 3) {
          const i = sample(0);
          if (i * 3 + 2 >= palette.length) throw new PngError('palette index out of range');
          r = palette[i * 3]; g = palette[i * 3 + 1]; b = palette[i * 3 + 2];
          if (transparency && i < transparency.length) a = transparency[i];
        } else if (colorType === 4) {
          r = g = b = sample(0);
          a = sample(1);
        } else {
          r = sample(0); g = sample(1); b = sample(2); a = sample(3);
        }
        out[o] = r; out[o + 1] = g; out[o + 2] = b; out[o + 3] = a;
      }
    }
  }
  return {width, height, bits: deep ? 16 : 8, data: out};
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
