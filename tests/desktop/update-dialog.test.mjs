// The update check and dialog in the real program against a loopback release feed: the automatic check
// after sign-in, the release list, the notes link, snoozing (stored), the menu check that ignores the
// snooze, "Update now" refused while jobs run, outside an installed copy and in a folder that is not the
// program's own bundle, and the install state.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, waitFor, binDir } from './harness.mjs';
import { startFakeServices, writePrefs, fakeOpener, click } from './fake-services.mjs';

let display;
let work;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-update-'));
});

after(async () => {
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

const FEED = (base) => ({
  latest: '0.3.1',
  releases: [
    { version: '0.1.0', date: '2026-01-05', notes: ['Old'] },
    { version: '0.3.0', date: '2026-09-02', notes: [] },
    { version: '0.3.1', date: '2026-10-20', notes_url: `${base}/notes/0.3.1`, notes: ['Faster previews', 'Fixes <b>bold</b>'] },
  ],
});

// A signed-in program (a stored session the fake service knows) whose feed lists two newer releases.
async function signedInApp(t, service, { prefs = {}, env = {}, binary } = {}) {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base, prefs);
  service.accounts.set('tok-u', { email: 'ula@example.com', userId: 'u' });
  fs.writeFileSync(path.join(appData, 'session.json'), JSON.stringify({ token: 'tok-u', email: 'ula@example.com', user_id: 'u' }));
  const logFile = path.join(appData, 'page.log');
  const app = await launchApp({ display, appData, env: { QRV_LOG: logFile, ...env }, binary });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => readLog(logFile).includes('dev: boot done'), { what: 'the boot to end' });
  app.logFile = logFile;
  return app;
}

const dialog = (app) => app.execute(`
  const q = (s) => document.querySelector('#dialog-host ' + s);
  if (!q('.upd')) return null;
  return {
    title: q('.upd-title').textContent,
    count: q('.upd-count').textContent,
    chips: [...document.querySelectorAll('.upd-chip')].map((c) => c.textContent.replace(/\\s+/g, ' ').trim()),
    links: document.querySelectorAll('.upd-notes-link').length,
    notes: [...document.querySelectorAll('.upd-notes li')].map((l) => l.textContent),
    note: q('.upd-note').textContent,
    noteIsError: q('.upd-note').classList.contains('error'),
    choice: q('#upd-snooze-choice') ? q('#upd-snooze-choice').textContent.trim() : null,
    status: q('#upd-status') ? q('#upd-status').textContent : null,
    bar: q('#upd-bar-fill') ? q('#upd-bar-fill').style.width : null,
  };`);

test('the automatic check shows newer releases; notes link, snooze stored, the menu check ignores it', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  service.feed = FEED(service.base);
  const opener = fakeOpener(path.join(work, 'opener'));
  const app = await signedInApp(t, service, { env: opener.env });

  await waitFor(() => dialog(app), { what: 'the update dialog' });
  assert.deepEqual(await dialog(app), {
    title: 'Qorvin - Update available',
    count: '• 2 Updates',
    chips: ['0.3.1 10/20/26', '0.3.0 9/2/26'],
    links: 1,
    notes: ['Faster previews', 'Fixes <b>bold</b>'],
    note: 'Your system may ask for your administrator password the first time.',
    noteIsError: false,
    choice: '1 Day',
    status: null,
    bar: null,
  });
  assert.equal(await app.execute("return document.querySelectorAll('.upd-notes b').length;"), 0);
  assert.deepEqual(await app.execute(`const b = document.getElementById('update-block');
    return [b.classList.contains('hidden'), b.textContent];`), [false, '2 updates available']);
  assert.match(readLog(app.logFile), /^updates_check: \{"current":"0\.2\.0","releases":\[/m);
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'), { what: 'the main window size' });
  await app.screenshot('update-dialog');

  await click(app, '.upd-notes-link');
  await waitFor(() => opener.opened().length === 1, { what: 'the notes address to open' });
  assert.equal(opener.opened()[0], `${service.base}/notes/0.3.1`);

  // The snooze drop-down: opens with the choice marked, closes on a click elsewhere, stores a choice.
  await click(app, '#upd-snooze-choice');
  assert.deepEqual(await app.execute(`return [...document.querySelectorAll('.upd-snooze-menu > *')]
    .map((e) => [e.textContent, e.classList.contains('selected')]);`), [['1 Day', true], ['1 Week', false], ['Never', false]]);
  await click(app, '.upd-title');
  assert.equal(await app.execute("return document.querySelectorAll('.upd-snooze-menu').length;"), 0);
  await click(app, '#upd-snooze-choice');
  await click(app, '.upd-snooze-menu > [data-value="0"]');
  assert.equal((await dialog(app)).choice, 'Never');
  await app.screenshot('update-dialog-never');

  await click(app, '#upd-snooze');
  await waitFor(async () => (await dialog(app)) === null, { what: 'the dialog to close' });
  const stored = JSON.parse(fs.readFileSync(path.join(app.appData, 'prefs.json'), 'utf8')).update_snooze_until;
  assert.match(stored, /^\d{4}-\d{2}-\d{2}T00:00:00Z$/);
  const years = (Date.parse(stored) - Date.now()) / (365.25 * 86400e3);
  assert.ok(years > 99 && years < 101, stored);
  assert.equal(await app.execute('return qrv.store.prefs.update_snooze_until;'), stored);

  // The top-bar block reopens the dialog with the releases of the last check.
  await click(app, '#update-block');
  assert.equal((await dialog(app)).count, '• 2 Updates');
  await click(app, '#upd-close');
  assert.equal(await dialog(app), null);

  // The menu check ignores the snooze.
  await app.execute("qrv.menuHandlers['account.check_updates']();");
  await waitFor(() => dialog(app), { what: 'the dialog from the menu check' });
  assert.equal((await dialog(app)).count, '• 2 Updates');

  // "Update now" while an export runs only explains why not.
  await app.execute("qrv.store.jobs.push({ id: 'x1', kind: 'export', state: 'running' });");
  await click(app, '#upd-install');
  let d = await dialog(app);
  assert.equal(d.note, 'Wait for previews and exports to finish, then update.');
  assert.equal(d.noteIsError, true);
  assert.equal(d.status, null);
  await app.execute("qrv.store.jobs.splice(qrv.store.jobs.findIndex((j) => j.id === 'x1'), 1);");

  // A program inside its build tree is not an installed copy: the refusal comes back in the note line.
  await click(app, '#upd-install');
  await waitFor(async () => (await dialog(app)).noteIsError, { what: 'the install failure' });
  d = await dialog(app);
  assert.equal(d.status, null);
  assert.match(d.note, /installed/);
  assert.equal(await app.execute('return qrv.store.ui.updInstall;'), null);
});

test('while installing: progress in place, the close button inert, no other dialog opens', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  service.feed = FEED(service.base);
  const app = await signedInApp(t, service);
  await waitFor(() => dialog(app), { what: 'the update dialog' });

  await app.execute("qrv.store.ui.updInstall = { pct: 42 }; qrv.renderDialog();");
  let d = await dialog(app);
  assert.deepEqual([d.status, d.bar, d.note, d.choice], ['Downloading… 42%', '42%', '', null]);
  await app.screenshot('update-dialog-installing');
  await click(app, '#upd-close').catch(() => null); // disabled: nothing happens
  assert.notEqual(await dialog(app), null);
  await app.execute("qrv.openDialog('preferences');");
  assert.equal(await app.execute('return qrv.store.ui.dialog;'), 'update');
  await app.execute("qrv.store.ui.updInstall = { pct: 100 }; qrv.renderDialog();");
  assert.equal((await dialog(app)).status, 'Installing…');
  await app.execute("qrv.store.ui.updInstall = null; qrv.renderDialog();");
  await click(app, '#upd-close');
  assert.equal(await dialog(app), null);
});

