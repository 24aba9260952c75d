// The native menu end to end: accelerators pressed with xdotool reach the page as "menu"
// events; full screen stays native; the render label and the language commands act on the menu; the
// About box shows the program's icon.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import { startDisplay, launchApp, waitFor, sleep, binDir, readScreen, artifactDir } from './harness.mjs';
import { savePng } from './window-pixels.mjs';

let display;
let fbdir;
test.before(async () => {
  fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-menu-fb-'));
  display = await startDisplay({ fbdir });
});
test.after(async () => {
  await display?.stop();
  if (fbdir) fs.rmSync(fbdir, { recursive: true, force: true });
});

function xdotool(args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' }).trim();
}

// The main window's X id, focused so that key presses reach its accelerators.
async function focusMain() {
  const id = await waitFor(() => {
    try { return xdotool(['search', '--onlyvisible', '--name', '^Qorvin$']).split('\n')[0]; } catch { return null; }
  }, { what: 'the main window on the display' });
  xdotool(['windowfocus', '--sync', id]);
  return id;
}

async function listenForMenu(app) {
  await app.execute(`
    window.__menu = [];
    window.__QRV__.listen('menu', (e) => window.__menu.push(e.payload));`);
}

test('menu accelerators reach the page as "menu" events', async (t) => {
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  await listenForMenu(app);
  await focusMain();

  xdotool(['key', '--clearmodifiers', 'ctrl+i']);
  const first = await waitFor(() => app.execute('return window.__menu.length ? window.__menu : null;'),
    { what: 'a menu event for Ctrl+I' });
  assert.deepEqual(first, [{ id: 'file.import' }]);
  // The interface answers Import with the native file dialog: close it, give the window its keys back.
  const dialog = await waitFor(() => {
    try { return xdotool(['search', '--onlyvisible', '--name', '^Import videos$']).split('\n')[0]; } catch { return null; }
  }, { what: 'the import dialog' });
  await sleep(300);
  xdotool(['windowfocus', '--sync', dialog]);
  xdotool(['key', 'Escape']);
  await waitFor(() => {
    try { xdotool(['search', '--onlyvisible', '--name', '^Import videos$']); return false; } catch { return true; }
  }, { what: 'the import dialog to close' });
  await focusMain();

  xdotool(['key', '--clearmodifiers', 'ctrl+shift+BackSpace']);
  xdotool(['key', '--clearmodifiers', 'F11']);            // full screen: native, no event
  xdotool(['key', '--clearmodifiers', 'ctrl+n']);         // New project is greyed out: no event
  xdotool(['key', '--clearmodifiers', 'ctrl+comma']);
  const all = await waitFor(() => app.execute('return window.__menu.length >= 3 ? window.__menu : null;'),
    { what: 'menu events for Ctrl+Shift+Backspace and Ctrl+,' });
  await sleep(300);
  assert.deepEqual(await app.execute('return window.__menu;'),
    [{ id: 'file.import' }, { id: 'file.close_all_inputs' }, { id: 'app.preferences' }]);
  assert.equal(all.length, 3);
});

test('render label and language commands answer through the bridge', async (t) => {
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  assert.deepEqual(await app.invoke('menu_set_render_label', { label: 'Render 5s' }), { ok: true, value: null });
  const missing = await app.invoke('menu_set_render_label', {});
  assert.equal(missing.ok, false);
  assert.match(missing.error, /label/);

  fs.writeFileSync(path.join(app.appData, 'prefs.json'), JSON.stringify({ language: 'de' }));
  assert.deepEqual(await app.invoke('language_get', {}), { ok: true, value: 'de' });
  assert.deepEqual(await app.invoke('language_apply', {}), { ok: true, value: 'de' });

  // The rebuilt menu still carries its accelerators.
  await listenForMenu(app);
  await focusMain();
  xdotool(['key', '--clearmodifiers', 'ctrl+e']);
  assert.deepEqual(await waitFor(() => app.execute('return window.__menu.length ? window.__menu : null;'),
    { what: 'a menu event after the rebuild' }), [{ id: 'process.export' }]);
});

test('updates_install refuses a development run without fetching', async (t) => {
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  const reply = await app.invoke('updates_install', { onProgress: { __channel__: 1 } });
  assert.equal(reply.ok, false);
  assert.equal(reply.error, 'Update now only works in the installed app');
});

