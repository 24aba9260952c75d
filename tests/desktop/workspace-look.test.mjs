// The workspace as a user sees it, read back from the real window: an import that shows it is under way,
// a sidebar whose last section can be scrolled to, a paused picture that stays through sidebar changes,
// a pause that leaves picture, time code and marks on the same frame, a message line that hides nothing
// needed, the timeline's own scroll bar, and the measures of the shared look (playhead, filmstrip, ticks,
// tooltips, featured model rows).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { makeClip, waitFor, artifactDir } from './harness.mjs';
import { xdotool, pageCrop, rectOf, meanBrightness, screenPoint, painted, savePng, signedInWindow, numberedClip, frameOnScreen } from './window-pixels.mjs';

let fbdir;
let display;
let work;
let app;
let win;
let clip;

let session;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'qrv-e2e-look-'));
  clip = makeClip(path.join(work, 'clip.mp4'), { seconds: 4, size: '640x360', rate: 25 });
  session = await signedInWindow();
  ({ fbdir, display, app, win } = session);
});

after(async () => {
  await session?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a dropped file shows that it is being imported until the workspace opens', async () => {
  // The shell delivers a drop the way it delivers every native event; the page answers in the same turn.
  const shown = await app.execute(`
    window.__QRV_DELIVER__('event', 'qrv://drag-drop', JSON.stringify({ paths: [arguments[0]] }));
    const busy = document.getElementById('import-busy');
    if (!busy) return null;
    const r = busy.getBoundingClientRect();
    return { text: busy.textContent, visible: r.width > 0 && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight,
             spinner: !!busy.querySelector('.pl-spinner'), screen: qrv.store.ui.screen };`, [clip]);
  await painted(app);
  savePng(artifactDir, 'workspace-importing', 1366, 767, pageCrop(fbdir, win, { x: 0, y: 0, width: 1366, height: 767 }));
  await waitFor(() => app.execute("return qrv.store.ui.screen === 'workspace';"), { timeoutMs: 60000, what: 'the workspace' });
  const gone = await app.execute("return document.getElementById('import-busy');");
  await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source'); return m && m.readyState >= 2;`),
    { timeoutMs: 60000, what: 'the source video' });
  assert.deepEqual(shown, { text: 'Importing clip.mp4…', visible: true, spinner: true, screen: 'empty' });
  assert.equal(gone, null);
});

test('the Adjustments sidebar scrolls to its last section and stays there through a change', async () => {
  await app.execute(`document.querySelector('#ws-sidebar-body [data-switch="enhancement"]').click();`);
  const box = await app.execute(`const b = document.getElementById('ws-sidebar-body');
    const r = b.getBoundingClientRect();
    return { scroll: b.scrollHeight, client: b.clientHeight, bottom: r.bottom,
             bar: document.getElementById('ws-bottom').getBoundingClientRect().top };`);
  assert.ok(box.scroll > box.client, `more content (${box.scroll}) than room (${box.client})`);
  assert.ok(box.bottom <= box.bar + 0.5, 'the sidebar ends above the bottom bar');
  // Real wheel turns over the sidebar until Motion deblur's head shows whole above the bottom bar.
  const r = await rectOf(app, '#ws-sidebar-body');
  xdotool(display, ['mousemove', ...screenPoint(win, r.x + r.width / 2, r.y + r.height / 2)]);
  const deblurShown = () => app.execute(`const h = document.querySelector('#ws-sidebar-body [data-head="deblur"]').getBoundingClientRect();
    const b = document.getElementById('ws-sidebar-body').getBoundingClientRect();
    return h.top >= b.top && h.bottom <= b.bottom;`);
  // A wheel turn per look until it shows: on a loaded machine a single turn can go unanswered.
  await waitFor(async () => {
    if (await deblurShown()) return true;
    xdotool(display, ['click', '5']);
    return false;
  }, { timeoutMs: 60000, intervalMs: 250, what: 'the wheel to bring Motion deblur into view' });
  await painted(app);
  savePng(artifactDir, 'workspace-sidebar-end', 350, 670, pageCrop(fbdir, win, { x: 1016, y: 49, width: 350, height: 670 }));

  // Turning Stabilization on redraws the sidebar; the section stays where it was clicked.
  const headTop = () => app.execute(`return document.querySelector('#ws-sidebar-body [data-head="stabilization"]').getBoundingClientRect().top;`);
  const [scrolled, top] = [await app.execute("return document.getElementById('ws-sidebar-body').scrollTop;"), await headTop()];
  assert.ok(scrolled > 0);
  await app.execute(`document.querySelector('#ws-sidebar-body [data-switch="stabilization"]').click();`);
  const after = await app.execute(`return [qrv.store.tab.filters.stabilization.on, document.getElementById('ws-sidebar-body').scrollTop];`);
  assert.deepEqual(after, [true, scrolled]);
  assert.equal(await headTop(), top);
  await app.execute(`document.querySelector('#ws-sidebar-body [data-switch="stabilization"]').click();
    document.getElementById('ws-sidebar-body').scrollTop = 0;`);
});

