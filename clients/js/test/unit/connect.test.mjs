import assert from 'node:assert/strict'
import { afterEach, test } from 'node:test'

import { connect } from '../../src/index.js'

// A WebSocket stand-in whose server side the test plays: `script(socket)` runs once the client
// has set its handlers.
function scriptedSocket(script) {
  return class {
    constructor(url) {
      this.url = url
      setTimeout(() => script(this), 0)
    }
    send() {}
    close() {}
  }
}

const realFetch = globalThis.fetch
afterEach(() => {
  globalThis.fetch = realFetch
})

test('a site the user denies is reported as forbidden, not as a lost connection', async () => {
  const Socket = scriptedSocket((s) => {
    s.onopen?.({})
    s.onclose?.({ code: 1008, reason: 'Site not allowed', wasClean: true })
  })
  await assert.rejects(connect({ WebSocket: Socket }), (err) => {
    assert.equal(err.code, 'forbidden')
    assert.equal(err.closeReason, 'Site not allowed')
    return true
  })
})

test('a handshake refused before it opens is told apart by the readable refusal of a site', async () => {
  const refused = scriptedSocket((s) => s.onclose?.({ code: 1006 }))
  const cases = [
    // The bridge answers the page's own request with its site's refusal.
    { answer: () => new Response('Site not allowed\n', { status: 403 }), code: 'forbidden' },
    // A wrong key gives the page nothing it may read: the plain request still shows the bridge is there.
    { answer: (init) => (init.mode === 'cors' ? Promise.reject(new TypeError('cors')) : new Response(null, { status: 401 })), code: 'unauthorized' },
    { answer: () => Promise.reject(new TypeError('connection refused')), code: 'unreachable' },
  ]
  for (const { answer, code } of cases) {
    globalThis.fetch = async (_url, init) => answer(init)
    await assert.rejects(connect({ WebSocket: refused }), (err) => {
      assert.equal(err.code, code)
      return true
    })
  }
})

test('the greeting may wait for the user to answer, beyond the time to connect', async () => {
  const Socket = scriptedSocket((s) => {
    s.onopen?.({})
    setTimeout(() => s.onmessage?.({ data: '{"type":"printer_list","data":[]}\n' }), 80)
  })
  const bridge = await connect({ WebSocket: Socket, timeoutMs: 20, answerTimeoutMs: 1000 })
  assert.deepEqual(bridge.printers, [])
})