test('a snoozed automatic check shows nothing; a manual one with nothing newer hides the block', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  service.feed = FEED(service.base);
  const app = await signedInApp(t, service, { prefs: { update_snooze_until: '2999-01-01T00:00:00Z' } });
  // The page logs each check's answer in the script that handles it, which ends before the test's
  // next script runs.
  const answers = () => (readLog(app.logFile).match(/^updates_check: /gm) || []).length;
  await waitFor(() => answers() === 1, { what: 'the automatic check' });
  assert.equal(await dialog(app), null);
  assert.equal(await app.execute("return document.getElementById('update-block').classList.contains('hidden');"), true);
  assert.equal(service.callsTo('/releases.json').length, 0);

  service.feed = { latest: '0.2.0', releases: [] };
  await app.execute("qrv.menuHandlers['account.check_updates']();");
  await waitFor(() => answers() === 2, { what: 'the manual check' });
  assert.equal(service.callsTo('/releases.json').length, 1);
  assert.equal(await dialog(app), null);
  assert.equal(await app.execute('return qrv.store.ui.updateCount;'), 0);
  assert.equal(await app.execute("return document.getElementById('update-block').classList.contains('hidden');"), true);
  const line = await app.execute(`const e = document.getElementById('empty-error');
    return e ? [e.textContent, e.classList.contains('hidden')] : null;`);
  assert.deepEqual(line, ['You are up to date', false]);
});

// An update replaces the program's whole folder: a copy of qrv among the user's own files refuses to
// update, says why in the note line, fetches nothing and leaves every file as it was.
test('"Update now" in a folder of the user\'s files refuses and changes nothing', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  service.feed = FEED(service.base);
  const folder = fs.mkdtempSync(path.join(work, 'bin-'));
  fs.copyFileSync(path.join(binDir, 'qrv'), path.join(folder, 'qrv'));
  fs.chmodSync(path.join(folder, 'qrv'), 0o755);
  fs.writeFileSync(path.join(folder, 'notes.txt'), 'mine');
  fs.writeFileSync(path.join(folder, 'todo.md'), 'also mine');
  const app = await signedInApp(t, service, { binary: path.join(folder, 'qrv') });
  await waitFor(() => dialog(app), { what: 'the update dialog' });
  const feedCalls = service.callsTo('/releases.json').length;

  await click(app, '#upd-install');
  await waitFor(async () => (await dialog(app)).noteIsError, { what: 'the refusal' });
  const d = await dialog(app);
  assert.equal(d.note, `Update now only replaces a Qorvin bundle folder; ${folder} is not one: `
    + 'it has no qorvin-bundle.json. Nothing was changed.');
  assert.equal(d.status, null);
  assert.equal(await app.execute('return qrv.store.ui.updInstall;'), null);
  assert.equal(service.callsTo('/releases.json').length, feedCalls);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['notes.txt', 'qrv', 'todo.md']);
  assert.equal(fs.readFileSync(path.join(folder, 'notes.txt'), 'utf8'), 'mine');
  assert.equal(fs.readFileSync(path.join(folder, 'todo.md'), 'utf8'), 'also mine');
  assert.deepEqual(fs.readdirSync(path.dirname(folder)).filter((n) => n.includes('.update-')), []);
});
