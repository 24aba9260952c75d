// Frame rate and slow-motion choices of frame interpolation, kept as text in the settings.
const t = (key, params) => globalThis.qrvI18n.t(key, params);

export const FRAME_RATES = Object.freeze(['24', '25', '30', '48', '50', '60', '120']);
export const SLOW_MOTION = Object.freeze(['none', '2', '4', '8']);

export function frameRateOptions(srcFps) {
  return [
    { id: 'original', label: t('interp.fps_original', { fps: srcFps }) },
    ...FRAME_RATES.map((r) => ({ id: r, label: t('fx.fps', { fps: r }) })),
  ];
}

export function slowMotionOptions() {
  return SLOW_MOTION.map((s) => ({ id: s, label: s === 'none' ? t('common.none') : s + 'x' }));
}
