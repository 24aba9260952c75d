// The start screens end to end: the empty screen (guide link opens the site's documentation without the
// file picker), the start dialog after an import with favourites first, a preset applied to a new tab,
// and "Don't show again" kept in the settings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchApp, waitFor, makeClip } from './harness.mjs';
import { signedInAppData, RECORD_CALLS, screenshotPainted, sharedFixture } from './fake-host.mjs';

const fixture = sharedFixture('qrv-e2e-start-');

const prefsOf = (appData) => JSON.parse(fs.readFileSync(path.join(appData, 'prefs.json'), 'utf8'));
const importClip = (app, clip) => app.executeAsync('qrv.actions.importPaths([arguments[0]]).then(arguments[1]);', [clip]);
const presetRows = (app) => app.execute(`return [...document.querySelectorAll('.ec-row')].map((r) =>
  [r.dataset.preset, r.querySelector('.ec-name').textContent, r.querySelector('.ec-star').classList.contains('on')]);`);

test('empty screen, start dialog with favourites, a preset applied, and the dialog turned off', async (t) => {
  const appData = path.join(fixture.work, 'data');
  signedInAppData(appData, fixture.host.base, { models_prompt_done: true });
  const clip = makeClip(path.join(fixture.work, 'clip.mp4'), { seconds: 1 });
  const app = await launchApp({ display: fixture.display, appData });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute('return qrv.store.session.signedIn && qrv.store.ui.screen === "empty";'), { what: 'the empty screen' });
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'), { what: 'the main window size' });
  await app.execute(RECORD_CALLS);

  const empty = await app.execute(`return {
    title: document.querySelector('.empty-title').textContent,
    or: document.querySelector('.empty-or').textContent,
    browse: document.querySelector('.empty .btn-primary').textContent.trim(),
    hint: document.querySelector('.empty-hint').textContent,
    guide: document.querySelector('[data-act="guide"]').textContent,
    error: document.getElementById('empty-error').classList.contains('hidden') };`);
  assert.deepEqual(empty, { title: 'Drop videos here', or: 'OR', browse: 'Browse videos', hint: 'New to Qorvin?',
    guide: 'Qorvin quick start guide', error: true });
  await screenshotPainted(app, 'start-empty');
  await app.execute('document.querySelector(\'[data-act="guide"]\').click();');
  assert.deepEqual(await app.execute('return window.__opened;'), [`${fixture.host.base}/docs`]);
  assert.equal(await app.execute('return window.__calls.some((c) => c[0] === "pick_videos");'), false);

  await importClip(app, clip);
  assert.equal(await app.execute('return qrv.store.ui.screen + " " + qrv.store.ui.dialog;'), 'workspace edit-choice');
  assert.equal(await app.execute('return document.querySelector(".edit-choice .modal-header").textContent.trim();'),
    'How would you like to start?');
  assert.deepEqual(await presetRows(app), [
    ['upscale-4k', 'Upscale to 4K', false], ['anime-2x', 'Anime 2x', false], ['upscale-1080p', 'Upscale to 1080p', false],
    ['denoise', 'Denoise only', false], ['restore', 'Restore old footage', false]]);

  // A star moves the preset to the top at once and is kept in the settings; it does not apply it.
  await app.execute('document.querySelector(\'[data-star="restore"]\').click();');
  assert.deepEqual((await presetRows(app)).map((r) => r[0]), ['restore', 'upscale-4k', 'anime-2x', 'upscale-1080p', 'denoise']);
  assert.equal((await presetRows(app))[0][2], true);
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), 'edit-choice');
  await waitFor(() => JSON.stringify(prefsOf(appData).favourite_presets) === '["restore"]', { what: 'the favourite saved' });
  await screenshotPainted(app, 'start-dialog');

  // Choosing a preset: the usage event, the dialog closes, the preset lands in the active tab.
  await app.execute('document.querySelector(\'[data-preset="anime-2x"]\').click();');
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
  assert.deepEqual(await app.execute('return window.__tracked.filter((e) => e[0] === "preset_applied");'),
    [['preset_applied', { preset: 'anime-2x' }]]);
  const tab = await app.execute('return qrv.store.tab.raw.enhancement;');
  assert.equal(tab.on, true);
  assert.equal(tab.resolution, '2x');
  assert.equal(tab.model, 'anime');

  // "Don't show again": kept in the settings, and the next import goes straight to the workspace.
  await importClip(app, clip);
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), 'edit-choice');
  assert.deepEqual((await presetRows(app)).map((r) => r[0])[0], 'restore', 'the favourite stays on top');
  await app.execute('document.querySelector(\'[data-act="dont-show"]\').click();');
  assert.equal(await app.execute('return document.querySelector(\'[data-act="dont-show"]\').classList.contains("on");'), true);
  await waitFor(() => prefsOf(appData).show_edit_choice === false, { what: 'show_edit_choice saved as false' });
  await app.execute('document.querySelector(\'[data-act="start"]\').click();');
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
  await importClip(app, clip);
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
  assert.equal(await app.execute('return qrv.store.project.inputs.length;'), 3);
});

test('the start dialog in German shows the translated preset texts', async (t) => {
  const appData = path.join(fixture.work, 'de');
  signedInAppData(appData, fixture.host.base, { models_prompt_done: true, language: 'de' });
  const clip = makeClip(path.join(fixture.work, 'clip-de.mp4'), { seconds: 1 });
  const app = await launchApp({ display: fixture.display, appData });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute('return qrv.store.ui.screen === "empty";'), { what: 'the empty screen' });
  await importClip(app, clip);
  const rows = await presetRows(app);
  assert.equal(rows.length, 5);
  assert.equal(rows[0][1], await app.execute('return QRV_I18N.de["preset.upscale-4k.name"];'));
  assert.notEqual(rows[0][1], 'Upscale to 4K');
  await screenshotPainted(app, 'start-dialog-de');
});
