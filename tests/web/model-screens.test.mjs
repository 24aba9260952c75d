// The model screens' pure parts: sizes, the change set of a selection, the groups by architecture, and an
// apply that fails (the failure is shown after the follow-up step, on the screen the user is left on).
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic } from './support.mjs';

loadStrings();
loadClassic('js/lib/esc.js');
loadClassic('js/lib/models.js');

function load(models, answers = {}) {
  const calls = [];
  const order = [];
  const store = { models, modelsError: null, prefs: { models_prompt_done: false }, ui: { modelSelection: null, modelsProgress: {} } };
  globalThis.qrv = {
    store,
    screens: {},
    dialogs: {},
    t: (k, p) => globalThis.qrvI18n.t(k, p),
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const a = answers[cmd];
      return a instanceof Error ? Promise.reject(a.message) : Promise.resolve(a === undefined ? null : a);
    },
    render: () => order.push('render'),
    loadModels: async () => { order.push('loadModels'); },
    flashError: (msg) => order.push('flash ' + msg),
    errorText: (e) => String(e),
    onMenu() {},
    listen() {},
    log() {},
  };
  loadClassic('js/screens/models.js');
  return { M: globalThis.qrv.models, store, calls, order };
}

const CATALOG = [
  { id: 'ultra', arch: 'fgnet', size_bytes: 52428800, installed: true },
  { id: 'anime', arch: 'esrgan', size_bytes: 1610612736, installed: false },
  { id: 'flow', arch: 'rife', installed: false },
  { id: 'face', arch: 'gfpgan', size_bytes: 10, installed: true },
  { id: 'plain', installed: false },
];

test('sizes in whole megabytes below a gibibyte, gigabytes with one decimal above', () => {
  const { M } = load([]);
  globalThis.qrvI18n.setLocale('en');
  assert.equal(M.sizeText(52428800), '50MB');
  assert.equal(M.sizeText(1610612736), '1.5GB');
  assert.equal(M.sizeText(0), '0MB');
  assert.equal(M.sizeText(undefined), '0MB');
  assert.equal(M.sizeText(1073741823), '1024MB');
  assert.equal(M.sizeText(1073741824 * 1500), '1500GB');
  globalThis.qrvI18n.setLocale('de');
  assert.equal(M.sizeText(1610612736), '1,5GB');
  globalThis.qrvI18n.setLocale('en');
});

test('the selection starts as the installed set; the change set follows it', () => {
  const { M, store } = load(CATALOG.map((m) => ({ ...m })));
  assert.deepEqual(M.selection(), ['ultra', 'face']);
  assert.equal(M.changeSet().empty, true);
  store.ui.modelSelection = ['face', 'anime', 'flow'];
  const cs = M.changeSet();
  assert.deepEqual(cs.add.map((m) => m.id), ['anime', 'flow']);
  assert.deepEqual(cs.remove.map((m) => m.id), ['ultra']);
  assert.equal(cs.addBytes, 1610612736);
  assert.equal(cs.removeBytes, 52428800);
  assert.deepEqual(CATALOG.map((m) => M.groupOf(m)), ['enhancement', 'enhancement', 'interpolation', 'others', 'enhancement']);
});

test('an empty change set runs the follow-up at once without a command', async () => {
  const { M, calls } = load(CATALOG.map((m) => ({ ...m })));
  let ran = 0;
  await M.applySelection(() => { ran += 1; });
  assert.equal(ran, 1);
  assert.equal(calls.length, 0);
});

test('a failed apply reloads the catalogue, clears the selection, and shows the failure after the follow-up', async () => {
  const { M, store, calls, order } = load(CATALOG.map((m) => ({ ...m })), { models_apply: new Error('checksum mismatch for Anime (2x)') });
  store.ui.modelSelection = ['ultra', 'face', 'anime'];
  await M.applySelection(() => { order.push('after'); });
  assert.deepEqual(calls, [['models_apply', { selected: ['ultra', 'face', 'anime'] }]]);
  assert.deepEqual(order, ['render', 'loadModels', 'after', 'flash checksum mismatch for Anime (2x)']);
  assert.equal(store.ui.modelSelection, null);
  assert.equal(store.ui.modelsApplying, false);
});
