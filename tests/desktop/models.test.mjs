// Models end to end in the real program against a loopback catalogue host: the download screen at first
// start (free space written in place, no query loop), an install with its progress block, a wrong
// checksum shown as a failure, and an uninstall through the Model manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startDisplay, launchApp, waitFor, sleep } from './harness.mjs';
import { startFakeHost, signedInAppData, modelBytes, sha256, RECORD_CALLS, screenshotPainted } from './fake-host.mjs';

const GOOD = modelBytes(3 * 1048576 + 12345, 7);
const BAD = modelBytes(600000, 9);

let display;
let host;
let appData;

before(async () => {
  display = await startDisplay();
  host = await startFakeHost({
    files: {
      '/files/ultra-2x.onnx': { bytes: GOOD, chunk: 262144, delayMs: 120 },
      '/files/anime-2x.onnx': { bytes: BAD, chunk: 65536, delayMs: 20 },
    },
  });
  host.setManifest([
    { id: 'ultra', name: 'Ultra', description: 'Landscapes, animals and textures: most detail, to 4K', size_bytes: GOOD.length,
      arch: 'fgnet', recommended: true, files: { 2: { url: `${host.base}/files/ultra-2x.onnx`, sha256: sha256(GOOD), bytes: GOOD.length } } },
    { id: 'anime', name: 'Anime', description: 'Line art, text graphics and anime', size_bytes: 1610612736, arch: 'esrgan',
      files: { 2: { url: `${host.base}/files/anime-2x.onnx`, sha256: sha256(Buffer.from('something else')), bytes: BAD.length } } },
    { id: 'face', name: 'Face recovery', description: 'Restores detail in the faces it finds', size_bytes: 52428800, arch: 'gfpgan',
      files: { 1: { url: `${host.base}/files/face.onnx`, sha256: sha256(Buffer.from('x')), bytes: 1 } } },
  ]);
  appData = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-models-'));
  signedInAppData(appData, host.base);
});

after(async () => {
  await host?.close();
  await display?.stop();
  if (appData) fs.rmSync(appData, { recursive: true, force: true });
});

const text = (app, selector) => app.execute(`const n = document.querySelector(arguments[0]); return n ? n.textContent.trim() : null;`, [selector]);
const click = (app, selector) => app.execute(`
  const n = document.querySelector(arguments[0]);
  if (!n) throw new Error('no element ' + arguments[0]);
  n.click();`, [selector]);
const modelFiles = (id) => {
  const dir = path.join(appData, 'models', id);
  return fs.existsSync(dir) ? fs.readdirSync(dir).filter((f) => !f.endsWith('.lock')) : null;
};

test('first start offers the models; a ticked model installs with progress and the prompt is done', async (t) => {
  const app = await launchApp({ display, appData });
  t.after(() => app.close({ keepAppData: true }));
  await app.waitForPage();
  await waitFor(() => app.execute('return qrv.store.ui.screen === "models";'), { what: 'the model download screen' });
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'), { what: 'the main window size' });

  const first = await app.execute(`return {
    rows: [...document.querySelectorAll('.md-row')].map((r) => [r.dataset.model, r.querySelector('.md-size').textContent]),
    apply: document.querySelector('[data-act="apply"]').textContent.trim(),
    dim: document.querySelector('[data-act="apply"]').classList.contains('dim'),
    title: document.querySelector('.md-title').textContent };`);
  assert.deepEqual(first, {
    rows: [['ultra', '3MB'], ['anime', '1.5GB'], ['face', '50MB']],
    apply: 'Download now',
    dim: true,
    title: 'Download AI models',
  });
  // The free space arrives and is written in place; nothing asks again until the screen is drawn again.
  await waitFor(async () => !/…/.test(await text(app, '#md-space-available')), { what: 'the free space' });
  assert.match(await text(app, '#md-space-available'), /^Space available \d+(\.\d)?[MG]B$/);
  await app.execute(RECORD_CALLS);
  await sleep(1500);
  assert.equal(await app.execute('return window.__calls.filter((c) => c[0] === "models_space").length;'), 0);

  await click(app, '.md-row[data-model="ultra"]');
  assert.equal(await text(app, '[data-act="apply"]'), 'Download - 3MB');
  assert.equal(await text(app, '#md-space-required'), 'Space required 3MB');
  await waitFor(async () => !/…/.test(await text(app, '#md-space-available')), { what: 'the free space again' });
  await sleep(1000);
  assert.equal(await app.execute('return window.__calls.filter((c) => c[0] === "models_space").length;'), 1);
  await screenshotPainted(app, 'models-download-screen');

  await app.execute(`window.__progress = []; qrv.listen('models-progress', (e) => window.__progress.push(e.payload));`);
  await click(app, '[data-act="apply"]');
  assert.equal(await text(app, '[data-act="apply"]'), 'Downloading…');
  const mid = await waitFor(() => app.execute(`
    const row = document.querySelector('#models-progress .mp-row[data-model="ultra"]');
    const pct = row && Number.parseInt(row.querySelector('.mp-state').textContent, 10);
    return pct > 0 && pct < 100 ? { name: row.querySelector('.mp-name').textContent, pct } : null;`),
  { what: 'the progress block mid-download', intervalMs: 20 });
  assert.equal(mid.name, 'Ultra');
  await screenshotPainted(app, 'models-progress');

  await waitFor(() => app.execute('return qrv.store.ui.screen === "empty";'), { timeoutMs: 30000, what: 'the empty screen' });
  const events = await app.execute('return window.__progress;');
  assert.ok(events.length >= 4, `progress events: ${events.length}`);
  assert.deepEqual(events[0], { id: 'ultra', received: 0, total: GOOD.length, done: false, error: null });
  assert.deepEqual(events.at(-1), { id: 'ultra', received: GOOD.length, total: GOOD.length, done: true, error: null });
  for (let i = 1; i < events.length; i++) assert.ok(events[i].received >= events[i - 1].received);

  const files = modelFiles('ultra');
  assert.equal(files.length, 1);
  assert.match(files[0], /^2x-[0-9a-f]{12}\.onnx$/);
  assert.ok(fs.readFileSync(path.join(appData, 'models', 'ultra', files[0])).equals(GOOD));
  assert.equal(JSON.parse(fs.readFileSync(path.join(appData, 'prefs.json'), 'utf8')).models_prompt_done, true);
  assert.deepEqual(await app.execute('return qrv.store.models.map((m) => [m.id, m.installed]);'),
    [['ultra', true], ['anime', false], ['face', false]]);
  await waitFor(() => app.execute('return !document.getElementById("models-progress");'),
    { timeoutMs: 4000, what: 'the finished row to leave the progress block' });
});

