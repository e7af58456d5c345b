// What a failed test leaves for its diagnosis: the installer's output,
// printed with the test's own, and the page as it last looked, saved as a
// screenshot under the artifacts folder.
'use strict';

const fs = require('fs');
const path = require('path');

// Call from the test's teardown (t.after), before the browser and the
// installer go. `capture(file)` saves a picture of what the test looked at.
async function keepEvidence(t, { installer, capture, artifacts }) {
  if (t.passed === true) return;
  const out = [];
  if (installer) {
    out.push('--- the installer\'s standard output:', ...installer.stdoutLines,
      '--- its standard error:', installer.stderr, '--- (end of the installer\'s output)');
  }
  if (capture && artifacts) {
    const dir = path.join(artifacts, 'failed');
    const file = path.join(dir, t.name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 100) + '.png');
    try {
      fs.mkdirSync(dir, { recursive: true });
      await capture(file);
      out.push('screenshot of the failed test: ' + file);
    } catch (err) {
      out.push('no screenshot of the failed test: ' + err.message);
    }
  }
  console.error(out.join('\n'));
}

// A capture of a Playwright page.
function pageCapture(page) {
  return (file) => page.screenshot({ path: file, timeout: 5000 });
}

module.exports = { keepEvidence, pageCapture };
