// Interface languages end to end: a language saved in Preferences redraws the page and rebuilds the
// native menu in place (no reload); English and Japanese screenshots at 1366x767 with no text
// clipped or running out of its box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startDisplay, launchApp, waitFor, sleep, readScreen, encodePng, artifactDir } from './harness.mjs';

let fbdir;
let display;
let app;

before(async () => {
  fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-fb-'));
  display = await startDisplay({ fbdir });
  app = await launchApp({ display });
  await app.waitForPage();
  await waitFor(() => app.execute('return window.qrv && qrv.store.ui.screen === "activation";'),
    { what: 'the start sequence to end on the sign-in screen' });
  // Signed in on the workspace: the page takes the main window size (1366 x 767).
  await app.execute(`
    window.__samePage = 'kept';
    qrv.setSession({ email: 'e2e@example.com' });
    qrv.setScreen('workspace');`);
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'),
    { what: 'the main window size' });
});

after(async () => {
  await app?.close();
  await display?.stop();
  if (fbdir) fs.rmSync(fbdir, { recursive: true, force: true });
});

function xdotool(args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display.display }, encoding: 'utf8' }).trim();
}

// The native menu bar of the main window, as RGB bytes, saved as a PNG artifact too. Polls until
// `ready(bytes)` holds (the bar is drawn a moment after it is rebuilt).
async function menuBar(name, ready = () => true) {
  const id = xdotool(['search', '--onlyvisible', '--name', '^Qorvin$']).split('\n')[0];
  const geometry = Object.fromEntries(xdotool(['getwindowgeometry', '--shell', id]).split('\n')
    .map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
  const pageHeight = await app.execute('return innerHeight;');
  const barHeight = geometry.HEIGHT - pageHeight;
  assert.ok(barHeight >= 16, `a menu bar above the page (${barHeight} px)`);
  await sleep(300);
  const grab = () => readScreen(fbdir).crop(geometry.X, geometry.Y, geometry.WIDTH, barHeight);
  const rgb = await waitFor(() => { const bytes = grab(); return ready(bytes) ? bytes : null; },
    { what: `the ${name} bar` });
  fs.mkdirSync(artifactDir, { recursive: true });
  fs.writeFileSync(path.join(artifactDir, `${name}.png`), encodePng(geometry.WIDTH, barHeight, rgb));
  return rgb;
}

// Texts that are cut off by a box that clips them, or that run out of the window.
function clippedTexts() {
  return app.execute(`
    const bad = [];
    const clips = (el) => { const s = getComputedStyle(el); return s.overflowX !== 'visible' || s.overflowY !== 'visible'; };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const owner = node.parentElement;
      if (!node.textContent.trim() || !owner || !owner.getClientRects().length) continue;
      if (getComputedStyle(owner).visibility === 'hidden') continue;
      range.selectNodeContents(node);
      const r = range.getBoundingClientRect();
      if (!r.width || !r.height) continue;
      const out = (box) => r.left < box.left - 1 || r.top < box.top - 1 || r.right > box.right + 1 || r.bottom > box.bottom + 1;
      if (out({ left: 0, top: 0, right: innerWidth, bottom: innerHeight })) bad.push('window: ' + node.textContent.trim());
      for (let a = owner; a && a !== document.body; a = a.parentElement) {
        if (clips(a) && out(a.getBoundingClientRect())) { bad.push(a.className + ': ' + node.textContent.trim()); break; }
      }
      if (owner.scrollWidth > owner.clientWidth + 1 && clips(owner)) bad.push('overflow: ' + node.textContent.trim());
    }
    return bad;`);
}

async function screens(code) {
  for (const screen of ['empty', 'workspace']) {
    await app.execute(`qrv.setScreen(arguments[0]);`, [screen]);
    await sleep(200);
    assert.deepEqual(await clippedTexts(), [], `${code} ${screen}`);
    await app.screenshot(`language-${code}-${screen}`);
  }
  await app.execute(`qrv.openDialog('preferences');`);
  await sleep(200);
  assert.deepEqual(await clippedTexts(), [], `${code} preferences`);
  await app.screenshot(`language-${code}-preferences`);
  await app.execute(`qrv.closeDialog(); qrv.setScreen('workspace');`);
}

// What the Preferences dialog does on saving another language.
function saveLanguage(code) {
  return app.executeAsync(`
    const done = arguments[arguments.length - 1];
    qrv.store.prefs.language = arguments[0];
    qrv.savePrefs().then(() => qrv.applyLanguage()).then(() => done(qrvI18n.locale), (e) => done('error: ' + e));`, [code]);
}

const topbar = () => app.execute(`return {
  lang: document.documentElement.lang,
  projects: document.querySelector('[data-i18n="topbar.projects"]').textContent,
  current: document.querySelector('[data-i18n="topbar.default_project"]').textContent,
  split: document.querySelector('[data-view="split"]').getAttribute('title'),
  samePage: window.__samePage,
};`);

test('English, then Japanese saved in Preferences: page and menu redrawn in place, nothing clipped', async () => {
  assert.deepEqual(await topbar(), { lang: 'en', projects: 'Projects', current: 'Default', split: 'Split view', samePage: 'kept' });
  const englishMenu = await menuBar('language-en-menu');
  await screens('en');

  assert.equal(await saveLanguage('ja'), 'ja');
  assert.equal(JSON.parse(fs.readFileSync(path.join(app.appData, 'prefs.json'), 'utf8')).language, 'ja');
  assert.deepEqual(await app.invoke('language_get', {}), { ok: true, value: 'ja' });
  assert.deepEqual(await topbar(), { lang: 'ja', projects: 'プロジェクト', current: 'デフォルト', split: '分割表示', samePage: 'kept' });
  const japaneseMenu = await menuBar('language-ja-menu', (bytes) => !bytes.equals(englishMenu));
  assert.ok(!japaneseMenu.equals(englishMenu), 'the menu bar is rebuilt with other labels');
  await screens('ja');

  // Back to English: the same page again, and a menu bar identical to the first one.
  assert.equal(await saveLanguage('en'), 'en');
  assert.deepEqual(await topbar(), { lang: 'en', projects: 'Projects', current: 'Default', split: 'Split view', samePage: 'kept' });
  assert.ok((await menuBar('language-en-menu-again', (bytes) => bytes.equals(englishMenu))).equals(englishMenu),
    'the English menu bar again');
  assert.doesNotMatch(app.stderr(), /i18n: missing/);
});
