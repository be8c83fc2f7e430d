// The library in headless Chromium, imported by a page of another origin (a static server on
// its own loopback port), against the real program on the private CUPS rig.
import assert from 'node:assert/strict'
import { mkdtemp, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { pathToFileURL } from 'node:url'
import { after, before, describe, test } from 'node:test'

import { launchBrowser, openImportingPage } from '../support/browser.mjs'
import { makePdf } from '../support/pdf.mjs'
import { freePort, startServing } from '../support/program.mjs'
import { lpstatPrinters, printedWith } from '../support/rig.mjs'
import { packageRoot, serveStatic } from '../support/static_server.mjs'

const LIMIT = { timeout: 120000 }
const KEY = 'k3y with spaces&more'
const marker = (what) => `${what}-${process.pid}-${Date.now()}`

// Runs `body` in the page as an async function of `arg`; its errors come back as plain data.
function inPage(page, body, arg) {
  return page.evaluate(
    async ({ source, arg }) => {
      const run = new Function('client', 'arg', `return (${source})(client, arg)`)
      try {
        return { value: await run(window.client, arg) }
      } catch (err) {
        return { error: { name: err?.name, code: err?.code, message: err?.message } }
      }
    },
    { source: body.toString(), arg },
  )
}

let browser
let site
before(async () => {
  browser = await launchBrowser()
  site = await serveStatic()
})
after(async () => {
  await browser?.close()
  await site?.close()
})

describe('a page of another origin', () => {
  let program
  let url
  before(async () => ({ program, url } = await startServing()))
  after(() => program?.stop())

  test('imports the package, lists, describes and prints; answers come in order', LIMIT, async () => {
    const page = await openImportingPage(browser, site.origin)
    const text = marker('browser')
    const result = await inPage(
      page,
      async (client, { url, pdf, text }) => {
        const bridge = await client.connect({ url })
        const heard = []
        bridge.on('printers', (list) => heard.push(list.length))
        const bytes = new Uint8Array(pdf)
        const outcomes = await Promise.allSettled([
          bridge.print(new Blob([bytes], { type: 'application/pdf' }), { printer: 'PDF', job: { name: text } }),
          bridge.print(new TextEncoder().encode('plain text'), { printer: 'PDF' }),
          bridge.getPrinters(),
          bridge.getCapabilities('PDF'),
        ])
        bridge.close()
        return {
          printers: bridge.printers,
          heard,
          outcomes: outcomes.map((o) =>
            o.status === 'fulfilled' ? { value: o.value } : { name: o.reason.name, message: o.reason.message },
          ),
        }
      },
      { url, pdf: [...makePdf(text)], text },
    )
    assert.ok(!result.error, JSON.stringify(result.error))
    const { printers, heard, outcomes } = result.value
    const { names } = await lpstatPrinters()
    assert.deepEqual(printers.map((p) => p.name).sort(), [...names].sort())
    assert.deepEqual(heard, [names.length])
    assert.deepEqual(outcomes[0], { value: 'Printed successfully' })
    assert.deepEqual(outcomes[1], { name: 'PrintError', message: 'Content must be a PDF file' })
    assert.deepEqual(outcomes[2].value, printers)
    assert.equal(outcomes[3].value.name, 'PDF')
    assert.equal((await printedWith(text, { timeoutMs: 0 })).length, 1)
    assert.deepEqual(page.errors, [])
    await page.close()
  })

  test('tells a closed port from an unknown printer', LIMIT, async () => {
    const page = await openImportingPage(browser, site.origin)
    const closedPort = await freePort()
    const result = await inPage(
      page,
      async (client, { closed, url }) => {
        const codes = {}
        await client.connect({ url: closed }).catch((err) => (codes.unreachable = err.code))
        const bridge = await client.connect({ url })
        await bridge.print(new Uint8Array([37, 80, 68, 70, 10]), { printer: 'no-such-printer' }).catch((err) => {
          codes.unknownPrinter = `${err.name} ${err.message}`
        })
        bridge.close()
        return codes
      },
      { closed: `ws://127.0.0.1:${closedPort}/ws`, url },
    )
    assert.equal(result.value.unreachable, 'unreachable')
    assert.match(result.value.unknownPrinter, /^PrintError Printed 0\/1 copies\. Error: /)
    await page.close()
  })

  test('a message that is no JSON object is closed with 1007 and a reason the page can show', LIMIT, async () => {
    const page = await openImportingPage(browser, site.origin)
    const from = program.output().length
    const closes = await page.evaluate(async (url) => {
      const results = []
      for (const message of ['not json', '[1,2]']) {
        const socket = new WebSocket(url)
        await new Promise((resolve) => (socket.onmessage = resolve))
        socket.send(message)
        results.push(await new Promise((resolve) => (socket.onclose = (e) => resolve(`${e.code} ${e.reason}`))))
      }
      return results
    }, url)
    assert.deepEqual(closes, ['1007 not JSON: syntax error', '1007 expected a JSON object, got an array'])
    await program.waitForOutput(/Invalid message from 127\.0\.0\.1:\d+: expected a JSON object, got an array/, { from })
    await page.close()
  })

  test('the demo page, opened from disk, prints the file the user picks', LIMIT, async () => {
    const folder = await mkdtemp(path.join(tmpdir(), 'demo-'))
    const text = marker('demo')
    const file = path.join(folder, 'letter.pdf')
    await writeFile(file, makePdf(text))
    const page = await browser.newPage()
    const errors = []
    page.on('pageerror', (err) => errors.push(String(err)))
    try {
      await page.goto(pathToFileURL(path.resolve(packageRoot, '..', '..', 'examples', 'print-demo.html')).href)
      await page.fill('#address', url)
      await page.click('#connect')
      await page.waitForSelector('[data-test=status].ok', { timeout: 20000 })
      await page.selectOption('#printer', 'PDF')
      await page.waitForSelector('#caps dd', { timeout: 20000 })
      await page.setInputFiles('#file', file)
      await page.fill('#copies', '1')
      await page.click('#print')
      await page.waitForSelector('[data-test=result].ok, [data-test=result].bad', { timeout: 60000 })
      assert.equal(await page.textContent('[data-test=result]'), 'Printed successfully')
      assert.equal((await printedWith(text, { timeoutMs: 0 })).length, 1)
      assert.deepEqual(errors, [])
    } finally {
      await page.close()
      await rm(folder, { recursive: true, force: true })
    }
  })
})

describe('a page of another origin and a program with a key', () => {
  let program
  let url
  before(async () => ({ program, url } = await startServing({ serverKey: KEY })))
  after(() => program?.stop())

  test('a wrong key is unauthorized, though the browser tells no refusal from a closed port', LIMIT, async () => {
    const page = await openImportingPage(browser, site.origin)
    const result = await inPage(
      page,
      async (client, { url, key }) => {
        const codes = []
        for (const tried of [undefined, 'wrong', `${key} `]) {
          codes.push(await client.connect({ url, key: tried }).then(() => 'connected', (err) => err.code))
        }
        const bridge = await client.connect({ url, key })
        codes.push(bridge.printers.length > 0 ? 'connected' : 'no printers')
        bridge.close()
        return codes
      },
      { url, key: KEY },
    )
    assert.deepEqual(result.value, ['unauthorized', 'unauthorized', 'unauthorized', 'connected'])
    await page.close()
  })

  test('the program stopped mid-job rejects the pending call with closed', LIMIT, async () => {
    const page = await openImportingPage(browser, site.origin)
    const from = program.output().length
    await inPage(
      page,
      async (client, { url, key, pdf }) => {
        const bridge = await client.connect({ url, key })
        window.closedWith = new Promise((resolve) => {
          bridge.onclose = (info) => resolve(info.code)
        })
        window.pending = bridge
          .print(new Uint8Array(pdf), { printer: 'PDF', job: { copies: 2, intervalMs: 600000 } })
          .then(
            () => 'printed',
            (err) => err.code,
          )
      },
      { url, key: KEY, pdf: [...makePdf(marker('stopped'))] },
    )
    await program.waitForOutput('Received WS message', { from })
    await program.stop()
    program = null
    assert.equal(await page.evaluate(() => window.pending), 'closed')
    assert.ok((await page.evaluate(() => window.closedWith)) >= 1000)
    await page.close()
  })
})
