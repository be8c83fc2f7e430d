// The main view in a browser against the real headless program on the private CUPS rig.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { describe, test } from 'node:test'
import { saveScreenshot, waitForOpenStream } from './support/browser.mjs'
import { freePort } from './support/program.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

// A key that needs percent-encoding in the connection URL.
const KEY = 'a b&c?d'

// The rig's queues as CUPS itself lists them: names and the default.
function rigPrinters() {
  const names = execFileSync('lpstat', ['-e'], { encoding: 'utf8' }).split('\n').filter(Boolean)
  const defaultLine = execFileSync('lpstat', ['-d'], { encoding: 'utf8' })
  const defaultName = defaultLine.match(/:\s*(\S+)\s*$/)?.[1] ?? ''
  return { names, defaultName }
}

// Opens a WebSocket from a blank page of its own to `url`. Returns a promise of the page
// once the endpoint's greeting (the printer list) has arrived; rejects when the connection
// fails.
async function openClient(browser, url) {
  const page = await browser.newPage()
  const greeting = await page.evaluate(
    (address) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(address)
        window.client = ws
        ws.onmessage = (e) => resolve(JSON.parse(e.data))
        ws.onerror = () => reject(new Error(`cannot connect to ${address}`))
      }),
    url,
  )
  page.greeting = greeting
  return page
}

// Returns a promise of whether a WebSocket to `url` opens (false when it is refused).
async function connects(browser, url) {
  const page = await browser.newPage()
  try {
    return await page.evaluate(
      (address) =>
        new Promise((resolve) => {
          const ws = new WebSocket(address)
          ws.onopen = () => {
            ws.close()
            resolve(true)
          }
          ws.onerror = () => resolve(false)
        }),
      url,
    )
  } finally {
    await page.close()
  }
}

// Returns a promise of the connection URL with its key shown (the view hides it until asked).
async function shownUrl(page) {
  const show = page.locator('[data-test=url-show-key]')
  if ((await show.getAttribute('aria-pressed')) !== 'true') await show.click()
  return page.textContent('[data-test=connection-url]')
}

// Resolves once the client badge reads `text`.
function waitForBadge(page, text) {
  const reads = (t) => document.querySelector('[data-test=client-badge]').textContent.trim() === t
  return page.waitForFunction(reads, text)
}

describe('main view', () => {
  let program
  let browser
  let page

  setUpView('main_view', { serverKey: KEY }, async (view) => {
    ;({ program, browser, page } = view)
    await page.goto(program.uiUrl())
  })

  test('shows the running endpoint and the connection URL with the key encoded', LIMIT, async () => {
    // The program started the endpoint itself; the view's own start finds it running.
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()
    assert.match(await page.getAttribute('[data-test=server-dot]', 'class'), /bg-green-500/)
    // The key is dots, as in its field, until the user asks to see it.
    assert.equal(await page.textContent('[data-test=connection-url]'), `ws://localhost:${program.serverPort}/ws?key=•••••••`)
    assert.equal(await shownUrl(page), `ws://localhost:${program.serverPort}/ws?key=a%20b%26c%3Fd`)
    assert.equal(await page.inputValue('[data-test=port]'), program.serverPort)
    assert.ok(await page.isDisabled('[data-test=port]'), 'the port cannot change while the endpoint runs')
  })

  test('lists the printers of CUPS with the default first', LIMIT, async () => {
    const { names, defaultName } = rigPrinters()
    assert.ok(names.length >= 2 && defaultName, 'the rig has several queues and a default')
    await page.locator('[data-test=printers] li').first().waitFor()
    const shown = await page.locator('[data-test=printer]').evaluateAll((rows) => rows.map((r) => r.dataset.printer))
    const others = names.filter((n) => n !== defaultName).sort((a, b) => a.localeCompare(b))
    assert.deepEqual(shown, [defaultName, ...others])
    const rows = await page.locator('[data-test=printers] li').allTextContents()
    assert.match(rows[0], /Default/)
    assert.ok(rows.slice(1).every((row) => !/Default/.test(row)), 'one default pill')
  })

  test('a WebSocket client on the shown URL changes the client badge and the header', LIMIT, async () => {
    await waitForOpenStream(page, '/api/events')
    const badge = page.locator('[data-test=client-badge]')
    const header = page.locator('[data-test=header]')
    assert.equal((await badge.textContent()).trim(), '0 connections')

    const url = await shownUrl(page)
    const first = await openClient(browser, url)
    assert.equal(first.greeting.type, 'printer_list')
    await waitForBadge(page, '1 connection')
    // A reloaded page reads the count first, then follows it.
    await page.reload()
    await waitForBadge(page, '1 connection')
    await waitForOpenStream(page, '/api/events')
    assert.match(await header.getAttribute('class'), /bg-green-600/)

    const second = await openClient(browser, url)
    await waitForBadge(page, '2 connections')
    await saveScreenshot(page, 'main-en-clients')

    await first.close()
    await second.close()
    await waitForBadge(page, '0 connections')
    assert.match(await header.getAttribute('class'), /bg-gray-50/)
  })

  test('stop and start: the endpoint stops, a port edit is saved and used at the next start', LIMIT, async () => {
    const oldUrl = await shownUrl(page)
    await page.getByRole('button', { name: 'Stop Server' }).click()
    await page.getByRole('button', { name: 'Start Server' }).waitFor()
    assert.match(await page.getAttribute('[data-test=server-dot]', 'class'), /bg-red-500/)
    await program.waitForOutput('Server stopped')
    assert.equal(await connects(browser, oldUrl), false, 'nothing listens after Stop Server')

    // Committing an edit (Enter) saves the port; the URL follows every keystroke.
    const newPort = String(await freePort())
    await page.fill('[data-test=port]', newPort)
    const edited = await page.textContent('[data-test=connection-url]')
    assert.match(edited, new RegExp(`^ws://localhost:${newPort}/ws\\?key=`))
    await page.press('[data-test=port]', 'Enter')
    await waitForValue(async () => (await program.settingsOnDisk()).serverPort, newPort)
    assert.equal((await program.call('GetSettings')).serverKey, KEY, 'the key survives the port save')

    await page.getByRole('button', { name: 'Start Server' }).click()
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()
    const newUrl = await shownUrl(page)
    assert.equal(await connects(browser, newUrl), true, 'the endpoint listens on the new port')
    assert.deepEqual(page.consoleErrors, [])
    // The refusals: the view's own starts (before and after the reload) found the endpoint running.
    assert.deepEqual(page.failedResponses, ['422 /api/call/StartServer', '422 /api/call/StartServer'])
  })

  test('screenshots in English and Chinese', LIMIT, async () => {
    await saveScreenshot(page, 'main-en')
    await program.changeSettings({ language: 'zh-CN' })
    // The view takes the language from the reload event without a page load.
    await page.getByRole('button', { name: '停止服务' }).waitFor()
    assert.equal((await page.textContent('h1')).trim(), 'Brenn-Tavenly')
    assert.match(await page.textContent('[data-test=client-badge]'), /个连接/)
    await saveScreenshot(page, 'main-zh')
  })
})
