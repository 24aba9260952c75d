// The job runner: one list of preview and export jobs, run strictly one at a time through
// run_upscale, so the native side never has two interface jobs in flight.
const CANCELLED = 'Cancelled';

const reasonText = (err) =>
  typeof err === 'string' ? err : err && typeof err.message === 'string' ? err.message : String(err);

// A throwing owner callback must not stall the queue; its error still reaches the page's error report.
function callSafely(fn, job) {
  try {
    fn(job);
  } catch (e) {
    if (typeof globalThis.reportError === 'function') globalThis.reportError(e);
    else
      queueMicrotask(() => {
        throw e;
      });
  }
}

export function createRunner(invokeFn, onChange = () => {}, onSettle = () => {}) {
  const jobs = [];
  let running = null;

  const find = (id) => jobs.find((j) => j.id === id);

  function requestNativeCancel(job) {
    job.cancelRequested = true;
    try {
      const p = invokeFn('cancel_upscale', { jobId: job.id });
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch (e) {
      // The job still ends through its own run_upscale answer.
    }
  }

  function settle(job, ok, value) {
    if (ok) {
      job.state = job.cancelRequested ? 'cancelled' : 'done';
      job.output = value;
    } else {
      const msg = reasonText(value);
      if (msg === CANCELLED || job.cancelRequested) {
        job.state = 'cancelled';
      } else {
        job.state = 'error';
        job.error = msg;
      }
    }
    job.elapsedSecs = (Date.now() - job.startedAt) / 1000;
    running = null;
    callSafely(onSettle, job);
    if (!job.removed) callSafely(onChange, job);
    startNext();
  }

  function startNext() {
    if (running) return;
    const job = jobs.find((j) => j.state === 'queued');
    if (!job) return;
    running = job;
    job.state = 'running';
    job.startedAt = Date.now();
    callSafely(onChange, job);
    Promise.resolve()
      .then(() => invokeFn('run_upscale', job.args))
      .then(
        (output) => settle(job, true, output),
        (err) => settle(job, false, err),
      );
  }

  return {
    enqueue(fields) {
      const job = Object.assign(
        { state: 'queued', frame: 0, total: 0, fps: 0, etaSecs: 0, output: null, error: null },
        fields,
        { state: 'queued', cancelRequested: false, removed: false },
      );
      jobs.push(job);
      callSafely(onChange, job);
      queueMicrotask(startNext);
      return job;
    },

    cancel(id) {
      const job = find(id);
      if (!job) return;
      if (job.state === 'queued') {
        job.state = 'cancelled';
        callSafely(onChange, job);
      } else if (job.state === 'running') {
        requestNativeCancel(job);
      }
    },

    remove(id) {
      const idx = jobs.findIndex((j) => j.id === id);
      if (idx < 0) return;
      const job = jobs[idx];
      job.removed = true;
      if (job.state === 'running') requestNativeCancel(job);
      else if (job.state === 'queued') job.state = 'cancelled';
      jobs.splice(idx, 1);
    },

    progress(id, p) {
      const job = find(id);
      if (!job || !p) return;
      job.frame = p.frame;
      job.total = p.total;
      job.fps = p.fps;
      job.etaSecs = p.eta_secs;
      job.stage = p.stage;
      callSafely(onChange, job);
    },

    list: () => jobs,
    running: () => running,
  };
}
