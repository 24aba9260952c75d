// The Preferences dialog in the real program: edits on several pages thrown away by Cancel, edits saved
// (numbers stay numbers, the codec record is made when missing, a folder from the native dialog), the
// codec default reaching the current tab, and a language change applied without a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, waitFor, sleep } from './harness.mjs';
import { startFakeServices, writePrefs, click } from './fake-services.mjs';

let display;
let work;
let service;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-prefs-'));
  service = await startFakeServices();
  service.accounts.set('tok-p', { email: 'pia@example.com', userId: 'p' });
});

after(async () => {
  await service?.close();
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

async function signedInApp(t, prefs = {}) {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base, prefs);
  fs.writeFileSync(path.join(appData, 'session.json'), JSON.stringify({ token: 'tok-p', email: 'pia@example.com', user_id: 'p' }));
  const logFile = path.join(appData, 'page.log');
  const app = await launchApp({ display, appData, env: { QRV_LOG: logFile } });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => readLog(logFile).includes('dev: boot done'), { what: 'the boot to end' });
  app.logFile = logFile;
  app.prefsFile = () => JSON.parse(fs.readFileSync(path.join(appData, 'prefs.json'), 'utf8'));
  return app;
}

const openPrefs = (app) => app.execute("qrv.menuHandlers['app.preferences']();");

const pane = (app) => app.execute(`
  const q = (s) => document.querySelector('#dialog-host ' + s);
  if (!q('.pf')) return null;
  return {
    title: q('.pf-title').textContent.trim(),
    rows: [...document.querySelectorAll('.pf-row')].map((r) => [
      r.querySelector('.pf-label > div').textContent,
      r.querySelector('.dropdown') ? r.querySelector('.dropdown').textContent.trim()
        : r.querySelector('.toggle') ? (r.querySelector('.toggle').classList.contains('on') ? 'on' : 'off')
        : r.querySelector('.pf-path') ? r.querySelector('.pf-path').textContent
        : r.querySelector('.pf-control').textContent.trim()]),
  };`);

async function choose(app, key, value) {
  await click(app, `[data-dropdown="${key}"]`);
  await click(app, `.pf-menu > [data-value="${value}"]`);
}

test('Cancel throws away edits made on several pages; reopening starts from the stored values', async (t) => {
  const app = await signedInApp(t);
  const storedBefore = fs.readFileSync(path.join(app.appData, 'prefs.json'), 'utf8');
  await openPrefs(app);
  assert.deepEqual(await pane(app), {
    title: 'General',
    rows: [
      ['Default preview mode', 'Single'],
      ['Default zoom', 'Fit'],
      ['Show preset dialog on startup', 'on'],
      ['Default preset', 'None'],
      ['Show help prompts', 'on'],
    ],
  });
  assert.equal(await app.execute('return innerWidth === 1366 && innerHeight === 767;'), true);
  await app.screenshot('preferences-general');

  await click(app, '[data-toggle="show_edit_choice"]');
  await choose(app, 'default_preview_mode', 'sbs');
  await click(app, '[data-page="processing"]');
  await choose(app, 'tile_size', '480');
  await click(app, '[data-page="privacy"]');
  // The test's prefs.json has sharing off.
  await click(app, '[data-toggle="share_usage_data"]');
  assert.deepEqual((await pane(app)).rows, [['Share anonymous usage data and crash reports', 'on']]);
  // Moving between pages keeps the edits.
  await click(app, '[data-page="general"]');
  assert.deepEqual((await pane(app)).rows.slice(0, 3).map((r) => r[1]), ['Side by side', 'Fit', 'off']);
  await click(app, '[data-page="timecode"]');
  assert.deepEqual(await pane(app), { title: 'Timecode', rows: [['Timecode settings', 'Coming soon']] });

  await click(app, '#pf-cancel');
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
  await sleep(300);
  assert.equal(fs.readFileSync(path.join(app.appData, 'prefs.json'), 'utf8'), storedBefore);
  assert.deepEqual(await app.execute('const p = qrv.store.prefs; return [p.tile_size, p.share_usage_data, p.show_edit_choice];'),
    [0, false, true]);

  await openPrefs(app);
  assert.equal((await pane(app)).title, 'General');
  assert.deepEqual((await pane(app)).rows.map((r) => r[1]), ['Single', 'Fit', 'on', 'None', 'on']);
  await click(app, '[data-page="processing"]');
  assert.deepEqual((await pane(app)).rows, [['Execution provider', 'Auto'], ['Tile size', 'Model default']]);
  await click(app, '#pf-close');
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), null);
});

