// The playground page: builds one control per parameter the effect registers,
// decodes the chosen images, and keeps the worker rendering the latest
// values. Every frame is rendered from the same `quellith render` arguments
// that "Copy command line" hands out, so the command reproduces it natively.
'use strict';

const LAYER = 0;
const SOURCE = 1;
const SAMPLES = [
  {slot: LAYER, url: 'examples/shape.png', path: 'examples/shape.png'},
  {slot: SOURCE, url: 'examples/background.png', path: 'examples/background.png'},
];
const OUT_NAME = 'quellith-frame.png';
const MAX_FILE_BYTES = 256 * 1024 * 1024;

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');

let describedResolve;
const described = new Promise((resolve) => {
  describedResolve = resolve;
});

const state = {
  description: null,
  controls: [],          // {param, read(): text or null when default, reset()}
  images: [null, null],  // {name, width, height, bits} of what the worker holds
  loading: 0,            // files being read and decoded
  busy: false,           // a render is in flight
  requested: 0,          // id of the latest render asked for
  sent: 0,               // id of the render in flight
  result: null,          // the last frame shown
  depthChosen: false,    // the depth was picked by hand: a new layer keeps it
};

function updateIdle() {
  const idle = !state.busy && state.loading === 0 && state.sent === state.requested;
  document.body.dataset.state = idle ? 'idle' : 'working';
}

// One message per input (the layer, the Source Layer) and one for the
// frame; each stays until its own input changes (or, for the frame, until a
// frame renders).
const messages = {[LAYER]: '', [SOURCE]: '', frame: ''};
function setMessage(key, text) {
  messages[key] = text;
  const shown = [messages[LAYER], messages[SOURCE], messages.frame].filter(Boolean);
  const box = $('message');
  box.textContent = shown.join(' ');
  box.hidden = shown.length === 0;
}

// ---- controls from the registered parameters ----

function decimalsOf(param) {
  return Math.max(0, Math.min(6, param.precision | 0));
}

// One labelled row of the controls panel; the label names the parameter.
function controlRow(param) {
  const row = document.createElement('div');
  row.className = 'row';
  const label = document.createElement('label');
  label.htmlFor = 'param-' + param.index;
  label.textContent = param.name;
  row.append(label);
  return row;
}

// The input that carries a parameter's value: its id, and what the tests and
// the command line read from it.
function markParamInput(el, param, dflt) {
  el.id = 'param-' + param.index;
  el.dataset.paramIndex = param.index;
  el.dataset.paramType = param.type;
  el.dataset.paramName = param.name;
  el.dataset.option = param.option;
  el.dataset.default = dflt;
}

function sliderControl(param, parent) {
  const row = controlRow(param);
  row.firstChild.title = param.name;
  const range = document.createElement('input');
  range.type = 'range';
  range.min = param.sliderMin;
  range.max = param.sliderMax;
  range.step = Math.pow(10, -decimalsOf(param));
  const number = document.createElement('input');
  number.type = 'number';
  number.min = param.validMin;
  number.max = param.validMax;
  number.step = 'any';
  range.dataset.paramIndex = param.index;
  range.dataset.paramType = param.type;
  markParamInput(number, param, String(param.default));
  row.append(range, number);
  parent.append(row);

  const set = (v) => {
    number.value = String(v);
    range.value = String(v);
  };
  range.addEventListener('input', () => {
    number.value = range.value;
    requestRender();
  });
  number.addEventListener('input', () => {
    const v = Number(number.value);
    if (number.value !== '' && Number.isFinite(v)) range.value = String(v);
    requestRender();
  });
  number.addEventListener('change', () => {
    set(currentSlider());
    requestRender();
  });
  // The value in range, as a number.
  const currentSlider = () => {
    let v = Number(number.value);
    if (number.value === '' || !Number.isFinite(v)) v = Number(range.value);
    return Math.min(param.validMax, Math.max(param.validMin, v));
  };
  set(param.default);
  return {
    param,
    read: () => {
      const v = currentSlider();
      return v === param.default ? null : String(v);
    },
    reset: () => set(param.default),
  };
}

function hex2(v) {
  return v.toString(16).padStart(2, '0');
}

