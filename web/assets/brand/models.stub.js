// Placeholder model list (QRV_MODELS_STUB) shown before the catalogue arrives: filled in with the model screens.
globalThis.QRV_MODELS_STUB = globalThis.QRV_MODELS_STUB || [];
