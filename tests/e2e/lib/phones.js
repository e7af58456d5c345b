// Simulated phones (tests/tools/phonesim) behind an adb server of the test's
// own: its own port and HOME, started and stopped with a copy of the adb
// client that the product build stages, so that the installer under test and
// the lab run the same client. Every wait is bounded; stop() leaves no
// process behind.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const { Installer, waitFor, freeLoopbackPort, percentDecode, nonEmptyLines } = require('./installer');

const TOOL_TIMEOUT_MS = 40000;

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.on('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.on('error', () => resolve(false));
  });
}

class PhoneLab {
  // phones: [{ name, scenario: lines under "phone NAME", listedAs: the state
  // adb lists it in once connected, authorizeLater: its user allows the host
  // only when authorize() is called }]. In the scenario lines "$LAB/"
  // stands for the lab's folder, where gates live (openGate()).
  constructor(phones) {
    this.phones = phones;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'e2e-phones-'));
    this.home = path.join(this.dir, 'home');
    fs.mkdirSync(this.home);
    this.client = path.join(this.dir, 'adb');
    this.recordPath = path.join(this.dir, 'record');
    this.ports = {};
    this.serverPort = 0;
    this.serverStarted = false;
    this.phonesim = null;
    this.toolCount = 0;
  }

  static async start(phonesimPath, installerPath, phones) {
    const lab = new PhoneLab(phones);
    try {
      await lab.startPhones(phonesimPath);
      await lab.stageClient(installerPath);
      await lab.startServer();
      await lab.connectPhones();
    } catch (err) {
      await lab.stop();
      throw err;
    }
    return lab;
  }

  // The environment under which a client uses the lab's server.
  env() {
    return { HOME: this.home, ANDROID_ADB_SERVER_PORT: String(this.serverPort) };
  }

  serial(name) {
    return '127.0.0.1:' + this.ports[name];
  }

  consentPath(name) {
    return path.join(this.dir, 'allowed-' + name);
  }

  // The user of phone `name` accepts the host's key on the phone.
  authorize(name) {
    fs.writeFileSync(this.consentPath(name), '');
  }

  // Opens the gate "$LAB/NAME" of the phones' scenarios: the command held
  // there answers.
  openGate(name) {
    fs.writeFileSync(path.join(this.dir, name), '');
  }

  // Every command the phones received so far: [{ phone, service, command }].
  received() {
    return nonEmptyLines(this.recordPath).map((line) => {
      const [phone, service, command] = line.split('\t');
      return { phone, service: percentDecode(service), command: percentDecode(command) };
    });
  }

  // Runs a command to its end, killed after the time limit, with its output
  // in files: the adb server that "start-server" leaves behind holds no pipe
  // of ours.
  runTool(argv, env = {}) {
    this.toolCount += 1;
    const outPath = path.join(this.dir, 'tool-' + this.toolCount + '.out');
    const errPath = path.join(this.dir, 'tool-' + this.toolCount + '.err');
    const outFd = fs.openSync(outPath, 'w');
    const errFd = fs.openSync(errPath, 'w');
    let child;
    try {
      child = childProcess.spawn(argv[0], argv.slice(1), {
        env: { ...process.env, ...env }, stdio: ['ignore', outFd, errFd], detached: true,
      });
    } finally {
      fs.closeSync(outFd);
      fs.closeSync(errFd);
    }
    return new Promise((resolve) => {
      let timedOut = false;
      const timer = setTimeout(() => {
        timedOut = true;
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch (err) {
          // Already gone.
        }
      }, TOOL_TIMEOUT_MS);
      const done = (status) => {
        clearTimeout(timer);
        const result = {
          status: timedOut ? null : status,
          stdout: fs.readFileSync(outPath, 'utf8'),
          stderr: fs.readFileSync(errPath, 'utf8'),
        };
        fs.rmSync(outPath, { force: true });
        fs.rmSync(errPath, { force: true });
        resolve(result);
      };
      child.on('exit', (code) => done(code));
      child.on('error', (err) => done('error: ' + err.message));
    });
  }

  adb(args) {
    return this.runTool([this.client, ...args], this.env());
  }

  // The state adb lists phone `name` in, or undefined.
  async stateOf(name) {
    const prefix = this.serial(name) + '\t';
    const line = (await this.adb(['devices'])).stdout.split('\n').find((l) => l.startsWith(prefix));
    return line === undefined ? undefined : line.slice(prefix.length);
  }

  async waitForState(name, state) {
    await waitFor('adb to list ' + name + ' as ' + state, async () => (await this.stateOf(name)) === state, 30000, 100);
  }

  async startPhones(phonesimPath) {
    const lines = ['log ' + this.recordPath, 'lifetime 900'];
    for (const p of this.phones) {
      lines.push('phone ' + p.name, ...p.scenario.map((line) => line.split('$LAB/').join(this.dir + '/')));
      if (p.authorizeLater) lines.push('authorize-file ' + this.consentPath(p.name));
    }
    const scenarioPath = path.join(this.dir, 'scenario');
    fs.writeFileSync(scenarioPath, lines.join('\n') + '\n');
    this.phonesim = childProcess.spawn(phonesimPath, [scenarioPath], { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    let exited = false;
    this.phonesimExited = new Promise((resolve) => this.phonesim.on('exit', () => {
      exited = true;
      resolve();
    }));
    this.phonesim.stdout.setEncoding('utf8');
    this.phonesim.stdout.on('data', (chunk) => { stdout += chunk; });
    this.phonesim.stderr.setEncoding('utf8');
    this.phonesim.stderr.on('data', (chunk) => { stderr += chunk; });
    await waitFor('phonesim to announce its phones', () => {
      if (exited) throw new Error('phonesim ended: ' + stderr);
      return stdout.split('\n').length > this.phones.length;
    }, 20000);
    for (const line of stdout.split('\n').filter((l) => l !== '')) {
      const [name, port] = line.split(' ');
      this.ports[name] = Number(port);
    }
  }

  // A copy of the client that the product build stages, taken from a run of
  // the installer that is ended at once.
  async stageClient(installerPath) {
    const stager = await Installer.start(installerPath, { env: { HOME: this.home } });
    try {
      fs.copyFileSync(path.join(stager.stdoutLines[0], 'adb'), this.client);
      fs.chmodSync(this.client, 0o755);
    } finally {
      await stager.stop();
    }
  }

  // The client reports "daemon started successfully" only when it launched a
  // server itself, so a port that another server took meanwhile is seen and
  // another one is tried.
  async startServer() {
    for (let attempt = 0; attempt < 5; attempt++) {
      this.serverPort = await freeLoopbackPort();
      const r = await this.adb(['start-server']);
      if (r.status === 0 && r.stderr.includes('daemon started successfully')) {
        this.serverStarted = true;
        return;
      }
    }
    throw new Error('could not start an adb server of our own');
  }

  async connectPhones() {
    await Promise.all(this.phones.map((p) => this.adb(['connect', this.serial(p.name)])));
    for (const p of this.phones) await this.waitForState(p.name, p.listedAs);
  }

  async stop() {
    try {
      if (this.serverStarted) {
        this.serverStarted = false;
        await this.adb(['kill-server']);
        await waitFor('the adb server to end', async () => !(await accepts(this.serverPort)), 20000, 100);
      }
    } finally {
      if (this.phonesim && this.phonesim.exitCode === null && this.phonesim.signalCode === null) {
        this.phonesim.kill('SIGTERM');
        let timer;
        const limit = new Promise((resolve) => { timer = setTimeout(resolve, 10000); });
        await Promise.race([this.phonesimExited, limit]);
        clearTimeout(timer);
      }
      fs.rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    }
  }
}

module.exports = { PhoneLab };