function colorControl(param, parent) {
  const row = controlRow(param);
  const input = document.createElement('input');
  input.type = 'color';
  markParamInput(input, param, param.default.join(','));
  const dflt = '#' + param.default.map(hex2).join('');
  input.value = dflt;
  input.addEventListener('input', requestRender);
  row.append(input, document.createElement('span'));
  parent.append(row);
  return {
    param,
    read: () => {
      const v = input.value.toLowerCase();
      if (v === dflt) return null;
      return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16)).join(',');
    },
    reset: () => {
      input.value = dflt;
    },
  };
}

function angleControl(param, parent) {
  // Degrees, as the host's angle control shows them; one turn either way.
  return sliderControl(Object.assign({}, param, {
    sliderMin: -360, sliderMax: 360, validMin: -32766, validMax: 32766, precision: 1,
  }), parent);
}

function popupControl(param, parent) {
  const row = controlRow(param);
  const select = document.createElement('select');
  markParamInput(select, param, String(param.default));
  param.choices.split('|').forEach((text, i) => {
    const option = document.createElement('option');
    option.value = String(i + 1);
    option.textContent = text;
    select.append(option);
  });
  select.value = String(param.default);
  select.addEventListener('change', requestRender);
  row.append(select, document.createElement('span'));
  parent.append(row);
  return {
    param,
    read: () => {
      if (Number(select.value) === param.default) return null;
      return select.options[select.selectedIndex].textContent.toLowerCase();
    },
    reset: () => {
      select.value = String(param.default);
    },
  };
}

function checkboxControl(param, parent) {
  const row = controlRow(param);
  const box = document.createElement('input');
  box.type = 'checkbox';
  markParamInput(box, param, String(param.default));
  box.checked = !!param.default;
  box.addEventListener('change', requestRender);
  row.append(box, document.createElement('span'));
  parent.append(row);
  return {
    param,
    // The option turns the checkbox on; off is its default.
    read: () => (box.checked === !!param.default ? null : box.checked ? '' : null),
    reset: () => {
      box.checked = !!param.default;
    },
  };
}

function layerControl(param) {
  const drop = document.createElement('div');
  drop.className = 'drop';
  drop.dataset.slot = String(SOURCE);
  drop.id = 'source-drop';
  const label = document.createElement('label');
  label.htmlFor = 'source-file';
  label.textContent = param.name + ' (seen through the glass)';
  const input = document.createElement('input');
  input.type = 'file';
  input.id = 'source-file';
  input.accept = 'image/*';
  input.dataset.paramIndex = param.index;
  input.dataset.paramType = param.type;
  input.dataset.paramName = param.name;
  const name = document.createElement('span');
  name.className = 'file-name';
  name.id = 'source-name';
  name.textContent = 'none';
  const none = document.createElement('button');
  none.type = 'button';
  none.id = 'source-none';
  none.textContent = 'None';
  none.addEventListener('click', () => {
    worker.postMessage({type: 'dropSource'});
    state.images[SOURCE] = null;
    name.textContent = 'none';
    setMessage(SOURCE, '');
    requestRender();
  });
  drop.append(label, input, name, none);
  $('source-slot').append(drop);
  wireFileInput(input, SOURCE);
  wireDrop(drop, SOURCE);
}

function buildControls(description) {
  const form = $('params');
  let parent = form;
  for (const param of description.params) {
    switch (param.type) {
      case 'layer': layerControl(param); break;
      case 'group start': {
        const set = document.createElement('fieldset');
        set.dataset.paramIndex = param.index;
        set.dataset.paramType = param.type;
        set.dataset.paramName = param.name;
        const legend = document.createElement('legend');
        legend.textContent = param.name;
        set.append(legend);
        form.append(set);
        parent = set;
        break;
      }
      case 'group end': parent = form; break;
      case 'float slider': state.controls.push(sliderControl(param, parent)); break;
      case 'color': state.controls.push(colorControl(param, parent)); break;
      case 'angle': state.controls.push(angleControl(param, parent)); break;
      case 'popup': state.controls.push(popupControl(param, parent)); break;
      case 'checkbox': state.controls.push(checkboxControl(param, parent)); break;
      default: break;
    }
  }
}

// ---- images ----

// Decodes a file the browser's way when it is not a PNG: 8-bit straight RGBA.
async function decodeWithBrowser(blob, limits) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(blob, {premultiplyAlpha: 'none', colorSpaceConversion: 'none'});
  } catch (e) {
    throw new PngError('not an image this browser can decode');
  }
  try {
    checkImageSize(bitmap.width, bitmap.height, limits);
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const pixels = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    return {width: bitmap.width, height: bitmap.height, bits: 8, data: new Uint8Array(pixels.data.buffer)};
  } finally {
    bitmap.close();
  }
}

