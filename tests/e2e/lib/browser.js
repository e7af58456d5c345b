// Headless Chromium (Debian's build) driven by playwright-core, kept off the
// network: a fresh profile per session, no background services, every host
// name but 127.0.0.1 unresolvable, and any request that leaves the loopback
// server answered locally by the test.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.ZEMVORA_CHROMIUM || '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

// The same size as the installer window's content area.
const VIEWPORT = { width: 600, height: 600 };

// Stands in for the remote arrow icon of the reset steps.
const ARROW_SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">' +
  '<path d="M20 11H7.8l5.6-5.6L12 4l-8 8 8 8 1.4-1.4L7.8 13H20z"/></svg>';

// Opens a browser session. `origin` is the installer's own origin: requests
// there go through; everything else is recorded in `outside` and answered
// here. Every request is recorded in `requests` with its send time, and its
// answer time once it has one; uncaught script errors are kept in
// `pageErrors`.
async function openBrowser(origin) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      viewport: VIEWPORT,
      timeout: 30000,
    });
  } catch (err) {
    fs.rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  context.setDefaultTimeout(15000);

  const outside = [];
  await context.route((url) => url.origin !== origin, (route) => {
    const url = route.request().url();
    outside.push(url);
    if (/\.svg$/.test(new URL(url).pathname)) {
      return route.fulfill({ status: 200, contentType: 'image/svg+xml', body: ARROW_SVG });
    }
    return route.abort('blockedbyclient');
  });

  const page = context.pages()[0] || await context.newPage();
  const requests = [];
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(String(err)));
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.origin !== origin) return;
    requests.push({
      request,
      method: request.method(),
      path: url.pathname + url.search,
      body: request.postDataBuffer(),
      sentAt: Date.now(),
      answeredAt: undefined,
      failed: false,
    });
  });
  const entry = (request) => requests.find((r) => r.request === request);
  page.on('requestfinished', (request) => {
    const r = entry(request);
    if (r) r.answeredAt = Date.now();
  });
  page.on('requestfailed', (request) => {
    const r = entry(request);
    if (r) r.failed = true;
  });

  return {
    context,
    page,
    requests,
    outside,
    pageErrors,
    // The POSTs to one endpoint path, in the order they were sent.
    posts(pathname) {
      return requests.filter((r) => r.method === 'POST' && r.path.split('?')[0] === pathname);
    },
    async close() {
      try {
        await context.close();
      } finally {
        fs.rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

module.exports = { openBrowser, CHROMIUM_ARGS, VIEWPORT };
