// The sign-in screen in the real program against a loopback account service: the e-mail code with the
// typo suggestion and the resend countdown, Google through the loopback callback with a stand-in
// provider, sign-out, and a session that the service ended elsewhere.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor, sleep } from './harness.mjs';
import { startFakeServices, writePrefs, fakeOpener, click, type, clear } from './fake-services.mjs';

let display;
let work;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-signin-'));
});

after(async () => {
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

async function signedOutApp(t, service, env = {}) {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base);
  const logFile = path.join(appData, 'page.log');
  const app = await launchApp({ display, appData, env: { QRV_LOG: logFile, ...env } });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute("return qrv.store.ui.screen === 'activation';"), { what: 'the sign-in screen' });
  // The window takes its sign-in size a moment after the screen is chosen.
  await waitFor(() => app.execute('return innerWidth === 685 && innerHeight === 447;'), { what: 'the sign-in window size' });
  app.logFile = logFile;
  return app;
}

const state = (app) => app.execute(`
  const q = (s) => document.querySelector(s);
  const shown = (s) => !!q(s) && !q(s).classList.contains('hidden');
  return {
    screen: qrv.store.ui.screen,
    step: qrv.store.ui.authStep,
    busy: qrv.store.ui.authBusy,
    signedIn: qrv.store.session.signedIn,
    email: qrv.store.session.email,
    field: q('.act-input') ? q('.act-input').value : null,
    focused: document.activeElement ? document.activeElement.id : null,
    continueEnabled: q('#act-continue') ? !q('#act-continue').disabled : null,
    continueText: q('#act-continue') ? q('#act-continue').textContent : null,
    suggestion: shown('#act-suggest') ? q('#act-suggest').textContent : null,
    error: shown('#act-error') ? q('#act-error').textContent : null,
    resend: q('#act-resend') ? [q('#act-resend').textContent, q('#act-resend').disabled] : null,
  };`);

