import test from 'node:test';
import assert from 'node:assert/strict';
import { loadClassic } from './support.mjs';

// The project component needs the core's store, strings and bridge; a minimal stand-in does.
globalThis.qrv = {
  store: { prefs: null, tabs: [], project: { inputs: [], activeInput: null }, ui: { previewMode: 'single', panes: {} } },
  t: (key, p) => (key === 'ws.untitled_n' ? `Untitled ${p.n}` : 'Untitled'),
  render() {},
  invoke: () => Promise.resolve(null),
};
loadClassic('js/components/project.js');
const P = globalThis.qrv.project;

const DEFAULT_FILTERS = {
  enhancement: {
    on: false,
    resolution: 'original',
    custom: { w: 0, h: 0 },
    videoType: 'progressive',
    model: null,
    focusFix: 'off',
    deflicker: false,
    faceRecovery: { on: false, strength: 50 },
  },
  interpolation: { on: false, frameRate: 'original', slowMotion: 'none' },
  hdr: { on: false },
  stabilization: { on: false, mode: 'autocrop', strength: 50, jitter: false },
  deblur: { on: false },
};

test('fresh filter records have every section off and are never shared', () => {
  const a = P.defaultFilters();
  assert.deepEqual(a, DEFAULT_FILTERS);
  a.enhancement.faceRecovery.on = true;
  a.enhancement.custom.w = 9;
  assert.deepEqual(P.defaultFilters(), DEFAULT_FILTERS);
  assert.deepEqual(JSON.parse(JSON.stringify(P.defaultFilters())), DEFAULT_FILTERS);
});

test('codec defaults take the settings codec and container when set', () => {
  const base = { outputType: 'video', codec: 'h264', profile: 'high', bitrate: 'dynamic', quality: 'high', audio: 'copy', container: 'mp4' };
  assert.deepEqual(P.defaultCodec(null), base);
  assert.deepEqual(P.defaultCodec({ default_codec: { codec: '', container: 'mov' } }), { ...base, container: 'mov' });
  assert.deepEqual(P.defaultCodec({ default_codec: { codec: 'h265' } }), { ...base, codec: 'h265' });
});

test('a saved tab loses unknown keys and gets defaults for missing ones; other leaves come back as saved', () => {
  const saved = {
    enhancement: { on: true, model: 'ultra', resolution: '4x', faceRecovery: { strength: 80, extra: 1 }, legacy: 'x' },
    interpolation: { on: 'yes', frameRate: 60 },
    stabilization: null,
    bogus: { on: true },
  };
  const got = P.cleanFilters(saved);
  assert.deepEqual(Object.keys(got), Object.keys(DEFAULT_FILTERS));
  assert.deepEqual(got.enhancement, {
    ...DEFAULT_FILTERS.enhancement,
    on: true,
    model: 'ultra',
    resolution: '4x',
    faceRecovery: { on: false, strength: 80 },
  });
  assert.deepEqual(got.interpolation, { ...DEFAULT_FILTERS.interpolation, on: 'yes', frameRate: 60 });
  assert.deepEqual(got.stabilization, DEFAULT_FILTERS.stabilization);
  assert.deepEqual(P.cleanFilters(undefined), DEFAULT_FILTERS);
  assert.deepEqual(P.cleanCodec({ codec: 'h265', quality: 'low', junk: 1 }, null).quality, 'low');
  assert.equal(P.cleanCodec({}, { default_codec: { container: 'mov' } }).container, 'mov');
});
