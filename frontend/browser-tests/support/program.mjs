// The real program, started headless for one test file: its own data folder and home, a free
// endpoint port, the private CUPS scheduler named by CUPS_SERVER. Standard output is kept so
// tests can wait for log lines.
import { spawn } from 'node:child_process'
import { mkdtemp, mkdir, readFile, rm, writeFile } from 'node:fs/promises'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'

// Returns a promise of a TCP port that was free on loopback a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

// Returns the value of a variable the run needs; throws with what to do when it is missing.
export function requiredEnv(name, hint) {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set: ${hint}`)
  return value
}

function todaysLogName(now = new Date()) {
  const pad = (n) => String(n).padStart(2, '0')
  return `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}.txt`
}

export class Program {
  constructor({ child, home, dataDir }) {
    this.child = child
    this.home = home
    this.dataDir = dataDir
    this.settingsPath = path.join(dataDir, 'settings.json')
    this.text = ''
    this.waiters = new Set()
    this.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })))
    const take = (chunk) => {
      this.text += chunk.toString('utf8')
      for (const waiter of this.waiters) waiter()
    }
    child.stdout.on('data', take)
    child.stderr.on('data', take)
    child.on('exit', () => {
      for (const waiter of this.waiters) waiter()
    })
    child.on('error', (err) => {
      this.text += `cannot run the program: ${err.message}\n`
      this.failedToRun = true
      for (const waiter of this.waiters) waiter()
    })
  }

  // Everything the program wrote so far (standard output and error).
  output() {
    return this.text
  }

  // Returns a promise of the match of `pattern` (a string or RegExp) in the output after
  // character `from`; rejects after `timeoutMs` or when the program ends first.
  waitForOutput(pattern, { from = 0, timeoutMs = 15000 } = {}) {
    const find = () => {
      const rest = this.text.slice(from)
      if (typeof pattern === 'string') {
        const at = rest.indexOf(pattern)
        return at < 0 ? null : [pattern]
      }
      return rest.match(pattern)
    }
    return new Promise((resolve, reject) => {
      let timer = null
      const waiter = () => {
        const found = find()
        if (found) {
          finish()
          resolve(found)
        } else if (this.failedToRun || this.child.exitCode !== null || this.child.signalCode !== null) {
          finish()
          reject(new Error(`program ended before printing ${pattern}:\n${this.text}`))
        }
      }
      const finish = () => {
        clearTimeout(timer)
        this.waiters.delete(waiter)
      }
      timer = setTimeout(() => {
        finish()
        reject(new Error(`no ${pattern} within ${timeoutMs} ms; output:\n${this.text}`))
      }, timeoutMs)
      this.waiters.add(waiter)
      waiter()
    })
  }

  // The address of the front end showing `mode` ("main" shows the default view).
  uiUrl(mode = 'main') {
    const url = new URL(this.frontEnd)
    if (mode !== 'main') url.searchParams.set('mode', mode)
    return url.toString()
  }

  // Returns a promise of the control service's Response for `route`, the token sent as a
  // bearer credential as a script on the machine would send it.
  control(route, init = {}) {
    return fetch(`${this.controlBase}${route}`, {
      ...init,
      headers: { ...(init.headers ?? {}), Authorization: `Bearer ${this.token}` },
    })
  }

  // Returns a promise of the JSON result of a bound operation called through the browser
  // transport; rejects with the operation's error text.
  async call(operation, ...args) {
    const res = await this.control(`/api/call/${operation}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`${operation}: ${res.status} ${text}`)
    return text ? JSON.parse(text) : null
  }

  // Returns a promise of the settings file as parsed JSON.
  async settingsOnDisk() {
    return JSON.parse(await readFile(this.settingsPath, 'utf8'))
  }

  // Returns a promise of the day's log file text ('' when there is none).
  async todaysLog() {
    try {
      return await readFile(path.join(this.dataDir, 'logs', todaysLogName()), 'utf8')
    } catch (err) {
      if (err.code === 'ENOENT') return ''
      throw err
    }
  }

  // Saves `changes` over the current settings as the settings window would, asks the program
  // to reload and waits until it has. Returns a promise of nothing.
  async changeSettings(changes) {
    const current = await this.call('GetSettings')
    await this.call('SaveSettings', { ...current, ...changes })
    const from = this.text.length
    const res = await this.control('/api/reload', { method: 'POST' })
    if (!res.ok) throw new Error(`reload answered ${res.status}`)
    await this.waitForOutput('Settings reloaded', { from })
  }

  // Ends the program with SIGTERM (SIGKILL after 5 s) and removes its folders. With
  // `keepOutputAs`, what the program printed is written to that file first, for a look after
  // a failure.
  async stop({ keepOutputAs } = {}) {
    if (!this.failedToRun && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM')
      const killer = setTimeout(() => this.child.kill('SIGKILL'), 5000)
      await this.exited
      clearTimeout(killer)
    }
    if (keepOutputAs) {
      await mkdir(path.dirname(keepOutputAs), { recursive: true })
      await writeFile(keepOutputAs, this.text)
    }
    await rm(this.home, { recursive: true, force: true })
  }
}

// Starts the program headless with `settings` as its settings file (an endpoint port of its
// own unless the settings name one) and `env` added to its environment. Returns a promise of
// the running Program once it has printed the front end's address; rejects when it ends or
// stays silent.
export async function startProgram(settings = {}, { env: extraEnv = {} } = {}) {
  const executable = requiredEnv('TAVENLY_PROGRAM', 'run through ctest, or set it to build/brenn-tavenly')
  requiredEnv('CUPS_SERVER', 'start the rig first: scripts/cups-rig.sh start DIR, then export its lines')
  const home = await mkdtemp(path.join(tmpdir(), 'tavenly-browser-'))
  const dataDir = path.join(home, 'Tavenly')
  await mkdir(dataDir, { recursive: true })
  const serverPort = settings.serverPort ?? String(await freePort())
  await writeFile(
    path.join(dataDir, 'settings.json'),
    JSON.stringify({ language: 'en', remoteAutoConnect: false, ...settings, serverPort }),
  )
  const env = {
    ...process.env,
    ProgramData: home,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    LANG: 'C.UTF-8',
  }
  // A desktop of the machine running the tests is not the program's business here.
  delete env.DISPLAY
  delete env.WAYLAND_DISPLAY
  delete env.DBUS_SESSION_BUS_ADDRESS
  delete env.LC_ALL
  delete env.LC_MESSAGES
  Object.assign(env, extraEnv)
  const child = spawn(executable, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] })
  const program = new Program({ child, home, dataDir })
  program.serverPort = serverPort
  try {
    const [, frontEnd] = await program.waitForOutput(/Front end in a browser: (\S+)/)
    program.frontEnd = frontEnd
    const url = new URL(frontEnd)
    program.controlBase = url.origin
    program.token = url.searchParams.get('token')
  } catch (err) {
    await program.stop()
    throw err
  }
  return program
}
