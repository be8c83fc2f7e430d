// The library in Node (with the ws package) against the real program on the private CUPS rig.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import WebSocket from 'ws'

import { BridgeError, connect, PrintError } from 'brenn-tavenly-client'

import { makePdf } from '../support/pdf.mjs'
import { freePort, startProgram, startServing } from '../support/program.mjs'
import { lpstatDevice, lpstatPrinters, printedWith } from '../support/rig.mjs'

const LIMIT = { timeout: 120000 }
const KEY = 'a b&c?d#e'
const marker = (what) => `${what}-${process.pid}-${Date.now()}`

describe('a program without a key', () => {
  let program
  let url
  before(async () => ({ program, url } = await startServing()))
  after(() => program?.stop())

  test('greets with the printers lpstat lists, then lists, describes and prints', LIMIT, async () => {
    const bridge = await connect({ url, WebSocket })
    try {
      const { names, defaultName } = await lpstatPrinters()
      assert.deepEqual(bridge.printers.map((p) => p.name).sort(), [...names].sort())
      assert.deepEqual(
        bridge.printers.filter((p) => p.isDefault).map((p) => p.name),
        defaultName ? [defaultName] : [],
      )

      const heard = []
      const unsubscribe = bridge.on('printers', (list) => heard.push(list))
      const listed = await bridge.getPrinters()
      assert.deepEqual(listed, bridge.printers)
      assert.deepEqual(heard, [listed])
      unsubscribe()

      const caps = await bridge.getCapabilities('PDF')
      assert.equal(caps.name, 'PDF')
      assert.equal(caps.portName, await lpstatDevice('PDF'))

      const text = marker('node-print')
      const message = await bridge.print(makePdf(text), { printer: 'PDF', job: { name: text } })
      assert.equal(message, 'Printed successfully')
      // Success means the job completed: the printer's output is there already.
      const printed = await printedWith(text, { timeoutMs: 0 })
      assert.equal(printed.length, 1)
    } finally {
      bridge.close()
    }
  })

  test('every kind of document reaches the printer: ArrayBuffer, Blob, Base64, data URL', LIMIT, async () => {
    const bridge = await connect({ url, WebSocket })
    try {
      const texts = ['buffer', 'blob', 'base64', 'dataurl'].map(marker)
      const pdfs = texts.map(makePdf)
      const base64 = Buffer.from(pdfs[2]).toString('base64')
      const documents = [
        pdfs[0].buffer,
        new Blob([pdfs[1]], { type: 'application/pdf' }),
        base64,
        `data:application/pdf;base64,${Buffer.from(pdfs[3]).toString('base64')}`,
      ]
      const results = await Promise.all(documents.map((pdf) => bridge.print(pdf, { printer: 'PDF' })))
      assert.deepEqual(results, Array(4).fill('Printed successfully'))
      for (const text of texts) assert.equal((await printedWith(text)).length, 1, text)
    } finally {
      bridge.close()
    }
  })

  test('calls made at once are answered in order on one connection', LIMIT, async () => {
    const bridge = await connect({ url, WebSocket })
    try {
      const text = marker('ordered')
      const calls = [
        bridge.print(makePdf(text), { printer: 'PDF' }),
        bridge.print(new TextEncoder().encode('just text'), { printer: 'PDF' }),
        bridge.getCapabilities('PDF'),
        bridge.print(makePdf(`${text}-second`), { printer: 'PDF', job: { copies: 2 } }),
        bridge.getCapabilities('no-such-printer'),
      ]
      const [first, notPdf, caps, second, unknownCaps] = await Promise.allSettled(calls)
      assert.equal(first.value, 'Printed successfully')
      assert.ok(notPdf.reason instanceof PrintError)
      assert.equal(notPdf.reason.message, 'Content must be a PDF file')
      assert.equal(caps.value.name, 'PDF')
      assert.equal(second.value, 'Printed successfully')
      assert.ok(unknownCaps.reason instanceof BridgeError)
      assert.equal(unknownCaps.reason.code, 'failed')
      assert.match(unknownCaps.reason.message, /not found/)
      assert.equal((await printedWith(`${text}-second`)).length, 1)
    } finally {
      bridge.close()
    }
  })

  test('the bridge refuses what it cannot print, with its own message', LIMIT, async () => {
    const bridge = await connect({ url, WebSocket })
    try {
      const cases = [
        { pdf: new TextEncoder().encode('hello'), options: { printer: 'PDF' }, message: /^Content must be a PDF file$/ },
        { pdf: 'not base64!', options: { printer: 'PDF' }, message: /^Invalid Base64 content$/ },
        { pdf: makePdf('x'), options: { printer: `missing-${process.pid}` }, message: /^Printed 0\/1 copies\. Error: / },
        { pdf: makePdf('x'), options: { printer: 'PDF', job: { copies: 2.5 } }, message: /^Invalid request format$/ },
      ]
      for (const c of cases) {
        await assert.rejects(bridge.print(c.pdf, c.options), (err) => {
          assert.ok(err instanceof PrintError, String(err))
          assert.equal(err.code, 'failed')
          assert.match(err.message, c.message)
          return true
        })
      }
      await assert.rejects(bridge.getCapabilities(''), { code: 'failed', message: 'printer is required' })
      await assert.rejects(bridge.print(42, {}), TypeError)
      // The connection is still good after every refusal.
      assert.ok((await bridge.getPrinters()).length > 0)
      // The log says which member was wrong, the answer stays the same.
      await program.waitForOutput(/Invalid print request: .*job\.copies/)
    } finally {
      bridge.close()
    }
  })

  test('a call that times out keeps its place; the next call gets its own answer', LIMIT, async () => {
    const bridge = await connect({ url, WebSocket })
    try {
      const slow = bridge.print(makePdf(marker('slow')), { printer: 'PDF', job: { copies: 2, intervalMs: 2000 } }, {
        timeoutMs: 300,
      })
      const list = bridge.getPrinters()
      await assert.rejects(slow, { code: 'timeout' })
      const printers = await list
      assert.ok(Array.isArray(printers) && printers.some((p) => p.name === 'PDF'))
    } finally {
      bridge.close()
    }
  })

  test('close() rejects calls still waiting and later calls with closed', LIMIT, async () => {
    const bridge = await connect({ url, WebSocket })
    const ended = new Promise((resolve) => {
      bridge.onclose = resolve
    })
    const waiting = bridge.print(makePdf(marker('closed')), { printer: 'PDF', job: { copies: 2, intervalMs: 60000 } })
    bridge.close()
    await assert.rejects(waiting, { code: 'closed' })
    await assert.rejects(bridge.getPrinters(), { code: 'closed' })
    assert.equal((await ended).code, 1000)
  })

  test('nothing listening is unreachable', LIMIT, async () => {
    const port = await freePort()
    await assert.rejects(connect({ url: `ws://127.0.0.1:${port}/ws`, WebSocket }), { code: 'unreachable' })
  })
})

