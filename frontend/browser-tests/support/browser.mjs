// Debian's Chromium, headless, driven through playwright-core; the screenshots folder.
import { mkdir } from 'node:fs/promises'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const here = path.dirname(fileURLToPath(import.meta.url))
const repoRoot = path.resolve(here, '..', '..', '..')

// The flags that keep Chromium from reaching out to the network or needing a sandbox
// helper (tests run as root in CI).
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

// Returns a promise of a headless Chromium; rejects when the executable is missing.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TAVENLY_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
  })
}

// Records every EventSource the page opens, so a test can wait until the page's event
// streams are open before it causes an event.
function trackEventSources() {
  const Original = window.EventSource
  if (!Original) return
  window.__eventSources = []
  window.EventSource = class extends Original {
    constructor(...args) {
      super(...args)
      window.__eventSources.push(this)
    }
  }
}

// Returns a promise of a page of a fresh context (a window of 900 by 760 CSS pixels) with
// the page's console errors collected in `page.consoleErrors` and the answers with an error
// status ("401 /path") in `page.failedResponses`.
export async function newPage(browser, { width = 900, height = 760 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } })
  await context.addInitScript(trackEventSources)
  const page = await context.newPage()
  page.consoleErrors = []
  page.failedResponses = []
  page.on('console', (message) => {
    // A refused request is listed below with its address; Chromium's own line says less.
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource')) {
      page.consoleErrors.push(message.text())
    }
  })
  page.on('response', (response) => {
    const status = response.status()
    if (status >= 400) page.failedResponses.push(`${status} ${new URL(response.url()).pathname}`)
  })
  page.on('pageerror', (err) => page.consoleErrors.push(String(err)))
  return page
}

// Resolves once the page has an open EventSource whose address contains `fragment`.
export function waitForOpenStream(page, fragment, timeout = 15000) {
  return page.waitForFunction(
    (f) => (window.__eventSources ?? []).some((es) => es.url.includes(f) && es.readyState === 1),
    fragment,
    { timeout },
  )
}

// The folder that receives the screenshots: TAVENLY_SCREENSHOT_DIR, else build/screenshots
// of the source tree.
export function screenshotDir() {
  return process.env.TAVENLY_SCREENSHOT_DIR || path.join(repoRoot, 'build', 'screenshots')
}

// Saves a screenshot of the whole window as NAME.png. Returns a promise of its path.
export async function saveScreenshot(page, name) {
  const dir = screenshotDir()
  await mkdir(dir, { recursive: true })
  const file = path.join(dir, `${name}.png`)
  // Colour changes are animated, and the pointer would leave a hover colour where it last
  // clicked: the picture shows the page at rest.
  await page.mouse.move(0, 0)
  await page.screenshot({ path: file, animations: 'disabled' })
  return file
}

// Where a test file keeps the output of its program: NAME-program.log beside the screenshots.
export function programLogPath(name) {
  return path.join(screenshotDir(), `${name}-program.log`)
}

export { repoRoot }