test('the paused picture stays on screen through sidebar changes', async () => {
  await app.execute('qrv.player.seek(1);');
  await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source'); return !m.seeking && Math.abs(m.currentTime - 1) < 1e-3;`),
    { what: 'the seek' });
  await painted(app);
  const picture = async () => {
    const r = await rectOf(app, '#ws-player .pl-frame');
    return meanBrightness(pageCrop(fbdir, win, { x: r.x + 4, y: r.y + 4, width: r.width - 8, height: r.height - 8 }));
  };
  const shown = await waitFor(async () => {
    const b = await picture();
    return b > 60 ? b : null;
  }, { what: 'the paused frame on screen' });
  const changes = [
    ['Deflicker on', `document.querySelector('#ws-sidebar-body [data-deflicker]').click();`],
    ['the Codec settings tab', `document.querySelector('[data-sbtab="codec"]').click();`],
    ['the Adjustments tab', `document.querySelector('[data-sbtab="adjustments"]').click();`],
    ['another output resolution', `document.querySelector('#ws-sidebar-body [data-dd="resolution"]').click();
      document.querySelector('#ws-sidebar-body .dropdown-menu [data-opt="original"]').click();`],
  ];
  for (const [what, script] of changes) {
    const player = await app.execute(`const v = document.querySelector('#ws-player .pl-source'); window.__video = v; return !!v;`);
    assert.ok(player);
    await app.execute(script);
    await painted(app);
    let now = 0;
    await waitFor(async () => {
      now = await picture();
      return Math.abs(now - shown) < shown * 0.1;
    }, { timeoutMs: 60000, what: `the picture after ${what}` }).catch(() => {});
    assert.ok(Math.abs(now - shown) < shown * 0.1, `after ${what}: brightness ${now.toFixed(1)}, was ${shown.toFixed(1)}`);
    assert.equal(await app.execute(`return document.querySelector('#ws-player .pl-source') === window.__video;`), true,
      `the video element survives ${what}`);
  }
});