test('e-mail code sign-in: typo suggestion, resend countdown, wrong code, sign-in and sign-out', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const app = await signedOutApp(t, service);
  const sends = () => service.callsTo('/api/auth/email-otp/send-verification-otp').map((c) => c.body.email);

  assert.deepEqual(await app.execute('return [innerWidth, innerHeight, document.body.className];'), [685, 447, 'activation']);
  assert.equal(await app.execute("return document.querySelector('.act').getAttribute('data-drag-region');"), 'deep');
  await app.screenshot('signin-start');

  await click(app, '#act-email-start');
  let s = await state(app);
  assert.equal(s.step, 'email');
  assert.equal(s.focused, 'act-email-input');
  assert.equal(s.continueEnabled, false);

  // Spaces around the address are fine; a domain one letter off gmail.com is only suggested at first.
  await type(app, '#act-email-input', '  ann@gmial.com  ');
  assert.equal((await state(app)).continueEnabled, true);
  await click(app, '#act-continue');
  s = await state(app);
  assert.equal(s.suggestion, 'Did you mean ann@gmail.com?');
  assert.equal(s.step, 'email');
  await app.screenshot('signin-email-suggestion');
  await sleep(300);
  assert.deepEqual(sends(), []);

  // The second Continue on the unchanged address sends to it as typed (trimmed).
  await click(app, '#act-continue');
  await waitFor(async () => (await state(app)).step === 'code', { what: 'the code step' });
  assert.deepEqual(sends(), ['ann@gmial.com']);
  s = await state(app);
  assert.equal(s.focused, 'act-code-input');
  assert.match(s.resend[0], /^Resend code \((60|59)s\)$/);
  assert.equal(s.resend[1], true);
  const startLeft = await app.execute('return qrv.store.ui.resendLeft;');
  assert.equal(await app.execute("return document.querySelector('.act-sent').textContent;"),
    'We sent a 6-digit code to ann@gmial.com');

  // The countdown changes the link in place once per second; the screen is not redrawn.
  await app.execute("document.getElementById('act-code-input').dataset.mark = 'kept';");
  await sleep(2300);
  s = await state(app);
  const left = await app.execute('return qrv.store.ui.resendLeft;');
  assert.ok(left === startLeft - 2 || left === startLeft - 3, `${startLeft} -> ${left}`);
  assert.equal(s.resend[0], `Resend code (${left}s)`);
  assert.equal(s.resend[1], true);
  assert.equal(await app.execute("return document.getElementById('act-code-input').dataset.mark;"), 'kept');

  // Back keeps the address; an edit forgets the shown suggestion, and its link fixes the address.
  await click(app, '#act-back');
  s = await state(app);
  assert.equal(s.step, 'email');
  assert.equal(s.field, 'ann@gmial.com');
  await clear(app, '#act-email-input');
  await type(app, '#act-email-input', 'ann@gmial.com');
  await click(app, '#act-continue');
  assert.equal((await state(app)).suggestion, 'Did you mean ann@gmail.com?');
  await type(app, '#act-email-input', 'x');
  assert.equal((await state(app)).suggestion, null);
  await clear(app, '#act-email-input');
  await type(app, '#act-email-input', 'ann@gmial.com');
  await click(app, '#act-continue');
  await click(app, '#act-suggest-link');
  s = await state(app);
  assert.equal(s.field, 'ann@gmail.com');
  assert.equal(s.suggestion, null);
  assert.equal(s.focused, 'act-email-input');
  await click(app, '#act-continue');
  await waitFor(async () => (await state(app)).step === 'code', { what: 'the code step again' });
  assert.deepEqual(sends(), ['ann@gmial.com', 'ann@gmail.com']);

  // Digits only, at most six: a pasted "11 11-11" is six digits; a wrong code keeps it selected.
  await type(app, '#act-code-input', '11 11-11');
  s = await state(app);
  assert.equal(s.field, '111111');
  assert.equal(s.continueEnabled, true);
  await click(app, '#act-continue');
  await waitFor(async () => (await state(app)).error !== null, { what: 'the wrong-code error' });
  s = await state(app);
  assert.equal(s.error, 'Invalid or expired code');
  assert.equal(s.field, '111111');
  assert.equal(s.continueEnabled, true);
  assert.equal(s.focused, 'act-code-input');
  assert.deepEqual(await app.execute(
    "const i = document.getElementById('act-code-input'); return [i.selectionStart, i.selectionEnd];"), [0, 6]);
  await app.screenshot('signin-code-error');

  // A failed resend keeps the code step with the link active and the error shown.
  await app.execute('qrv.store.ui.resendLeft = 1;');
  await waitFor(async () => (await state(app)).resend[1] === false, { timeoutMs: 3000, what: 'the active resend link' });
  assert.equal((await state(app)).resend[0], 'Resend code');
  service.sendStatus.push(429);
  await click(app, '#act-resend');
  await waitFor(async () => (await state(app)).error === 'Try again in a minute', { what: 'the cooldown error' });
  s = await state(app);
  assert.equal(s.step, 'code');
  assert.deepEqual(s.resend, ['Resend code', false]);
  assert.deepEqual(sends(), ['ann@gmial.com', 'ann@gmail.com', 'ann@gmail.com']);

  // Typing replaces the code; a seventh digit is dropped; Enter signs in.
  await type(app, '#act-code-input', '1234567');
  s = await state(app);
  assert.equal(s.field, '123456');
  assert.equal(s.error, null);
  await app.screenshot('signin-code');
  await type(app, '#act-code-input', '\uE007');
  await waitFor(async () => (await state(app)).screen !== 'activation', { what: 'leaving the sign-in screen' });
  s = await state(app);
  assert.equal(s.signedIn, true);
  assert.equal(s.email, 'ann@gmail.com');
  assert.equal(s.screen, 'empty');
  const session = JSON.parse(fs.readFileSync(path.join(app.appData, 'session.json'), 'utf8'));
  assert.equal(session.email, 'ann@gmail.com');
  assert.equal(await app.execute("return document.getElementById('account-line').textContent;"), 'ann@gmail.com');
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'), { what: 'the main window size' });

  // Sign-out: the service is told, the session file goes, and the sign-in screen is back at its start.
  await app.execute("qrv.menuHandlers['account.sign_out']();");
  await waitFor(async () => (await state(app)).screen === 'activation', { what: 'the sign-in screen after sign-out' });
  s = await state(app);
  assert.equal(s.step, 'start');
  assert.equal(s.signedIn, false);
  assert.equal(fs.existsSync(path.join(app.appData, 'session.json')), false);
  assert.equal(service.calls.filter((c) => c.method === 'DELETE' && c.path === '/api/desktop/token').length, 1);
  assert.doesNotMatch(readLog(app.logFile), /^(error|rejection): /m);
});

