import { describe, expect, it, vi } from 'vitest'
import { createBindings } from '../src/bindings.js'

function jsonResponse(status, body) {
  const text = body === undefined ? '' : JSON.stringify(body)
  return { ok: status >= 200 && status < 300, status, text: async () => text, json: async () => JSON.parse(text) }
}

class FakeEventSource {
  static opened = []
  constructor(url) {
    this.url = url
    this.listeners = {}
    FakeEventSource.opened.push(this)
  }
  addEventListener(name, fn) {
    ;(this.listeners[name] ??= []).push(fn)
  }
  emit(name, data) {
    for (const fn of this.listeners[name] ?? []) fn({ data })
  }
  close() {}
}

function browserEnv(search, fetchImpl) {
  FakeEventSource.opened = []
  const window = { location: { search, origin: 'http://127.0.0.1:4321' } }
  return { window, fetch: vi.fn(fetchImpl), EventSource: FakeEventSource }
}

function desktopEnv(ops) {
  const posted = []
  const window = {
    location: { search: '', origin: 'tavenly://app' },
    webkit: {
      messageHandlers: {
        tavenly: {
          postMessage: (msg) => {
            posted.push(msg)
            const op = ops[msg.name]
            if (!op) return Promise.reject(new Error(`unknown operation: ${msg.name}`))
            try {
              return Promise.resolve(op(...msg.args))
            } catch (err) {
              // WebKit rejects with the error text the native side gave.
              return Promise.reject(err.message)
            }
          },
        },
      },
    },
  }
  return { env: { window, fetch: vi.fn(async () => jsonResponse(200, [])), EventSource: FakeEventSource }, posted }
}

describe('browser transport', () => {
  it('posts the arguments as a JSON array with the token and returns the JSON result', async () => {
    const env = browserEnv('?mode=settings&token=t%2Bk%20n', async () => jsonResponse(200, { language: 'en' }))
    const b = createBindings(env)
    expect(b.transport).toBe('browser')
    await expect(b.call('SaveSettings', { serverPort: '1122' })).resolves.toEqual({ language: 'en' })
    const [url, init] = env.fetch.mock.calls[0]
    expect(url).toBe('http://127.0.0.1:4321/api/call/SaveSettings')
    expect(init.method).toBe('POST')
    expect(init.headers.Authorization).toBe('Bearer t+k n')
    expect(JSON.parse(init.body)).toEqual([{ serverPort: '1122' }])
  })

  it.each([
    [500, { error: 'server already running' }, 'server already running'],
    [404, { error: 'unknown operation' }, 'unknown operation'],
    [401, undefined, 'StartServer failed with status 401'],
  ])('an answer %i rejects with the error text', async (status, body, message) => {
    const b = createBindings(browserEnv('?token=x', async () => jsonResponse(status, body)))
    await expect(b.call('StartServer', '1122', '')).rejects.toThrow(message)
  })

  it('a void result (empty body or null) resolves to null', async () => {
    const b = createBindings(browserEnv('?token=x', async () => jsonResponse(200)))
    await expect(b.call('StopServer')).resolves.toBeNull()
  })

  it.each([
    ['?mode=settings&token=x', 'settings'],
    ['?mode=logs', 'logs'],
    ['?token=x', 'main'],
    ['', 'main'],
  ])('the mode follows the address %j', async (search, mode) => {
    const env = browserEnv(search, async () => jsonResponse(200, 'other'))
    await expect(createBindings(env).call('GetAppMode')).resolves.toBe(mode)
    expect(env.fetch).not.toHaveBeenCalled()
  })

  it('reaches the control service on its own origin with the token', async () => {
    const env = browserEnv('?token=abc', async () => jsonResponse(200, []))
    const b = createBindings(env)
    await b.controlFetch('/api/logs/clear', { method: 'POST' })
    const [url, init] = env.fetch.mock.calls[0]
    expect(url).toBe('http://127.0.0.1:4321/api/logs/clear')
    expect(init).toMatchObject({ method: 'POST', headers: { Authorization: 'Bearer abc' } })
    const es = await b.controlEvents('/api/forwarder/stream')
    expect(es.url).toBe('http://127.0.0.1:4321/api/forwarder/stream?token=abc')
  })

  it('delivers shell events from the event stream to every subscriber', async () => {
    const b = createBindings(browserEnv('?token=a%26b', async () => jsonResponse(200)))
    const counts = []
    const reloads = []
    b.on('client_count', (n) => counts.push(n))
    b.on('client_count', (n) => counts.push(n * 10))
    b.on('reload_settings', (p) => reloads.push(p))
    expect(FakeEventSource.opened).toHaveLength(1)
    const es = FakeEventSource.opened[0]
    expect(es.url).toBe('http://127.0.0.1:4321/api/events?token=a%26b')
    es.emit('client_count', '3')
    es.emit('reload_settings', 'null')
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    es.emit('client_count', 'not json')
    errors.mockRestore()
    expect(counts).toEqual([3, 30])
    expect(reloads).toEqual([null])
  })
})

