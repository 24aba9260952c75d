import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic } from './support.mjs';
import { fakeDocument } from './fake-dom.mjs';

loadStrings();
loadClassic('js/lib/esc.js');
loadClassic('js/lib/models.js');

const tick = () => new Promise((r) => setTimeout(r, 0));

// Loads a fresh interface core against a scripted native side.
async function boot(answers = {}, { start = true } = {}) {
  const calls = [];
  const listeners = {};
  const doc = fakeDocument();
  globalThis.document = doc;
  globalThis.navigator = { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15' };
  globalThis.addEventListener = () => {};
  globalThis.__QRV__ = {
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (typeof a === 'function') return a(args);
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(a === undefined ? null : a);
    },
    listen(event, fn) {
      listeners[event] = fn;
      return () => {};
    },
  };
  loadClassic('js/app.js');
  globalThis.qrvLibs = { frames: await import('../../web/js/lib/frames.mjs'), previews: await import('../../web/js/lib/previews.mjs') };
  loadClassic('js/components/project.js');
  if (start) {
    doc.fire('DOMContentLoaded');
    for (let i = 0; i < 10; i++) await tick();
  }
  const sent = (cmd) => calls.filter((c) => c[0] === cmd).map((c) => c[1]);
  const emit = (event, payload) => listeners[event]({ event, payload });
  return { q: globalThis.qrv, doc, calls, sent, emit };
}

test('path functions for either separator', async () => {
  const { q } = await boot({}, { start: false });
  const { base, dir, join } = q.path;
  assert.equal(join('C:\\videos\\', 'a.mp4'), 'C:\\videos\\a.mp4');
  assert.equal(join('', 'a.mp4'), 'a.mp4');
  assert.equal(join('///', 'a.mp4'), 'a.mp4');
  assert.equal(join('/home/u/clips/', 'a.mp4'), '/home/u/clips/a.mp4');
  assert.equal(join('C:/mixed\\dir', 'a.mp4'), 'C:/mixed\\dir/a.mp4');
  assert.equal(dir('C:\\a.mp4'), 'C:\\');
  assert.equal(dir('a.mp4'), '.');
  assert.equal(dir('/a.mp4'), '/');
  assert.equal(dir('/x/y/a.mp4'), '/x/y');
  assert.equal(base('/x/y/'), '/x/y/');
  assert.equal(base('C:\\v\\clip.mov'), 'clip.mov');
});

test('merging a patch replaces lists and leaves unnamed fields', async () => {
  const { q } = await boot({}, { start: false });
  q.store.ui.previewMode = 'split';
  q.store.project.inputs.push({ path: 'a' });
  q.mergeState({ ui: { zoom: '200' }, project: { inputs: [] } });
  assert.equal(q.store.ui.zoom, '200');
  assert.equal(q.store.ui.previewMode, 'split');
  assert.deepEqual(q.store.project.inputs, []);
});

test('signed out: the sign-in screen, its window size once, and the first usage events', async () => {
  const { q, doc, sent } = await boot({ platform_info: { os: 'linux', arch: 'x86_64' }, app_version: '0.2.1', language_get: 'de' });
  assert.equal(q.store.ui.screen, 'activation');
  assert.ok(doc.body.classList.contains('activation'));
  assert.equal(doc.body.getAttribute('data-os'), 'linux');
  assert.deepEqual(sent('window_mode'), [{ mode: 'activation' }]);
  assert.deepEqual(sent('track'), [
    { event: 'app_opened', props: { screen: 'activation' } },
    { event: 'onboarding_step', props: { step: 'sign_in_shown' } },
  ]);
  assert.deepEqual(sent('menu_set_render_label'), [{ label: 'Vorschau 2 s' }]);
  assert.equal(doc.getElementById('version-line').textContent, 'v0.2.1');
  assert.equal(doc.getElementById('account-line').textContent, 'Nicht angemeldet');
  assert.equal(document.documentElement.lang, 'de');
  assert.ok(sent('dev_log').some((a) => a.msg === 'dev: boot done'));
  q.setScreen('activation');
  await tick();
  assert.equal(sent('window_mode').length, 1);
  q.setScreen('empty');
  await tick();
  assert.deepEqual(sent('window_mode')[1], { mode: 'main' });
  qrvI18n.setLocale('en');
});