function slotName(slot) {
  return slot === LAYER ? 'shape layer' : 'Source Layer';
}

// Reads one image and hands it to the worker: a PNG file as it is, for the
// module to read with the host's own PNG code; anything else decoded by the
// browser. On failure the page says why and keeps the last good image and
// frame.
async function loadImage(slot, blob, name) {
  state.loading++;
  updateIdle();
  try {
    await described;
    if (blob.size > MAX_FILE_BYTES) {
      throw new PngError(`the file is ${Math.round(blob.size / 1048576)} MiB; ` +
        `the playground reads files up to ${MAX_FILE_BYTES / 1048576} MiB`);
    }
    const bytes = new Uint8Array(await blob.arrayBuffer());
    if (isPng(bytes)) {
      const size = pngSize(bytes);
      if (size) checkImageSize(size.width, size.height, state.description);
      worker.postMessage({type: 'png', slot, bytes}, [bytes.buffer]);
    } else {
      const image = await decodeWithBrowser(blob, state.description);
      worker.postMessage({type: 'image', slot, width: image.width, height: image.height,
        bits: image.bits, data: image.data}, [image.data.buffer]);
    }
    pendingImages[slot].push({name});
    state.loading++;  // until the worker has taken it
  } catch (e) {
    setMessage(slot, `Cannot use ${name} as the ${slotName(slot)}: ${e.message}. The last good frame is kept.`);
  } finally {
    state.loading--;
    updateIdle();
  }
}
// Images handed to the worker and not yet taken, per slot, oldest first.
const pendingImages = [[], []];

function imageTaken(slot, size) {
  const meta = pendingImages[slot].shift();
  if (meta) {
    state.loading--;
    Object.assign(meta, size);
    state.images[slot] = meta;
    $(slot === LAYER ? 'layer-name' : 'source-name').textContent =
      `${meta.name} (${meta.width} x ${meta.height}, ${meta.bits} bits)`;
    // The depth follows the layer file's own unless chosen otherwise.
    if (slot === LAYER && !state.depthChosen) $('depth').value = String(meta.bits);
    setMessage(slot, '');
  }
  requestRender();
}

function wireFileInput(input, slot) {
  input.addEventListener('change', () => {
    const file = input.files && input.files[0];
    if (file) loadImage(slot, file, file.name);
  });
}

function wireDrop(zone, slot) {
  zone.addEventListener('dragover', (e) => {
    e.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    const file = e.dataTransfer.files && e.dataTransfer.files[0];
    if (file) loadImage(slot, file, file.name);
  });
}

async function useSamples() {
  state.loading++;  // idle only once both are in
  try {
    const blobs = await Promise.all(SAMPLES.map(async (sample) => {
      const response = await fetch(sample.url);
      if (!response.ok) throw new Error(`${sample.path}: HTTP ${response.status}`);
      return response.blob();
    }));
    await Promise.all(SAMPLES.map((sample, i) => loadImage(sample.slot, blobs[i], sample.path)));
  } catch (e) {
    setMessage('frame', `Cannot load the bundled samples: ${e.message}`);
  } finally {
    state.loading--;
    updateIdle();
  }
}

// ---- the command line and rendering ----

