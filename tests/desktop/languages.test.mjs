// Interface languages end to end: a language saved in Preferences redraws the page and rebuilds the
// native menu in place (no reload); every screen and dialog, in both window sizes and all six
// languages, with no text clipped, wrapped inside a button or running into a neighbour and no control
// lying on another; the player's bar whole and clickable at the main and the smallest window size;
// English and Japanese screenshots of each under build/test-artifacts/desktop/screens/<lang>/<screen>.png.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { startDisplay, launchApp, makeClip, waitFor, readScreen, encodePng, artifactDir } from './harness.mjs';
import { mainWindow, painted as paintedIn, xdotool, screenPoint } from './window-pixels.mjs';

const LANGUAGES = ['en', 'de', 'ja', 'zh', 'ko', 'es'];
const SCREENSHOT_LANGUAGES = ['en', 'ja'];

let fbdir;
let display;
let work;
let clip;
let app;

before(async () => {
  fbdir = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-fb-'));
  display = await startDisplay({ fbdir });
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-lang-'));
  clip = makeClip(path.join(work, 'clip.mp4'), { seconds: 2, size: '320x240', rate: 25 });
  app = await launchApp({ display });
  await app.waitForPage();
  await waitFor(() => app.execute('return window.qrv && qrv.store.ui.screen === "activation";'),
    { what: 'the start sequence to end on the sign-in screen' });
  // Signed in on the workspace: the page takes the main window size (1366 x 767).
  await app.execute(`
    window.__samePage = 'kept';
    qrv.setSession({ email: 'e2e@example.com' });
    qrv.store.prefs = Object.assign(qrv.store.prefs || {}, { show_edit_choice: false });
    qrv.setScreen('workspace');`);
  await waitForSize(1366, 767);
});

