// Drives the native host through a plan the test writes into plan.js: for
// each step, send one request and report every message that arrives until one
// of the step's awaited events, then the step's time from sending to that
// event's arrival. Then disconnect. Every report goes to the test's HTTP
// server on loopback. Without plan.js the worker does nothing, and a person
// can talk to the host from its console (see docs/browser.md).
// Chromium runs it as a service worker, Firefox (the add-on in ../firefox-addon)
// as a background script after plan.js.

const api = typeof browser !== "undefined" ? browser : chrome;
if (typeof importScripts === "function") {
  try {
    importScripts("plan.js"); // defines PLAN = {reportUrl, host, steps: [{send, until: [event names]}]}
  } catch (missing) {
    // No plan: loaded by a person.
  }
}

function report(kind, body) {
  return fetch(PLAN.reportUrl + "/" + kind, {method: "POST", body: JSON.stringify(body)});
}

async function run() {
  await report("started", {id: api.runtime.id});
  const port = api.runtime.connectNative(PLAN.host);
  const incoming = [];
  let wake = null;
  let gone = null;
  port.onMessage.addListener((message) => {
    incoming.push({message, arrived: performance.now()});
    if (wake) wake();
  });
  port.onDisconnect.addListener((closed) => {
    const error = closed.error || api.runtime.lastError; // Firefox sets the first, Chromium the second
    gone = error ? error.message : "disconnected";
    if (wake) wake();
  });
  const next = async () => {
    while (incoming.length === 0 && gone === null) await new Promise((resolve) => (wake = resolve));
    return incoming.length > 0 ? incoming.shift() : null; // {message, arrived}
  };
  for (const step of PLAN.steps) {
    const sent = performance.now();
    port.postMessage(step.send);
    for (;;) {
      const received = await next();
      if (received === null) {
        await report("host-gone", {reason: gone});
        return;
      }
      await report("message", received.message);
      if (step.until.includes(received.message.event)) {
        await report("step", {cmd: step.send.cmd, seconds: (received.arrived - sent) / 1000});
        break;
      }
    }
  }
  port.disconnect();
  await report("disconnected", {});
}

if (typeof PLAN !== "undefined") run().catch((error) => report("failure", {error: String(error)}));