// The code flow from the start step, as a person goes through it.
async function signInWithCode(app, email) {
  await click(app, '#act-email-start');
  await type(app, '#act-email-input', email);
  await click(app, '#act-continue');
  await waitFor(async () => (await state(app)).step === 'code', { what: 'the code step' });
  await type(app, '#act-code-input', '123456');
  await click(app, '#act-continue');
  await waitFor(async () => (await state(app)).signedIn, { what: 'the sign-in' });
}

test('the sign-in screen plays its clip', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const app = await signedOutApp(t, service);
  const clip = () => app.execute(`const v = document.querySelector('.act-right video');
    return v && { src: v.currentSrc, t: v.currentTime, ready: v.readyState, error: v.error && v.error.code, paused: v.paused };`);
  const first = await waitFor(async () => {
    const v = await clip();
    return v && v.ready >= 2 && v.t > 0 ? v : null;
  }, { what: 'the clip to play' });
  assert.match(first.src, /^blob:/);
  assert.deepEqual([first.error, first.paused], [null, false]);
  await waitFor(async () => (await clip()).t !== first.t, { what: 'the clip to move on' });
  await app.screenshot('signin-clip');
  // Another step draws the screen anew; the new video plays the clip too.
  await click(app, '#act-email-start');
  const again = await waitFor(async () => {
    const v = await clip();
    return v && v.ready >= 2 && v.t > 0 ? v : null;
  }, { what: 'the clip after a redraw' });
  assert.match(again.src, /^blob:/);
  assert.equal(again.error, null);
});

test('files given on the sign-in screen (import dialog, drop) are named there and imported after the sign-in', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const picked = makeClip(path.join(work, 'picked.mp4'), { seconds: 1, size: '160x120', rate: 10 });
  const dropped = makeClip(path.join(work, 'dropped.mp4'), { seconds: 1, size: '160x120', rate: 10 });
  const app = await signedOutApp(t, service);
  const note = () => app.execute("const n = document.getElementById('act-note'); return n && n.textContent;");
  assert.equal(await note(), null);
  // Every import the page starts is recorded.
  await app.execute(`window.__imports = [];
    const inner = qrv.actions.importPaths;
    qrv.actions.importPaths = (paths, options) => { window.__imports.push(paths); return inner(paths, options); };`);

  // Ctrl+I on the sign-in screen: the native menu's Import, then the file dialog, answered with real keys.
  const main = xdotool(['search', '--onlyvisible', '--name', '^Qorvin$']).split('\n')[0];
  xdotool(['windowfocus', '--sync', main]);
  xdotool(['key', '--clearmodifiers', 'ctrl+i']);
  const dialogId = () => {
    try { return xdotool(['search', '--onlyvisible', '--name', '^Import videos$']).split('\n')[0]; } catch { return null; }
  };
  xdotool(['windowfocus', '--sync', await waitFor(dialogId, { what: 'the import dialog' })]);
  xdotool(['key', 'ctrl+l']);
  xdotool(['type', '--delay', '20', picked]);
  // The dialog ignores Enter until it has read the typed folder: Enter again while it is open.
  await waitFor(() => {
    if (!dialogId()) return true;
    xdotool(['key', 'Return']);
    return false;
  }, { intervalMs: 500, timeoutMs: 30000, what: 'the import dialog to take the file' });
  assert.equal(await waitFor(note, { what: 'the note for the picked file' }), 'picked.mp4 will open after you sign in.');
  await app.screenshot('signin-file-waiting');

  // A drop, as the shell hands it to the page.
  await app.execute(`window.__QRV_DELIVER__('event', 'qrv://drag-drop', JSON.stringify({ paths: [arguments[0]] }));`, [dropped]);
  assert.equal(await waitFor(async () => ((await note()) || '').includes('dropped') && note(), { what: 'the note for both files' }),
    'picked.mp4, dropped.mp4 will open after you sign in.');
  // The note is worded in the interface language, on every step.
  await app.execute("qrvI18n.setLocale('de'); qrv.store.ui.authStep = 'email'; qrv.render();");
  assert.equal(await note(), 'Nach der Anmeldung öffnet Qorvin picked.mp4, dropped.mp4.');
  await app.execute("qrvI18n.setLocale('en'); qrv.store.ui.authStep = 'start'; qrv.render();");
  assert.deepEqual(await app.execute(`return [window.__imports.length, qrv.store.ui.screen, qrv.store.session.signedIn,
    innerWidth, innerHeight];`), [0, 'activation', false, 685, 447]);

  await signInWithCode(app, 'ann@example.com');
  await waitFor(() => app.execute("return qrv.store.ui.screen === 'workspace';"), { timeoutMs: 30000, what: 'the workspace' });
  assert.deepEqual(await app.execute('return [window.__imports, qrv.store.project.inputs.map((i) => i.path)];'),
    [[[picked, dropped]], [picked, dropped]]);
});

