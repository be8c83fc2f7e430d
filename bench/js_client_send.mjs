// Time for a page in headless Chromium to encode and send a 20 MB PDF through the client
// library, beside a plain btoa + WebSocket.send, and the page's longest block meanwhile.
//
//   npm --prefix clients/js ci && node bench/js_client_send.mjs [MEGABYTES] [RUNS]
//
// The page talks to a stand-in bridge on loopback (the ws package): it greets with a printer
// list and answers each message once the whole message has arrived, so the time measured is
// encoding plus sending, not printing. Main-thread blocks are the page's long tasks (over
// 50 ms, from Chromium's Long Tasks API) and, finer, the largest gap between turns of a
// heartbeat that asks for a turn every millisecond.
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { readFile } from 'node:fs/promises'

const here = path.dirname(fileURLToPath(import.meta.url))
const clientDir = path.resolve(here, '..', 'clients', 'js')
const require = createRequire(path.join(clientDir, 'package.json'))
const { chromium } = require('playwright-core')
const { WebSocketServer } = require('ws')

const megabytes = Number(process.argv[2] ?? 20)
const runs = Number(process.argv[3] ?? 3)

const PAGE = `<!doctype html><meta charset="utf-8"><title>bench</title>
<script type="importmap">{ "imports": { "brenn-tavenly-client": "/pkg/src/index.js" } }</script>
<script type="module">
  import { connect } from 'brenn-tavenly-client'
  window.connectBridge = connect
  document.title = 'ready'
</script>`

async function serve() {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://localhost')
    if (url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html' })
      return res.end(PAGE)
    }
    if (url.pathname.startsWith('/pkg/src/') && !url.pathname.includes('..')) {
      res.writeHead(200, { 'Content-Type': 'text/javascript' })
      return res.end(await readFile(path.join(clientDir, url.pathname.slice(5))))
    }
    res.writeHead(404)
    res.end()
  })
  const sink = new WebSocketServer({ server, path: '/ws', maxPayload: 300 * 1024 * 1024 })
  sink.on('connection', (socket) => {
    socket.send('{"data":[{"name":"PDF","isDefault":true}],"type":"printer_list"}\n')
    socket.on('message', (data) => {
      socket.send(JSON.stringify({ status: 'success', message: `Printed successfully (${data.length} bytes)` }))
    })
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, port: server.address().port }
}

// In the page: measures one way of sending. Returns { ms, longestTask, longestGap, answer }.
async function measure(page, way, bytes, port) {
  return page.evaluate(
    async ({ way, bytes, port }) => {
      const pdf = new Uint8Array(bytes)
      crypto.getRandomValues(pdf.subarray(0, Math.min(pdf.length, 65536)))
      pdf.set([0x25, 0x50, 0x44, 0x46])
      const url = `ws://127.0.0.1:${port}/ws`
      let longestTask = 0
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) longestTask = Math.max(longestTask, entry.duration)
      })
      observer.observe({ type: 'longtask', buffered: false })
      let longestGap = 0
      let beating = true
      let last = performance.now()
      const beat = () => {
        const now = performance.now()
        longestGap = Math.max(longestGap, now - last)
        last = now
        if (beating) setTimeout(beat, 1)
      }
      let answer
      let ms
      if (way === 'library') {
        const bridge = await window.connectBridge({ url })
        last = performance.now()
        setTimeout(beat, 1)
        const started = performance.now()
        answer = await bridge.print(pdf, { printer: 'PDF' })
        ms = performance.now() - started
        bridge.close()
      } else {
        const socket = new WebSocket(url)
        await new Promise((resolve) => (socket.onmessage = resolve))
        last = performance.now()
        setTimeout(beat, 1)
        const started = performance.now()
        // What pages write by hand: one character per byte, then btoa, then send.
        let binary = ''
        for (let i = 0; i < pdf.length; i++) binary += String.fromCharCode(pdf[i])
        socket.send(JSON.stringify({ printer: 'PDF', content: btoa(binary) }))
        answer = await new Promise((resolve) => (socket.onmessage = (event) => resolve(JSON.parse(event.data).message)))
        ms = performance.now() - started
        socket.close()
      }
      beating = false
      await new Promise((resolve) => setTimeout(resolve, 100))
      observer.disconnect()
      return { ms, longestTask, longestGap, answer }
    },
    { way, bytes, port },
  )
}

const { server, port } = await serve()
const browser = await chromium.launch({
  executablePath: process.env.TAVENLY_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const bytes = Math.round(megabytes * 1000 * 1000)
  const rows = []
  for (const way of ['library', 'btoa']) {
    for (let run = 0; run < runs; run++) {
      const page = await browser.newPage()
      await page.goto(`http://127.0.0.1:${port}/`)
      await page.waitForFunction(() => document.title === 'ready')
      const result = await measure(page, way, bytes, port)
      rows.push({ way, ...result })
      await page.close()
    }
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
  console.log(`${megabytes} MB PDF, ${runs} runs each, median (all runs in ms)`)
  console.log('| way | send and answer | longest task | longest gap between turns |')
  console.log('|---|---|---|---|')
  for (const way of ['library', 'btoa']) {
    const mine = rows.filter((r) => r.way === way)
    const cell = (key) =>
      `${median(mine.map((r) => r[key])).toFixed(0)} ms (${mine.map((r) => r[key].toFixed(0)).join(', ')})`
    console.log(`| ${way} | ${cell('ms')} | ${cell('longestTask')} | ${cell('longestGap')} |`)
  }
  console.log(`answers: ${[...new Set(rows.map((r) => r.answer))].join('; ')}`)
} finally {
  await browser.close()
  server.close()
}
