// The real installer window: the product build shows its page in a GTK
// window with WebKitGTK under a private Xvfb server. The window is captured
// as a screenshot, and the page inside it is examined through WebKitGTK's
// remote inspector: the terms view under the logo, and the Hebrew text drawn
// with the Assistant faces served by the installer itself.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { Installer, requiredEnv, waitFor, freeLoopbackPort } = require('../lib/installer');
const { Inspector } = require('../lib/inspector');
const { keepEvidence } = require('../lib/evidence');
const T = require('../lib/texts');

const PRODUCT = requiredEnv('ZEMVORA_INSTALLER_PRODUCT');
const ARTIFACTS = requiredEnv('ZEMVORA_E2E_ARTIFACTS');

// Starts Xvfb on the first free display (it reports the number it took).
function startXvfb() {
  const xvfb = childProcess.spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let stderr = '';
  xvfb.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => xvfb.on('exit', resolve));
  const display = new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.indexOf('\n') >= 0) resolve(':' + text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error('Xvfb exited with ' + code + ': ' + stderr)));
    xvfb.on('error', reject);
    setTimeout(() => reject(new Error('Xvfb did not report a display: ' + stderr)), 15000);
  });
  return {
    display,
    async stop() {
      if (xvfb.exitCode !== null || xvfb.signalCode !== null) return;
      xvfb.kill('SIGTERM');
      const timer = setTimeout(() => xvfb.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

function run(command, args, env) {
  return childProcess.execFileSync(command, args, { env, encoding: 'utf8', timeout: 15000 }).trim();
}

function pngSize(file) {
  const data = fs.readFileSync(file);
  assert.strictEqual(data.toString('latin1', 1, 4), 'PNG', file + ' is not a PNG');
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20) };
}

test('the installer window shows the terms under the logo, in the Assistant font', { timeout: 180000 }, async (t) => {
  // Torn down in reverse order of start-up; every step runs even when an
  // earlier one fails.
  const teardown = [];
  t.after(async () => {
    let failure;
    for (const step of teardown.reverse()) {
      try {
        await step();
      } catch (err) {
        failure = failure || err;
      }
    }
    if (failure) throw failure;
  });
  // WebKit's caches and settings go to a home of the test's own.
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-window-home-'));
  teardown.push(() => fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
  const xvfb = startXvfb();
  teardown.push(() => xvfb.stop());
  const display = await xvfb.display;
  const inspectorHostPort = '127.0.0.1:' + await freeLoopbackPort();

  const installer = await Installer.start(PRODUCT, {
    env: {
      DISPLAY: display,
      WEBKIT_INSPECTOR_HTTP_SERVER: inspectorHostPort,
      HOME: home,
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
  });
  teardown.push(() => installer.stop());
  // On failure: the installer's output, and the whole screen of the X server.
  teardown.push(() => keepEvidence(t, {
    installer,
    capture: (file) => run('import', ['-window', 'root', file], { ...process.env, DISPLAY: display }),
    artifacts: ARTIFACTS,
  }));

  const inspector = await Inspector.connect(inspectorHostPort, installer.url);
  teardown.push(() => inspector.close());

  // The wizard has rendered the terms and the fonts have settled.
  await waitFor('the terms view', () => inspector.evaluate(
    "document.readyState === 'complete' && document.querySelector('h3') !== null && " +
    "document.fonts.status === 'loaded' && document.querySelector('#logo img').complete"), 30000, 100);

  // The screenshot of the window.
  const xenv = { ...process.env, DISPLAY: display };
  const windowId = await waitFor('the window "Zemvora"', () => {
    try {
      return run('xdotool', ['search', '--name', '^Zemvora$'], xenv).split('\n')[0];
    } catch (err) {
      return null;
    }
  }, 15000, 200);
  // Two animation frames after that, the view has been drawn. The capture
  // reads the screen (-screen): the page is drawn into a child surface that a
  // plain capture of the window leaves out.
  await inspector.evaluate('requestAnimationFrame(function () { requestAnimationFrame(function () { ' +
    'window.e2eDrawn = true; }); }), 0');
  await waitFor('two animation frames', () => inspector.evaluate('window.e2eDrawn === true'), 15000, 50);
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const shot = path.join(ARTIFACTS, 'window-terms.png');
  run('import', ['-screen', '-window', windowId, shot], xenv);
  assert.deepStrictEqual(pngSize(shot), { width: 600, height: 600 });
  // Below the logo block the terms are drawn: many shades of text on the
  // plain background.
  const colours = Number(run('convert', [shot, '-crop', '600x400+0+150', '+repage', '-format', '%k', 'info:'], xenv));
  assert.ok(colours > 20, 'the terms are drawn below the logo (' + colours + ' colours there)');

  // The terms view under the logo.
  const layout = await inspector.evaluate(`(function () {
    var img = document.querySelector('#logo img');
    var logo = document.querySelector('#logo h2');
    var h3 = document.querySelector('app-component h3');
    var button = document.querySelector('app-component button');
    return {
      view: [window.innerWidth, window.innerHeight],
      logo: [img.naturalWidth, img.naturalHeight, logo.textContent],
      heading: h3.textContent,
      button: button.textContent.trim(),
      order: img.getBoundingClientRect().bottom <= logo.getBoundingClientRect().top &&
        logo.getBoundingClientRect().bottom <= h3.getBoundingClientRect().top &&
        h3.getBoundingClientRect().bottom <= button.getBoundingClientRect().top
    };
  }())`);
  assert.deepStrictEqual(layout, {
    view: [600, 600],
    logo: [2063, 491, T.logoHeading],
    heading: T.welcome,
    button: T.continueButton,
    order: true,
  });

  // All four faces loaded from the installer, and WebKit draws the Hebrew
  // text with them (it names a downloaded face by its CSS family).
  const faces = await inspector.evaluate(`Array.from(document.fonts).map(function (f) {
    return f.family.replace(/"/g, '') + ' ' + f.weight + ' ' + f.status;
  }).sort()`);
  assert.deepStrictEqual(faces, ['Assistant 300 loaded', 'Assistant 300 loaded',
    'Assistant 600 loaded', 'Assistant 600 loaded']);
  const drawnWith = {};
  for (const selector of ['#logo h2', 'app-component h3', '#terms h4', '#terms p', 'app-component button']) {
    drawnWith[selector] = await inspector.primaryFont(selector);
  }
  assert.deepStrictEqual(drawnWith, {
    '#logo h2': 'Assistant',
    'app-component h3': 'Assistant',
    '#terms h4': 'Assistant',
    '#terms p': 'Assistant',
    'app-component button': 'Assistant',
  });

  // The same check on a face whose file the installer answers with an empty
  // body (a name it does not hold) must report the fallback: this is what
  // the page would show if the font files were not served.
  const empty = await inspector.evaluate(`(function () {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', '/fonts/unserved-face.ttf', false);
    xhr.send();
    var style = document.createElement('style');
    style.textContent = '@font-face { font-family: "Unserved"; font-weight: 600; ' +
      'src: url("/fonts/unserved-face.ttf") format("truetype"); }';
    document.head.appendChild(style);
    var probe = document.createElement('h2');
    probe.id = 'unserved-probe';
    probe.style.fontFamily = '"Unserved", sans-serif';
    probe.textContent = document.querySelector('#logo h2').textContent;
    document.body.appendChild(probe);
    return { status: xhr.status, length: xhr.responseText.length };
  }())`);
  assert.deepStrictEqual(empty, { status: 200, length: 0 });
  await waitFor('the unserved face to fail', () => inspector.evaluate(
    "Array.from(document.fonts).some(function (f) { return f.family.replace(/\"/g, '') === 'Unserved' && f.status === 'error'; })"),
  15000, 100);
  const fallback = await inspector.primaryFont('#unserved-probe');
  assert.ok(!/Assistant|Unserved/.test(fallback), 'an unserved face falls back, here to ' + fallback);

  // The page's close request is answered, and then ends the process
  // normally.
  assert.strictEqual((await installer.post('/shutdown')).status, 200);
  assert.strictEqual(await installer.waitForExit(15000), 0);
});