after(async () => {
  await app?.close();
  await display?.stop();
  for (const dir of [fbdir, work]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const waitForSize = (w, h) => waitFor(() => app.execute('return innerWidth === arguments[0] && innerHeight === arguments[1];', [w, h]),
  { what: `the window at ${w}x${h}` });

const painted = () => paintedIn(app);

// The main window at its smallest size, and back at its own size.
async function smallestWindow() {
  await app.command('POST', '/window/rect', { width: 1180, height: 700 });
  await waitForSize(1180, 700);
}
async function mainWindowSize() {
  await app.execute("qrv.invoke('window_mode', { mode: 'main' });");
  await waitForSize(1366, 767);
}

// The native menu bar of the main window, as RGB bytes, saved as a PNG artifact too. Polls until
// `ready(bytes)` holds (the bar is drawn a moment after it is rebuilt).
async function menuBar(name, ready = () => true) {
  const win = await mainWindow(app, display);
  assert.ok(win.top >= 16, `a menu bar above the page (${win.top} px)`);
  const grab = () => readScreen(fbdir).crop(win.x, win.y, win.width, win.top);
  await painted();
  const rgb = await waitFor(() => { const bytes = grab(); return ready(bytes) ? bytes : null; },
    { what: `the ${name} bar` });
  fs.mkdirSync(artifactDir, { recursive: true });
  fs.writeFileSync(path.join(artifactDir, `${name}.png`), encodePng(win.width, win.top, rgb));
  return rgb;
}

// What a person would see as broken, for every visible text of the page: cut off by a box that clips it
// (text in a scrolling box counts as reachable), outside the window, outside its button or menu row,
// wrapped inside a one-line control, running into a control beside it; controls lying on one another
// (a click meant for one lands on the other); and icons drawn oversized.
const FIND_FAULTS = `
window.__faults = () => {
  const bad = new Set();
  const style = (el) => getComputedStyle(el);
  const label = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '')
    + (typeof el.className === 'string' && el.className.trim() ? '.' + el.className.trim().split(/\\s+/).join('.') : '')
    + (el.dataset.act ? '[' + el.dataset.act + ']' : '');
  const visible = (el) => el.getClientRects().length > 0 && style(el).visibility !== 'hidden';
  const BOXES = 'button, .dropdown, .badge, .ws-tab, .tooltip, .ctx-menu > *, .dropdown-menu > *';
  const ONE_LINE = 'button, .dropdown, .badge, .ws-tab, .ctx-menu > *, .dropdown-menu > *, .modal-header, .pf-title, .q-title, .sb-label, .ws-sb-head';
  // Texts that come from files, paths and the catalogue end in an ellipsis by design.
  const DATA = '.xq-path, .pf-path, .src-name, .pq-tab, .ws-fx-text, .sb-desc, .act-sent, .upd-note, .tl-label';
  // Boxes whose hidden part the user brings into view: the model carousel.
  const CAROUSELS = '.sb-grid';
  // Layers drawn over the page: a text and a control are compared only within the same layer.
  const LAYERS = '.ctx-menu, .dropdown-menu, .tooltip, .modal-backdrop, .drawer, .xq-page, .popover-layer, .models-progress, #import-busy, .ws-main > .error';
  const layerOf = (el) => el.closest(LAYERS);
  // The boxes that clip an element: ancestors whose overflow is not visible, up to a fixed-position one.
  const clippers = (el) => {
    const out = [];
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = style(a);
      if (a !== el && (s.overflowX !== 'visible' || s.overflowY !== 'visible')) out.push([a, s]);
      if (s.position === 'fixed') break;
    }
    return out;
  };
  const shown = (el, r, self) => {
    const v = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    for (const [a, s] of self ? [[el, style(el)], ...clippers(el)] : clippers(el)) {
      const b = a.getBoundingClientRect();
      if (s.overflowX !== 'visible') { v.left = Math.max(v.left, b.left); v.right = Math.min(v.right, b.right); }
      if (s.overflowY !== 'visible') { v.top = Math.max(v.top, b.top); v.bottom = Math.min(v.bottom, b.bottom); }
    }
    return v.right - v.left > 1 && v.bottom - v.top > 1 ? v : null;
  };
  const controls = [...document.querySelectorAll('button, input, select, textarea, .dropdown, .toggle')].filter(visible)
    .map((c) => [c, shown(c, c.getBoundingClientRect())]).filter(([, v]) => v);
  const inside = (r, b, slack = 1) => r.left >= b.left - slack && r.right <= b.right + slack && r.top >= b.top - slack && r.bottom <= b.bottom + slack;
  const meets = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const range = document.createRange();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.textContent.trim();
    const owner = node.parentElement;
    if (!text || !owner || !visible(owner) || Number(style(owner).opacity) === 0) continue;
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    const data = !!owner.closest(DATA);
    let skipX = data;
    let skipY = false;
    let cut = null;
    let fixed = false;
    for (const [a, s] of [[owner, style(owner)], ...clippers(owner)]) {
      fixed = fixed || s.position === 'fixed';
      if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
      const b = a.getBoundingClientRect();
      const scrollsX = (/auto|scroll/.test(s.overflowX) && a.scrollWidth > a.clientWidth) || a.matches(CAROUSELS);
      const scrollsY = /auto|scroll/.test(s.overflowY) && a.scrollHeight > a.clientHeight;
      const outX = r.left < b.left - 1 || r.right > b.right + 1;
      const outY = r.top < b.top - 1 || r.bottom > b.bottom + 1;
      if ((outX && !scrollsX && !skipX) || (outY && !scrollsY && !skipY)) {
        cut = a;
        break;
      }
      if (outX && scrollsX) skipX = true;
      if (outY && scrollsY) skipY = true;
    }
    if (cut) bad.add('cut by ' + label(cut) + ': ' + text);
    else if ((!skipX && (r.left < -1 || r.right > innerWidth + 1)) || (!skipY && (r.top < -1 || r.bottom > innerHeight + 1))) {
      bad.add('outside the window: ' + text);
    }
    const seen = shown(owner, r, data);
    const box = owner.closest(BOXES);
    if (box && !inside(data && seen ? seen : r, box.getBoundingClientRect())) bad.add('out of ' + label(box) + ': ' + text);
    if (owner.closest(ONE_LINE) && new Set([...range.getClientRects()].map((x) => Math.round(x.top))).size > 1) {
      bad.add('wrapped: ' + text);
    }
    if (owner.scrollWidth > owner.clientWidth + 1 && style(owner).overflowX !== 'visible' && !owner.closest(DATA)) {
      bad.add('overflows ' + label(owner) + ': ' + text);
    }
    if (!seen) continue;
    const layer = layerOf(owner);
    for (const [c, v] of controls) {
      if (c.contains(owner) || owner.contains(c) || layerOf(c) !== layer) continue;
      if (meets(seen, v)) bad.add('runs into ' + label(c) + ': ' + text);
    }
  }
  controls.forEach(([a, va], i) => {
    for (const [b, vb] of controls.slice(i + 1)) {
      if (!a.contains(b) && !b.contains(a) && layerOf(a) === layerOf(b) && meets(va, vb)) bad.add(label(a) + ' lies on ' + label(b));
    }
  });
  for (const icon of document.querySelectorAll('svg')) {
    const b = icon.getBoundingClientRect();
    if (visible(icon) && (b.width > 64.5 || b.height > 64.5)) bad.add('icon of ' + Math.round(b.width) + 'x' + Math.round(b.height) + ' in ' + label(icon.parentElement));
  }
  return [...bad];
};`;

async function screenshot(code, name) {
  if (!SCREENSHOT_LANGUAGES.includes(code)) return;
  const data = await app.command('GET', '/screenshot');
  const dir = path.join(artifactDir, 'screens', code);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), Buffer.from(data, 'base64'));
}

// Checks the page as it is drawn now; collects the faults under the screen's name.
async function look(code, name, faults) {
  await painted();
  const found = await app.execute('return window.__faults();');
  if (found.length) faults.push(`${code} ${name}:\n    ${found.join('\n    ')}`);
  await screenshot(code, name);
}

// What the language saved in Preferences does.
function saveLanguage(code) {
  return app.executeAsync(`
    const done = arguments[arguments.length - 1];
    qrv.store.prefs.language = arguments[0];
    qrv.savePrefs().then(() => qrv.applyLanguage()).then(() => done(qrvI18n.locale), (e) => done('error: ' + e));`, [code]);
}

const PREF_PAGES = ['general', 'language', 'timecode', 'directories', 'processing', 'gpu', 'privacy', 'import', 'export', 'crash', 'disk', 'features'];

async function preferences(code, prefix, faults) {
  for (const page of PREF_PAGES) {
    await app.execute("qrv.store.ui.prefsPage = arguments[0]; qrv.openDialog('preferences');", [page]);
    await look(code, `${prefix}preferences-${page}`, faults);
  }
  await app.execute("qrv.store.ui.prefsPage = 'general'; qrv.store.ui.prefsDraft = null; qrv.closeDialog();");
}

// The sign-in window: each step with its longest texts, and Preferences opened over it.
async function signInScreens(code, faults) {
  await app.execute(`qrv.closeDrawer(); qrv.closeDialog();
    Object.assign(qrv.store.ui, { authStep: 'start', authError: 'auth:signed_in_elsewhere', authBusy: null });
    qrv.setScreen('activation');`);
  await waitForSize(685, 447);
  await look(code, 'signin-start', faults);
  await app.execute(`Object.assign(qrv.store.ui, { authError: 'signin:network' }); qrv.render();`);
  await look(code, 'signin-start-network', faults);
  await app.execute(`Object.assign(qrv.store.ui, { authError: null, authBusy: 'google' }); qrv.render();`);
  await look(code, 'signin-google-waiting', faults);
  await app.execute(`Object.assign(qrv.store.ui, { authStep: 'email', authEmail: 'ann@gmial.com', authError: null, authBusy: null });
    qrv.render();
    document.getElementById('act-continue').click();`);
  await look(code, 'signin-email-suggestion', faults);
  await app.execute(`Object.assign(qrv.store.ui, { authError: 'signin:cooldown' }); qrv.render();`);
  await look(code, 'signin-email-error', faults);
  await app.execute(`Object.assign(qrv.store.ui, { authStep: 'code', authCode: '123456', authError: 'signin:invalid_code', resendLeft: 59 });
    qrv.render();`);
  await look(code, 'signin-code', faults);
  await app.execute(`Object.assign(qrv.store.ui, { authStep: 'start', authError: null, authCode: '', resendLeft: 0 });
    qrv.render();`);
  await preferences(code, 'signin-', faults);
}

const MODELS = [
  ...[['ultra', 'Ultra'], ['faces', 'Faces'], ['standard', 'Standard'], ['anime', 'Anime'], ['web-video', 'Standard Fast'],
    ['anime-fast', 'Anime Fast']].map(([id, name], i) => ({ id, name, arch: 'esrgan', installed: i < 2, size_bytes: 67000000 + i })),
  { id: 'flow', name: 'Flow', arch: 'rife', installed: false, size_bytes: 21000000 },
  { id: 'face', name: 'Face', arch: 'gfpgan', installed: false, size_bytes: 340000000 },
  { id: 'face-detector', name: 'Face detector', arch: 'retinaface', installed: false, size_bytes: 1700000 },
];

// Jobs of every state for the two queue views (drawn only: they are never started).
const QUEUE_JOBS = `
  const input = qrv.store.project.inputs[0];
  const settings = { filters: qrv.project.defaultFilters(), codec: qrv.project.defaultCodec(qrv.store.prefs) };
  settings.filters.enhancement.on = true;
  settings.filters.interpolation = { on: true, frameRate: '60', slowMotion: '2' };
  settings.filters.stabilization.on = true;
  const list = qrv.runner.list();
  list.splice(0);
  const base = { inputPath: input.path, inputName: input.name, tabName: qrv.store.tabs[0].name, frame: 0, total: 0, fps: 0,
                 etaSecs: 0, output: null, error: null, thumb: input.thumbs[0] };
  const exp = (id, state, more) => Object.assign({}, base, { id, kind: 'export', state, outW: 640, outH: 480, fpsText: '60.000',
    modelName: 'Ultra', settings, args: { output: '/home/ann/Videos/clip_' + id + '_ultra.mp4' } }, more);
  list.push(exp('1', 'done', { elapsedSecs: 83, output: '/home/ann/Videos/clip_1_ultra.mp4' }),
    exp('2', 'running', { frame: 40, total: 100, fps: 12.3, etaSecs: 65, stage: 'processing' }),
    exp('3', 'running', { frame: 40, total: 100, cancelRequested: true }),
    exp('4', 'error', { error: 'Folder is not writable' }), exp('5', 'cancelled'), exp('6', 'queued'));
  const pv = (id, state, more) => Object.assign({}, base, { id: 'preview-' + id, kind: 'preview', state, tabId: qrv.store.tabs[0].id,
    startF: 0, endF: 50, fpsF: 25, timeScale: 1, args: {} }, more);
  list.push(pv('1', 'running', { frame: 10, total: 50 }), pv('2', 'queued'), pv('3', 'error', { error: 'Cancelled' }));
  qrv.store.ui.xqOpen = { 2: true };`;

async function mainScreens(code, faults) {
  await app.execute(`qrv.store.models = arguments[0]; qrv.store.ui.modelSelection = null; qrv.setScreen('models');`, [MODELS]);
  await waitForSize(1366, 767);
  await look(code, 'models', faults);
  await app.execute("qrv.openDialog('model-manager'); Object.assign(qrv.store.ui, { mmOpen: true, mmOpenFlow: true, mmOpenOthers: true }); qrv.renderDialog();");
  await look(code, 'model-manager', faults);
  await app.execute("qrv.closeDialog(); qrv.store.project.inputs.splice(0); qrv.store.project.activeInput = null; qrv.setScreen('empty');");
  await look(code, 'empty', faults);

  // The workspace with every sidebar section on and open, at its top and scrolled to its end.
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.project.reset();
    qrv.actions.importPaths([arguments[0]]).then(() => done());`, [clip]);
  await app.execute(`const s = qrv.store;
    s.ui.sidebarTab = 'adjustments';
    s.ui.sbOpen = { hdr: true, deblur: true };
    const f = s.tab.filters;
    f.enhancement.on = true;
    f.enhancement.model = 'auto';
    f.enhancement.faceRecovery.on = true;
    f.interpolation.on = true;
    f.stabilization.on = true;
    s.prefs.preview_duration = 'inout';
    qrv.renderWorkspace();
    document.getElementById('ws-sidebar-body').scrollTop = 0;`);
  await look(code, 'workspace', faults);
  await smallestWindow();
  await look(code, 'workspace-smallest', faults);
  await mainWindowSize();
  await app.execute("const b = document.getElementById('ws-sidebar-body'); b.scrollTop = b.scrollHeight;");
  await look(code, 'workspace-sidebar-end', faults);
  await app.execute("document.getElementById('ws-sidebar-body').scrollTop = 0; qrv.store.ui.modelView = 'list'; qrv.renderWorkspace();");
  await look(code, 'workspace-model-list', faults);
  await app.execute("qrv.store.ui.modelView = 'grid'; qrv.store.ui.sidebarTab = 'codec'; qrv.renderWorkspace();");
  await look(code, 'workspace-codec', faults);
  await app.execute("qrv.store.ui.sidebarTab = 'adjustments'; qrv.actions.setView('split'); qrv.project.newTab('left');");
  await look(code, 'workspace-split', faults);
  await app.execute("qrv.actions.setView('single'); qrv.project.select(qrv.store.tabs[0].id); document.getElementById('ws-render-menu').click();");
  await look(code, 'workspace-render-menu', faults);
  await app.execute("document.body.click(); document.getElementById('ws-btn-export-more').click();");
  await look(code, 'workspace-export-menu', faults);
  await app.execute(`document.body.click();
    qrv.flashError(qrv.store.project.inputs[0].name + ': ' + qrv.errorText('Folder is not writable'), false,
      { label: qrv.t('queue.export_queue'), onClick() {} });`);
  await look(code, 'workspace-message', faults);

  await app.execute("qrv.openDialog('edit-choice');");
  await look(code, 'edit-choice', faults);
  await app.execute("qrv.closeDialog(); qrv.openDialog('input-settings');");
  await look(code, 'input-settings', faults);
  await app.execute(`qrv.closeDialog(); qrv.openDialog('update', { releases: [
    { version: '0.3.1', date: '2025-03-04T00:00:00Z', notes: ['Faster exports', 'Fixes for HDR sources'], notes_url: 'https://qorvin.co/notes' },
    { version: '0.3.0', date: '2025-02-01T00:00:00Z', notes: ['Stabilization'] }] });`);
  await look(code, 'update', faults);
  await app.execute('qrv.closeDialog();');
  await preferences(code, '', faults);

  await app.execute(`${QUEUE_JOBS} qrv.openDrawer('sources'); qrv.renderWorkspace();`);
  await look(code, 'sources', faults);
  await app.execute("qrv.openDrawer('preview-queue'); qrv.renderWorkspace();");
  await look(code, 'preview-queue', faults);
  // Every row's "more" button whole inside the popover.
  const cut = await app.execute(`const box = document.querySelector('.pq-popover').getBoundingClientRect();
    return [...document.querySelectorAll('.pq-more')].map((b) => b.getBoundingClientRect())
      .filter((r) => r.left < box.left || r.right > box.right).map((r) => Math.round(box.right - r.left) + ' px of ' + r.width + ' shown');`);
  if (cut.length) faults.push(`${code} preview-queue: more buttons cut: ${cut.join(', ')}`);
  await app.execute("qrv.openDrawer('export-queue'); qrv.renderWorkspace();");
  await look(code, 'export-queue', faults);
  await app.execute("document.querySelector('.xq-more[data-more=\"1\"]').click();");
  await look(code, 'export-queue-menu', faults);
  await app.execute(`document.body.click();
    qrv.runner.list().splice(0);
    qrv.closeDrawer();
    qrv.menuHandlers['file.close_all_inputs']();`);
}

test('a language saved in Preferences redraws the page and rebuilds the menu in place', async () => {
  const topbar = () => app.execute(`return {
    lang: document.documentElement.lang,
    projects: document.querySelector('[data-i18n="topbar.projects"]').textContent,
    current: document.querySelector('[data-i18n="topbar.default_project"]').textContent,
    split: document.querySelector('[data-view="split"]').getAttribute('title'),
    samePage: window.__samePage,
  };`);
  assert.deepEqual(await topbar(), { lang: 'en', projects: 'Projects', current: 'Default', split: 'Split view', samePage: 'kept' });
  const englishMenu = await menuBar('language-en-menu');

  assert.equal(await saveLanguage('ja'), 'ja');
  assert.equal(JSON.parse(fs.readFileSync(path.join(app.appData, 'prefs.json'), 'utf8')).language, 'ja');
  assert.deepEqual(await app.invoke('language_get', {}), { ok: true, value: 'ja' });
  assert.deepEqual(await topbar(), { lang: 'ja', projects: 'プロジェクト', current: 'デフォルト', split: '分割表示', samePage: 'kept' });
  const japaneseMenu = await menuBar('language-ja-menu', (bytes) => !bytes.equals(englishMenu));
  assert.ok(!japaneseMenu.equals(englishMenu), 'the menu bar is rebuilt with other labels');
  // A taller bar (the fonts of Japanese, Chinese and Korean) takes nothing from the page.
  await waitForSize(1366, 767);
  for (const code of ['zh', 'ko']) {
    assert.equal(await saveLanguage(code), code);
    await menuBar(`language-${code}-menu`, (bytes) => !bytes.equals(englishMenu));
    await waitForSize(1366, 767);
  }

  // Back to English: the same page again, and a menu bar identical to the first one.
  assert.equal(await saveLanguage('en'), 'en');
  assert.deepEqual(await topbar(), { lang: 'en', projects: 'Projects', current: 'Default', split: 'Split view', samePage: 'kept' });
  assert.ok((await menuBar('language-en-menu-again', (bytes) => bytes.equals(englishMenu))).equals(englishMenu),
    'the English menu bar again');
});

test('a tab made while Japanese was shown is Untitled in English, as it was never named', async () => {
  assert.equal(await saveLanguage('ja'), 'ja');
  await app.execute("qrv.project.reset(); qrv.project.newTab('right'); qrv.setScreen('workspace');");
  const strip = () => app.execute("return [...document.querySelectorAll('#ws-strips .ws-tab-name')].map((n) => n.textContent);");
  assert.deepEqual(await strip(), ['名称未設定', '名称未設定 1']);
  assert.equal(await saveLanguage('en'), 'en');
  assert.deepEqual(await strip(), ['Untitled', 'Untitled 1']);
  await app.execute('qrv.project.reset(); qrv.render();');
});

// The player's bar for every Render length and both zoom labels: each control inside the bar and the window,
// clear of the others, and the one that a click at its middle reaches.
const BAR_FAULTS = `
  const [code, width] = arguments;
  const bad = [];
  const lengths = qrvLibs.previews.DURATIONS.map((d) => d.id);
  for (const length of lengths) {
    for (const zoom of ['fit', '400']) {
      qrv.store.prefs.preview_duration = length;
      qrv.store.ui.zoom = zoom;
      qrv.renderWorkspace();
      const where = code + ' ' + width + ' ' + length + ' ' + zoom + ': ';
      const bar = document.getElementById('ws-controls').getBoundingClientRect();
      const controls = [...document.querySelectorAll('#ws-controls button')].filter((b) => b.getClientRects().length)
        .map((b) => [b, b.getBoundingClientRect(), b.dataset.act || b.id || b.title || b.className]);
      if (controls.length !== 10) bad.push(where + controls.length + ' controls shown');
      controls.forEach(([b, r, name], i) => {
        if (r.left < bar.left - 0.5 || r.right > bar.right + 0.5 || r.right > innerWidth) bad.push(where + name + ' is cut');
        for (const [, o, other] of controls.slice(i + 1)) {
          if (r.left < o.right && o.left < r.right) bad.push(where + name + ' lies on ' + other);
        }
        const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        if (!hit || hit.closest('button') !== b) bad.push(where + 'a click on ' + name + ' reaches ' + (hit && hit.closest('button') ? hit.closest('button').dataset.act || hit.closest('button').id : 'nothing'));
      });
    }
  }
  qrv.store.ui.zoom = 'fit';
  return bad;`;

test("the player's bar: every control whole and clickable in six languages, at the main and the smallest window size", async () => {
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.project.reset();
    qrv.actions.importPaths([arguments[0]]).then(() => {
      qrv.store.tab.filters.enhancement.on = true;
      qrv.renderWorkspace();
      done();
    });`, [clip]);
  const faults = [];
  for (const smallest of [false, true]) {
    if (smallest) await smallestWindow();
    for (const code of LANGUAGES) {
      assert.equal(await saveLanguage(code), code);
      faults.push(...await app.execute(BAR_FAULTS, [code, smallest ? 1180 : 1366]));
    }
  }
  assert.deepEqual(faults, []);

  // A real click on "Go to end" with the longest Japanese Render label goes to the end and leaves the sound alone.
  assert.equal(await saveLanguage('ja'), 'ja');
  await mainWindowSize();
  await app.execute("qrv.store.prefs.preview_duration = 'inout'; qrv.renderWorkspace(); qrv.player.seek(0.5);");
  await painted();
  const win = await mainWindow(app, display);
  const r = await app.execute(`const r = document.querySelector('#ws-controls [data-act="toEnd"]').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  xdotool(display, ['mousemove', ...screenPoint(win, r.x, r.y), 'click', '1']);
  await waitFor(() => app.execute(`const input = qrv.activeInput();
    return qrv.store.ui.playhead === (input.frames - 1) / qrv.player.fps(input);`),
  { what: 'the click on Go to end to reach the last frame' });
  assert.equal(await app.execute('return qrv.player.muted;'), true);
  assert.equal(await saveLanguage('en'), 'en');
  await app.execute(`qrv.store.prefs.preview_duration = '2s'; qrv.menuHandlers['file.close_all_inputs']();`);
});

test('every screen and dialog in six languages: no text clipped, wrapped or running into its neighbour', async () => {
  await app.execute(FIND_FAULTS);
  const faults = [];
  for (const code of LANGUAGES) {
    assert.equal(await saveLanguage(code), code);
    await signInScreens(code, faults);
    await mainScreens(code, faults);
  }
  await saveLanguage('en');
  assert.deepEqual(faults, []);
  assert.doesNotMatch(app.stderr(), /i18n: missing/);
});