test('signed in with nothing installed: the model prompt shows when the catalogue has entries', async () => {
  const { q, sent } = await boot({
    auth_session: { email: 'a@b.c' },
    auth_refresh: { email: 'a@b.c' },
    prefs_get: { preview_duration: 'min', default_preview_mode: 'sbs' },
    models_catalog: { models: [{ id: 'ultra', installed: false }], fetch_error: null },
  });
  assert.equal(q.store.ui.screen, 'models');
  assert.equal(q.store.ui.previewMode, 'sbs');
  assert.deepEqual(sent('window_mode'), []);
  assert.deepEqual(sent('track')[0], { event: 'app_opened', props: { screen: 'empty' } });
  assert.deepEqual(sent('track')[1], { event: 'onboarding_step', props: { step: 'models_prompt_shown' } });
  assert.deepEqual(sent('menu_set_render_label'), [{ label: 'Render Min' }]);
  assert.equal(document.getElementById('account-line').textContent, 'a@b.c');
});

test('a revoked session found in the background returns to sign-in with the e-mail kept', async () => {
  const { q, sent } = await boot({
    auth_session: { email: 'a@b.c' },
    auth_refresh: null,
    models_catalog: { models: [{ id: 'ultra', installed: true }] },
  });
  assert.equal(q.store.ui.screen, 'activation');
  assert.deepEqual(q.store.session, { signedIn: false, email: 'a@b.c' });
  assert.equal(q.store.ui.authStep, 'email');
  assert.equal(q.store.ui.authEmail, 'a@b.c');
  assert.deepEqual(sent('window_mode'), [{ mode: 'activation' }]);
});

test('dialogs, drawers and the top bar follow the store', async () => {
  const { q, doc } = await boot({}, { start: false });
  const drawn = [];
  q.dialogs.update = { render: (host, store, props) => drawn.push(['update', props]) };
  q.dialogs.preferences = { render: () => drawn.push(['preferences']) };
  q.store.ui.updInstall = { pct: 10 };
  q.openDialog('preferences');
  assert.equal(q.store.ui.dialog, null);
  q.openDialog('update', { manual: true });
  assert.deepEqual(drawn, [['update', { manual: true }]]);
  q.store.ui.updInstall = null;
  q.closeDialog();
  assert.equal(doc.getElementById('dialog-host').innerHTML, '');
  q.openDrawer('sources');
  assert.equal(q.store.ui.drawer, 'sources');
  q.openDrawer('sources');
  assert.equal(q.store.ui.drawer, null);
  q.store.ui.screen = 'workspace';
  q.store.ui.previewMode = 'split';
  q.store.ui.updateCount = 3;
  q.renderTopbar();
  const buttons = doc.getElementById('view-modes').children;
  assert.deepEqual(buttons.map((b) => [b.disabled, b.classList.contains('active')]), [[false, false], [false, false], [false, true], [false, false]]);
  assert.equal(doc.getElementById('presets-btn').classList.contains('hidden'), false);
  assert.equal(doc.getElementById('update-block').textContent, '3 updates available');
  assert.equal(buttons[3].getAttribute('title'), 'Side by side view');
});

test('files given while signed out wait for the sign-in and are imported after it', async () => {
  const info = { width: 320, height: 240, fps: '25/1', duration_secs: 1, total_frames: 25, playable: true, codec: 'h264' };
  const { q, emit, sent } = await boot({
    pick_videos: ['/v/picked.mp4'],
    probe_video: () => Promise.resolve(info),
    probe_thumbs: () => Promise.resolve(['t']),
    models_catalog: { models: [{ id: 'm', installed: true }], fetch_error: null },
  });
  assert.equal(q.store.ui.screen, 'activation');
  q.dialogs['edit-choice'] = { render() {} };
  emit('qrv://drag-drop', { paths: ['/v/dropped.mp4'] });
  emit('menu', { id: 'file.import' });
  for (let i = 0; i < 5; i++) await tick();
  assert.equal(sent('probe_video').length, 0);
  assert.equal(q.store.ui.screen, 'activation');
  q.setSession({ email: 'a@b.c' });
  await q.boot.afterSignIn();
  assert.deepEqual(sent('probe_video').map((a) => a.path), ['/v/dropped.mp4', '/v/picked.mp4']);
  assert.deepEqual(q.store.project.inputs.map((i) => i.name), ['dropped.mp4', 'picked.mp4']);
  assert.equal(q.store.ui.screen, 'workspace');
  // Kept files are imported once.
  await q.boot.importKept();
  assert.equal(sent('probe_video').length, 2);
});

