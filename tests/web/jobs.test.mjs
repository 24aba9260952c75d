import test from 'node:test';
import assert from 'node:assert/strict';
import { webModule } from './support.mjs';

const { createRunner } = await webModule('js/lib/jobs.mjs');

// A native side whose run_upscale calls answer only when the test says so.
function fakeNative() {
  const calls = [];
  const pending = new Map();
  const invoke = (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd !== 'run_upscale') return Promise.resolve(null);
    return new Promise((resolve, reject) => pending.set(args.jobId, { resolve, reject }));
  };
  return { calls, invoke, pending, runs: () => calls.filter((c) => c[0] === 'run_upscale').map((c) => c[1].jobId) };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

function setup() {
  const native = fakeNative();
  const changes = [];
  const settled = [];
  const runner = createRunner(
    native.invoke,
    (j) => changes.push(`${j.id}:${j.state}`),
    (j) => settled.push(`${j.id}:${j.state}${j.removed ? ':removed' : ''}`),
  );
  const add = (id, extra = {}) => runner.enqueue({ id, args: { jobId: id }, kind: 'preview', ...extra });
  return { native, changes, settled, runner, add };
}

test('jobs queued together run one at a time in queue order', async () => {
  const { native, runner, add, changes } = setup();
  const a = add('a');
  add('b');
  add('c');
  assert.deepEqual(runner.list().map((j) => j.state), ['queued', 'queued', 'queued']);
  assert.equal(a.kind, 'preview');
  await tick();
  assert.deepEqual(native.runs(), ['a']);
  assert.equal(runner.running(), a);
  native.pending.get('a').resolve('/out/a.mp4');
  await tick();
  assert.equal(a.state, 'done');
  assert.equal(a.output, '/out/a.mp4');
  assert.ok(a.elapsedSecs >= 0);
  assert.deepEqual(native.runs(), ['a', 'b']);
  native.pending.get('b').reject('Folder is not writable');
  await tick();
  assert.equal(runner.list()[1].state, 'error');
  assert.equal(runner.list()[1].error, 'Folder is not writable');
  assert.deepEqual(native.runs(), ['a', 'b', 'c']);
  assert.deepEqual(changes.slice(0, 4), ['a:queued', 'b:queued', 'c:queued', 'a:running']);
});

test('a queued job cancelled never runs and never settles', async () => {
  const { native, runner, add, settled, changes } = setup();
  add('a');
  add('b');
  runner.cancel('b');
  assert.equal(runner.list()[1].state, 'cancelled');
  assert.deepEqual(changes, ['a:queued', 'b:queued', 'b:cancelled']);
  await tick();
  native.pending.get('a').resolve('x');
  await tick();
  assert.deepEqual(native.runs(), ['a']);
  assert.deepEqual(settled, ['a:done']);
});

test('a running job cancelled asks the native side and ends with its answer', async () => {
  const { native, runner, add, settled } = setup();
  const a = add('a');
  await tick();
  const before = native.calls.length;
  runner.cancel('a');
  runner.cancel('a');
  assert.deepEqual(native.calls.slice(before), [
    ['cancel_upscale', { jobId: 'a' }],
    ['cancel_upscale', { jobId: 'a' }],
  ]);
  assert.equal(a.state, 'running');
  assert.equal(a.cancelRequested, true);
  native.pending.get('a').resolve('/out/a.mp4');
  await tick();
  assert.equal(a.state, 'cancelled');
  assert.equal(a.output, '/out/a.mp4');
  assert.deepEqual(settled, ['a:cancelled']);
});

test('the answer "Cancelled" ends a job cancelled even unasked; a longer text is an error', async () => {
  const { native, runner, add } = setup();
  const a = add('a');
  const b = add('b');
  await tick();
  native.pending.get('a').reject('Cancelled');
  await tick();
  native.pending.get('b').reject('Cancelled by the system');
  await tick();
  assert.equal(a.state, 'cancelled');
  assert.equal(a.error, null);
  assert.equal(b.state, 'error');
  assert.equal(b.error, 'Cancelled by the system');
  assert.equal(runner.running(), null);
});

test('removing a running job takes it off the list; the next one waits for its answer', async () => {
  const { native, runner, add, settled, changes } = setup();
  const a = add('a');
  add('b');
  await tick();
  runner.remove('a');
  assert.deepEqual(runner.list().map((j) => j.id), ['b']);
  assert.equal(runner.running(), a);
  assert.ok(native.calls.some((c) => c[0] === 'cancel_upscale'));
  await tick();
  assert.deepEqual(native.runs(), ['a']);
  changes.length = 0;
  native.pending.get('a').reject('Cancelled');
  await tick();
  assert.deepEqual(settled, ['a:cancelled:removed']);
  assert.deepEqual(changes, ['b:running']);
  assert.deepEqual(native.runs(), ['a', 'b']);
});

test('removing finished or queued jobs makes no callback', async () => {
  const { native, runner, add, changes, settled } = setup();
  add('a');
  const b = add('b');
  await tick();
  native.pending.get('a').resolve('x');
  await tick();
  runner.remove('b');
  changes.length = 0;
  runner.remove('a');
  runner.remove('zzz');
  assert.deepEqual(changes, []);
  assert.equal(runner.list().length, 0);
  assert.equal(b.state, 'running');
  assert.deepEqual(settled, ['a:done']);
});

test('progress reports are copied into listed jobs only', async () => {
  const { runner, add, changes } = setup();
  const a = add('a');
  await tick();
  changes.length = 0;
  runner.progress('a', { job_id: 'a', frame: 5, total: 50, fps: 2.5, eta_secs: 18, stage: 'processing' });
  assert.deepEqual(
    [a.frame, a.total, a.fps, a.etaSecs, a.stage],
    [5, 50, 2.5, 18, 'processing'],
  );
  runner.progress('ghost', { frame: 1 });
  runner.remove('a');
  runner.progress('a', { frame: 9 });
  assert.equal(a.frame, 5);
  assert.deepEqual(changes, ['a:running']);
});

test('cancel of a finished job does nothing; a failed cancel call is ignored', async () => {
  const calls = [];
  let finish;
  const runner = createRunner((cmd) => {
    calls.push(cmd);
    if (cmd === 'cancel_upscale') return Promise.reject('no such job');
    return new Promise((r) => (finish = r));
  });
  const a = runner.enqueue({ id: 'a', args: { jobId: 'a' } });
  await tick();
  runner.cancel('a');
  finish('x');
  await tick();
  runner.cancel('a');
  assert.deepEqual(calls, ['run_upscale', 'cancel_upscale']);
  assert.equal(a.state, 'cancelled');
});

test('a throwing owner callback does not stall the queue', async () => {
  let finishers = [];
  const runner = createRunner(
    () => new Promise((r) => finishers.push(r)),
    () => {},
    () => {
      throw new Error('owner bug');
    },
  );
  const errors = [];
  globalThis.reportError = (e) => errors.push(e.message);
  try {
    runner.enqueue({ id: 'a', args: {} });
    const b = runner.enqueue({ id: 'b', args: {} });
    await tick();
    finishers[0]('x');
    await tick();
    assert.equal(b.state, 'running');
    await tick();
    assert.deepEqual(errors, ['owner bug']);
  } finally {
    delete globalThis.reportError;
  }
});
