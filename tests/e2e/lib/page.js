// Helpers that look at the wizard page in the browser: the dialogs, the
// progress bar, settling after a key press, text snapshots and screenshots.
'use strict';

const fs = require('fs');
const path = require('path');

// Every dialog element in the page, in document order.
function dialogs(page) {
  return page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('md-dialog'), (d) => ({
    text: d.innerText.trim(),
    buttons: Array.prototype.map.call(d.querySelectorAll('button'), (b) => b.innerText.trim()),
    closing: d.classList.contains('md-transition-out'),
    inHost: d.closest('#app-component') !== null,
  })));
}

// Waits until the page's CSS transitions (dialogs sliding in or out, the
// backdrop fading) have ended and none has started for a few frames: a
// dialog's transition starts a frame or two after the dialog is added. The
// progress bar's endless animations are CSS animations, not transitions,
// and do not count.
function transitionsDone(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const deadline = Date.now() + 10000;
    let quiet = 0;
    (function frame() {
      const running = document.getAnimations().some((a) => a instanceof CSSTransition);
      quiet = running ? 0 : quiet + 1;
      if (quiet >= 5) resolve();
      else if (Date.now() > deadline) reject(new Error('the page kept animating for 10 s'));
      else requestAnimationFrame(frame);
    }());
  }));
}

// Waits until exactly one dialog is open, fully shown, and its text contains
// `text`; returns that dialog's state.
async function openDialog(page, text) {
  await page.waitForFunction((wanted) => {
    const open = Array.prototype.filter.call(document.querySelectorAll('md-dialog'),
      (d) => !d.classList.contains('md-transition-out'));
    return open.length === 1 && open[0].classList.contains('md-transition-in') &&
      open[0].innerText.indexOf(wanted) >= 0;
  }, text);
  await transitionsDone(page);
  const all = await dialogs(page);
  if (all.length !== 1) throw new Error('expected one dialog, found ' + JSON.stringify(all));
  return all[0];
}

async function noDialog(page) {
  await page.waitForFunction(() => document.querySelectorAll('md-dialog').length === 0);
  await transitionsDone(page);
}

// Lets everything that a key press or click may have started run to its
// end: the dialog library closes dialogs on the next tick and then animates
// them out.
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => {
    setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))), 0);
  }));
  await transitionsDone(page);
}

// Presses Escape, then clicks outside the dialog (top corner of the
// window), and reports what became of the dialog that was open.
async function tryToDismiss(page, { outsideClick = true } = {}) {
  await page.keyboard.press('Escape');
  await settle(page);
  const afterEscape = await dialogs(page);
  let afterClick = afterEscape;
  if (outsideClick && afterEscape.length > 0) {
    await page.mouse.click(3, 3);
    await settle(page);
    afterClick = await dialogs(page);
  }
  const stillOpen = (list) => list.length === 1 && !list[0].closing;
  return { openAfterEscape: stillOpen(afterEscape), openAfterClick: stillOpen(afterClick) };
}

// The progress bar, if one is shown: whether it runs and in which colour.
function progressBar(page) {
  return page.evaluate(() => {
    const bar = document.querySelector('md-progress-linear');
    if (!bar) return null;
    return { warn: bar.classList.contains('md-warn'), mode: bar.getAttribute('md-mode') };
  });
}

function statusLine(page) {
  return page.evaluate(() => document.querySelector('app-component > p').textContent);
}

// Text of the device rows, one list of lines per row.
function deviceRows(page) {
  return page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('md-list-item'),
    (row) => row.innerText.split('\n').map((l) => l.trim()).filter((l) => l !== '')));
}

// Whether each device row is inactive, as the user sees it (greyed: drawn
// with an opacity below 1) and as a screen reader hears it (the aria-disabled
// of the row's button, null when it has none).
function rowStates(page) {
  return page.evaluate(() => Array.prototype.map.call(document.querySelectorAll('md-list-item'), (row) => {
    const button = row.querySelector('button');
    return {
      greyed: parseFloat(getComputedStyle(row).opacity) < 1,
      ariaDisabled: button ? button.getAttribute('aria-disabled') : 'no button',
    };
  }));
}

// The fonts Chromium drew the text of the first element matching `selector`
// with, as "web:FAMILY" for a downloaded font and "system:FAMILY" otherwise.
async function platformFonts(context, page, selector) {
  const cdp = await context.newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    if (!nodeId) throw new Error('no element matches ' + selector);
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => (f.isCustomFont ? 'web:' : 'system:') + f.familyName);
  } finally {
    await cdp.detach();
  }
}

// Screenshots and text snapshots of named screens. A screen is described
// by a root selector (its lines: the root's rendered text split into
// non-empty lines) and parts: selectors whose matches' texts (and, where
// asked, styles) are recorded.
class ScreenRecorder {
  constructor(dir, screens) {
    this.dir = dir;
    this.screens = screens;
    this.snapshots = new Map();
    this.count = 0;
    fs.mkdirSync(dir, { recursive: true });
    // Screens of an earlier run; other files in the folder are not ours.
    for (const file of fs.readdirSync(dir)) {
      if (/^\d\d-[a-z-]+\.png$/.test(file)) fs.rmSync(path.join(dir, file));
    }
  }

  async capture(page, name) {
    const screen = this.screens[name];
    if (!screen) throw new Error('no screen named ' + name);
    this.count += 1;
    const file = path.join(this.dir, String(this.count).padStart(2, '0') + '-' + name + '.png');
    await page.screenshot({ path: file });
    const snapshot = await page.evaluate(({ root, parts }) => {
      const rootElement = document.querySelector(root);
      const lines = rootElement ? rootElement.innerText.split('\n').map((l) => l.trim()).filter((l) => l !== '') : null;
      const found = parts.map(([selector, , styleKeys]) => Array.prototype.map.call(rootElement.querySelectorAll(selector), (el) => {
        const style = {};
        const computed = getComputedStyle(el);
        for (const key of Object.keys(styleKeys || {})) style[key] = computed[key];
        return styleKeys ? { text: el.innerText, style } : el.innerText;
      }));
      return { lines, parts: found };
    }, { root: screen.root, parts: screen.parts || [] });
    this.snapshots.set(name, snapshot);
    return file;
  }
}

module.exports = {
  dialogs, openDialog, noDialog, settle, tryToDismiss, transitionsDone,
  progressBar, statusLine, deviceRows, rowStates, platformFonts, ScreenRecorder,
};
