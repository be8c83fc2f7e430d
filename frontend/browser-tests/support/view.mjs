// The set-up every file of view tests shares.
import { after, before } from 'node:test'
import { launchBrowser, newPage, programLogPath } from './browser.mjs'
import { startProgram } from './program.mjs'
import { LIMIT } from './wait.mjs'

// Before the file's tests: the headless program starts with `settings` (an object, or a
// function that returns one when it depends on an earlier hook), a browser opens with one page,
// and `ready` receives { program, browser, page } to keep and to bring the page to its view.
// After them: the browser closes and the program stops, its output kept as NAME-program.log.
export function setUpView(name, settings, ready) {
  let program
  let browser
  before(async () => {
    program = await startProgram(typeof settings === 'function' ? settings() : settings)
    browser = await launchBrowser()
    await ready({ program, browser, page: await newPage(browser) })
  }, LIMIT)
  after(async () => {
    await browser?.close()
    await program?.stop({ keepOutputAs: programLogPath(name) })
  }, LIMIT)
}
