// Player of the workspace: the active input's source in the web view's video element (a playback proxy
// when the web view cannot play it), with each visible pane's finished preview renders laid over the
// source inside their frame ranges. The root element lives as long as the page; workspace redraws only
// re-attach it, so the video elements survive unrelated redraws.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = globalThis.qrvEsc;
  const doc = globalThis.document;
  const ignore = () => {};

  const root = doc.createElement('div');
  root.className = 'pl-root';

  let structureKey = '';
  let stages = [];
  let tickHandle = null;
  let layoutHandle = null;
  let muted = true;
  let pan = { x: 0, y: 0 };

  const activeInput = () => q.activeInput();

  const frames = () => globalThis.qrvLibs.frames;

  function fps(input) {
    return frames().exactRate(input && input.fps);
  }

  // The time the source video is put at for a playhead time, and the playhead time a position of it stands for.
  const videoTime = (t) => frames().videoTime(activeInput(), t);
  const pageTime = (v) => frames().timeOfVideo(activeInput(), v);

  function mediaUrl(p) {
    const b = globalThis.__QRV__;
    return b && typeof b.convertFileSrc === 'function' ? b.convertFileSrc(p) : p;
  }

  function project() {
    return q.project || {};
  }

  function visiblePanes() {
    const p = project();
    if (typeof p.visiblePanes === 'function') return p.visiblePanes();
    return store.ui.previewMode === 'single' ? [store.ui.activePane || 'right'] : ['left', 'right'];
  }

  function paneTab(side) {
    const p = project();
    const tab = typeof p.paneTab === 'function' ? p.paneTab(side) : null;
    return tab || { id: 'original', name: 'Original' };
  }

  function isOriginal(tab) {
    const p = project();
    if (typeof p.isOriginal === 'function') return p.isOriginal(tab);
    return !tab || tab.id === 'original';
  }

  function segmentsOf(side, input) {
    const tab = paneTab(side);
    const pv = q.previews;
    if (isOriginal(tab) || !pv || typeof pv.segments !== 'function') return [];
    return pv.segments(tab.id, input.path) || [];
  }

  function finished(segs) {
    return segs.filter((s) => s.state === 'done' && s.file);
  }

  // The URL the source plays from; asks once for a proxy when the web view cannot play the file.
  function sourceUrl(input) {
    if (input.playable) return mediaUrl(input.path);
    if (input.proxyPath) return mediaUrl(input.proxyPath);
    if (!input.proxyState) {
      input.proxyState = 'making';
      q.invoke('make_proxy', { path: input.path }).then(
        (file) => {
          input.proxyPath = file;
          input.proxyState = 'ready';
          sync();
        },
        (e) => {
          input.proxyState = 'error';
          input.proxyError = e === undefined || e === null ? '' : String(e);
          sync();
        },
      );
    }
    return null;
  }

  function stageLayout() {
    const mode = store.ui.previewMode;
    if (mode === 'split') return [['left', 'right']];
    if (mode === 'sbs') return [['left'], ['right']];
    return [[visiblePanes()[0]]];
  }

  function release(video) {
    settle(video);
    try {
      video.pause();
    } catch (e) {
      // A video without media cannot pause; nothing to give back.
    }
    if (video.hasAttribute('src')) {
      video.removeAttribute('src');
      video.load();
    }
  }

  function makeVideo(cls) {
    const v = doc.createElement('video');
    v.className = cls;
    v.muted = true;
    v.playsInline = true;
    v.preload = 'auto';
    return v;
  }

  function rebuild(url, layout) {
    for (const v of root.querySelectorAll('video')) release(v);
    root.innerHTML = '';
    stages = [];
    root.classList.toggle('sbs', layout.length > 1);
    layout.forEach((sides, i) => {
      const el = doc.createElement('div');
      el.className = 'pl-stage';
      const frame = doc.createElement('div');
      frame.className = 'pl-frame';
      const source = makeVideo('pl-source');
      source.loop = true;
      if (url) source.src = url;
      frame.append(source);
      el.append(frame);
      const panes = sides.map((side) => {
        const layer = doc.createElement('div');
        layer.className = 'pl-layer';
        layer.dataset.side = side;
        frame.append(layer);
        const overlay = doc.createElement('div');
        overlay.className = 'pl-overlay';
        overlay.dataset.side = side;
        el.append(overlay);
        return { side, layer, overlay, videos: new Map(), overlayHtml: null };
      });
      if (sides.length > 1) {
        const divider = doc.createElement('div');
        divider.className = 'pl-divider';
        el.append(divider);
      }
      root.append(el);
      stages.push({ el, frame, source, panes });
      if (i === 0) {
        source.muted = muted;
        source.addEventListener('loadedmetadata', () => {
          if (Math.abs(source.currentTime - videoTime(store.ui.playhead)) > 0.0005) place(source, videoTime(store.ui.playhead));
          layout_();
        });
        source.addEventListener('seeked', () => {
          sought(source);
          if (!store.ui.playing) syncLayers(pageTime(source.currentTime));
        });
      } else {
        source.addEventListener('loadedmetadata', () => {
          place(source, videoTime(store.ui.playhead));
        });
        source.addEventListener('seeked', () => sought(source));
      }
      bindPointer(el);
    });
  }

  function sync() {
    const input = activeInput();
    if (!input) {
      for (const v of root.querySelectorAll('video')) release(v);
      root.innerHTML = '';
      stages = [];
      structureKey = '';
      return;
    }
    const url = sourceUrl(input);
    const layout = stageLayout();
    const key = [store.ui.previewMode, input.path, url || '', layout.map((s) => s.join('+')).join('|')].join('#');
    if (key !== structureKey) {
      structureKey = key;
      rebuild(url, layout);
    }
    for (const stage of stages) {
      for (const pane of stage.panes) {
        const done = finished(segmentsOf(pane.side, input));
        const ids = new Set(done.map((s) => s.id));
        for (const [id, video] of pane.videos) {
          if (!ids.has(id)) {
            release(video);
            video.remove();
            pane.videos.delete(id);
          }
        }
        for (const seg of done) {
          if (pane.videos.has(seg.id)) continue;
          const video = makeVideo('pl-preview');
          video.dataset.src = mediaUrl(seg.file);
          video.dataset.seg = seg.id;
          video.style.visibility = 'hidden';
          // A paused picture is placed once the preview's timing is known.
          video.addEventListener('loadedmetadata', () => {
            if (!store.ui.playing) syncLayers(store.ui.playhead);
          });
          pane.layer.append(video);
          pane.videos.set(seg.id, video);
        }
      }
    }
    drawOverlays(input, url);
    scheduleLayout();
    if (!store.ui.playing) syncLayers(store.ui.playhead);
  }

  function drawOverlays(input, url) {
    for (const stage of stages) {
      for (const pane of stage.panes) {
        let html = '';
        if (!url) {
          const text = input.proxyState === 'error'
            ? (input.proxyError ? esc(q.errorText(input.proxyError)) : esc(q.t('player.cant_play')))
            : esc(q.t('player.preparing'));
          html += `<div class="pl-note">${text}</div>`;
        }
        const tab = paneTab(pane.side);
        const pv = q.previews;
        const job = !isOriginal(tab) && pv && typeof pv.activeJob === 'function' ? pv.activeJob(tab.id, input.path) : null;
        if (job && job.state === 'running') {
          let detail;
          if (job.total) {
            detail = esc(q.t('player.eta_fps', { secs: Math.round(job.etaSecs || 0), fps: (job.fps || 0).toFixed(1) }));
          } else {
            const libs = globalThis.qrvLibs;
            detail = esc(libs ? libs.previews.stageText(job.stage) : String(job.stage || ''));
          }
          html += `<div class="pl-status"><span class="pl-spinner"></span><span class="pl-processing">`
            + `${esc(q.t('player.processing'))}</span><span>·</span><span class="pl-eta">${detail}</span></div>`;
        } else if (job && job.state === 'queued') {
          html += `<div class="pl-queued">${esc(q.t('job.queued'))}</div>`;
        }
        if (html !== pane.overlayHtml) {
          pane.overlayHtml = html;
          pane.overlay.innerHTML = html;
        }
      }
    }
  }

  function scheduleLayout() {
    if (layoutHandle !== null) return;
    layoutHandle = globalThis.requestAnimationFrame(() => {
      layoutHandle = null;
      layout_();
    });
  }

  // The largest output size among the visible panes, so every pane scales from the same size.
  function pictureSize(input) {
    let w = Number(input.w) || 16;
    let h = Number(input.h) || 9;
    const res = q.resolution;
    for (const side of visiblePanes()) {
      const tab = paneTab(side);
      const f = tab.filters;
      if (isOriginal(tab) || !f || !f.enhancement || !f.enhancement.on || !res) continue;
      let r;
      try {
        r = res.resolveScale(input, f.enhancement.resolution, f.enhancement.custom, [2]);
      } catch (e) {
        r = null;
      }
      if (r && !r.error && r.outW > w) {
        w = r.outW;
        h = r.outH;
      }
    }
    return { w, h };
  }

  function layout_() {
    const input = activeInput();
    if (!input || !stages.length) return;
    const pic = pictureSize(input);
    const zoom = store.ui.zoom || 'fit';
    const dpr = globalThis.devicePixelRatio || 1;
    for (const stage of stages) {
      const sw = stage.el.clientWidth;
      const sh = stage.el.clientHeight;
      const k = zoom === 'fit' ? Math.min(sw / pic.w, sh / pic.h) : Number(zoom) / 100 / dpr;
      const pw = pic.w * k;
      const ph = pic.h * k;
      const ox = Math.max(0, (pw - sw) / 2);
      const oy = Math.max(0, (ph - sh) / 2);
      const px = Math.min(ox, Math.max(-ox, pan.x));
      const py = Math.min(oy, Math.max(-oy, pan.y));
      const left = (sw - pw) / 2 + px;
      const top = (sh - ph) / 2 + py;
      const fs = stage.frame.style;
      fs.left = left + 'px';
      fs.top = top + 'px';
      fs.width = pw + 'px';
      fs.height = ph + 'px';
      if (stage.panes.length > 1) {
        const cut = Math.min(pw, Math.max(0, sw / 2 - left));
        stage.panes[0].layer.style.clipPath = `inset(0 ${pw - cut}px 0 0)`;
        stage.panes[1].layer.style.clipPath = `inset(0 0 0 ${cut}px)`;
        stage.panes[0].overlay.style.cssText = 'left:0;top:0;bottom:0;width:50%';
        stage.panes[1].overlay.style.cssText = 'left:50%;top:0;bottom:0;right:0';
      } else {
        stage.panes[0].layer.style.clipPath = '';
        stage.panes[0].overlay.style.cssText = 'left:0;top:0;right:0;bottom:0';
      }
    }
  }

  // Paused source pictures. WebKit's media pipeline finishes a pause after `pause()` has returned, and a
  // seek that reaches it just before then drops the frame on screen and reports `seeked` with no new frame
  // drawn, for good: a second seek to the same time is ignored. So a source video is sought only once its
  // pause has presented its frame; a still of its last picture covers it until a frame is presented after
  // the seek has ended; and a seek that presents none in time is made again, a hair further on.
  const placements = new Map();
  const PATIENCE_MS = 2000;
  const MAX_PATIENCE_MS = 8000;

  // Ends the placement of a video: its still goes and the video shows its own picture.
  function settle(video) {
    const p = placements.get(video);
    if (!p) return;
    placements.delete(video);
    globalThis.clearTimeout(p.timer);
    if (p.frameHandle) video.cancelVideoFrameCallback(p.frameHandle);
    if (p.still) p.still.remove();
  }

  function placementOf(video) {
    let p = placements.get(video);
    if (!p) {
      p = { phase: 'new', target: null, tries: 0, timer: null, frameHandle: 0, still: null, ended: false, early: false };
      placements.set(video, p);
    }
    return p;
  }

  // Covers the video with a still of the picture it shows now, unless one already covers it.
  function hold(video, p) {
    if (p.still || video.readyState < 2 || !video.videoWidth) return;
    const still = doc.createElement('canvas');
    still.className = 'pl-still';
    still.width = video.videoWidth;
    still.height = video.videoHeight;
    try {
      still.getContext('2d').drawImage(video, 0, 0, still.width, still.height);
    } catch (e) {
      return; // Nothing to draw from: the video's own picture stays uncovered.
    }
    video.after(still);
    p.still = still;
  }

  // Waits for the video's next presented frame; a wait that outlasts its patience (which doubles with
  // every try) is taken as a frame that will not come.
  function awaitFrame(video, p) {
    globalThis.clearTimeout(p.timer);
    p.timer = globalThis.setTimeout(() => overdue(video, p), Math.min(MAX_PATIENCE_MS, PATIENCE_MS * 2 ** p.tries));
    if (!p.frameHandle) p.frameHandle = video.requestVideoFrameCallback(() => presented(video, p));
  }

  function presented(video, p) {
    p.frameHandle = 0;
    if (placements.get(video) !== p) return;
    if (p.phase === 'pausing') {
      if (p.target === null) {
        settle(video);
        return;
      }
      // The pause has shown its frame; the pipeline's own report of it reaches the page a moment later.
      p.phase = 'settling';
      globalThis.requestAnimationFrame(() => {
        if (placements.get(video) === p && p.phase === 'settling') seekTo(video, p);
      });
      return;
    }
    // A frame presented while the seek runs is one from before it; one presented once the seek has ended
    // counts when the video reports the end.
    if (video.seeking || !p.ended) {
      p.early = !video.seeking;
      p.frameHandle = video.requestVideoFrameCallback(() => presented(video, p));
      return;
    }
    settle(video);
  }

  // The video reports a seek ended.
  function sought(video) {
    const p = placements.get(video);
    if (!p || p.phase !== 'seeking') return;
    p.ended = true;
    if (p.early) settle(video);
  }

  function overdue(video, p) {
    if (placements.get(video) !== p) return;
    if (p.phase === 'pausing' && p.target === null) {
      settle(video);
      return;
    }
    p.tries += 1;
    seekTo(video, p);
  }

  // A repeated seek goes a further tenth of a microsecond on, as the video ignores a seek to the time it
  // already reports; that is still the same frame at any rate.
  function seekTo(video, p) {
    p.phase = 'seeking';
    p.ended = false;
    p.early = false;
    video.currentTime = p.target + 1e-7 * (p.tries % 4);
    awaitFrame(video, p);
  }

  // Puts a paused source video's picture at its own time `t`, keeping the last picture until then.
  function place(video, t) {
    if (typeof video.requestVideoFrameCallback !== 'function') {
      video.currentTime = t;
      return;
    }
    if (!placements.has(video) && !video.seeking && video.currentTime === t) return;
    const p = placementOf(video);
    hold(video, p);
    if (p.phase === 'seeking' && p.target === t) return;
    p.target = t;
    if (p.phase === 'pausing' || p.phase === 'settling') return;
    p.tries = 0;
    seekTo(video, p);
  }

  function pauseSource(video) {
    if (video.paused) return;
    if (typeof video.requestVideoFrameCallback !== 'function') {
      video.pause();
      return;
    }
    const p = placementOf(video);
    hold(video, p);
    video.pause();
    p.phase = 'pausing';
    awaitFrame(video, p);
  }

  // Keeps a paused source video on a target time; a video just paused is always placed, as its pause
  // moves it on by a frame or two.
  function keepSource(video, target) {
    pauseSource(video);
    const p = placements.get(video);
    if (!p) {
      if (Math.abs(video.currentTime - target) > 0.01) place(video, Math.max(0, target));
    } else if (p.target === null || Math.abs(p.target - target) > 0.01) {
      place(video, Math.max(0, target));
    }
  }

  // Keeps a video on a target time; a running one is nudged in rate rather than seeked.
  function follow(video, target, rate) {
    if (video.readyState < 1) return;
    const d = video.currentTime - target;
    if (!store.ui.playing) {
      if (video.classList.contains('pl-source')) {
        keepSource(video, target);
        return;
      }
      if (!video.paused) video.pause();
      if (Math.abs(d) > 0.01) video.currentTime = Math.max(0, target);
      return;
    }
    if (Math.abs(d) > 0.25) video.currentTime = Math.max(0, target);
    const r = rate * (1 - Math.min(0.1, Math.max(-0.1, d)));
    video.playbackRate = Math.min(4, Math.max(0.5, r));
    if (video.paused) {
      const started = video.play();
      if (started && typeof started.catch === 'function') started.catch(ignore);
    }
  }

  function syncLayers(t) {
    const input = activeInput();
    if (!input || !stages.length) return;
    const rate = fps(input);
    const frame = frames().frameAt(rate, t);
    for (let i = 1; i < stages.length; i++) follow(stages[i].source, videoTime(t), 1);
    for (const stage of stages) {
      for (const pane of stage.panes) {
        const done = finished(segmentsOf(pane.side, input));
        const libs = globalThis.qrvLibs;
        const cur = libs ? libs.previews.segmentAt(done, frame)
          : done.find((s) => s.start <= frame && frame < s.end) || null;
        let next = null;
        for (const s of done) {
          if (s !== cur && s.start >= frame && (!next || s.start < next.start)) next = s;
        }
        for (const [id, video] of pane.videos) {
          const keep = (cur && cur.id === id) || (next && next.id === id);
          if (keep && !video.hasAttribute('src')) {
            video.src = video.dataset.src;
          } else if (!keep && video.hasAttribute('src')) {
            release(video);
          }
          video.style.visibility = cur && cur.id === id ? 'visible' : 'hidden';
        }
        if (cur) {
          const video = pane.videos.get(cur.id);
          const scale = Number(cur.timeScale) || 1;
          if (video) follow(video, (t - frames().frameTime(rate, cur.start)) * scale, scale);
        }
        if (next) {
          const video = pane.videos.get(next.id);
          if (video && video.readyState >= 1) {
            if (!video.paused) video.pause();
            if (Math.abs(video.currentTime) > 0.01) video.currentTime = 0;
          }
        }
      }
    }
  }

  function master() {
    return stages.length ? stages[0].source : null;
  }

  function report(t) {
    if (typeof q.onPlayhead === 'function') q.onPlayhead(t);
  }

  function reportState() {
    if (typeof q.onPlayState === 'function') q.onPlayState(!!store.ui.playing);
  }

  function tick() {
    tickHandle = null;
    const m = master();
    if (!store.ui.playing || !m) return;
    store.ui.playhead = pageTime(m.currentTime);
    report(store.ui.playhead);
    syncLayers(store.ui.playhead);
    tickHandle = globalThis.requestAnimationFrame(tick);
  }

  function play() {
    const m = master();
    if (!m || !m.getAttribute('src')) return;
    // Playback starts where a picture still being placed was going.
    const p = placements.get(m);
    if (p && p.target !== null && p.phase !== 'seeking') m.currentTime = p.target;
    for (const v of [...placements.keys()]) settle(v);
    store.ui.playing = true;
    const started = m.play();
    if (started && typeof started.catch === 'function') started.catch(ignore);
    if (tickHandle !== null) globalThis.cancelAnimationFrame(tickHandle);
    tickHandle = globalThis.requestAnimationFrame(tick);
    reportState();
  }

  function pause() {
    const wasPlaying = store.ui.playing;
    store.ui.playing = false;
    if (tickHandle !== null) globalThis.cancelAnimationFrame(tickHandle);
    tickHandle = null;
    for (const v of root.querySelectorAll('video')) {
      if (v.classList.contains('pl-source')) pauseSource(v);
      else if (!v.paused) v.pause();
    }
    const m = master();
    const input = activeInput();
    if (m && m.readyState >= 1 && input && wasPlaying) {
      // A paused pipeline shows the frame it prerolls, one or two past the position it reports: the
      // picture is put on the frame start the time code reads, so picture, time code and marks agree.
      store.ui.playhead = frames().frameStart(input, fps(input), pageTime(m.currentTime));
      place(m, videoTime(store.ui.playhead));
      report(store.ui.playhead);
    } else if (m && m.readyState >= 1 && !placements.has(m)) {
      store.ui.playhead = pageTime(m.currentTime);
    }
    syncLayers(store.ui.playhead);
    reportState();
  }

  function toggle() {
    if (store.ui.playing) pause();
    else play();
  }

  function seek(seconds) {
    const input = activeInput();
    if (!input) return;
    // The clip ends where its last frame starts: a time past it names no frame, and the video left
    // seeking there shows none.
    const end = frames().lastFrameTime(input, fps(input));
    const t = Math.min(end, Math.max(0, Number(seconds) || 0));
    store.ui.playhead = t;
    const m = master();
    if (m && m.readyState >= 1) {
      if (store.ui.playing) m.currentTime = videoTime(t);
      else place(m, videoTime(t));
    }
    report(t);
    syncLayers(t);
  }

  function step(frames) {
    pause();
    seek(store.ui.playhead + frames / fps(activeInput()));
  }

  function toggleMute() {
    muted = !muted;
    const m = master();
    if (m) m.muted = muted;
    return muted;
  }

  function resetPan() {
    pan = { x: 0, y: 0 };
    layout_();
  }

  function bindPointer(stageEl) {
    stageEl.addEventListener('mousedown', (ev) => {
      if (ev.button !== 0) return;
      ev.preventDefault();
      const single = store.ui.previewMode === 'single';
      if (single) root.classList.add('holding');
      const x0 = ev.clientX;
      const y0 = ev.clientY;
      const start = { x: pan.x, y: pan.y };
      let panning = false;
      const move = (e) => {
        const dx = e.clientX - x0;
        const dy = e.clientY - y0;
        if (!panning && Math.hypot(dx, dy) > 4 && (store.ui.zoom || 'fit') !== 'fit') {
          panning = true;
          root.classList.remove('holding');
        }
        if (panning) {
          pan = { x: start.x + dx, y: start.y + dy };
          layout_();
        }
      };
      const up = () => {
        root.classList.remove('holding');
        globalThis.removeEventListener('mousemove', move);
        globalThis.removeEventListener('mouseup', up);
      };
      globalThis.addEventListener('mousemove', move);
      globalThis.addEventListener('mouseup', up);
    });
  }

  function mount(host) {
    if (!host) return;
    if (root.parentNode !== host) {
      // Videos put back into the document show nothing until they play or seek again, so the
      // elements are built afresh; the new master seeks to the playhead once it has loaded.
      if (store.ui.playing) pause();
      structureKey = '';
      host.append(root);
    }
    sync();
  }

  globalThis.addEventListener('resize', () => layout_());

  q.player = {
    root,
    mount,
    sync,
    seek,
    step,
    play,
    pause,
    toggle,
    get muted() {
      return muted;
    },
    toggleMute,
    resetPan,
    layout: layout_,
    fps,
    syncLayers,
    activeInput,
    visiblePanes,
    paneTab,
    isOriginal,
  };
})();
