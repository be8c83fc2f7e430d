// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, settle } from './support/view_mount.js'

const program = vi.hoisted(() => ({ ops: {}, control: {}, stream: null }))

vi.mock('../src/bindings.js', () => ({
  call: vi.fn((name, ...args) => {
    const op = program.ops[name]
    if (!op) return Promise.reject(new Error(`unknown operation: ${name}`))
    return Promise.resolve().then(() => op(...args))
  }),
  controlFetch: vi.fn(async (path, init = {}) => {
    const handler = program.control[`${init.method ?? 'GET'} ${path}`]
    if (!handler) return { ok: false, status: 404, json: async () => null }
    const body = await handler()
    return { ok: true, status: 200, json: async () => body }
  }),
  controlEvents: vi.fn(async () => {
    program.stream = { close: vi.fn() }
    return program.stream
  }),
  hasEventSource: () => program.withStreams === true,
  on: vi.fn(),
}))

const { call, controlFetch } = await import('../src/bindings.js')
const SettingsView = (await import('../src/views/SettingsView.vue')).default
const MainView = (await import('../src/views/MainView.vue')).default

function type(el, selector, value) {
  const input = el.querySelector(selector)
  input.value = value
  input.dispatchEvent(new Event('input'))
}

const savedRecords = () => call.mock.calls.filter(([name]) => name === 'SaveSettings').map(([, r]) => r)
const reloads = () => controlFetch.mock.calls.filter(([path]) => path === '/api/reload')

