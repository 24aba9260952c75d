// Publishes the pure modules to the page's classic scripts.
import * as previews from './previews.mjs';
import { createRunner } from './jobs.mjs';

globalThis.qrvLibs = Object.freeze({ previews, createRunner });
