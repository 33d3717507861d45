// Loaded by hand: no plan, the worker waits for a person (see docs/browser.md).
// firefox_test.py packs its own plan.js, defining PLAN, in place of this file.