test('Google sign-in through the loopback callback; Cancel leaves a later browser answer unheard', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const opener = fakeOpener(path.join(work, 'opener'));
  const app = await signedOutApp(t, service, opener.env);

  await click(app, '#act-google');
  await waitFor(() => opener.opened().length === 1, { what: 'the browser to be asked' });
  let s = await state(app);
  assert.equal(s.busy, 'google');
  assert.deepEqual(await app.execute(`const b = document.getElementById('act-google');
    return [b.disabled, b.textContent.trim(), !!document.getElementById('act-cancel')];`), [true, 'Waiting for browser…', true]);
  await app.screenshot('signin-google-waiting');
  const first = new URL(opener.opened()[0]);
  assert.equal(first.origin + first.pathname, `${service.base}/api/desktop/google`);
  assert.match(first.searchParams.get('port'), /^\d+$/);
  assert.ok(first.searchParams.get('state'));
  assert.ok(first.searchParams.get('code_challenge'));

  // Cancel gives the buttons back at once; finishing in the browser afterwards changes nothing.
  await click(app, '#act-cancel');
  s = await state(app);
  assert.equal(s.busy, null);
  assert.equal(await app.execute("return document.getElementById('act-google').disabled;"), false);
  await fetch(first).catch(() => null);
  await sleep(800);
  s = await state(app);
  assert.deepEqual([s.screen, s.signedIn, s.error], ['activation', false, null]);

  // The second attempt completes in the "browser": provider -> loopback callback -> token exchange.
  await click(app, '#act-google');
  await waitFor(() => opener.opened().length === 2, { what: 'the browser to be asked again' });
  const page = await fetch(opener.opened()[1]);
  assert.equal(page.status, 200);
  assert.match(await page.text(), /Successful/);
  await waitFor(async () => (await state(app)).signedIn, { what: 'the Google sign-in' });
  await waitFor(async () => (await state(app)).screen === 'empty', { what: 'the first screen after sign-in' });
  assert.equal((await state(app)).email, 'gina@example.com');
  // (A callback that reached the first listener before it noticed the cancel may have been exchanged too;
  // the program drops that session, so only this one is stored.)
  assert.ok(service.callsTo('/api/desktop/token/exchange').length >= 1);
  assert.equal(JSON.parse(fs.readFileSync(path.join(app.appData, 'session.json'), 'utf8')).email, 'gina@example.com');

  // "My account" opens the account settings on the site the preferences name.
  await app.execute("qrv.menuHandlers['account.my_account']();");
  await waitFor(() => opener.opened().length === 3, { what: 'the account page to open' });
  assert.equal(opener.opened()[2], `${service.base}/settings`);
});