// A copy of the bundle (qrv and its marker) outside the build tree counts as installed: the update
// check runs against a loopback feed, and installing says that this build carries no update key.
test('an installed copy checks the feed and refuses to install without a key', async (t) => {
  const feed = JSON.stringify({ latest: '9.0.0', releases: [{ version: '9.0.0', notes: ['n'] }, { version: '0.1.0' }] });
  const server = http.createServer((req, res) => {
    res.writeHead(req.url === '/releases.json' ? 200 : 404, { 'content-type': 'application/json' });
    res.end(req.url === '/releases.json' ? feed : '{}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());

  const installed = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-installed-'));
  t.after(() => fs.rmSync(installed, { recursive: true, force: true }));
  fs.copyFileSync(path.join(binDir, 'qrv'), path.join(installed, 'qrv'));
  fs.chmodSync(path.join(installed, 'qrv'), 0o755);
  fs.copyFileSync(path.join(binDir, 'qorvin-bundle.json'), path.join(installed, 'qorvin-bundle.json'));

  const app = await launchApp({ display, binary: path.join(installed, 'qrv') });
  t.after(() => app.close());
  fs.writeFileSync(path.join(app.appData, 'prefs.json'),
    JSON.stringify({ releases_url: `http://127.0.0.1:${server.address().port}/releases.json` }));
  await app.waitForPage();

  const checked = await app.invoke('updates_check', { ignoreSnooze: false });
  assert.equal(checked.ok, true, JSON.stringify(checked));
  assert.equal(checked.value.current, '0.2.0');
  assert.deepEqual(checked.value.releases.map((r) => r.version), ['9.0.0']);

  const reply = await app.invoke('updates_install', { onProgress: { __channel__: 7 } });
  assert.deepEqual(reply, { ok: false, error: 'updates can be checked but not installed: this build carries no update key', type: 'string' });
});

// The visible windows of the display (menus pop up as windows of their own).
function visibleWindows() {
  try { return xdotool(['search', '--onlyvisible', '--class', '.']).split('\n'); } catch { return []; }
}

async function popupChange(press, before) {
  xdotool(['key', ...press]);
  return waitFor(() => {
    const now = visibleWindows().filter((w) => !before.includes(w));
    return now.length ? now : null;
  }, { what: `a menu after ${press.join(' ')}` });
}

test('Help > About shows the program\'s icon as its logo', async (t) => {
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  const main = await focusMain();
  // F10 opens the first menu, Left wraps round to Help, Up goes to its last item, About.
  const file = await popupChange(['F10'], [main]);
  await popupChange(['Left'], [main, ...file]);
  xdotool(['key', 'Up', 'Return']);
  const about = await waitFor(() => {
    try { return xdotool(['search', '--onlyvisible', '--name', '^About Qorvin$']).split('\n')[0]; } catch { return null; }
  }, { what: 'the About box' });
  const g = Object.fromEntries(xdotool(['getwindowgeometry', '--shell', about]).split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  const grab = () => readScreen(fbdir).crop(g.X, g.Y, g.WIDTH, g.HEIGHT);
  const pixels = (rgb, near) => {
    let n = 0;
    for (let i = 0; i < rgb.length; i += 3) if (near(rgb[i], rgb[i + 1], rgb[i + 2])) n += 1;
    return n;
  };
  // Until GTK paints it, a new window shows what was beneath (the page, dark too), so the box counts as
  // drawn only when its own light background covers most of it and its text is on it.
  const rgb = await waitFor(() => {
    const bytes = grab();
    const light = pixels(bytes, (r, gr, b) => r > 230 && gr > 230 && b > 230);
    const dark = pixels(bytes, (r, gr, b) => r < 80 && gr < 80 && b < 80);
    return light > 0.6 * g.WIDTH * g.HEIGHT && dark > 50 ? bytes : null;
  }, { what: 'the About box to be drawn (its light background and its text)' });
  savePng(artifactDir, 'menu-about', g.WIDTH, g.HEIGHT, rgb);
  // The logo is the program's blue rounded square (#099aff); GTK's missing-image icon is grey.
  const logoBlue = pixels(rgb, (r, gr, b) => Math.abs(r - 0x09) < 24 && Math.abs(gr - 0x9a) < 24 && Math.abs(b - 0xff) < 24);
  assert.ok(logoBlue > 2000, `${logoBlue} pixels of the logo's blue in the About box`);
  xdotool(['key', 'Escape']);
});
