// Debian's Chromium, headless, through playwright-core.
import { chromium } from 'playwright-core'

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TAVENLY_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
  })
}

// Returns a promise of a page of `origin` once its module has imported the package; the
// page's errors are collected in `page.errors`.
export async function openImportingPage(browser, origin) {
  const page = await browser.newPage()
  page.errors = []
  page.on('pageerror', (err) => page.errors.push(String(err)))
  await page.goto(origin)
  await page.waitForFunction(() => document.title === 'ready', null, { timeout: 20000 })
  return page
}
