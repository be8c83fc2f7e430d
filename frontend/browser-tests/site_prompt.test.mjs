// Questions about web sites in the main view of a browser, against the real headless program
// on the private CUPS rig with "sitePolicy": "ask".
import assert from 'node:assert/strict'
import net from 'node:net'
import { describe, test } from 'node:test'
import { saveScreenshot, waitForOpenStream } from './support/browser.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

// Opens a WebSocket handshake as a page of `origin` would, byte for byte; `received()` returns
// everything the program sent back so far (its answer, frames, a close frame).
function pageOf(port, origin) {
  const socket = net.connect(port, '127.0.0.1')
  let data = ''
  socket.on('data', (chunk) => {
    data += chunk.toString('latin1')
  })
  socket.on('error', () => {})
  socket.write(
    `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: ${origin}\r\n\r\n`,
  )
  return { socket, received: () => data }
}

describe('site questions', () => {
  let program
  let page

  setUpView('site_prompt', { sitePolicy: 'ask' }, async (view) => {
    ;({ program, page } = view)
    await page.goto(program.uiUrl())
  })

  test('a new site waits ungreeted until Allow, which is remembered', LIMIT, async () => {
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()
    await waitForOpenStream(page, '/api/events')
    const shop = pageOf(program.serverPort, 'https://shop.example')
    const question = page.locator('[data-test=site-prompt-question]')
    await question.waitFor()
    assert.equal((await question.textContent()).trim(), 'Allow https://shop.example to use your printers?')
    assert.match(shop.received(), /^HTTP\/1.1 101/)
    assert.ok(!shop.received().includes('printer_list'), 'greeted before the answer')
    await saveScreenshot(page, 'main-en-site-question')

    await page.locator('[data-test=site-allow]').click()
    await waitForValue(() => shop.received().includes('printer_list'), true)
    await page.locator('[data-test=site-prompt]').waitFor({ state: 'detached' })
    await waitForValue(
      async () => (await program.settingsOnDisk()).allowedSites,
      (sites) => Array.isArray(sites) && sites.includes('https://shop.example'),
    )
    shop.socket.destroy()
  })

  test('Deny closes the waiting page with 1008 "Site not allowed" and is remembered', LIMIT, async () => {
    const tracker = pageOf(program.serverPort, 'https://tracker.example')
    await page.locator('[data-test=site-prompt-question]').waitFor()
    await page.locator('[data-test=site-deny]').click()
    // The close frame: opcode 8, code 1008 (0x03F0), then the reason.
    await waitForValue(() => tracker.received().includes('\x88\x12\x03\xf0Site not allowed'), true)
    assert.ok(!tracker.received().includes('printer_list'))
    await waitForValue(
      async () => (await program.settingsOnDisk()).blockedSites,
      (sites) => Array.isArray(sites) && sites.includes('https://tracker.example'),
    )
    tracker.socket.destroy()

    const again = pageOf(program.serverPort, 'https://tracker.example')
    await waitForValue(() => /^HTTP\/1.1 403/.test(again.received()), true)
    again.socket.destroy()
  })

  test('the settings view lists both sites; Remove forgets a refusal, so the site is asked again', LIMIT, async () => {
    await page.goto(program.uiUrl('settings'))
    const blocked = page.locator('[data-test=blocked-sites]')
    await blocked.getByText('https://tracker.example').waitFor()
    await page.locator('[data-test=allowed-sites]').getByText('https://shop.example').waitFor()
    await page.locator('[data-test=sites]').scrollIntoViewIfNeeded()
    await saveScreenshot(page, 'settings-en-sites')

    const from = program.output().length
    await page.locator('[data-test=remove-blocked-sites]').click()
    await program.waitForOutput('Settings reloaded', { from })
    assert.equal((await program.settingsOnDisk()).blockedSites, undefined)
    const tracker = pageOf(program.serverPort, 'https://tracker.example')
    await waitForValue(() => /^HTTP\/1.1 101/.test(tracker.received()), true)
    assert.deepEqual(await program.call('GetSitePrompts'), ['https://tracker.example'])
    tracker.socket.destroy()
  })
})
