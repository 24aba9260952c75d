// Sign-in screen (`activation`): e-mail code or Google through the system browser; the sign-in and
// sign-out actions, the handling of a session that the account service ended, the account menu items
// and the "dev-auth" development hook.
(function () {
  const qrv = globalThis.qrv;
  const store = qrv.store;
  const esc = globalThis.qrvEsc;
  const typo = globalThis.qrvEmailTypo;
  const I = globalThis.qrvI18n;
  const ignore = () => {};

  const CODE_LENGTH = 6;
  const RESEND_SECONDS = 60;
  const DEFAULT_SITE = 'https://qorvin.co';

  let countdown = null; // the one resend countdown
  let suggestedFor = null; // the address whose suggestion is showing
  let googleRun = 0; // each Google sign-in's own number, so a late answer of an earlier one is ignored

  const errText = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
  const step = () => (store.ui.authStep === 'email' || store.ui.authStep === 'code' ? store.ui.authStep : 'start');
  const isCode = (v) => new RegExp(`^\\d{${CODE_LENGTH}}$`).test(v);

  // ---- countdown ----

  function stopCountdown() {
    if (countdown !== null) globalThis.clearInterval(countdown);
    countdown = null;
  }

  function resendLabel() {
    const left = store.ui.resendLeft || 0;
    return left > 0 ? qrv.t('act.resend_in', { seconds: left }) : qrv.t('act.resend');
  }

  function updateResendLink() {
    const link = qrv.el('act-resend');
    if (!link) return;
    link.textContent = resendLabel();
    link.disabled = (store.ui.resendLeft || 0) > 0;
  }

  function startCountdown() {
    stopCountdown();
    store.ui.resendLeft = RESEND_SECONDS;
    countdown = globalThis.setInterval(() => {
      store.ui.resendLeft = Math.max(0, (store.ui.resendLeft || 0) - 1);
      updateResendLink();
      if (store.ui.resendLeft === 0) stopCountdown();
    }, 1000);
  }

  // ---- drawing ----

  const GOOGLE_LOGO = `<svg class="act-google-logo" viewBox="0 0 18 18" aria-hidden="true">
    <path fill="#4285f4" d="M17.64 9.2c0-.64-.06-1.25-.16-1.84H9v3.48h4.84a4.14 4.14 0 0 1-1.8 2.72v2.26h2.92c1.7-1.57 2.68-3.88 2.68-6.62z"/>
    <path fill="#34a853" d="M9 18c2.43 0 4.47-.8 5.96-2.18l-2.92-2.26c-.8.54-1.84.86-3.04.86-2.34 0-4.32-1.58-5.03-3.7H.96v2.33A9 9 0 0 0 9 18z"/>
    <path fill="#fbbc05" d="M3.97 10.72A5.4 5.4 0 0 1 3.68 9c0-.6.1-1.18.29-1.72V4.95H.96A9 9 0 0 0 0 9c0 1.45.35 2.83.96 4.05l3.01-2.33z"/>
    <path fill="#ea4335" d="M9 3.58c1.32 0 2.5.45 3.44 1.35l2.58-2.59C13.46.89 11.43 0 9 0A9 9 0 0 0 .96 4.95l3.01 2.33C4.68 5.16 6.66 3.58 9 3.58z"/>
  </svg>`;

  const BACK_ICON = '<svg viewBox="0 0 8 14" aria-hidden="true"><path d="M7 1L1 7l6 6" fill="none" stroke="currentColor" stroke-width="1.5"/></svg>';

  function errorLine() {
    const e = store.ui.authError;
    const none = e === null || e === undefined;
    return `<div class="act-error${none ? ' hidden' : ''}" id="act-error">${none ? '' : esc(qrv.errorText(e))}</div>`;
  }

  function backButton(disabled) {
    return `<button type="button" class="link act-back" id="act-back"${disabled ? ' disabled' : ''}>${BACK_ICON}<span>${esc(qrv.t('common.back'))}</span></button>`;
  }

  function startStep() {
    const ui = store.ui;
    const waiting = ui.authBusy === 'google';
    const eula = `<button type="button" class="link" id="act-eula">${esc(qrv.t('act.eula'))}</button>`;
    const google = waiting
      ? `<span>${esc(qrv.t('act.waiting_browser'))}</span>`
      : `${GOOGLE_LOGO}<span>${esc(qrv.t('act.google'))}</span>`;
    return `<div class="act-box act-step-start">
      <div class="act-title">${esc(qrv.t('act.title'))}</div>
      <div class="act-sub">${esc(qrv.t('act.sub'))}</div>
      <button type="button" class="btn-primary act-primary" id="act-email-start">${esc(qrv.t('act.continue_email'))}</button>
      <div class="act-or"><span>${esc(qrv.t('act.or'))}</span></div>
      <button type="button" class="act-google" id="act-google"${waiting ? ' disabled' : ''}>${google}</button>
      ${waiting ? `<button type="button" class="link act-cancel" id="act-cancel">${esc(qrv.t('common.cancel'))}</button>` : ''}
      <div class="act-flow">
        ${errorLine()}
        <div class="act-footer">
          <p>${I.html('act.agree', null, { eula })}</p>
          <p>${esc(qrv.t('act.usage_notice'))}</p>
        </div>
      </div>
    </div>`;
  }

  function emailStep() {
    const busy = store.ui.authBusy === 'email';
    return `<div class="act-box act-step-email">
      ${backButton(busy)}
      <label class="act-label" for="act-email-input">${esc(qrv.t('act.email'))}</label>
      <input class="input act-input" id="act-email-input" type="email" autocomplete="email" spellcheck="false"
        value="${esc(store.ui.authEmail || '')}"${busy ? ' disabled' : ''}>
      <div class="act-suggest hidden" id="act-suggest"></div>
      <div class="act-flow">
        ${errorLine()}
        <button type="button" class="btn-primary act-primary" id="act-continue">${esc(busy ? qrv.t('act.sending') : qrv.t('common.continue'))}</button>
      </div>
    </div>`;
  }

  function codeStep() {
    const ui = store.ui;
    const busy = ui.authBusy === 'code';
    return `<div class="act-box act-step-code">
      ${backButton(busy)}
      <label class="act-label" for="act-code-input">${esc(qrv.t('act.code'))}</label>
      <div class="act-sent">${esc(qrv.t('act.code_sent', { email: ui.authEmail || '' }))}</div>
      <input class="input act-input" id="act-code-input" type="text" inputmode="numeric" autocomplete="one-time-code"
        spellcheck="false" value="${esc(ui.authCode || '')}"${busy ? ' disabled' : ''}>
      <div class="act-trouble">${esc(qrv.t('act.trouble'))} <button type="button" class="link" id="act-resend"></button></div>
      <div class="act-flow">
        ${errorLine()}
        <button type="button" class="btn-primary act-primary" id="act-continue">${esc(busy ? qrv.t('act.checking') : qrv.t('common.continue'))}</button>
      </div>
    </div>`;
  }

  // WebKitGTK's media player reads neither the app protocol nor, reliably, a plain blob of a clip this size:
  // the fetched bytes (a fragmented MP4) feed a MediaSource, whose blob: URL the video plays. Until they
  // arrive (or when that fails) the pane stays black.
  const HERO = 'assets/brand/hero.mp4';
  const HERO_TYPE = 'video/mp4; codecs="avc1.64001f"';
  let heroBytes = null;
  function heroSource(video) {
    if (!heroBytes) {
      heroBytes = fetch(HERO)
        .then((r) => (r.ok ? r.arrayBuffer() : Promise.reject(new Error('HTTP ' + r.status))))
        .catch((e) => {
          heroBytes = null;
          qrv.log('hero clip: ' + errText(e));
          return null;
        });
    }
    heroBytes.then((bytes) => {
      if (!bytes || !video.isConnected || video.getAttribute('src')) return;
      const MS = globalThis.MediaSource;
      if (!MS || !MS.isTypeSupported(HERO_TYPE)) {
        video.src = URL.createObjectURL(new Blob([bytes], { type: 'video/mp4' }));
        return;
      }
      const source = new MS();
      const url = URL.createObjectURL(source);
      source.addEventListener('sourceopen', () => {
        URL.revokeObjectURL(url);
        const buffer = source.addSourceBuffer(HERO_TYPE);
        buffer.addEventListener('updateend', () => {
          if (source.readyState === 'open') source.endOfStream();
        });
        buffer.appendBuffer(bytes);
      }, { once: true });
      video.src = url;
    });
  }

  // Files given (import dialog, drop) while signed out open after the sign-in: the screen says so.
  function keptNote() {
    const kept = qrv.boot && typeof qrv.boot.kept === 'function' ? qrv.boot.kept() : [];
    if (!kept.length) return '';
    const names = [...new Set(kept.map((p) => qrv.path.base(p)))].join(', ');
    return `<div class="act-note" id="act-note">${esc(qrv.t('act.opens_after_sign_in', { name: names }))}</div>`;
  }

  function render(host) {
    const current = step();
    const box = current === 'email' ? emailStep() : current === 'code' ? codeStep() : startStep();
    // The whole screen moves the window (deep drag region); the shell leaves its controls alone.
    host.innerHTML = `<div class="act" data-drag-region="deep">
      <div class="act-left">${keptNote()}${box}</div>
      <div class="act-right">
        <video autoplay muted loop playsinline disablepictureinpicture></video>
        <div class="act-caption">
          <div class="act-caption-title">${esc(qrv.t('act.caption_title'))}</div>
          <div class="act-caption-sub">${esc(qrv.t('act.caption_sub'))}</div>
        </div>
      </div>
    </div>`;
    const video = host.querySelector('video');
    if (video) {
      video.muted = true;
      heroSource(video);
    }
    if (current === 'email') bindEmail(host);
    else if (current === 'code') bindCode(host);
    else bindStart(host);
  }

  function clearErrorInPlace() {
    store.ui.authError = null;
    const line = qrv.el('act-error');
    if (line) {
      line.textContent = '';
      line.classList.add('hidden');
    }
  }

  function back(to) {
    store.ui.authError = null;
    store.ui.authCode = '';
    store.ui.authStep = to;
    qrv.render();
  }

  // Enter in the field presses the button when it is enabled.
  function enterPresses(input, button) {
    input.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && !button.disabled) {
        ev.preventDefault();
        button.click();
      }
    });
  }

  function bindStart(host) {
    host.querySelector('#act-email-start').addEventListener('click', () => {
      store.ui.authError = null;
      store.ui.authStep = 'email';
      qrv.render();
    });
    host.querySelector('#act-google').addEventListener('click', () => {
      if (store.ui.authBusy !== 'google') signInGoogle();
    });
    const cancel = host.querySelector('#act-cancel');
    if (cancel) {
      cancel.addEventListener('click', () => {
        qrv.invoke('auth_cancel', {}).catch(ignore);
        store.ui.authBusy = null;
        qrv.render();
      });
    }
    host.querySelector('#act-eula').addEventListener('click', async () => {
      try {
        await qrv.invoke('open_eula', {});
      } catch (e) {
        store.ui.authError = errText(e);
        qrv.render();
      }
    });
  }

  function bindEmail(host) {
    const input = host.querySelector('#act-email-input');
    const button = host.querySelector('#act-continue');
    const suggestion = host.querySelector('#act-suggest');
    const evaluate = () => {
      button.disabled = !!store.ui.authBusy || !typo.valid(input.value);
    };
    const hideSuggestion = () => {
      suggestion.classList.add('hidden');
      suggestion.innerHTML = '';
    };
    host.querySelector('#act-back').addEventListener('click', () => back('start'));
    input.addEventListener('input', () => {
      // Kept in the store so that a redraw while typing keeps the text.
      store.ui.authEmail = input.value;
      suggestedFor = null;
      clearErrorInPlace();
      hideSuggestion();
      evaluate();
    });
    enterPresses(input, button);
    button.addEventListener('click', () => {
      const address = input.value.trim();
      if (store.ui.authBusy || !typo.valid(address)) return;
      const fix = typo.suggest(address);
      if (fix !== null && suggestedFor !== address) {
        suggestedFor = address;
        const link = `<button type="button" class="link" id="act-suggest-link">${esc(fix)}</button>`;
        suggestion.innerHTML = I.html('act.did_you_mean', null, { email: link });
        suggestion.classList.remove('hidden');
        suggestion.querySelector('#act-suggest-link').addEventListener('click', () => {
          input.value = fix;
          store.ui.authEmail = fix;
          suggestedFor = null;
          hideSuggestion();
          evaluate();
          input.focus();
        });
        return;
      }
      suggestedFor = null;
      sendCode(address, false);
    });
    evaluate();
    if (!input.disabled) input.focus();
  }

  function bindCode(host) {
    const ui = store.ui;
    const input = host.querySelector('#act-code-input');
    const button = host.querySelector('#act-continue');
    const evaluate = () => {
      button.disabled = ui.authBusy === 'code' || !isCode(input.value);
    };
    host.querySelector('#act-back').addEventListener('click', () => back('email'));
    input.addEventListener('input', () => {
      const digits = input.value.replace(/\D/g, '').slice(0, CODE_LENGTH);
      if (digits !== input.value) input.value = digits;
      ui.authCode = digits;
      clearErrorInPlace();
      evaluate();
    });
    enterPresses(input, button);
    button.addEventListener('click', () => {
      if (ui.authBusy === 'code' || !isCode(input.value)) return;
      verifyCode(ui.authEmail, input.value);
    });
    host.querySelector('#act-resend').addEventListener('click', () => {
      if ((ui.resendLeft || 0) > 0) return;
      sendCode(ui.authEmail, true);
    });
    updateResendLink();
    evaluate();
    if (!input.disabled) {
      input.focus();
      // After a wrong code the text is selected, so typing replaces it.
      if (ui.authError !== null && ui.authError !== undefined) input.select();
    }
  }

  // ---- actions ----

  async function sendCode(email) {
    const ui = store.ui;
    ui.authEmail = email;
    ui.authCode = '';
    ui.authError = null;
    ui.authBusy = 'email';
    qrv.render();
    try {
      await qrv.invoke('auth_send_code', { email });
      ui.authStep = 'code';
      startCountdown();
    } catch (e) {
      // A failed send keeps the step it was asked from (the code step for a resend).
      ui.authError = errText(e);
    }
    ui.authBusy = null;
    qrv.render();
  }

  async function verifyCode(email, code) {
    const ui = store.ui;
    ui.authCode = code;
    ui.authError = null;
    ui.authBusy = 'code';
    qrv.render();
    let view;
    try {
      view = await qrv.invoke('auth_verify_code', { email, code });
    } catch (e) {
      ui.authError = errText(e);
      ui.authBusy = null;
      qrv.render();
      return;
    }
    await signedIn(view);
  }

  async function signInGoogle() {
    const ui = store.ui;
    const mine = ++googleRun;
    ui.authError = null;
    ui.authBusy = 'google';
    qrv.render();
    const current = () => mine === googleRun && ui.authBusy === 'google';
    let view;
    try {
      view = await qrv.invoke('auth_google', {});
    } catch (e) {
      // After Cancel the failure is silent.
      if (!current()) return;
      ui.authError = errText(e);
      ui.authBusy = null;
      qrv.render();
      return;
    }
    if (!current()) return;
    await signedIn(view);
  }

  async function signedIn(view) {
    const ui = store.ui;
    qrv.setSession(view);
    ui.authBusy = null;
    ui.authStep = 'start';
    ui.authError = null;
    stopCountdown();
    await qrv.boot.afterSignIn();
  }

  function cancelJobs() {
    const runner = qrv.runner;
    if (!runner || typeof runner.list !== 'function' || typeof runner.cancel !== 'function') return;
    for (const job of runner.list().slice()) {
      if (job && (job.state === 'queued' || job.state === 'running')) runner.cancel(job.id);
    }
  }

  async function signOut() {
    cancelJobs();
    try {
      await qrv.invoke('auth_sign_out', {});
    } catch (e) {
      // Signed out here in any case.
    }
    store.session = { signedIn: false, email: '' };
    if (qrv.player && typeof qrv.player.pause === 'function') qrv.player.pause();
    if (qrv.previews && typeof qrv.previews.clear === 'function') qrv.previews.clear();
    // The next account starts from an empty project.
    store.project.inputs = [];
    store.project.activeInput = null;
    if (qrv.project && typeof qrv.project.reset === 'function') qrv.project.reset();
    if (qrv.project && typeof qrv.project.save === 'function') qrv.project.save();
    qrv.closeDrawer();
    qrv.closeDialog();
    store.ui.authStep = 'start';
    qrv.setScreen('activation');
  }

  // A session that the account service ended: back to sign-in with the reason; the project stays.
  function authLost(err) {
    const text = errText(err);
    if (!text.startsWith('auth:')) return false;
    cancelJobs();
    store.session = { signedIn: false, email: (store.session && store.session.email) || '' };
    qrv.closeDrawer();
    qrv.closeDialog();
    store.ui.authStep = 'start';
    store.ui.authError = text === 'auth:signed_in_elsewhere' ? text : 'auth:signed_out';
    qrv.setScreen('activation');
    qrv.log('dev: auth lost ' + text);
    return true;
  }

  function myAccount() {
    const site = (store.prefs && store.prefs.site_url) || DEFAULT_SITE;
    qrv.openUrl(site + '/settings');
  }

  qrv.screens.activation = { render };
  Object.assign(qrv.actions, { sendCode, verifyCode, signInGoogle, signedIn, signOut, authLost });
  qrv.onMenu('account.sign_out', () => signOut());
  qrv.onMenu('account.my_account', myAccount);

  qrv.listen('dev-auth', async (event) => {
    const p = (event && event.payload) || {};
    qrv.log('dev-auth received ' + JSON.stringify(p));
    const ui = store.ui;
    ui.authStep = p.action === 'send' ? 'email' : 'code';
    ui.authEmail = p.email;
    qrv.render();
    if (p.action === 'verify') await verifyCode(p.email, p.code);
    else await sendCode(p.email);
    qrv.log(`dev-auth ${p.action}: step=${ui.authStep} error=${ui.authError} signedIn=${store.session.signedIn}`);
  });
})();
