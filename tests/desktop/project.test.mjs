// The saved project end to end: tabs, panes, view mode and inputs come back after a restart exactly as
// saved, and one too large to read back is refused with the saved one kept; a project.json that is not JSON
// starts an empty project and is kept aside, not overwritten.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { launchApp, waitFor, sleep, makeClip } from './harness.mjs';
import { signedInAppData, screenshotPainted, sharedFixture } from './fake-host.mjs';

const fixture = sharedFixture('qrv-e2e-project-');

const readJson = (file) => (fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null);

// Starts qrv and waits until its start sequence has ended (the page's "dev: boot done" log line).
async function start(appData) {
  const log = path.join(appData, 'page.log');
  fs.rmSync(log, { force: true });
  const app = await launchApp({ display: fixture.display, appData, env: { QRV_LOG: log } });
  await app.waitForPage();
  await waitFor(() => fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('dev: boot done'),
    { timeoutMs: 90000, what: 'the end of the start sequence' });
  app.pageLog = () => fs.readFileSync(log, 'utf8');
  return app;
}

test('tabs, panes, view mode and inputs come back after a restart exactly as saved', async (t) => {
  const appData = path.join(fixture.work, 'restart');
  signedInAppData(appData, fixture.host.base, { models_prompt_done: true });
  const clips = [makeClip(path.join(fixture.work, 'one.mp4'), { seconds: 1 }), makeClip(path.join(fixture.work, 'two.mp4'), { seconds: 1, size: '160x120' })];
  const file = path.join(appData, 'project.json');

  let app = await start(appData);
  t.after(() => app.close({ keepAppData: true }));
  assert.equal(await app.execute('return qrv.store.ui.screen;'), 'empty');
  await app.executeAsync('qrv.actions.importPaths(arguments[0]).then(arguments[1]);', [clips]);
  assert.equal(await app.execute('return qrv.store.ui.screen;'), 'workspace');
  const saved = await app.execute(`
    qrv.closeDialog();
    const P = qrv.project;
    const s = qrv.store;
    const first = s.tab;
    first.filters.enhancement.on = true;
    first.filters.enhancement.resolution = '2x';
    first.filters.enhancement.model = 'anime';
    first.filters.interpolation.frameRate = '60';
    first.codec.codec = 'h265';
    s.ui.previewMode = 'split';
    P.newTab('left').filters.stabilization.on = true;
    const extra = P.newTab('right');
    extra.codec.quality = 'low';
    const gone = P.newTab('right');
    P.close(gone.id);
    P.select(extra.id);
    s.project.activeInput = 1;
    P.save();
    return P.snapshot();`);
  assert.deepEqual(saved.tabs.map((tab) => [tab.name, tab.side]), [['Untitled', 'right'], ['Untitled 1', 'left'], ['Untitled 2', 'right']]);
  assert.deepEqual(saved.inputs, clips);
  const written = await waitFor(() => {
    const onDisk = readJson(file);
    try { assert.deepEqual(onDisk, saved); return onDisk; } catch { return null; }
  }, { what: 'project.json to hold the last state' });
  const bytes = fs.readFileSync(file, 'utf8');
  assert.ok(!bytes.includes('\n') && !bytes.includes(': '), 'compact JSON');
  await app.close({ keepAppData: true });

  app = await start(appData);
  await waitFor(() => app.execute('return qrv.store.ui.screen === "workspace";'), { what: 'the restored workspace' });
  const back = await app.execute(`return {
    snapshot: qrv.project.snapshot(),
    names: qrv.store.project.inputs.map((i) => i.name),
    dialog: qrv.store.ui.dialog,
    tab: qrv.store.tab.id };`);
  assert.deepEqual(back.snapshot, written);
  assert.deepEqual(back.names, ['one.mp4', 'two.mp4']);
  assert.equal(back.dialog, null, 'no start dialog for a restored project');
  assert.equal(back.tab, written.panes.right);
  await sleep(800);
  assert.equal(fs.readFileSync(file, 'utf8'), bytes, 'restoring writes nothing');
  await screenshotPainted(app, 'project-restored');

  // A project larger than the program reads back is refused, the page says so, and the saved one stays.
  await app.execute("qrv.store.tabs[0].raw.enhancement.model = 'x'.repeat(17 * 1024 * 1024); qrv.project.save();");
  const said = await waitFor(() => app.execute(`const m = document.getElementById('workspace-error');
    return m && !m.classList.contains('hidden') && m.textContent;`), { timeoutMs: 60000, what: 'the page to say the project was not saved' });
  assert.match(said, /^The project could not be saved: /);
  assert.equal(fs.readFileSync(file, 'utf8'), bytes, 'the saved project kept');
});

test('a project.json that is not JSON starts an empty project and is kept aside', async (t) => {
  const appData = path.join(fixture.work, 'corrupt');
  signedInAppData(appData, fixture.host.base, { models_prompt_done: true });
  const broken = '{"v":1,"inputs":["/x.mp4"],"tabs":[{"id":"tab-a","name":"Mi';
  fs.writeFileSync(path.join(appData, 'project.json'), broken);
  fs.writeFileSync(path.join(appData, 'project.corrupt.json'), 'an older one');

  const app = await start(appData);
  t.after(() => app.close());
  const state = await app.execute(`return {
    screen: qrv.store.ui.screen,
    tabs: qrv.store.tabs.map((tab) => tab.name),
    inputs: qrv.store.project.inputs.length };`);
  assert.deepEqual(state, { screen: 'empty', tabs: ['Untitled'], inputs: 0 });
  assert.equal(fs.readFileSync(path.join(appData, 'project.corrupt.json'), 'utf8'), 'an older one');
  assert.equal(fs.readFileSync(path.join(appData, 'project.corrupt-2.json'), 'utf8'), broken);
  assert.match(app.stderr(), /project\.json is not valid JSON \(.*\); kept as project\.corrupt-2\.json\n/);

  // The next change writes a fresh project.json; the kept copy stays as it was.
  await app.execute('qrv.project.newTab();');
  const fresh = await waitFor(() => readJson(path.join(appData, 'project.json')), { what: 'a fresh project.json' });
  assert.deepEqual(fresh.tabs.map((tab) => tab.name), ['Untitled', 'Untitled 1']);
  assert.equal(fs.readFileSync(path.join(appData, 'project.corrupt-2.json'), 'utf8'), broken);
  await screenshotPainted(app, 'project-corrupt-empty');
});