describe('a program with a key', () => {
  let program
  let url
  before(async () => ({ program, url } = await startServing({ serverKey: KEY })))
  after(() => program?.stop())

  test('admits the right key only, and never shows the key in an error', LIMIT, async () => {
    const bridge = await connect({ url, key: KEY, WebSocket })
    assert.ok(bridge.printers.length > 0)
    assert.ok(!bridge.url.includes('key'))
    bridge.close()
    for (const key of [undefined, '', 'a b', `${KEY}x`]) {
      await assert.rejects(connect({ url, key, WebSocket }), (err) => {
        assert.equal(err.code, 'unauthorized', `key ${key}`)
        assert.ok(!err.message.includes('a b'), err.message)
        return true
      })
    }
  })

  test('a program stopped mid-job rejects the pending call with closed', LIMIT, async () => {
    const bridge = await connect({ url, key: KEY, WebSocket })
    const ended = new Promise((resolve) => {
      bridge.onclose = resolve
    })
    const from = program.output().length
    const pending = bridge
      .print(makePdf(marker('stopped')), { printer: 'PDF', job: { copies: 2, intervalMs: 600000 } })
      .then(() => null, (err) => err)
    await program.waitForOutput('Received WS message', { from })
    await program.stop()
    program = null
    const error = await pending
    assert.ok(error instanceof BridgeError && error.code === 'closed', String(error))
    assert.ok((await ended).code >= 1000)
  })
})

test('a greeting that is an error result is a protocol error carrying its message', LIMIT, async () => {
  // A scheduler that is not there: the program starts, but cannot list printers.
  const saved = process.env.CUPS_SERVER
  process.env.CUPS_SERVER = `/tmp/no-scheduler-${process.pid}.sock`
  let program
  try {
    program = await startProgram()
  } finally {
    process.env.CUPS_SERVER = saved
  }
  try {
    await assert.rejects(connect({ url: `ws://127.0.0.1:${program.serverPort}/ws`, WebSocket }), (err) => {
      assert.equal(err.code, 'protocol')
      assert.match(err.message, /^Failed to get printer list: /)
      return true
    })
  } finally {
    await program.stop()
  }
})

test('a server that never greets times out', LIMIT, async () => {
  const { WebSocketServer } = await import('ws')
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 })
  await new Promise((resolve) => server.on('listening', resolve))
  try {
    const started = Date.now()
    await assert.rejects(
      connect({ url: `ws://127.0.0.1:${server.address().port}/ws`, WebSocket, timeoutMs: 300, answerTimeoutMs: 300 }),
      { code: 'timeout' },
    )
    assert.ok(Date.now() - started < 5000)
  } finally {
    for (const client of server.clients) client.terminate()
    await new Promise((resolve) => server.close(resolve))
  }
})