test('the dev-auth hook signs in with an e-mail code and logs each step', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base);
  const logFile = path.join(appData, 'page.log');
  const app = await launchApp({ display, appData, env: { QRV_LOG: logFile, QRV_AUTH: 'verify:dev@example.com:123456' } });
  t.after(() => app.close());
  await app.waitForPage();
  app.logFile = logFile;
  // The hook's event waits in the shell until the page has started and listens.
  await waitFor(() => readLog(app.logFile).includes('dev-auth received'), { timeoutMs: 60000, what: 'the hook' });
  await waitFor(() => readLog(app.logFile).includes('dev-auth verify: '), { what: 'the hook to finish' });
  const log = readLog(app.logFile);
  assert.match(log, /^dev-auth received \{"action":"verify","email":"dev@example.com","code":"123456"\}$/m);
  assert.match(log, /^dev-auth verify: step=start error=null signedIn=true$/m);
  assert.equal((await state(app)).email, 'dev@example.com');
});

async function storedSessionApp(t, service) {
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base);
  fs.writeFileSync(path.join(appData, 'session.json'), JSON.stringify({ token: 'tok-old', email: 'ann@example.com', user_id: 'u1' }));
  const logFile = path.join(appData, 'page.log');
  const app = await launchApp({ display, appData, env: { QRV_LOG: logFile } });
  t.after(() => app.close());
  await app.waitForPage();
  app.logFile = logFile;
  return app;
}

const ELSEWHERE = { status: 401, body: { error: { code: 'signed_in_elsewhere' } } };

test('the start-up refresh answering "signed in elsewhere" shows the sign-in screen with the reason', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  service.accountAnswer = async (token) => (token === 'tok-old' ? ELSEWHERE : null);
  const app = await storedSessionApp(t, service);
  await waitFor(() => readLog(app.logFile).includes('dev: auth lost auth:signed_in_elsewhere'), { what: 'the lost session' });
  await waitFor(() => app.execute("return qrv.store.ui.screen === 'activation';"), { what: 'the sign-in screen' });
  const s = await state(app);
  assert.deepEqual([s.step, s.signedIn, s.email], ['start', false, 'ann@example.com']);
  assert.equal(s.error, 'This account is now in use on another computer. Sign in again to use it here.');
  assert.equal(fs.existsSync(path.join(app.appData, 'session.json')), false);
  await app.screenshot('signin-lost-elsewhere');
  // The reason follows a language change, as it is kept as a code.
  await app.execute("qrvI18n.setLocale('de'); qrv.render();");
  assert.equal((await state(app)).error,
    'Dieses Konto wird jetzt auf einem anderen Computer genutzt. Bitte erneut anmelden.');
});

test('a session ended elsewhere while a project is open keeps the project', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  // The start-up refresh succeeds; the next one is answered "signed in elsewhere".
  let asked = 0;
  service.accountAnswer = async (token) => {
    if (token !== 'tok-old') return null;
    asked += 1;
    return asked === 1 ? { status: 200, body: { email: 'ann@example.com', userId: 'u1' } } : ELSEWHERE;
  };
  const clip = makeClip(path.join(work, 'kept.mp4'), { seconds: 1, size: '160x120', rate: 10 });
  const app = await storedSessionApp(t, service);
  await waitFor(() => readLog(app.logFile).includes('dev: boot done'), { what: 'the boot to end' });
  await waitFor(() => asked === 1, { what: 'the start-up refresh' });
  assert.equal(await app.execute('return qrv.store.session.signedIn;'), true);
  await app.executeAsync('const done = arguments[1]; qrv.actions.importPaths([arguments[0]]).then(() => done(true));', [clip]);
  assert.equal(await app.execute('return qrv.store.project.inputs.length;'), 1);

  // The next refresh's failure goes where the start sequence sends it.
  const handled = await app.executeAsync(`const done = arguments[0];
    qrv.invoke('auth_refresh', {}).then(() => done('answered'), (e) => done(qrv.actions.authLost(e)));`);
  assert.equal(handled, true);
  const s = await state(app);
  assert.deepEqual([s.screen, s.step, s.signedIn, s.email], ['activation', 'start', false, 'ann@example.com']);
  assert.equal(s.error, 'This account is now in use on another computer. Sign in again to use it here.');
  assert.deepEqual(await app.execute('return qrv.store.project.inputs.map((i) => i.path);'), [clip]);
  assert.equal(await app.execute('return qrv.store.project.activeInput;'), 0);
  assert.equal(fs.existsSync(path.join(app.appData, 'session.json')), false);
  // Any other failure of a refresh leaves the session alone.
  assert.equal(await app.execute("return qrv.actions.authLost('signin:network');"), false);

  // Signing in again restores the saved project over the one still open: every input once.
  const projectFile = path.join(app.appData, 'project.json');
  const saved = await waitFor(() => fs.existsSync(projectFile) && JSON.parse(fs.readFileSync(projectFile, 'utf8')),
    { what: 'the saved project' });
  assert.deepEqual(saved.inputs, [clip]);
  service.accountAnswer = null;
  const boots = () => (readLog(app.logFile).match(/^dev: boot done$/gm) || []).length;
  const booted = boots();
  await signInWithCode(app, 'ann@example.com');
  await waitFor(() => boots() > booted, { what: 'the start sequence after the sign-in' });
  assert.deepEqual(await app.execute('return [qrv.store.ui.screen, qrv.store.project.inputs.map((i) => i.path)];'),
    ['workspace', [clip]]);
  await app.execute("document.getElementById('ws-btn-sources').click();");
  assert.equal(await app.execute("return document.querySelectorAll('#drawer-host .src-tile[data-index]').length;"), 1);
  // What the next save writes.
  assert.deepEqual(await app.execute('return qrv.project.snapshot().inputs;'), [clip]);
});