test('the Model manager: a wrong checksum shows the failure, unticking uninstalls, Cancel sends nothing', async (t) => {
  const app = await launchApp({ display, appData });
  t.after(() => app.close({ keepAppData: true }));
  await app.waitForPage();
  // The prompt was finished: no download screen again.
  await waitFor(() => app.execute('return qrv.store.ui.screen === "empty" && qrv.store.models.length === 3;'),
    { what: 'the empty screen with the catalogue' });
  await app.execute(RECORD_CALLS);

  const open = async () => {
    await app.execute('qrv.menuHandlers["file.model_manager"]();');
    await click(app, '[data-head="enhancement"]');
  };
  await open();
  const shown = await app.execute(`return {
    title: document.querySelector('.mm .modal-header span').textContent,
    count: document.querySelector('.mm-count').textContent,
    groups: [...document.querySelectorAll('.mm-group')].map((g) => [g.querySelector('.mm-head').textContent.trim(), g.classList.contains('inactive')]),
    rows: [...document.querySelectorAll('.mm-group.open .mm-row')].map((r) => [r.dataset.model, r.querySelector('.checkbox').classList.contains('on')]) };`);
  assert.deepEqual(shown, {
    title: 'Model manager',
    count: 'Selected models (1/3)',
    groups: [['Stabilization', true], ['Others', false], ['Motion Deblur', true], ['Frame Interpolation', false], ['Enhancement', false]],
    rows: [['ultra', true], ['anime', false]],
  });

  // Cancel after ticking sends nothing; reopening shows the installed set again.
  await click(app, '.mm-row[data-model="anime"]');
  assert.equal(await text(app, '.mm-count'), 'Selected models (2/3)');
  await click(app, '[data-act="cancel"]');
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
  await open();
  assert.equal(await text(app, '.mm-count'), 'Selected models (1/3)');

  await click(app, '.mm-row[data-model="anime"]');
  await screenshotPainted(app, 'models-manager');
  await click(app, '[data-act="confirm"]');
  const failure = await waitFor(() => app.execute(`
    const line = document.getElementById('empty-error');
    return line && !line.classList.contains('hidden') && line.textContent ? line.textContent : null;`),
  { timeoutMs: 30000, what: 'the failure text' });
  assert.match(failure, /^checksum mismatch for Anime \(2x\)/);
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
  assert.equal(await text(app, '#models-progress .mp-row[data-model="anime"] .mp-state'), 'Failed');
  await screenshotPainted(app, 'models-checksum-failed');
  assert.deepEqual(modelFiles('anime') || [], [], 'nothing of the failed download stays');
  assert.deepEqual(await app.execute('return qrv.store.models.map((m) => [m.id, m.installed]);'),
    [['ultra', true], ['anime', false], ['face', false]]);
  assert.deepEqual(await app.execute('return window.__calls.filter((c) => c[0] === "models_apply").map((c) => c[1]);'),
    [{ selected: ['ultra', 'anime'] }]);

  // Unticking the installed model uninstalls it.
  await open();
  await click(app, '.mm-row[data-model="ultra"]');
  assert.equal(await text(app, '.mm-count'), 'Selected models (0/3)');
  await click(app, '[data-act="confirm"]');
  await waitFor(() => app.execute('return qrv.store.ui.dialog === null && !qrv.store.models.some((m) => m.installed);'),
    { timeoutMs: 15000, what: 'the uninstall' });
  assert.equal(modelFiles('ultra'), null, 'the model folder is gone');
  // The failed row stays in the block until a later download of the same model ends well.
  assert.equal(await text(app, '#models-progress .mp-row[data-model="anime"] .mp-state'), 'Failed');
});
