// The logs view in a browser against the real headless program: the day's log, refreshed by
// the view itself, and Clear All.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { saveScreenshot } from './support/browser.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT } from './support/wait.mjs'

const lines = (page) => page.locator('[data-test=log-line]').allTextContents()

describe('logs view', () => {
  let program
  let page

  setUpView('logs_view', {}, async (view) => {
    ;({ program, page } = view)
    await page.goto(program.uiUrl('logs'))
    await page.getByText('running headless').first().waitFor()
  })

  test('shows the day log oldest first, as the file holds it', LIMIT, async () => {
    const shown = await lines(page)
    const file = (await program.todaysLog()).split('\n').filter(Boolean)
    assert.deepEqual(shown, file.slice(0, shown.length))
    assert.match(shown[0], /^\[\d\d:\d\d:\d\d\] /)
  })

  test('a new event shows up at the bottom without reloading the page', LIMIT, async () => {
    const countBefore = (await lines(page)).length
    await program.changeSettings({ remoteClientName: 'logs view' })
    // The view refreshes every second; the limit leaves room for a busy machine.
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-test=log-line]')].at(-1)?.textContent.includes('Settings reloaded'),
      null,
      { timeout: 5000 },
    )
    assert.ok((await lines(page)).length > countBefore)
    await saveScreenshot(page, 'logs-en')
  })

  test('Clear All empties the panel and the file; the next event shows again', LIMIT, async () => {
    await page.getByRole('button', { name: 'Clear All' }).click()
    await page.getByText('No logs available yet...').waitFor({ timeout: 1000 })
    // Two refreshes later it is still empty: the log itself was cleared.
    await page.waitForTimeout(2200)
    assert.deepEqual(await lines(page), [])
    assert.equal(await program.todaysLog(), '')
    await saveScreenshot(page, 'logs-en-empty')

    await program.changeSettings({ language: 'zh-CN' })
    await page.reload()
    await page.getByRole('button', { name: '清除所有' }).waitFor()
    await page.getByText('Settings reloaded').first().waitFor()
    const shown = await lines(page)
    assert.ok(!shown.some((line) => line.includes('running headless')), shown.join('\n'))
    assert.equal((await page.textContent('h1')).trim(), '系统日志')
    await saveScreenshot(page, 'logs-zh')
    assert.deepEqual(page.consoleErrors, [])
  })
})
