// Tests of the pure functions in the page code (src/app.js), run in a
// context of their own: the file's top-level functions become the context's
// globals, and a stand-in for `angular` takes the module registration at
// its end. What the page does with them is tested in Chromium (tests/e2e).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const vm = require('vm');

function loadPageCode() {
  const registered = [];
  const module = {};
  for (const kind of ['service', 'directive', 'controller', 'component']) {
    module[kind] = (name) => {
      registered.push(kind + ' ' + name);
      return module;
    };
  }
  const context = vm.createContext({ angular: { module: () => module }, templates: {} });
  vm.runInContext(fs.readFileSync(path.join(__dirname, '..', 'src', 'app.js'), 'utf8'), context,
    { filename: 'src/app.js' });
  assert.ok(registered.includes('service appService'), 'the page code ran to its registration');
  return context;
}

const page = loadPageCode();

test('the hint after a failed installation follows the failure code in adb\'s message', () => {
  const usbHint = 'יש להפעיל באפשרויות המפתחים את "Install via USB" (במכשירי Xiaomi: נדרש חשבון Mi וכרטיס SIM)';
  const storageHint = 'אין מספיק מקום פנוי במכשיר: יש לפנות מקום';
  const otherHint = 'יש לוודא שהמכשיר מחובר ולנסות שוב';
  // [adb's message (the record's detail), hint]
  const cases = [
    ['Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]', usbHint],
    ['adb: failed to install /tmp/x/app.apk: Failure [INSTALL_FAILED_USER_RESTRICTED: Install canceled by user]', usbHint],
    ['INSTALL_FAILED_USER_RESTRICTED', usbHint],
    ['Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]', storageHint],
    ['Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE: Failed to override installation location]', storageHint],
    // Both codes: the first of the list decides, wherever it stands.
    ['INSTALL_FAILED_INSUFFICIENT_STORAGE then INSTALL_FAILED_USER_RESTRICTED', usbHint],
    ['adb install failed', otherHint],
    ['Failure [INSTALL_FAILED_VERSION_DOWNGRADE]', otherHint],
    ['Failure [INSTALL_PARSE_FAILED_NO_CERTIFICATES: Failed to collect certificates]', otherHint],
    // Codes are matched as adb prints them: in capitals, whole.
    ['Failure [install_failed_user_restricted]', otherHint],
    ['Failure [INSTALL_FAILED_USER]', otherHint],
    ['INSTALL_FAILED_INSUFFICIENT', otherHint],
    ['', otherHint],
    // A record without a detail, or a detail that is not text.
    [undefined, otherHint],
    [null, otherHint],
    [42, otherHint],
    [['INSTALL_FAILED_USER_RESTRICTED'], otherHint],
    [{ toString: () => 'INSTALL_FAILED_USER_RESTRICTED' }, otherHint],
  ];
  for (const [detail, hint] of cases) {
    assert.strictEqual(page.installFailureHint(detail), hint, JSON.stringify(detail));
  }
});