test('menu events run their handler; unknown ids are ignored', async () => {
  const { q, emit, sent } = await boot({ pick_videos: null }, { start: false });
  let ran = 0;
  q.onMenu('x.y', () => (ran += 1));
  emit('menu', { id: 'x.y' });
  emit('menu', { id: 'nobody.home' });
  emit('menu', { id: 'toString' });
  assert.equal(ran, 1);
  emit('menu', { id: 'file.import' });
  await tick();
  assert.equal(sent('pick_videos').length, 1);
});

test('import: probes each path, reports it, drops failures with their names, then opens the workspace', async () => {
  const info = { width: 1920, height: 1080, fps: '30000/1001', duration_secs: 12.5, total_frames: 375, playable: true, codec: 'h264' };
  const { q, doc, sent } = await boot(
    {
      probe_video: ({ path }) => (path.includes('bad') ? Promise.reject('Invalid data found when processing input') : Promise.resolve(path.endsWith('.MKV') ? { ...info, fps: '25/0' } : info)),
      probe_thumbs: () => Promise.resolve(['t1']),
      probe_content: ({ path }) => (path.endsWith('.MKV') ? Promise.reject('x') : Promise.resolve('faces')),
    },
    { start: false },
  );
  q.store.ui.screen = 'empty';
  doc.add('empty-error');
  q.dialogs['edit-choice'] = { render() {} };
  await q.actions.importPaths(['/v/a.mp4', '/v/bad.avi', '/v/C.MKV']);
  assert.deepEqual(q.store.project.inputs.map((i) => [i.name, i.content, i.fps, i.rotation]), [
    ['a.mp4', 'faces', '30000/1001', 0],
    ['C.MKV', null, '25/0', 0],
  ]);
  assert.equal(q.store.project.activeInput, 0);
  const events = sent('track').filter((e) => e.event === 'video_imported').map((e) => e.props);
  assert.equal(events.length, 2);
  assert.equal(events[0].res_class, 1080);
  assert.ok(Math.abs(events[0].fps_bucket - 29.97) < 0.01);
  assert.equal(events[0].container, 'mp4');
  assert.equal(events[1].fps_bucket, 25);
  assert.equal(events[1].container, 'mkv');
  assert.equal(events[1].content, null);
  assert.equal(q.store.ui.screen, 'workspace');
  assert.equal(q.store.ui.dialog, 'edit-choice');
  assert.equal(sent('probe_thumbs')[0].count, 10);
  assert.deepEqual(sent('probe_video')[0], { path: '/v/a.mp4', restoring: false });
});

test('import: nothing readable keeps the screen and shows every failure; a restore stays silent', async () => {
  const { q, doc, sent } = await boot({ probe_video: () => Promise.reject('No such file or directory (os error 2)') }, { start: false });
  q.store.ui.screen = 'empty';
  const line = doc.add('empty-error');
  line.classList.add('hidden');
  await q.actions.importPaths(['/v/a.mp4', '/v/<img src=x onerror=alert(1)>.mp4']);
  assert.equal(q.store.ui.screen, 'empty');
  assert.equal(line.textContent, 'a.mp4: No such file or directory (os error 2)\n<img src=x onerror=alert(1)>.mp4: No such file or directory (os error 2)');
  assert.equal(line.innerHTML, '');
  assert.equal(line.classList.contains('hidden'), false);
  line.textContent = '';
  await q.actions.importPaths(['/v/a.mp4'], { restoring: true });
  assert.equal(line.textContent, '');
  assert.deepEqual(sent('probe_video').at(-1), { path: '/v/a.mp4', restoring: true });
  assert.equal(sent('track').length, 0);
});