test('after a pause the picture, the time code, the timeline playhead and a mark show the same frame', async () => {
  const clip2 = numberedClip(path.join(work, 'numbered.mp4'), { rate: '25', frames: 250, bits: 8 });
  await app.executeAsync(`const done = arguments[arguments.length - 1];
    qrv.actions.importPaths([arguments[0]]).then(() => { qrv.actions.nextVideo(); done(); });`, [clip2]);
  // The whole clip loaded (the media server's download over, so playing never waits for it).
  await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source');
    return qrv.activeInput().name === 'numbered.mp4' && m && m.readyState === 4 && m.networkState === m.NETWORK_IDLE;`),
  { timeoutMs: 60000, what: 'the numbered clip loaded' });
  const rate = 25;
  const pauses = [];
  for (const at of [0.5, 1.3, 2.1, 3.7, 4.4, 5.9, 6.6, 7.8, 9.1]) {
    await app.execute('qrv.player.seek(arguments[0]);', [at - 0.45]);
    await waitFor(() => app.execute("return !document.querySelector('#ws-player .pl-source').seeking;"), { what: 'the seek' });
    await app.execute('qrv.actions.play();');
    await waitFor(() => app.execute('return qrv.store.ui.playing && qrv.store.ui.playhead >= arguments[0];', [at]),
      { what: `playback to pass ${at} s` });
    // Paused with the play button, and In marked at once.
    const marked = await app.execute(`document.getElementById('ws-play').click();
      qrv.actions.markIn();
      return qrv.store.project.inputs[qrv.store.project.activeInput].trim.in;`);
    await waitFor(() => app.execute(`const m = document.querySelector('#ws-player .pl-source');
      return m.paused && !m.seeking && m.readyState >= 2;`), { what: 'the paused picture' });
    // A loaded machine draws the paused frame late (a black picture until then), and two equal readings of
    // a picture not yet drawn are no steady picture: the wait is for the frame the time code names, bounded.
    const named = await app.execute(`const [s, f] = document.getElementById('ws-timecode').textContent.split(':').slice(2).map(Number);
      return s * arguments[0] + f;`, [rate]);
    let shown = -1;
    const seen = [];
    await waitFor(async () => {
      await painted(app);
      shown = await frameOnScreen(session, 8);
      if (seen[seen.length - 1] !== shown) seen.push(shown);
      return shown === named;
    }, { timeoutMs: 60000, intervalMs: 100, what: `the picture on frame ${named}` }).catch(() => {});
    const read = await app.execute(`const tl = document.getElementById('ws-timeline');
      const ppf = (tl.clientWidth - 33) / qrv.activeInput().frames;
      return { timecode: document.getElementById('ws-timecode').textContent,
               playhead: (parseFloat(tl.querySelector('.tl-playhead').style.left) - 24) / ppf };`);
    const [s, f] = read.timecode.split(':').slice(2).map(Number);
    pauses.push({ screen: shown, timecode: s * rate + f, timeline: Math.round(read.playhead), mark: Math.round(marked * rate),
      ...(seen.length > 1 ? { pictures: seen } : {}) });
  }
  const wrong = pauses.filter((p) => p.timecode !== p.screen || p.timeline !== p.screen || p.mark !== p.screen);
  assert.deepEqual(wrong, [], `${wrong.length} of ${pauses.length} pauses disagree: ${JSON.stringify(pauses)}`);
  await app.execute('qrv.actions.clearInOut(); qrv.actions.prevVideo();');
});

test('the message line hides nothing the user needs, and its action link keeps the accent colour', async () => {
  const views = [['single', ''], ['split', "qrv.actions.setView('split');"], ['full preview', "qrv.actions.setView('full');"]];
  for (const [view, script] of views) {
    const found = await app.execute(`${script}
      qrv.flashError(qrv.activeInput().name + ': ' + qrv.errorText('Folder is not writable'), false,
        { label: qrv.t('queue.export_queue'), onClick() {} });
      const line = document.getElementById('workspace-error');
      const r = line.getBoundingClientRect();
      const meets = (o) => r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom;
      const needed = ['#ws-strips', '#ws-summary', '#ws-timecode', '#ws-controls button', '#ws-timeline', '#ws-bottom',
        '#ws-player .pl-status', '#ws-player .pl-queued'];
      const player = document.getElementById('ws-player').getBoundingClientRect();
      return {
        shown: r.width > 0 && r.height > 0,
        covers: needed.flatMap((sel) => [...document.querySelectorAll(sel)].filter((n) => n.getClientRects().length)
          .filter((n) => meets(n.getBoundingClientRect())).map((n) => sel + (n.dataset.act ? '[' + n.dataset.act + ']' : ''))),
        inPicture: r.left >= player.left && r.right <= player.right && r.top >= player.top && r.bottom <= player.bottom,
        link: getComputedStyle(line.querySelector('.flash-action')).color,
      };`);
    assert.deepEqual(found, { shown: true, covers: [], inPicture: true, link: 'rgb(193, 140, 255)' }, view);
  }
  const r = await rectOf(app, '#workspace-error .flash-action');
  await waitFor(() => pageCrop(fbdir, win, r).some((v) => v > 128), { what: 'the link on screen' });
  savePng(artifactDir, 'workspace-message', 1366, 420, pageCrop(fbdir, win, { x: 0, y: 49, width: 1366, height: 420 }));
  await app.execute("qrv.actions.setView('full'); qrv.actions.setView('single');");
});

test('a zoomed timeline draws its 6 px scroll bar, and dragging it scrolls', async () => {
  await app.execute('qrv.timeline.setZoom(1); qrv.player.seek(0);');
  const tl = await app.execute(`const el = document.getElementById('ws-timeline');
    el.scrollLeft = 0;
    const r = el.getBoundingClientRect();
    return { bar: el.offsetHeight - el.clientHeight, wide: el.scrollWidth > el.clientWidth, x: r.x, y: r.y, width: el.clientWidth,
             bottom: r.y + el.offsetHeight, scroll: el.scrollWidth };`);
  assert.equal(tl.bar, 6);
  assert.ok(tl.wide);
  await painted(app);
  // The thumb (#353535) at the bar's start, on the timeline's background elsewhere.
  const thumbW = Math.max(12, (tl.width * tl.width) / tl.scroll);
  const thumbColour = () => {
    const row = pageCrop(fbdir, win, { x: tl.x, y: tl.bottom - 3, width: tl.width, height: 1 });
    const x = Math.round(thumbW / 2);
    return [...row.subarray(x * 3, x * 3 + 3)];
  };
  let colour = null;
  await waitFor(() => (colour = thumbColour()).every((c) => c === 0x35), { timeoutMs: 60000, what: 'the scroll bar on screen' })
    .catch(() => {});
  assert.deepEqual(colour, [0x35, 0x35, 0x35]);
  savePng(artifactDir, 'workspace-timeline-scrollbar', Math.round(tl.width), 30,
    pageCrop(fbdir, win, { x: tl.x, y: tl.bottom - 30, width: tl.width, height: 30 }));
  // A real drag of the thumb to the right.
  xdotool(display, ['mousemove', ...screenPoint(win, tl.x + thumbW / 2, tl.bottom - 3), 'mousedown', '1']);
  xdotool(display, ['mousemove', ...screenPoint(win, tl.x + thumbW / 2 + 150, tl.bottom - 3)]);
  xdotool(display, ['mouseup', '1']);
  // The position is kept for the next drawing.
  await waitFor(() => app.execute(`const el = document.getElementById('ws-timeline');
    return el.scrollLeft > 0 && el.scrollLeft === qrv.store.ui.tlScroll;`), { what: 'the drag to scroll the timeline' });
  await app.execute('qrv.timeline.setZoom(0);');
});

test('the shared look: playhead cap, filmstrip gaps, tick heights, page tooltips, featured model rows', async () => {
  const look = await app.execute(`
    const cap = getComputedStyle(document.querySelector('#ws-timeline .tl-playhead'), '::before');
    const film = [...document.querySelectorAll('#ws-timeline .tl-film img')].map((i) => [parseFloat(i.style.left), parseFloat(i.style.width)]);
    return {
      cap: [cap.width, cap.height],
      gaps: film.slice(1).map((f, i) => +(f[0] - film[i][0] - film[i][1]).toFixed(3)),
      ticks: [...new Set([...document.querySelectorAll('#ws-timeline .tl-tick')].map((t) => t.offsetHeight))],
    };`);
  assert.deepEqual(look.cap, ['10px', '14px']);
  assert.ok(look.gaps.length === 9 && look.gaps.every((g) => g === 2), JSON.stringify(look.gaps));
  assert.deepEqual(look.ticks, [8]);

  // A pointer resting on a titled button shows the page's own tooltip.
  const r = await rectOf(app, '#ws-btn-sources');
  xdotool(display, ['mousemove', ...screenPoint(win, r.x + r.width / 2, r.y + r.height / 2)]);
  const tip = await waitFor(() => app.execute(`const t = document.querySelector('.tooltip');
    if (!t) return null;
    const s = getComputedStyle(t);
    return { text: t.textContent, bg: s.backgroundColor, size: s.fontSize, layer: s.zIndex,
             native: document.getElementById('ws-btn-sources').hasAttribute('title') };`), { what: 'the tooltip' });
  assert.deepEqual(tip, { text: await app.execute("return qrv.t('ws.tip.sources');"), bg: 'rgb(33, 33, 33)', size: '13px',
    layer: '60', native: false });
  await painted(app);
  savePng(artifactDir, 'workspace-tooltip', 400, 120, pageCrop(fbdir, win, { x: r.x - 120, y: r.y - 70, width: 400, height: 120 }));
  xdotool(display, ['mousemove', ...screenPoint(win, 300, 300)]);
  await waitFor(() => app.execute("return !document.querySelector('.tooltip');"), { what: 'the tooltip to go' });

  // Featured model rows in the list view are capped.
  const featured = await app.execute(`
    qrv.store.models = [{ id: 'ultra', name: 'Ultra', arch: 'esrgan', scales: [2], featured: true,
      description: 'Landscapes, animals and textures: most detail, to 4K' }, { id: 'anime', name: 'Anime', arch: 'esrgan', scales: [2] }];
    qrv.store.ui.modelView = 'list';
    qrv.renderWorkspace();
    const row = document.querySelector('#ws-sidebar-body .sb-model-row.featured');
    return row && [getComputedStyle(row).maxHeight, row.offsetHeight <= 129];`);
  assert.deepEqual(featured, ['129px', true]);
  await app.execute("qrv.store.ui.modelView = 'grid'; qrv.renderWorkspace();");
});
