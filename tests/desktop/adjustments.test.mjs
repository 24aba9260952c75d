// The adjustments sidebar in the real page: switches, locks, dropdowns, the model chooser, the slider
// and the codec tab writing the active tab's records.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDisplay, launchApp, makeClip, waitFor } from './harness.mjs';

let display;
let work;

before(async () => {
  display = await startDisplay();
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-sidebar-'));
});

after(async () => {
  await display?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('sidebar controls write the tab settings and lock what they need', async (t) => {
  const clip = makeClip(path.join(work, 'clip.mp4'), { seconds: 1, size: '320x240', rate: 25 });
  const app = await launchApp({ display });
  t.after(() => app.close());
  await app.waitForPage();
  await waitFor(() => app.execute('return !!(window.qrv && qrv.sidebar && qrv.store.ui.screen === "activation");'),
    { what: 'the page to start' });
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.setSession({ email: 'e2e@example.com' });
    qrv.actions.importPaths([arguments[0]]).then(() => { qrv.closeDialog(); done(); });`, [clip]);
  // The workspace's own sidebar host when it is drawn; else one of the same size.
  await app.execute(`
    const q = window.qrv;
    const s = q.store;
    s.models = [
      { id: 'ultra', name: 'Ultra', arch: 'esrgan', scales: [2, 4], description: 'Landscapes, animals and textures: most detail, to 4K' },
      { id: 'anime', name: 'Anime', arch: 'esrgan', scales: [4] },
      { id: 'flow', name: 'Flow', arch: 'rife' },
    ];
    s.project.inputs[0].content = 'natural';
    if (!s.tab) s.tab = { id: 'tab-e2e', name: 'E2E', filters: q.project.defaultFilters(), codec: q.project.defaultCodec(s.prefs) };
    if (!document.getElementById('ws-sidebar-body')) {
      const host = document.createElement('div');
      host.id = 'ws-sidebar-body';
      host.style.cssText = 'position:fixed;top:49px;right:0;width:350px;bottom:0;background:#212121;z-index:5';
      document.body.append(host);
      q.renderWorkspace = () => q.sidebar.render(document.getElementById('ws-sidebar-body'), q.store);
    }
    q.renderWorkspace();`);
  await waitFor(() => app.execute(`const tpl = document.querySelector('#ws-sidebar-body [data-dd="resolution"] template');
    return !!tpl && tpl.content.childElementCount > 0;`),
    { what: 'the resolution options' });
  const click = (selector) => app.execute(`const n = document.querySelector(arguments[0]);
    if (!n) throw new Error('no ' + arguments[0]);
    n.click();`, [selector]);
  const enh = () => app.execute('return JSON.parse(JSON.stringify(qrv.store.tab.filters.enhancement));');

  // Turning enhancement on: 4K for a small input, Auto with the hint of the model it runs; locked.
  await click('#ws-sidebar-body [data-switch="enhancement"]');
  assert.deepEqual(await enh().then((e) => [e.on, e.resolution, e.model]), [true, '3840x2160', 'auto']);
  assert.ok(await app.execute("return !!document.querySelector('#ws-sidebar-body [data-lock=\"enhancement\"]');"));
  assert.match(await app.execute("return document.querySelector('#ws-sidebar-body .sb-note').textContent;"),
    /^Auto uses Ultra for this video\.$/);
  await app.screenshot('sidebar-enhancement-on');

  // Output resolution back to Original: unlocked, still on.
  await click('#ws-sidebar-body [data-dd="resolution"]');
  assert.ok(await app.execute("return !!document.querySelector('#ws-sidebar-body .dropdown-menu .selected');"));
  await click('#ws-sidebar-body .dropdown-menu [data-opt="original"]');
  assert.deepEqual(await enh().then((e) => [e.on, e.resolution]), [true, 'original']);
  assert.ok(await app.execute("return document.querySelector('#ws-sidebar-body [data-switch=\"enhancement\"]').classList.contains('on');"));

  // A model picked from the grid.
  await click('#ws-sidebar-body .sb-card[data-model="anime"]');
  assert.equal((await enh()).model, 'anime');

  // Face recovery's slider writes while dragging without redrawing the sidebar.
  await click('#ws-sidebar-body [data-face]');
  const same = await app.execute(`const sb = document.querySelector('#ws-sidebar-body .sb');
    const slider = sb.querySelector('[data-face-strength]');
    slider.value = '73';
    slider.dispatchEvent(new Event('input'));
    return sb === document.querySelector('#ws-sidebar-body .sb') && sb.querySelector('.sb-value').textContent;`);
  assert.equal(same, '73');
  assert.deepEqual((await enh()).faceRecovery, { on: true, strength: 73 });

  // 60 FPS turns interpolation on and locks it.
  await click('#ws-sidebar-body [data-dd="frameRate"]');
  await click('#ws-sidebar-body .dropdown-menu [data-opt="60"]');
  assert.deepEqual(await app.execute('return JSON.parse(JSON.stringify(qrv.store.tab.filters.interpolation));'),
    { on: true, frameRate: '60', slowMotion: 'none' });
  assert.ok(await app.execute("return !!document.querySelector('#ws-sidebar-body [data-lock=\"interpolation\"]');"));

  // A coming-soon section opens on a head click; its switch stays off.
  await click('#ws-sidebar-body [data-head="hdr"] .sb-label');
  assert.match(await app.execute("return document.querySelector('#ws-sidebar-body [data-section=\"hdr\"]').textContent;"),
    /Coming in a future update\./);
  assert.equal(await app.execute('return qrv.store.tab.filters.hdr.on;'), false);
  await app.screenshot('sidebar-adjustments');

  // The codec tab.
  await app.execute("qrv.store.ui.sidebarTab = 'codec'; qrv.renderWorkspace();");
  await click('#ws-sidebar-body [data-dd="codec"]');
  await click('#ws-sidebar-body .dropdown-menu [data-opt="h265"]');
  await click('#ws-sidebar-body [data-cd-quality="medium"]');
  const codec = await app.execute('return JSON.parse(JSON.stringify(qrv.store.tab.codec));');
  assert.deepEqual([codec.codec, codec.quality], ['h265', 'medium']);
  await app.screenshot('sidebar-codec');
});