test('files dragged over the window light the drop target; dropped ones are imported', async () => {
  const { q, doc, emit, sent } = await boot({ probe_video: () => Promise.reject('not a video') }, { start: false });
  q.setSession({ email: 'a@b.c' });
  emit('qrv://drag-enter', {});
  assert.ok(doc.body.classList.contains('dragover'));
  emit('qrv://drag-leave', {});
  assert.ok(!doc.body.classList.contains('dragover'));
  emit('qrv://drag-enter', {});
  emit('qrv://drag-drop', { paths: ['/v/a.mp4', '/v/b.mov'] });
  assert.ok(!doc.body.classList.contains('dragover'));
  await tick();
  await tick();
  assert.deepEqual(sent('probe_video').map((a) => a.path), ['/v/a.mp4', '/v/b.mov']);
  emit('qrv://drag-drop', { paths: [] });
  await tick();
  assert.equal(sent('probe_video').length, 2);
});

test('the shared error line carries an action and an explanation style', async () => {
  const { q, doc } = await boot({}, { start: false });
  const line = doc.add('workspace-error');
  let clicked = 0;
  q.flashError('Turn on a filter first', true, { label: 'Undo', onClick: () => (clicked += 1) });
  assert.ok(line.classList.contains('info'));
  const link = line.children.find((c) => c.tagName === 'BUTTON');
  assert.equal(link.className, 'link flash-action');
  assert.equal(link.textContent, 'Undo');
  link.listeners.click[0]();
  assert.equal(clicked, 1);
  assert.ok(line.classList.contains('hidden'));
});

test('without the bridge every call fails and the page still loads', async () => {
  const doc = fakeDocument();
  globalThis.document = doc;
  delete globalThis.__QRV__;
  loadClassic('js/app.js');
  await assert.rejects(globalThis.qrv.invoke('app_version', {}));
  assert.equal(typeof (await globalThis.qrv.listen('menu', () => {})), 'function');
});

test('a language change redraws the page in that language and relabels the Render menu item, without a reload', async () => {
  let applied = 0;
  const { q, doc, sent } = await boot({
    language_get: 'en',
    language_apply: () => (++applied === 1 ? Promise.resolve('ja') : Promise.reject('language: not stored')),
  });
  const store = q.store;
  const projects = doc.querySelectorAll('[data-i18n]')[0];
  const split = doc.querySelectorAll('[data-i18n-title]').find((n) => n.getAttribute('data-view') === 'split');
  assert.equal(projects.textContent, 'Projects');
  assert.equal(split.getAttribute('title'), 'Split view');
  try {
    await q.applyLanguage();
    assert.equal(globalThis.qrv, q);
    assert.equal(q.store, store);
    assert.equal(document.documentElement.lang, 'ja');
    assert.equal(projects.textContent, 'プロジェクト');
    assert.equal(split.getAttribute('title'), '分割表示');
    assert.equal(doc.getElementById('account-line').textContent, 'サインインしていません');
    assert.deepEqual(sent('menu_set_render_label').at(-1), { label: '2秒をレンダリング' });
    const labels = sent('menu_set_render_label').length;
    await q.applyLanguage();
    assert.equal(qrvI18n.locale, 'ja');
    assert.equal(projects.textContent, 'プロジェクト');
    assert.equal(sent('menu_set_render_label').length, labels);
  } finally {
    qrvI18n.setLocale('en');
  }
});

test('development hook events are listened to once the start is over and handled one after another', async () => {
  let finishCatalogue;
  const catalogue = new Promise((resolve) => { finishCatalogue = resolve; });
  const { q, emit } = await boot({ auth_session: { email: 'a@b.c' }, models_catalog: () => catalogue });
  const heard = [];
  let finishImport;
  q.listen('import-paths', () => new Promise((resolve) => { heard.push('import'); finishImport = resolve; }));
  q.listen('dev-export', (e) => { heard.push('export ' + e.payload.output); });
  q.listen('menu', () => heard.push('menu'));
  await tick();
  // Still starting (the catalogue is outstanding): only the ordinary event has a listener on the bridge.
  assert.throws(() => emit('dev-export', { output: '/o.mp4' }), TypeError);
  emit('menu', { id: 'x' });
  finishCatalogue({ models: [], fetch_error: null });
  for (let i = 0; i < 10; i++) await tick();
  emit('import-paths', { paths: [], state: null });
  emit('dev-export', { output: '/o.mp4' });
  await tick();
  assert.deepEqual(heard, ['menu', 'import']);  // the export waits for the import
  finishImport();
  for (let i = 0; i < 3; i++) await tick();
  assert.deepEqual(heard, ['menu', 'import', 'export /o.mp4']);
});
