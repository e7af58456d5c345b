#!/usr/bin/env node
// Builds the installer page into ui/dest/ from ui/src/ and the packages in
// ui/node_modules/ (installed with `npm ci`). No bundler: files are copied as
// they are. The output depends only on the inputs, so running it twice gives
// the same bytes.
//
// Usage: node ui/build.js   (from any working directory)
'use strict';

const fs = require('fs');
const path = require('path');

const uiDir = __dirname;
const srcDir = path.join(uiDir, 'src');
const destDir = path.join(uiDir, 'dest');
const modulesDir = path.join(uiDir, 'node_modules');
const fontDir = path.join(modulesDir, '@expo-google-fonts', 'assistant');

// Files copied unchanged: destination name (relative to dest/) -> source.
const copies = [
  ['index.html', path.join(srcDir, 'index.html')],
  ['style.css', path.join(srcDir, 'style.css')],
  ['fonts/assistant-ligth.ttf', path.join(fontDir, '300Light', 'Assistant_300Light.ttf')],
  ['fonts/assistant-bold.ttf', path.join(fontDir, '700Bold', 'Assistant_700Bold.ttf')],
  ['img/zemvora_logo.png', path.join(srcDir, 'img', 'zemvora_logo.png')],
];

class BuildError extends Error {}

function readInput(file) {
  try {
    return fs.readFileSync(file);
  } catch (err) {
    if (err.code === 'ENOENT') {
      const hint = file.startsWith(modulesDir) ? ' (run `npm ci` in ' + uiDir + ' first)' : '';
      throw new BuildError('missing input ' + path.relative(uiDir, file) + hint);
    }
    throw err;
  }
}

function writeOutput(name, data) {
  const file = path.join(destDir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

function build() {
  // Read every input before touching dest/, so a missing one leaves the
  // previous output alone.
  const outputs = copies.map(([name, source]) => [name, readInput(source)]);

  fs.rmSync(destDir, { recursive: true, force: true });
  for (const [name, data] of outputs) {
    writeOutput(name, data);
  }
  return outputs.map(([name]) => name);
}

try {
  const written = build();
  console.log('ui build: wrote ' + written.length + ' files to ' + destDir);
} catch (err) {
  if (err instanceof BuildError) {
    console.error('ui build failed: ' + err.message);
    process.exit(1);
  }
  throw err;
}