describe('desktop transport', () => {
  it('calls through the script message handler and rejects with the error text', async () => {
    const { env, posted } = desktopEnv({
      GetLogPort: () => 40123,
      StartServer: () => {
        throw new Error('server already running')
      },
    })
    const b = createBindings(env)
    expect(b.transport).toBe('desktop')
    await expect(b.call('GetLogPort')).resolves.toBe(40123)
    const failure = b.call('StartServer', '1122', 'k')
    await expect(failure).rejects.toBeInstanceOf(Error)
    await expect(failure).rejects.toThrow('server already running')
    expect(posted[1]).toEqual({ name: 'StartServer', args: ['1122', 'k'] })
  })

  it('sends control requests to 127.0.0.1 on the control port with the bound token', async () => {
    const { env, posted } = desktopEnv({ GetLogPort: () => 40123, GetControlToken: () => 'tok/+=' })
    const b = createBindings(env)
    await b.controlFetch('/api/forwarder/status')
    await b.controlFetch('/api/reload', { method: 'POST', headers: { 'X-Test': '1' } })
    expect(env.fetch.mock.calls[0][0]).toBe('http://127.0.0.1:40123/api/forwarder/status')
    expect(env.fetch.mock.calls[1][1]).toMatchObject({
      method: 'POST',
      headers: { 'X-Test': '1', Authorization: 'Bearer tok/+=' },
    })
    const es = await b.controlEvents('/api/forwarder/stream')
    expect(es.url).toBe('http://127.0.0.1:40123/api/forwarder/stream?token=tok%2F%2B%3D')
    // The port and the token are asked for once.
    expect(posted.filter((m) => m.name === 'GetLogPort')).toHaveLength(1)
    expect(posted.filter((m) => m.name === 'GetControlToken')).toHaveLength(1)
  })

  it('refuses control requests when there is no control service', async () => {
    const { env } = desktopEnv({ GetLogPort: () => 0, GetControlToken: () => 't' })
    const b = createBindings(env)
    await expect(b.controlFetch('/api/logs')).rejects.toThrow('no control service')
    expect(env.fetch).not.toHaveBeenCalled()
  })

  it('dispatches events that the shell emits through tavenlyEmit', () => {
    FakeEventSource.opened = []
    const { env } = desktopEnv({})
    const b = createBindings(env)
    const seen = []
    b.on('client_count', (n) => seen.push(['count', n]))
    b.on('reload_settings', (p) => seen.push(['reload', p]))
    env.window.tavenlyEmit('client_count', 2)
    env.window.tavenlyEmit('reload_settings')
    env.window.tavenlyEmit('log', 'ignored')
    expect(seen).toEqual([
      ['count', 2],
      ['reload', null],
    ])
    expect(FakeEventSource.opened).toHaveLength(0)
  })
})
