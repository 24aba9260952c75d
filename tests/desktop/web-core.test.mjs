// The web interface core in the real program: the page starts to its first screen cleanly, the top bar
// shows its texts before and after the start sequence, and a screenshot of the main layout is kept.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, waitFor, repoRoot } from './harness.mjs';

let display;
before(async () => { display = await startDisplay(); });
after(async () => { await display?.stop(); });

const readLog = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '');

test('the page starts signed out on the sign-in screen without errors, missing strings or policy violations', async (t) => {
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-web-core-'));
  t.after(() => fs.rmSync(logDir, { recursive: true, force: true }));
  const logFile = path.join(logDir, 'page.log');
  const app = await launchApp({ display, env: { QRV_LOG: logFile } });
  t.after(() => app.close());
  await app.waitForPage();

  // The page as it is served (the asset table holds web/ byte for byte), before any script ran.
  const html = fs.readFileSync(path.join(repoRoot, 'web', 'index.html'), 'utf8');
  const before = await app.execute(`
    const d = new DOMParser().parseFromString(arguments[0], 'text/html');
    const text = (sel) => d.querySelector(sel).textContent.trim();
    return {
      logo: d.querySelector('.topbar-brand img.brand-logo').getAttribute('src'),
      crumbs: [...d.querySelectorAll('.topbar-crumbs span')].map((s) => s.textContent),
      views: [...d.querySelectorAll('#view-modes button')].map((b) => [b.dataset.view, b.disabled]),
      account: text('#account-line'),
      version: text('#version-line'),
      hidden: ['presets-btn', 'input-settings-btn', 'update-block', 'collapse-btn']
        .map((id) => d.getElementById(id).classList.contains('hidden')),
      inlineScripts: [...d.querySelectorAll('script')].filter((s) => !s.src).length,
      scripts: d.querySelectorAll('script[src]').length,
    };`, [html]);
  assert.deepEqual(before, {
    logo: 'assets/brand/app-icon.png',
    crumbs: ['Projects', 'Default'],
    views: [['full', true], ['single', true], ['split', true], ['sbs', true]],
    account: 'Guest',
    version: 'v0.2.0',
    hidden: [true, true, true, true],
    inlineScripts: 0,
    scripts: 33,
  });

  await waitFor(() => app.execute('return window.qrv && qrv.store.ui.screen'), { what: 'the first screen' });
  await waitFor(() => readLog(logFile).includes('dev: boot done'), { timeoutMs: 10000, what: 'the boot log line' });

  const afterStart = await app.execute(`
    const tb = document.querySelector('.topbar');
    const keys = [...document.querySelectorAll('[data-i18n]')].map((e) => e.getAttribute('data-i18n'))
      .concat([...document.querySelectorAll('[data-i18n-title]')].map((e) => e.getAttribute('data-i18n-title')));
    return {
      screen: qrv.store.ui.screen,
      bodyClass: document.body.className,
      os: document.body.dataset.os,
      topbarShown: getComputedStyle(tb).display !== 'none',
      account: document.getElementById('account-line').textContent,
      version: document.getElementById('version-line').textContent,
      crumbs: [...document.querySelectorAll('.topbar-crumbs span')].map((s) => s.textContent),
      titles: [...document.querySelectorAll('#view-modes button')].map((b) => [b.title, b.disabled]),
      hidden: ['presets-btn', 'input-settings-btn', 'update-block', 'collapse-btn']
        .map((id) => document.getElementById(id).classList.contains('hidden')),
      missingKeys: keys.filter((k) => !(k in QRV_I18N[qrvI18n.locale])),
      globals: ['qrv', 'qrvI18n', 'qrvEsc', 'qrvModels', 'qrvLibs', 'QRV_PRESETS', 'QRV_MODELS_STUB', 'QRV_I18N']
        .filter((g) => typeof window[g] === 'undefined'),
      projectRecords: typeof qrv.project.defaultFilters,
      fontLoaded: document.fonts.check('14px Inter'),
    };`);
  assert.deepEqual(afterStart, {
    screen: 'activation',
    bodyClass: 'activation',
    os: 'linux',
    topbarShown: false,
    account: 'Not signed in',
    version: 'v0.2.0',
    crumbs: ['Projects', 'Default'],
    titles: [['Full screen preview', true], ['Single view', true], ['Split view', true], ['Side by side view', true]],
    hidden: [true, true, true, true],
    missingKeys: [],
    globals: [],
    projectRecords: 'function',
    fontLoaded: true,
  });

  // On the main layout (1366x767) the top bar shows; keep a picture of it.
  await app.execute('qrv.setScreen("empty");');
  await waitFor(() => app.execute('return innerWidth === 1366 && innerHeight === 767;'), { what: 'the main window size' });
  const shot = await app.screenshot('web-core-main');
  assert.ok(fs.statSync(shot).size > 1000);

  const log = readLog(logFile);
  assert.doesNotMatch(log, /^i18n: missing/m);
  assert.doesNotMatch(log, /^(error|rejection): /m);
  assert.doesNotMatch(app.stderr(), /content security policy violation/);
});

test('a hostile e-mail address in the top bar stays text', async (t) => {
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute('return qrv.store.ui.screen'), { what: 'the first screen' });
  const result = await app.execute(`
    qrv.setSession({ email: '<img src=x onerror="window.__pwned=1">@example.com' });
    qrv.renderTopbar();
    qrv.flashError('<img src=y onerror="window.__pwned=2">');
    return { imgs: document.querySelectorAll('.topbar-account img').length,
             text: document.getElementById('account-line').textContent };`);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(result, { imgs: 0, text: '<img src=x onerror="window.__pwned=1">@example.com' });
  assert.equal(await app.execute('return window.__pwned === undefined'), true);
});