function shellQuote(text) {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : "'" + text.replace(/'/g, "'\\''") + "'";
}

// The `quellith render` arguments for the current values: every value that
// differs from its default, nothing else.
function renderArguments() {
  const layer = state.images[LAYER];
  const source = state.images[SOURCE];
  const args = ['--layer', layer ? layer.name : 'SHAPE.png'];
  if (source) args.push('--source', source.name);
  args.push('--out', OUT_NAME);
  const depth = Number($('depth').value);
  if (layer && depth !== layer.bits) args.push('--depth', String(depth));
  for (const control of state.controls) {
    const text = control.read();
    if (text === null) continue;
    args.push('--' + control.param.option);
    if (text !== '') args.push(text);
  }
  return args;
}

function commandLine(args) {
  return ['quellith', 'render', ...args].map(shellQuote).join(' ');
}

function requestRender() {
  $('command').textContent = commandLine(renderArguments());
  if (!state.images[LAYER]) {
    updateIdle();
    return;
  }
  state.requested++;
  if (!state.busy) sendRender();
  updateIdle();
}

// Starts a render of the latest values; one is in flight at a time.
function sendRender() {
  state.busy = true;
  state.sent = state.requested;
  worker.postMessage({type: 'render', id: state.sent, args: renderArguments(), preview: true});
}

function renderDone() {
  state.busy = false;
  // Values changed while it rendered: start again from the latest ones.
  if (state.sent !== state.requested) sendRender();
  updateIdle();
}

function qualityName(args) {
  const at = args.indexOf('--quality');
  return at >= 0 ? args[at + 1] : 'standard';
}

function show(result) {
  state.result = result;
  const usePreview = $('show-preview').checked && result.preview;
  const samples = usePreview ? result.preview : result.frame;
  const canvas = $('canvas');
  canvas.width = result.width;
  canvas.height = result.height;
  const pixels = new ImageData(result.width, result.height);
  if (result.bits === 16) {
    for (let i = 0; i < samples.length; ++i) pixels.data[i] = (samples[i] * 255 + 32767) / 65535;
  } else {
    pixels.data.set(samples);
  }
  canvas.getContext('2d').putImageData(pixels, 0, 0);
  $('frame-time').textContent =
    `frame ${result.totalMs.toFixed(0)} ms (effect ${result.effectMs.toFixed(0)} ms), ` +
    `${result.width} x ${result.height}, ${result.bits} bits, ${qualityName(result.args)}`;
  $('download-frame').disabled = false;
  $('download-preview').disabled = !result.preview;
}

worker.onmessage = (event) => {
  const msg = event.data;
  switch (msg.type) {
    case 'described':
      state.description = msg.description;
      buildControls(msg.description);
      document.body.dataset.ready = 'true';
      describedResolve();
      requestRender();
      break;
    case 'imageTaken': imageTaken(msg.slot, {width: msg.width, height: msg.height, bits: msg.bits}); break;
    case 'imageRefused': {
      const meta = pendingImages[msg.slot].shift();
      if (meta) state.loading--;
      setMessage(msg.slot, `Cannot use ${meta ? meta.name : 'the image'} as the ${slotName(msg.slot)}: ` +
        `${msg.message}. The last good frame is kept.`);
      updateIdle();
      break;
    }
    case 'rendered':
      // A frame of values that have changed since is dropped.
      if (msg.id === state.requested) {
        setMessage('frame', '');
        show(msg);
        document.body.dataset.frames = String(Number(document.body.dataset.frames || 0) + 1);
      }
      renderDone();
      break;
    case 'renderFailed':
      if (msg.id === state.requested) setMessage('frame', `The frame failed: ${msg.message}`);
      renderDone();
      break;
    default:
      setMessage('frame', `The renderer failed: ${msg.message}`);
      if (msg.slot !== undefined && pendingImages[msg.slot].shift()) state.loading--;
      if (msg.id !== undefined) renderDone();
      updateIdle();
      break;
  }
};
worker.onerror = (e) => setMessage('frame', `The renderer failed to start: ${e.message}`);

async function download(which) {
  const result = state.result;
  if (!result) return;
  const samples = which === 'preview' ? result.preview : result.frame;
  const blob = await encodePng(result.width, result.height, result.bits, samples);
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = which === 'preview' ? 'quellith-preview.png' : OUT_NAME;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

async function copyCommand() {
  const text = $('command').textContent;
  try {
    await navigator.clipboard.writeText(text);
    $('copy-command').textContent = 'Copied';
  } catch (e) {
    const range = document.createRange();
    range.selectNodeContents($('command'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    $('copy-command').textContent = 'Selected: press Ctrl+C';
  }
  setTimeout(() => {
    $('copy-command').textContent = 'Copy command line';
  }, 1500);
}

wireFileInput($('layer-file'), LAYER);
wireDrop($('layer-drop'), LAYER);
$('use-samples').addEventListener('click', useSamples);
$('depth').addEventListener('change', () => {
  state.depthChosen = true;
  requestRender();
});
$('show-preview').addEventListener('change', () => state.result && show(state.result));
$('download-frame').addEventListener('click', () => download('frame'));
$('download-preview').addEventListener('click', () => download('preview'));
$('copy-command').addEventListener('click', copyCommand);
$('reset').addEventListener('click', () => {
  for (const control of state.controls) control.reset();
  state.depthChosen = false;
  if (state.images[LAYER]) $('depth').value = String(state.images[LAYER].bits);
  requestRender();
});
updateIdle();
worker.postMessage({type: 'describe'});
