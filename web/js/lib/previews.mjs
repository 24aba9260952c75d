// Preview lengths, requested and missing frame ranges, timecodes and the status texts of jobs.
// Frame ranges are { start, end }: start inclusive, end exclusive.
const t = (key, params) => globalThis.qrvI18n.t(key, params);

const length = (id, secs) =>
  Object.freeze({
    id,
    secs,
    get label() {
      if (id === 'min') return t('render.duration.min');
      if (id === 'inout') return t('render.duration.inout');
      return t('render.duration.secs', { secs });
    },
  });

export const DURATIONS = Object.freeze([
  length('min', null),
  ...[1, 2, 5, 10, 12, 15, 30].map((s) => length(s + 's', s)),
  length('inout', null),
]);

export const DEFAULT_DURATION = '2s';

// An unknown length id counts as the default everywhere.
export function durationOf(id) {
  return DURATIONS.find((d) => d.id === id) || DURATIONS.find((d) => d.id === DEFAULT_DURATION);
}

export function buttonLabel(id) {
  const d = durationOf(id);
  return t('render.button', { length: d.id === 'min' ? t('render.min') : d.label });
}

export function requestRange(id, position) {
  const d = durationOf(id);
  const frames = position.frames;
  if (d.id === 'inout') {
    const start = position.trimIn === null || position.trimIn === undefined ? 0 : position.trimIn;
    const end = position.trimOut === null || position.trimOut === undefined ? frames : position.trimOut;
    return end > start ? { start, end } : null;
  }
  const len = d.id === 'min' ? 5 : Math.round(d.secs * position.fps);
  const start = Math.min(Math.max(position.frame, 0), frames);
  const end = Math.min(frames, start + len);
  return end > start ? { start, end } : null;
}

export function gaps(want, have) {
  const kept = (have || [])
    .filter((r) => r.end > want.start && r.start < want.end)
    .sort((a, b) => a.start - b.start);
  const out = [];
  let pos = want.start;
  for (const r of kept) {
    if (r.start > pos) out.push({ start: pos, end: Math.min(r.start, want.end) });
    if (r.end > pos) pos = r.end;
  }
  if (pos < want.end) out.push({ start: pos, end: want.end });
  return out;
}

export function segmentAt(segments, frame) {
  return (segments || []).find((s) => s.state === 'done' && s.start <= frame && frame < s.end) || null;
}

const two = (n) => String(n).padStart(2, '0');

// Frames are counted at the exact rate, so the code names the frame the picture shows, and written at
// the whole-number rate: 29.97 frames per second read as 30 a second, with no frames dropped from the count.
export function timecode(seconds, fps) {
  let f = Math.round(Number(fps));
  const rate = f > 0 ? Number(fps) : 30;
  if (!(f > 0)) f = 30;
  const total = Math.round(seconds * rate);
  const h = Math.floor(total / (f * 3600));
  const m = Math.floor(total / (f * 60)) % 60;
  const s = Math.floor(total / f) % 60;
  return [h, m, s, total % f].map(two).join(':');
}

export function durationText(secs) {
  if (secs < 60) return t('time.secs', { s: Math.round(secs) });
  const total = Math.round(secs);
  return t('time.mins_secs', { m: Math.floor(total / 60), s: total % 60 });
}

const SIMPLE_STAGES = {
  loading_model: 'job.stage.loading_model',
  processing: 'job.stage.processing',
  done: 'job.stage.done',
};

export function stageText(stage) {
  if (stage === undefined || stage === null) return t('job.starting');
  if (Object.prototype.hasOwnProperty.call(SIMPLE_STAGES, stage)) return t(SIMPLE_STAGES[stage]);
  const dl = /^download:(\d*):([\s\S]*)$/.exec(stage);
  if (dl) {
    return dl[1] !== ''
      ? t('job.stage.download_pct', { model: dl[2], pct: dl[1] })
      : t('job.stage.download', { model: dl[2] });
  }
  return String(stage);
}

export function exportStatus(job) {
  switch (job.state) {
    case 'queued':
      return t('job.queued');
    case 'done':
      return t('job.elapsed', { time: durationText(job.elapsedSecs || 0) });
    case 'cancelled':
      return t('job.cancelled');
    case 'error':
      return job.error ? globalThis.qrvI18n.error(job.error) : t('job.failed');
    case 'running':
      // A cancel stops the native job only between frames; until it answers the row says so.
      if (job.cancelRequested) return t('job.cancelling');
      if (!job.total) return stageText(job.stage);
      if (job.frame >= job.total) return t('job.finalizing');
      return t('job.remaining', { time: durationText(job.etaSecs || 0), fps: (job.fps || 0).toFixed(1) });
    default:
      return String(job.state);
  }
}