function xdotool(args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' }).trim();
}

test('the sign-in drag region moves the window from its background and leaves its controls alone', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const app = await signedOutApp(t, service);
  const id = xdotool(['search', '--onlyvisible', '--name', '^Qorvin$']).split('\n')[0];
  const g = Object.fromEntries(xdotool(['getwindowgeometry', '--shell', id]).split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  const top = g.HEIGHT - (await app.execute('return innerHeight;')); // the menu bar above the page
  // Real pointer input at the middle of a page element.
  const at = async (css) => {
    const r = await app.execute('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];', [css]);
    return [String(Math.round(g.X + r[0])), String(Math.round(g.Y + top + r[1]))];
  };
  const drags = () => (app.stderr().match(/window: move drag from/g) || []).length;
  xdotool(['windowfocus', '--sync', id]);

  // A press on the screen's background starts a window move; the release ends it.
  xdotool(['mousemove', ...(await at('.act-sub')), 'mousedown', '1']);
  await waitFor(() => drags() === 1, { what: 'the window move' });
  xdotool(['mouseup', '1']);
  const afterBackground = drags();

  // Buttons, fields and links inside the region keep their clicks and typing.
  xdotool(['mousemove', ...(await at('#act-email-start')), 'click', '1']);
  await waitFor(() => app.execute("return qrv.store.ui.authStep === 'email';"), { what: 'the e-mail step from a real click' });
  xdotool(['mousemove', ...(await at('#act-email-input')), 'click', '1']);
  xdotool(['type', '--delay', '20', 'ann@example.com']);
  await waitFor(() => app.execute("return document.getElementById('act-email-input').value === 'ann@example.com';"),
    { what: 'typed text in the field' });
  xdotool(['mousemove', ...(await at('#act-back')), 'click', '1']);
  await waitFor(() => app.execute("return qrv.store.ui.authStep === 'start';"), { what: 'Back from a real click' });
  await sleep(300);
  assert.equal(drags(), afterBackground);
  // The top bar keeps the plain form: only the marked elements themselves.
  assert.equal(await app.execute("return document.querySelector('.topbar').getAttribute('data-drag-region');"), '');
});

test('a damaged session.json is named once on standard error, never quoted, and the sign-in screen shows', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const appData = fs.mkdtempSync(path.join(work, 'data-'));
  writePrefs(appData, service.base);
  fs.writeFileSync(path.join(appData, 'session.json'), '{"token": "tok-damaged", "email": ');
  const app = await launchApp({ display, appData });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute("return qrv.store.ui.screen === 'activation';"), { what: 'the sign-in screen' });
  const lines = app.stderr().split('\n').filter((line) => line.includes('session.json'));
  assert.deepEqual(lines, ['qrv: warning: session.json is not valid JSON; nobody is signed in']);
  assert.doesNotMatch(app.stderr(), /tok-damaged/);
});

