// Tooltips in the interface's own style. While the pointer rests on an element with a title, the title is
// taken over into data-tip (so the web view does not also open the system's tooltip box) and drawn as one
// `.tooltip` element below the element, or above it near the window's bottom edge.
(function () {
  const win = globalThis;
  const doc = win.document;
  const DELAY_MS = 500;
  const GAP = 6;
  const EDGE = 8;

  let tip = null;
  let owner = null;
  let timer = null;

  function hide() {
    if (timer !== null) win.clearTimeout(timer);
    timer = null;
    owner = null;
    if (tip) tip.remove();
    tip = null;
  }

  function show(el) {
    timer = null;
    const text = el.getAttribute('data-tip');
    if (!el.isConnected || !text) return;
    tip = doc.createElement('div');
    tip.className = 'tooltip';
    tip.textContent = text;
    doc.body.append(tip);
    const r = el.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = Math.max(EDGE, Math.min(win.innerWidth - w - EDGE, r.left + r.width / 2 - w / 2));
    const below = r.bottom + GAP + h + EDGE <= win.innerHeight;
    tip.style.left = left + 'px';
    tip.style.top = (below ? r.bottom + GAP : Math.max(EDGE, r.top - GAP - h)) + 'px';
  }

  doc.addEventListener('mouseover', (ev) => {
    const el = ev.target && ev.target.closest ? ev.target.closest('[title], [data-tip]') : null;
    if (el && el === owner) return;
    hide();
    if (!el) return;
    // A redraw may have given the element its title again: the newest text wins.
    if (el.hasAttribute('title')) {
      el.setAttribute('data-tip', el.getAttribute('title'));
      el.removeAttribute('title');
    }
    if (!el.getAttribute('data-tip')) return;
    owner = el;
    timer = win.setTimeout(() => show(el), DELAY_MS);
  });
  doc.addEventListener('mouseout', (ev) => {
    if (!ev.relatedTarget) hide();
  });
  for (const type of ['mousedown', 'wheel', 'keydown']) doc.addEventListener(type, hide, true);
})();
