// The project component against the interface core and a scripted native side: tabs, panes, edit
// tracking, Original drafts, saving once per burst and restoring a saved project.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadStrings, loadClassic } from './support.mjs';
import { fakeDocument } from './fake-dom.mjs';

loadStrings();
loadClassic('js/lib/esc.js');
loadClassic('js/lib/models.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Saves still pending from an earlier case would reach the next case's bridge: let them fire first.
async function settle() {
  await sleep(450);
}

async function load(answers = {}) {
  await settle();
  const calls = [];
  globalThis.document = fakeDocument();
  globalThis.navigator = { userAgent: 'X11; Linux' };
  globalThis.addEventListener = () => {};
  globalThis.__QRV__ = {
    invoke(cmd, args) {
      calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      const a = answers[cmd];
      if (typeof a === 'function') return Promise.resolve(a(args));
      if (a instanceof Error) return Promise.reject(a.message);
      return Promise.resolve(a === undefined ? null : a);
    },
    listen: () => () => {},
  };
  loadClassic('js/app.js');
  loadClassic('js/components/project.js');
  const q = globalThis.qrv;
  const dropped = [];
  q.previews = { invalidateTab: (id) => dropped.push(['edit', id]), dropTab: (id) => dropped.push(['close', id]) };
  const sent = (cmd) => calls.filter((c) => c[0] === cmd).map((c) => c[1]);
  return { q, P: q.project, store: q.store, sent, dropped };
}

const probeAnswers = (readable) => ({
  probe_video: ({ path }) => {
    if (!readable.includes(path)) throw new Error('unreachable');
    return { width: 320, height: 240, fps: '25/1', duration_secs: 1, total_frames: 25, playable: true, codec: 'h264' };
  },
  probe_thumbs: () => [],
  probe_content: () => 'natural',
});

test('the page starts with Original on the left and one Untitled tab shown on the right', async () => {
  const { P, store } = await load();
  assert.equal(store.tabs.length, 1);
  assert.deepEqual(Object.keys(store.tabs[0]), ['id', 'name', 'side']);
  assert.match(store.tabs[0].id, /^tab-[0-9a-z]+$/);
  assert.equal(store.tabs[0].name, 'Untitled');
  assert.deepEqual(store.ui.panes, { left: 'original', right: store.tabs[0].id });
  assert.equal(store.ui.activePane, 'right');
  assert.equal(store.tab, store.tabs[0]);
  assert.equal(P.tabById(''), P.ORIGINAL);
  assert.equal(P.tabById('nope'), P.ORIGINAL);
  assert.ok(Object.isFrozen(P.ORIGINAL.filters.enhancement));
});

test('ten filter edits within the delay make one save holding the last state; previews go with every edit', async () => {
  const { store, sent, dropped } = await load();
  const tab = store.tab;
  for (let i = 0; i <= 9; i++) tab.filters.stabilization.strength = 10 + i;
  assert.equal(sent('project_set').length, 0);
  await sleep(450);
  const saves = sent('project_set');
  assert.equal(saves.length, 1);
  assert.equal(saves[0].project.tabs[0].filters.stabilization.strength, 19);
  assert.equal(dropped.filter(([k]) => k === 'edit').length, 10);
  assert.equal(tab.filters.stabilization, tab.filters.stabilization, 'one view per object');
});

test('the same value again neither drops previews nor saves; a codec change keeps previews', async () => {
  const { store, sent, dropped } = await load();
  store.tab.filters.enhancement.on = false;
  await sleep(450);
  assert.equal(sent('project_set').length, 0);
  assert.equal(dropped.length, 0);
  store.tab.codec.codec = 'h265';
  await sleep(450);
  assert.equal(sent('project_set').length, 1);
  assert.equal(dropped.length, 0);
  store.tab.filters.enhancement.faceRecovery = { on: true, strength: 70 };
  assert.equal(dropped.length, 1);
});

test('an edit on Original makes the next free Untitled tab holding it and selects it', async () => {
  const { P, store } = await load();
  P.select('original');
  assert.equal(store.ui.activePane, 'left');
  const draft = store.tab;
  assert.equal(draft.id, 'original');
  assert.notEqual(store.tab, draft, 'a fresh draft on every read');
  draft.filters.enhancement.on = true;
  assert.equal(store.tabs.length, 2);
  const made = store.tabs[1];
  assert.equal(made.name, 'Untitled 1');
  assert.equal(made.side, 'right');
  assert.equal(made.raw.enhancement.on, true);
  assert.equal(store.tab, made);
  assert.equal(P.ORIGINAL.filters.enhancement.on, false);
  draft.filters.enhancement.resolution = '2x';
  assert.equal(store.tabs.length, 2, 'later draft edits go to the same tab');
  assert.equal(made.raw.enhancement.resolution, '2x');
  assert.equal(P.hasFilter(made), true);
  assert.equal(P.hasFilter(P.ORIGINAL), false);
});

test('closing tabs in split and single view', async () => {
  const { P, store } = await load();
  store.ui.previewMode = 'split';
  const r1 = store.tabs[0];
  const r2 = P.newTab('right');
  assert.equal(store.ui.panes.right, r2.id);
  P.close(r2.id);
  assert.equal(store.ui.panes.right, r1.id);
  assert.equal(store.ui.activePane, 'right');
  P.close(r1.id);
  assert.equal(store.ui.panes.right, null);
  assert.equal(store.ui.activePane, 'left');

  const s = await load();
  s.store.ui.previewMode = 'single';
  const a = s.store.tabs[0];
  const b = s.P.newTab();
  assert.equal(s.store.ui.panes.right, b.id);
  s.P.close(a.id);
  assert.equal(s.store.ui.panes.right, b.id);
  assert.deepEqual(s.dropped, [['close', a.id]]);
  s.P.close('unknown');
  assert.equal(s.store.tabs.length, 1);
});

test('a saved project comes back: retired models mapped, sections merged, panes and mode, active input clamped', async () => {
  const saved = {
    v: 1,
    inputs: ['/v/a.mp4', '/v/gone.mp4', '/v/b.mp4', '/v/c.mp4'],
    activeInput: 5,
    tabs: [
      { id: 'tab-a', name: 'Mine', side: 'left', filters: { enhancement: { on: true, model: 'ultra-fast' }, bogus: { on: true } }, codec: { codec: 'h265', extra: 1 } },
      { id: 'tab-b', name: '', side: 'up', filters: { enhancement: { model: 'denoise' }, stabilization: 'x' } },
      { id: 'tab-a', name: 'Twin' },
      { id: 'original', name: 'Fake' },
    ],
    panes: { left: 'tab-a', right: 'tab-b' },
    activePane: 'left',
    previewMode: 'sbs',
  };
  const { P, store, sent } = await load({ project_get: saved, ...probeAnswers(['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']) });
  const any = await P.restore();
  assert.equal(any, true);
  assert.deepEqual(store.tabs.map((t) => [t.name, t.side]), [['Mine', 'left'], ['Untitled', 'right'], ['Twin', 'right'], ['Fake', 'right']]);
  const ids = store.tabs.map((t) => t.id);
  assert.equal(new Set(ids).size, 4);
  assert.deepEqual(ids.slice(0, 2), ['tab-a', 'tab-b']);
  assert.ok(!ids.includes('original'));
  assert.equal(store.tabs[0].raw.enhancement.model, 'ultra');
  assert.equal(store.tabs[0].raw.enhancement.on, true);
  assert.equal('bogus' in store.tabs[0].raw, false);
  assert.equal(store.tabs[0].rawCodec.codec, 'h265');
  assert.equal('extra' in store.tabs[0].rawCodec, false);
  assert.equal(store.tabs[1].raw.enhancement.model, 'web-video');
  assert.deepEqual(store.tabs[1].raw.stabilization, P.defaultFilters().stabilization);
  assert.deepEqual(store.ui.panes, { left: 'tab-a', right: 'tab-b' });
  assert.equal(store.ui.activePane, 'left');
  assert.equal(store.ui.previewMode, 'sbs');
  assert.deepEqual(store.project.inputs.map((i) => i.path), ['/v/a.mp4', '/v/b.mp4', '/v/c.mp4']);
  assert.equal(store.project.activeInput, 2);
  await sleep(450);
  assert.equal(sent('project_set').length, 0, 'restoring saves nothing');
});

test('a missing, foreign or tab-less project starts one Untitled tab; an empty tab list restores none', async () => {
  for (const value of [null, 42, { v: 2, tabs: [] }, { v: 1 }]) {
    const { P, store } = await load({ project_get: value });
    P.reset();
    assert.equal(await P.restore(), false);
    assert.deepEqual(store.tabs.map((t) => t.name), ['Untitled'], JSON.stringify(value));
  }
  const { P, store } = await load({ project_get: { v: 1, tabs: [], inputs: [] } });
  assert.equal(await P.restore(), false);
  assert.equal(store.tabs.length, 0);
  assert.deepEqual(store.ui.panes, { left: 'original', right: null });
  assert.equal(store.ui.activePane, 'left');
  const failing = await load({ project_get: new Error('boom'), ...probeAnswers(['/x.mp4']) });
  assert.equal(await failing.P.restore(), false);
  const other = await load({ project_get: { v: 7, inputs: ['/x.mp4'] }, ...probeAnswers(['/x.mp4']) });
  assert.equal(await other.P.restore(), true, 'inputs of any version are imported');
});

test('an Untitled tab is named in the language of the moment; a name of its own stays as it is', async () => {
  const { P, store, q } = await load({ project_get: { v: 1, tabs: [{ id: 'tab-j', name: '名称未設定 2' }, { id: 'tab-o', name: 'Mine' }] } });
  try {
    globalThis.qrvI18n.setLocale('ja');
    P.reset();
    P.newTab('right');
    assert.deepEqual(store.tabs.map((t) => t.name), ['名称未設定', '名称未設定 1']);
    globalThis.qrvI18n.setLocale('en');
    assert.deepEqual(store.tabs.map((t) => t.name), ['Untitled', 'Untitled 1']);
    assert.deepEqual(P.snapshot().tabs.map((t) => t.name), ['Untitled', 'Untitled 1']);
    await P.restore();
    assert.deepEqual(store.tabs.map((t) => t.name), ['Untitled 2', 'Mine']);
    globalThis.qrvI18n.setLocale('de');
    assert.deepEqual(store.tabs.map((t) => t.name), [q.t('ws.untitled_n', { n: 2 }), 'Mine']);
  } finally {
    globalThis.qrvI18n.setLocale('en');
  }
});

test('restoring again over open inputs brings back only the missing ones', async () => {
  const saved = { v: 1, inputs: ['/v/a.mp4', '/v/b.mp4'], activeInput: 1, tabs: [] };
  const { P, store, sent } = await load({ project_get: saved, ...probeAnswers(['/v/a.mp4', '/v/b.mp4']) });
  assert.equal(await P.restore(), true);
  store.project.activeInput = 0;
  assert.equal(await P.restore(), true);
  assert.deepEqual(store.project.inputs.map((i) => i.path), ['/v/a.mp4', '/v/b.mp4']);
  assert.equal(store.project.activeInput, 0);
  assert.equal(sent('probe_video').length, 2);
  store.project.inputs.pop();
  assert.equal(await P.restore(), true);
  assert.deepEqual(store.project.inputs.map((i) => i.path), ['/v/a.mp4', '/v/b.mp4']);
  assert.deepEqual(sent('probe_video').map((a) => a.path), ['/v/a.mp4', '/v/b.mp4', '/v/b.mp4']);
});

test('the snapshot holds paths, tabs with both records, panes, active pane and preview mode', async () => {
  const { P, store } = await load();
  store.project.inputs.push({ path: '/v/a.mp4', name: 'a.mp4' });
  store.project.activeInput = 0;
  P.fromSettings({ enhancement: { on: true, resolution: '4x' } }, { quality: 'low' });
  const snap = P.snapshot();
  assert.equal(snap.v, 1);
  assert.deepEqual(snap.inputs, ['/v/a.mp4']);
  assert.equal(snap.activeInput, 0);
  assert.equal(snap.tabs.length, 2);
  assert.equal(snap.tabs[1].filters.enhancement.resolution, '4x');
  assert.equal(snap.tabs[1].codec.quality, 'low');
  assert.deepEqual(snap.panes, { left: 'original', right: store.tabs[1].id });
  assert.deepEqual(Object.keys(snap), ['v', 'inputs', 'activeInput', 'tabs', 'panes', 'activePane', 'previewMode']);
  assert.deepEqual(JSON.parse(JSON.stringify(snap)), snap);
});