// Where the code step's parts are drawn, top to bottom, and whether the address line shows all its text.
const CODE_STEP_LAYOUT = `
  const rect = (n) => { const r = n.getBoundingClientRect(); return { top: r.top, bottom: r.bottom, right: r.right }; };
  const sent = document.querySelector('.act-sent');
  const range = document.createRange();
  range.selectNodeContents(sent);
  const parts = ['#act-back', '.act-label', '.act-sent', '#act-code-input', '.act-trouble', '#act-error:not(.hidden)', '#act-continue']
    .map((css) => [css, document.querySelector(css)]).filter(([, n]) => n).map(([css, n]) => [css, rect(n)]);
  return {
    text: sent.textContent,
    cut: sent.scrollWidth > sent.clientWidth || sent.scrollHeight > sent.clientHeight,
    textRight: Math.max(...[...range.getClientRects()].map((r) => r.right)),
    boxRight: rect(document.querySelector('.act-box')).right,
    height: innerHeight,
    parts,
  };`;

test('the code step shows the address whole, with room under Back and Continue close below', async (t) => {
  const service = await startFakeServices();
  t.after(() => service.close());
  const app = await signedOutApp(t, service);
  await click(app, '#act-email-start');
  // The e-mail step's space between Back and its label is the measure for the code step.
  const emailGap = await app.execute(`const b = document.getElementById('act-back').getBoundingClientRect();
    return document.querySelector('.act-label').getBoundingClientRect().top - b.bottom;`);
  assert.ok(emailGap >= 16, `${emailGap} px under Back on the e-mail step`);

  const check = async (email, language) => {
    await app.execute('qrvI18n.setLocale(arguments[0]); qrv.render();', [language]);
    const at = `${language} ${email}`;
    const l = await app.execute(CODE_STEP_LAYOUT);
    assert.equal(l.text, await app.execute("return qrv.t('act.code_sent', { email: arguments[0] });", [email]), at);
    assert.equal(l.cut, false, `${at}: the address line is cut`);
    assert.ok(l.textRight <= l.boxRight + 0.5, `${at}: text to ${l.textRight}, box to ${l.boxRight}`);
    const place = Object.fromEntries(l.parts);
    assert.equal(place['.act-label'].top - place['#act-back'].bottom, emailGap, `${at}: space under Back`);
    for (let i = 1; i < l.parts.length; i++) {
      const [[above, a], [below, b]] = [l.parts[i - 1], l.parts[i]];
      assert.ok(b.top >= a.bottom, `${at}: ${below} runs into ${above}`);
    }
    const [, last] = l.parts[l.parts.length - 2];
    const gap = place['#act-continue'].top - last.bottom;
    assert.ok(gap <= 24, `${at}: ${gap} px above Continue`);
    assert.ok(place['#act-continue'].bottom <= l.height, `${at}: Continue below the window`);
  };

  const addresses = ['user@example.com', 'firstname.lastname@subdomain.example.co.uk'];
  for (const email of addresses) {
    if ((await state(app)).step === 'code') await click(app, '#act-back');
    await clear(app, '#act-email-input');
    await type(app, '#act-email-input', email);
    await click(app, '#act-continue');
    await waitFor(async () => (await state(app)).step === 'code', { what: `the code step for ${email}` });
    for (const language of ['en', 'de', 'ja', 'zh', 'ko', 'es']) await check(email, language);
  }
  // A wrong code: its error line sits between the resend line and Continue.
  await app.execute("qrvI18n.setLocale('en'); qrv.render();");
  await type(app, '#act-code-input', '111111');
  await click(app, '#act-continue');
  await waitFor(async () => (await state(app)).error !== null, { what: 'the wrong-code error' });
  for (const language of ['en', 'de']) await check(addresses[1], language);
  await app.execute("qrvI18n.setLocale('en'); qrv.render();");
  await app.screenshot('signin-code-long-address');
});
