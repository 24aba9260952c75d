// Timeline under the player: frame ruler, playhead, In/Out marks, one preview track per visible pane and
// the thumbnail filmstrip. Positions use the input's exact rate so they match the player and the preview
// ranges; labels use the rate rounded to a whole number.
(function () {
  const q = globalThis.qrv;
  const store = q.store;
  const esc = globalThis.qrvEsc;

  const GUTTER = 24;
  const MARGIN = 9;
  const STEPS = [1, 2, 5, 15, 30, 60, 150, 300, 900, 1800, 3600, 9000, 18000, 36000, 108000];
  const RULER_H = 48;
  const ROW_H = 8;
  const ROW_GAP = 4;
  const FILM_H = 49;
  const FILM_GAP = 2;
  const BG = '#171717';

  // Geometry of the last drawing, for playhead moves, zoom and fit between drawings.
  let last = null;

  const lib = () => globalThis.qrvLibs.frames;

  const exactRate = (input) => lib().exactRate(input && input.fps);

  function fpsOf(input) {
    const r = Math.round(exactRate(input));
    return r > 0 && Number.isFinite(r) ? r : 30;
  }

  const frameCount = (input, rate) => lib().frameCount(input, rate);

  function ppfFor(fit, zoom) {
    const max = Math.max(16, 4 * fit);
    return fit * Math.pow(max / fit, zoom);
  }

  function zoomFor(fit, ppf) {
    const max = Math.max(16, 4 * fit);
    if (max <= fit) return 0;
    const z = Math.log(ppf / fit) / Math.log(max / fit);
    return Math.min(1, Math.max(0, z));
  }

  const two = (n) => String(n).padStart(2, '0');

  function label(f, rate) {
    const s = Math.floor(f / rate);
    return two(Math.floor(s / 60)) + ':' + two(s % 60) + ':' + two(f % rate);
  }

  function markFrame(secs, rate) {
    return secs === null || secs === undefined ? null : lib().nearestFrame(rate, secs);
  }

  const paneSides = () => q.player.visiblePanes();
  const paneTabId = (side) => q.player.paneTab(side).id;

  function segmentsOf(tabId, input) {
    const pv = q.previews;
    if (!pv || typeof pv.segments !== 'function' || tabId === 'original') return [];
    return (pv.segments(tabId, input.path) || []).slice().sort((a, b) => a.start - b.start);
  }

  function thumbSrc(t) {
    const s = String(t || '');
    return s.startsWith('data:') ? s : 'data:image/jpeg;base64,' + s;
  }

  function render(el, input, playhead) {
    if (!el || !input) return;
    const rate = exactRate(input);
    const lrate = fpsOf(input);
    const frames = frameCount(input, rate);
    const fitW = Math.max(1, el.clientWidth - (GUTTER + MARGIN));
    const fit = fitW / frames;
    const zoom = Math.min(1, Math.max(0, Number(store.ui.tlZoom) || 0));
    const ppf = ppfFor(fit, zoom);
    const clipW = frames * ppf;
    const x = (f) => GUTTER + f * ppf;
    const trim = input.trim || {};
    const inF = markFrame(trim.in, rate);
    const outF = markFrame(trim.out, rate);

    let step = STEPS.find((s) => s * ppf >= 64);
    if (step === undefined) step = 108000;
    const parts = [];
    const minors = Math.min(7, step) - 1;
    for (let f = 0; f <= frames; f += step) {
      const dim = (inF !== null && f < inF) || (outF !== null && f > outF);
      parts.push(`<div class="tl-tick major" style="left:${x(f)}px"></div>`);
      parts.push(`<div class="tl-label${dim ? ' dim' : ''}" style="left:${x(f) + 1}px;top:15px">${label(f, lrate)}</div>`);
      for (let m = 1; m <= minors; m++) {
        const mf = f + (m * step) / (minors + 1);
        if (mf > frames) break;
        parts.push(`<div class="tl-tick" style="left:${x(mf)}px"></div>`);
      }
    }

    const sides = paneSides();
    const two2 = sides.length > 1;
    const activeSide = store.ui.previewMode === 'single' ? sides[0] : store.ui.activePane;
    const rows = [];
    sides.forEach((side, i) => {
      const top = RULER_H + ROW_GAP + i * (ROW_H + ROW_GAP);
      const other = two2 && side !== activeSide;
      const bars = [];
      let prevEnd = null;
      for (const seg of segmentsOf(paneTabId(side), input)) {
        const outside = (inF !== null && seg.end <= inF) || (outF !== null && seg.start >= outF);
        let color;
        if (outside) color = other ? '#5f5f5f' : '#637e1d';
        else if (seg.state !== 'done') color = '#84a32e';
        else color = other ? '#b9b9b9' : '#c3fd3a';
        const w = Math.max(1, (seg.end - seg.start) * ppf);
        const join = prevEnd !== null && seg.start === prevEnd
          ? `<div class="tl-join" style="left:0;width:1px;background:${BG}"></div>` : '';
        bars.push(`<div class="tl-seg${seg.state === 'done' ? ' done' : ''}" data-seg="${esc(seg.id)}" `
          + `style="left:${x(seg.start)}px;width:${w}px;background:${color}">${join}</div>`);
        prevEnd = seg.end;
      }
      const tag = two2 ? `<span class="tl-row-tag">${side === 'left' ? 'L' : 'R'}</span>` : '';
      rows.push(`<div class="tl-track" data-side="${side}" style="top:${top}px">${tag}${bars.join('')}</div>`);
    });

    const filmTop = two2 ? 76 : 64;
    const thumbs = Array.isArray(input.thumbs) ? input.thumbs : [];
    const cellW = thumbs.length ? clipW / thumbs.length : 0;
    // Each thumbnail leaves a gap at the end of its share, so the cells read as separate frames.
    const film = thumbs.map((t, i) => `<img alt="" draggable="false" src="${esc(thumbSrc(t))}" `
      + `style="left:${GUTTER + i * cellW}px;width:${Math.max(0, cellW - FILM_GAP)}px;height:${FILM_H}px">`).join('');
    let outline = '';
    if (inF !== null || outF !== null) {
      const a = x(inF === null ? 0 : inF);
      const b = x(outF === null ? frames : outF);
      outline = `<div class="tl-inout" style="left:${a}px;top:${filmTop}px;width:${Math.max(0, b - a)}px;height:${FILM_H}px"></div>`;
    }
    const marks = [];
    for (const [f, cls] of [[inF, 'in'], [outF, 'out']]) {
      if (f === null) continue;
      marks.push(`<div class="tl-mark ${cls}" style="left:${x(f) - (cls === 'in' ? 0 : 4)}px;top:${RULER_H - 14}px"></div>`);
      marks.push(`<div class="tl-markline" style="left:${x(f)}px;top:${RULER_H}px;height:${filmTop + FILM_H - RULER_H}px"></div>`);
    }
    const phF = Math.min(frames, lib().frameAt(rate, Number(playhead) || 0));

    el.innerHTML = `<div class="tl-content" style="width:${clipW + GUTTER + MARGIN}px">`
      + `<div class="tl-ruler">${parts.join('')}</div>${rows.join('')}`
      + `<div class="tl-film" style="top:${filmTop}px;height:${FILM_H}px">${film}</div>${outline}${marks.join('')}`
      + `<div class="tl-playhead" style="left:${x(phF)}px"></div></div>`;
    el.scrollLeft = Number(store.ui.tlScroll) || 0;
    if (!el._tlBound) {
      el._tlBound = true;
      el.addEventListener('scroll', () => {
        store.ui.tlScroll = el.scrollLeft;
      });
    }
    last = { el, ppf, frames, rate, fit, content: el.firstElementChild };
    bindSeek(el.querySelector('.tl-ruler'));
  }

  function bindSeek(ruler) {
    if (!ruler) return;
    ruler.addEventListener('mousedown', (ev) => {
      if (ev.button !== 0 || !last) return;
      ev.preventDefault();
      const seekAt = (e) => {
        if (!last || !last.content.isConnected) return;
        const left = last.content.getBoundingClientRect().left;
        let f = Math.round((e.clientX - left - GUTTER) / last.ppf);
        f = Math.min(last.frames, Math.max(0, f));
        if (q.player) q.player.seek(lib().frameTime(last.rate, f));
      };
      seekAt(ev);
      const move = (e) => seekAt(e);
      const up = () => {
        globalThis.removeEventListener('mousemove', move);
        globalThis.removeEventListener('mouseup', up);
      };
      globalThis.addEventListener('mousemove', move);
      globalThis.addEventListener('mouseup', up);
    });
  }

  function setPlayhead(seconds) {
    if (!last || !last.content.isConnected) return;
    const f = Math.min(last.frames, lib().frameAt(last.rate, Number(seconds) || 0));
    const x = GUTTER + f * last.ppf;
    const head = last.content.querySelector('.tl-playhead');
    if (head) head.style.left = x + 'px';
    const el = last.el;
    const scroll = el.scrollLeft;
    if (x < scroll + GUTTER || x > scroll + el.clientWidth - MARGIN) {
      el.scrollLeft = Math.max(0, x - el.clientWidth / 2);
      store.ui.tlScroll = el.scrollLeft;
    }
  }

  const activeInput = () => q.player.activeInput();

  function redraw() {
    const el = q.el('ws-timeline');
    const input = activeInput();
    if (el && input) render(el, input, store.ui.playhead);
    const knob = q.el('ws-tl-knob');
    if (knob) {
      const z = Number(store.ui.tlZoom) || 0;
      knob.style.left = `calc(${z * 100}% - ${z * 12}px)`;
    }
    const minus = q.el('ws-tl-minus');
    const plus = q.el('ws-tl-plus');
    if (minus) minus.classList.toggle('dim', !(Number(store.ui.tlZoom) > 0));
    if (plus) plus.classList.toggle('dim', Number(store.ui.tlZoom) >= 1);
  }

  function setZoom(z) {
    const zoom = Math.min(1, Math.max(0, Number(z) || 0));
    if (last && last.content.isConnected) {
      const ppf = ppfFor(last.fit, zoom);
      const scroll = Math.max(0, GUTTER + (Number(store.ui.playhead) || 0) * last.rate * ppf - last.el.clientWidth / 2);
      store.ui.tlScroll = scroll;
    }
    store.ui.tlZoom = zoom;
    redraw();
  }

  function fitRange() {
    const input = activeInput();
    if (!input || !last || !last.content.isConnected) return;
    const trim = input.trim || {};
    const inF = markFrame(trim.in, last.rate);
    const outF = markFrame(trim.out, last.rate);
    let zoom = 0;
    if (inF !== null || outF !== null) {
      const a = inF === null ? 0 : inF;
      const b = outF === null ? last.frames : outF;
      const fitW = last.fit * last.frames;
      zoom = zoomFor(last.fit, fitW / Math.max(1, b - a));
    }
    const ppf = ppfFor(last.fit, zoom);
    store.ui.tlZoom = zoom;
    store.ui.tlScroll = (inF === null ? 0 : inF) * ppf;
    redraw();
  }

  // The zoom is a fraction of the lane's width, so a new window width needs a new drawing.
  globalThis.addEventListener('resize', () => {
    if (last && last.content.isConnected) redraw();
  });

  q.timeline = { fpsOf, render, setPlayhead, setZoom, fitRange, redraw, frameCount };
})();