test('Save stores the whole record: numbers, a new codec record, a picked folder, usage sharing', async (t) => {
  const app = await signedInApp(t, { share_usage_data: true });
  const folder = fs.mkdtempSync(path.join(work, 'exports-'));
  await openPrefs(app);

  await click(app, '[data-page="processing"]');
  await choose(app, 'tile_size', '480');
  await click(app, '[data-page="export"]');
  assert.deepEqual((await pane(app)).rows, [['Codec', 'H264'], ['Container', 'mp4']]);
  await choose(app, 'codec.container', 'mov');
  await click(app, '[data-page="privacy"]');
  await click(app, '[data-toggle="share_usage_data"]');
  await click(app, '[data-page="directories"]');
  assert.deepEqual((await pane(app)).rows, [['Models folder', 'Default (application data folder)'],
    ['Default export folder', 'Next to the source']]);
  await app.screenshot('preferences-directories');

  // The native folder dialog itself is driven in commands.test.mjs; here its answers are given in the page:
  // a failure counts as a cancel, a folder is taken.
  await app.execute(`const real = qrv.invoke; const answers = [null, arguments[0]];
    qrv.invoke = (cmd, args) => {
      if (cmd !== 'pick_folder') return real(cmd, args);
      const a = answers.shift();
      return a === null ? Promise.reject('dialog failed') : Promise.resolve(a);
    };`,
  [folder]);
  await click(app, '[data-browse="export_dir"]');
  await sleep(300);
  assert.equal((await pane(app)).rows[1][1], 'Next to the source');
  await click(app, '[data-browse="export_dir"]');
  await waitFor(async () => (await pane(app)).rows[1][1] === folder, { what: 'the picked folder' });

  await click(app, '#pf-save');
  await waitFor(() => app.prefsFile().tile_size === 480, { what: 'the stored preferences' });
  const stored = app.prefsFile();
  assert.equal(stored.tile_size, 480);
  assert.deepEqual(stored.default_codec, { container: 'mov' });
  assert.equal(stored.share_usage_data, false);
  assert.equal(stored.export_dir, folder);
  assert.equal(stored.site_url, service.base); // keys the dialog does not show are kept
  // The file is written before the page hears the save's answer and closes the dialog.
  await waitFor(() => app.execute('return qrv.store.ui.dialog === null;'), { what: 'the dialog to close' });
  assert.equal(await app.execute('return qrv.store.tab.codec.container;'), 'mov');
});

test('a language change applies at once; an unknown stored language shows System default and stays', async (t) => {
  const app = await signedInApp(t, { language: 'xx' });
  await openPrefs(app);
  await click(app, '[data-page="language"]');
  assert.deepEqual((await pane(app)).rows, [['Language', 'System default']]);
  await click(app, '#pf-save');
  await sleep(500);
  assert.equal(app.prefsFile().language, 'xx');
  assert.equal(await app.execute('return qrvI18n.locale;'), 'en');

  await openPrefs(app);
  await click(app, '[data-page="language"]');
  await click(app, '[data-dropdown="language"]');
  assert.deepEqual(await app.execute("return [...document.querySelectorAll('.pf-menu > *')].map((e) => e.textContent);"),
    ['System default', 'English', 'Deutsch', '日本語', '简体中文', '한국어', 'Español']);
  await click(app, '.pf-menu > [data-value="de"]');
  await click(app, '#pf-save');
  await waitFor(() => app.execute("return qrvI18n.locale === 'de';"), { what: 'the German interface' });
  assert.equal(app.prefsFile().language, 'de');
  assert.equal(await app.execute("return document.querySelector('[data-i18n=\"topbar.projects\"]').textContent;"),
    await app.execute("return QRV_I18N.de['topbar.projects'];"));
  await openPrefs(app);
  assert.equal(await app.execute("return document.querySelector('.pf-header span').textContent;"),
    await app.execute("return QRV_I18N.de['prefs.title'];"));
  await app.screenshot('preferences-german');
  assert.doesNotMatch(readLog(app.logFile), /^(error|rejection): /m);
});
