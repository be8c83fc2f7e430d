// The logs view in a browser against the real headless program: the day's log, refreshed by
// the view itself, and Clear All.
import assert from 'node:assert/strict'
import { describe, test } from 'node:test'
import { saveScreenshot } from './support/browser.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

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

  test('follows the newest line while at the end, stops when scrolled up, and filters', LIMIT, async () => {
    // A short window, so the day's lines overflow the panel.
    await page.setViewportSize({ width: 700, height: 360 })
    for (let i = 0; i < 6; i++) await program.changeSettings({ remoteClientName: `follow ${i}` })
    const panel = page.locator('[data-test=log-panel]')
    const atEnd = () => panel.evaluate((p) => p.scrollHeight - p.scrollTop - p.clientHeight < 30)
    await page.waitForFunction(() => {
      const p = document.querySelector('[data-test=log-panel]')
      return p.scrollHeight > p.clientHeight + 100
    })
    await waitForValue(atEnd, true)
    assert.equal(await panel.getAttribute('data-following'), 'true')

    await panel.evaluate((p) => p.scrollTo(0, 0))
    await waitForValue(() => panel.getAttribute('data-following'), 'false')
    const count = (await lines(page)).length
    await program.changeSettings({ remoteClientName: 'while reading' })
    await waitForValue(async () => (await lines(page)).length > count, true)
    assert.equal(await panel.evaluate((p) => p.scrollTop), 0, 'a reader scrolled up stays where they are')
    await saveScreenshot(page, 'logs-en-scrolled-up')

    await page.locator('[data-test=log-to-end]').click()
    await waitForValue(atEnd, true)
    await program.changeSettings({ remoteClientName: 'following again' })
    await page.waitForFunction(
      () => [...document.querySelectorAll('[data-test=log-line]')].at(-1)?.textContent.includes('Settings reloaded'),
    )
    await waitForValue(atEnd, true)

    await page.fill('[data-test=log-filter]', 'SETTINGS reloaded')
    const filtered = await lines(page)
    assert.ok(filtered.length >= 5, filtered.join('\n'))
    assert.ok(filtered.every((line) => line.includes('Settings reloaded')), filtered.join('\n'))
    await saveScreenshot(page, 'logs-en-filtered')
    await page.fill('[data-test=log-filter]', 'no line has this')
    await page.locator('[data-test=log-no-match]').waitFor()
    assert.deepEqual(await lines(page), [])
    await page.fill('[data-test=log-filter]', '')
    await page.setViewportSize({ width: 900, height: 760 })
  })

  test('Clear All asks first; Cancel keeps the log', LIMIT, async () => {
    await page.getByRole('button', { name: 'Clear All' }).click()
    await page.locator('[data-test=confirm-clear]').waitFor()
    await saveScreenshot(page, 'logs-en-confirm')
    await page.getByRole('button', { name: 'Cancel' }).click()
    assert.equal(await page.locator('[data-test=confirm-clear]').count(), 0)
    assert.ok((await lines(page)).length > 0)
    assert.notEqual(await program.todaysLog(), '')
  })

  test('Clear All empties the panel and the file; the next event shows again', LIMIT, async () => {
    await page.getByRole('button', { name: 'Clear All' }).click()
    await page.locator('[data-test=confirm-clear-yes]').click()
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
