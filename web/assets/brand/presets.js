// Start presets (QRV_PRESETS): filled in with the start screens.
globalThis.QRV_PRESETS = globalThis.QRV_PRESETS || [];
