// The front end as the program's own app window (on Windows, Edge's --app window at
// /ui/?mode=MODE&window=app&token=T) against the real headless program: the main window has
// the application menu instead of the places bar, and its accelerators reach the program.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { createServer } from 'node:net'
import { after, before, describe, test } from 'node:test'
import { launchBrowser, newPage, programLogPath, saveScreenshot } from './support/browser.mjs'
import { startProgram } from './support/program.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

// A display that accepts X clients and never answers them. A window process that the program
// starts opens its window there and waits, so the test can see which process it is; on a
// machine without one it would end before anyone could look. Returns a promise of
// { display, connections, close }.
async function startDisplayStandIn() {
  const connections = []
  const server = createServer((socket) => {
    connections.push(socket)
    socket.on('error', () => {})
  })
  for (let attempt = 0; ; attempt++) {
    // X clients reach display N over TCP at port 6000 + N.
    const number = 100 + Math.floor(Math.random() * 800)
    try {
      await new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(6000 + number, '127.0.0.1', () => {
          server.off('error', reject)
          resolve()
        })
      })
      return {
        display: `127.0.0.1:${number}`,
        connections,
        close: () => {
          for (const socket of connections) socket.destroy()
          return new Promise((resolve) => server.close(resolve))
        },
      }
    } catch (err) {
      if (err.code !== 'EADDRINUSE' || attempt > 20) throw err
    }
  }
}

// Returns { pid, args } of every running child of process `pid`, `args` without the executable.
function childProcesses(pid) {
  const found = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      // The command's name may hold spaces and parentheses: the fields follow the last ')'.
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (parent !== pid) continue
      found.push({ pid: Number(entry), args: readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').slice(1, -1) })
    } catch {
      // The process ended while it was being read.
    }
  }
  return found
}

// Keeps every key press the page receives, ahead of the page's own handlers; whether one was
// taken over is read once they have all run.
function recordKeyPresses() {
  window.__keys = []
  window.addEventListener('keydown', (e) => window.__keys.push(e), true)
}

// Returns a promise of the last key press of the page: { key, prevented }.
function lastKeyPress(page) {
  return page.evaluate(() => {
    const e = window.__keys.at(-1)
    return { key: e.key, prevented: e.defaultPrevented }
  })
}

describe('app window', () => {
  let display
  let program
  let browser
  let page
  let controlPort
  let settingsWindow

  before(async () => {
    display = await startDisplayStandIn()
    program = await startProgram({}, { env: { DISPLAY: display.display } })
    controlPort = new URL(program.controlBase).port
    browser = await launchBrowser()
    page = await newPage(browser, { width: 380, height: 660 })
  }, LIMIT)

  after(async () => {
    await browser?.close()
    await program?.stop({ keepOutputAs: programLogPath('app_window') })
    await display?.close()
  }, LIMIT)

  const appAddress = (mode) => `${program.controlBase}/ui/?mode=${mode}&window=app&token=${program.token}`

  test('the main window has the application menu and no places bar', LIMIT, async () => {
    await page.goto(appAddress('main'))
    const bar = page.getByRole('menubar')
    await bar.waitFor()
    const tops = bar.locator(':scope > div > [role="menuitem"]')
    assert.deepEqual(await tops.allTextContents().then((t) => t.map((s) => s.trim())), ['Menu', 'Help', 'Settings'])
    assert.equal(await page.locator('[data-test="browser-nav"]').count(), 0)
    assert.equal(await page.title(), 'Brenn-Tavenly')
    // The main view itself is there and working under the menu.
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()

    await tops.first().click()
    const menu = page.getByRole('menu', { name: 'Menu' })
    await menu.getByRole('menuitem', { name: /System Logs/ }).waitFor()
    assert.deepEqual(
      (await menu.locator('li').allInnerTexts()).map((t) => t.replace(/\s+/g, ' ').trim()),
      ['System Logs Ctrl+L', '', 'Quit Ctrl+Q'],
    )
    const file = await saveScreenshot(page, 'app-window-main-menu')
    assert.ok(file.endsWith('.png'))
    await page.keyboard.press('Escape')
    await waitForValue(() => menu.isVisible(), false)
  })

  test('Ctrl+I pressed in a field starts the settings window process', LIMIT, async () => {
    await page.addInitScript(recordKeyPresses)
    await page.reload()
    await page.getByRole('menubar').waitFor()
    const portField = page.locator('input').first()
    await portField.click()
    const before = await portField.inputValue()
    const settingsWindows = () =>
      childProcesses(program.child.pid).filter(({ args }) => args[0] === 'settings' && args[1] === controlPort)
    assert.deepEqual(settingsWindows(), [])

    await page.keyboard.press('Control+I')
    // The window process waits on the stand-in display for its window: it is the program's
    // child, started with its mode and the control service's port.
    ;[settingsWindow] = await waitForValue(settingsWindows, (found) => found.length === 1, 20000)
    assert.equal(await portField.inputValue(), before)
    assert.deepEqual(await lastKeyPress(page), { key: 'I', prevented: true })
    assert.deepEqual(page.consoleErrors, [])
  })

  test('settings, logs and help windows have neither menu nor places bar', LIMIT, async () => {
    for (const mode of ['settings', 'logs', 'help']) {
      await page.goto(appAddress(mode))
      // The title is set once the page knows its mode and language, and so is its chrome.
      await waitForValue(() => page.title(), (t) => t !== '')
      assert.equal(await page.locator('[role="menubar"]').count(), 0, mode)
      assert.equal(await page.locator('[data-test="browser-nav"]').count(), 0, mode)
      await page.keyboard.press('Control+L')
      assert.deepEqual(await lastKeyPress(page), { key: 'L', prevented: false }, mode)
    }
  })

  test('a browser tab keeps its places bar and leaves the keys to the browser', LIMIT, async () => {
    await page.goto(program.uiUrl())
    await page.locator('[data-test="browser-nav"]').waitFor()
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()
    assert.equal(await page.locator('[role="menubar"]').count(), 0)
    await page.keyboard.press('Control+I')
    assert.deepEqual(await lastKeyPress(page), { key: 'I', prevented: false })
  })

  test('Ctrl+Q in the main window ends the program, and the page shows no error for it', LIMIT, async () => {
    await page.goto(appAddress('main'))
    await page.getByRole('menubar').waitFor()
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()
    page.consoleErrors.length = 0
    await page.keyboard.press('Control+q')
    const ended = await Promise.race([
      program.exited,
      new Promise((resolve) => setTimeout(() => resolve('still running'), 20000)),
    ])
    assert.deepEqual(ended, { code: 0, signal: null })
    // The window process it started went with it.
    assert.ok(settingsWindow, 'the settings window was started before')
    assert.throws(() => readFileSync(`/proc/${settingsWindow.pid}/stat`), { code: 'ENOENT' })
    // The page may notice the program gone (its event streams); the Quit itself is no error.
    assert.ok(!page.consoleErrors.some((e) => e.includes('Quit')), page.consoleErrors.join('\n'))
  })
})