describe('settings view saving', () => {
  let file
  beforeEach(() => {
    vi.useFakeTimers()
    call.mockClear()
    controlFetch.mockClear()
    file = {
      language: 'en',
      autoStart: false,
      remoteAutoConnect: true,
      serverPort: '1122',
      serverKey: '',
      remoteAuthUrl: 'http://a.test/login',
      remoteWsUrl: 'ws://a.test/ws',
      remoteClientId: 'id-1',
      remoteSecretKey: 's',
      remoteClientName: 'desk',
    }
    program.ops = {
      GetSettings: () => ({ ...file }),
      SaveSettings: (r) => {
        file = { ...r }
      },
      GetLogPort: () => 4000,
      GetSettingsFileProblem: () => null,
      GetRemoteForwarderStatus: () => ({ connected: false, lastError: '', lastChange: 0, autoReconnect: true }),
    }
    program.control = {
      'GET /api/forwarder/status': () => ({
        connected: false,
        lastError: '',
        lastChange: 0,
        autoReconnect: file.remoteAutoConnect,
      }),
      'POST /api/reload': () => null,
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('saves a burst of typing once, merged into the current settings, then asks for a reload', async () => {
    const view = mount(SettingsView)
    await settle()
    for (const text of ['ws://b', 'ws://b.test', 'ws://b.test/ws']) {
      type(view.el, '[data-test="ws-url"]', text)
      await settle(100)
    }
    // Meanwhile the main window saved another port and key.
    file = { ...file, serverPort: '2233', serverKey: 'k2' }
    expect(savedRecords()).toHaveLength(0)
    await settle(400)
    expect(savedRecords()).toHaveLength(1)
    expect(savedRecords()[0]).toMatchObject({ remoteWsUrl: 'ws://b.test/ws', serverPort: '2233', serverKey: 'k2' })
    expect(reloads()).toHaveLength(1)
    await settle(2000)
    expect(savedRecords()).toHaveLength(1)
    view.unmount()
  })

  it('queues a save that falls due while one runs and writes the later edit too', async () => {
    let finishFirst
    const view = mount(SettingsView)
    await settle()
    program.ops.SaveSettings = (r) =>
      new Promise((resolve) => {
        finishFirst = () => {
          file = { ...r }
          resolve()
        }
      })
    type(view.el, '[data-test="client-name"]', 'desk A')
    await settle(400)
    expect(savedRecords()).toHaveLength(1)
    type(view.el, '[data-test="auth-url"]', 'http://c.test/login')
    await settle(400)
    expect(savedRecords()).toHaveLength(1)
    program.ops.SaveSettings = (r) => {
      file = { ...r }
    }
    finishFirst()
    await settle()
    expect(savedRecords()).toHaveLength(2)
    expect(file).toMatchObject({ remoteClientName: 'desk A', remoteAuthUrl: 'http://c.test/login' })
    view.unmount()
  })

  it('writes a pending change when the window closes', async () => {
    const view = mount(SettingsView)
    await settle()
    type(view.el, '[data-test="client-name"]', 'closing')
    await settle(100)
    view.unmount()
    await settle()
    expect(file.remoteClientName).toBe('closing')
  })

  it('keeps a switch change against an older status for 2 s', async () => {
    program.withStreams = true
    const view = mount(SettingsView)
    await settle()
    const toggle = view.el.querySelector('[data-test="auto-connect"]')
    const send = (autoReconnect) =>
      program.stream.onmessage({ data: JSON.stringify({ connected: false, lastError: '', lastChange: 1, autoReconnect }) })
    expect(toggle.getAttribute('aria-checked')).toBe('true')
    toggle.click()
    await settle(100)
    // The main process has not reloaded the change yet: its status still says on.
    send(true)
    await settle()
    expect(toggle.getAttribute('aria-checked')).toBe('false')
    await settle(400)
    expect(file.remoteAutoConnect).toBe(false)
    send(true)
    await settle(1900)
    expect(toggle.getAttribute('aria-checked')).toBe('false')
    // Past the hold a status is taken again: someone else turned it back on.
    await settle(200)
    send(true)
    await settle()
    expect(toggle.getAttribute('aria-checked')).toBe('true')
    program.withStreams = false
    view.unmount()
  })
})

describe('main view start', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    program.control = {}
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it.each([
    ['starts the endpoint', () => undefined, '停止服务'],
    [
      'finds it already running after a reload',
      () => {
        throw new Error('server already running')
      },
      '停止服务',
    ],
    [
      'stays stopped when the port is taken',
      () => {
        throw new Error('listen tcp :1122: address already in use')
      },
      '启动服务',
    ],
  ])('%s (the locale stays the initial zh-CN)', async (_label, startServer, button) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    program.ops = {
      GetLogPort: () => 0,
      GetSettings: () => ({ language: 'en', serverPort: '1122', serverKey: 'a b' }),
      GetPrinters: () => [
        { name: 'b', isDefault: false },
        { name: 'PDF', isDefault: true },
      ],
      StartServer: startServer,
    }
    const i18nView = mount(MainView, { started: true })
    await settle(900)
    expect(i18nView.el.querySelector('[data-test="server-button"]').textContent).toContain(button)
    // The key is hidden as in its field until asked for.
    const url = () => i18nView.el.querySelector('[data-test="connection-url"]').textContent
    expect(url()).toBe('ws://localhost:1122/ws?key=•••')
    i18nView.el.querySelector('[data-test="url-show-key"]').click()
    await settle(0)
    expect(url()).toBe('ws://localhost:1122/ws?key=a%20b')
    // A start that failed says why beside the state; one that worked says nothing.
    const reason = i18nView.el.querySelector('[data-test="server-error"]')
    if (button === '启动服务') expect(reason.textContent).toContain('listen tcp :1122: address already in use')
    else expect(reason).toBeNull()
    const names = [...i18nView.el.querySelectorAll('[data-test="printers"] li')].map((li) => li.textContent.trim())
    expect(names[0]).toContain('PDF')
    i18nView.unmount()
    errors.mockRestore()
  })
})

describe('main view forwarder card', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    call.mockClear()
    controlFetch.mockClear()
  })
  afterEach(() => {
    vi.useRealTimers()
    program.withStreams = false
    document.body.innerHTML = ''
  })

  it('polls once the stream fails, then disconnects with auto reconnect saved off and a reload', async () => {
    program.withStreams = true
    let file = {
      language: 'en',
      serverPort: '1122',
      serverKey: '',
      remoteAutoConnect: true,
      remoteAuthUrl: 'http://a.test/login',
      remoteWsUrl: 'ws://a.test/ws',
      remoteClientId: 'id-1',
      remoteSecretKey: 's',
    }
    let connected = false
    program.ops = {
      GetLogPort: () => 4000,
      GetSettings: () => ({ ...file }),
      SaveSettings: (r) => {
        file = { ...r }
      },
      GetPrinters: () => [],
      StartServer: () => undefined,
    }
    program.control = {
      'GET /api/forwarder/status': () => ({ connected, lastError: '', lastChange: 0 }),
      'POST /api/forwarder/disconnect': () => {
        connected = false
      },
      'POST /api/reload': () => null,
    }
    const view = mount(MainView, { started: true })
    await settle(900)
    const button = () => view.el.querySelector('[data-test="forwarder-button"]')
    expect(button().textContent).toContain('连接')
    connected = true
    program.stream.onerror()
    await settle(3000)
    expect(view.el.querySelector('[data-test="forwarder-dot"]').className).toContain('bg-green-500')

    controlFetch.mockClear()
    button().click()
    await settle()
    expect(file.remoteAutoConnect).toBe(false)
    expect(controlFetch.mock.calls.map(([path, init]) => `${init?.method ?? 'GET'} ${path}`)).toEqual([
      'POST /api/forwarder/disconnect',
      'POST /api/reload',
    ])
    view.unmount()
  })
})
