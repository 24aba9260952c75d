// Frame arithmetic of an input, shared by the player, the timeline and the transport: one count of the
// clip's frames, and every mapping between the page's times, frames and the video element's position.

// The exact rate of a probe's rate text ("30000/1001"); 30 when it does not read as a rate.
export function exactRate(text) {
  const [a, b] = String(text === undefined || text === null || text === '' ? '30/1' : text).split('/');
  const num = Number(a);
  let den = b === undefined ? 1 : Number(b);
  if (den === 0) den = 1;
  const r = num / den;
  return r && Number.isFinite(r) ? r : 30;
}

// The clip's frame count: the probe's, else its duration at the rate; at least 1.
export function frameCount(input, rate) {
  let n = Number(input && input.frames) || 0;
  if (!n) n = Math.round((Number(input && input.durationSecs) || 0) * rate);
  return Math.max(1, n);
}

// The time at which the clip's last frame starts.
export function lastFrameTime(input, rate) {
  return frameTime(rate, frameCount(input, rate) - 1);
}

// The start of the frame nearest to `t` (the frame the time code names), within the clip.
export function frameStart(input, rate, t) {
  const f = Math.max(0, Math.min(nearestFrame(rate, t), frameCount(input, rate) - 1));
  return frameTime(rate, f);
}

// The frame on screen at time `t`: the one that has started by then. A millionth of a frame of slack keeps a
// time computed from a frame number on that frame.
export function frameAt(rate, t) {
  return Math.floor(t * rate + 0.000001);
}

// The frame whose start is nearest to `t`, as a mark names it.
export function nearestFrame(rate, t) {
  return Math.round(t * rate);
}

// The time at which frame `f` starts.
export function frameTime(rate, f) {
  return f / rate;
}

// Where the first picture stands in the file the video element plays: a file played as it is keeps its
// picture where the probe found it (it may start after its sound); a proxy starts its picture at 0.
function pictureStart(input) {
  const start = input && input.playable ? Number(input.startSecs) : 0;
  return Number.isFinite(start) && start > 0 ? start : 0;
}

// The time the video element is put at to show the frame at time `t`: the container's times reach the video
// rounded to nanoseconds, so a seek exactly on a frame's start can land just before it, on the frame before;
// a tenth of a millisecond on is still that frame at any rate.
export function videoTime(input, t) {
  return t + pictureStart(input) + 0.0001;
}

// The time that a video element's position `v` stands for (the inverse of videoTime), never below 0.
export function timeOfVideo(input, v) {
  return Math.max(0, v - pictureStart(input) - 0.0001);
}
