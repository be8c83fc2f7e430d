// The settings view in a browser against the real headless program: every change is saved to
// settings.json on its own and the main process is told to reload it.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { describe, test } from 'node:test'
import { saveScreenshot } from './support/browser.mjs'
import { freePort } from './support/program.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

function countOf(text, needle) {
  return text.split(needle).length - 1
}

describe('settings view', () => {
  let program
  let page

  setUpView('settings_view', { remoteClientName: 'Old name' }, async (view) => {
    ;({ program, page } = view)
    await page.goto(program.uiUrl('settings'))
    // The form holds the settings once the name arrives.
    await waitForValue(() => page.inputValue('[data-test=client-name]'), 'Old name')
  })

  test('a burst of typing is saved once, to the file, and the main process reloads', LIMIT, async () => {
    const before = await program.settingsOnDisk()
    const from = program.output().length
    await page.fill('[data-test=client-name]', '')
    await page.type('[data-test=client-name]', 'Front desk', { delay: 40 })
    await waitForValue(async () => (await program.settingsOnDisk()).remoteClientName, 'Front desk')
    await program.waitForOutput('Settings reloaded', { from })
    // A second save would come 400 ms after the first; give it time to show up.
    await page.waitForTimeout(1500)
    assert.equal(countOf(program.output().slice(from), 'Settings reloaded'), 1)
    const after = await program.settingsOnDisk()
    assert.equal(after.serverPort, before.serverPort)
    assert.equal(after.language, before.language)
  })

  test('a secret typed in the form is stored encrypted, not in clear', LIMIT, async () => {
    const from = program.output().length
    await page.fill('[data-test=secret]', 'hunter2-secret')
    await program.waitForOutput('Settings reloaded', { from })
    const text = await readFile(program.settingsPath, 'utf8')
    assert.ok(!text.includes('hunter2-secret'), text)
    assert.match(JSON.parse(text).remoteSecretKey, /^enc:v1:/)
    assert.equal((await program.call('GetSettings')).remoteSecretKey, 'hunter2-secret')
  })

  test("a save keeps the main window's port change made after the form was loaded", LIMIT, async () => {
    const mainWindowPort = String(await freePort())
    await program.call('SaveSettings', { ...(await program.call('GetSettings')), serverPort: mainWindowPort })
    const from = program.output().length
    await page.fill('[data-test=client-name]', 'Back office')
    await program.waitForOutput('Settings reloaded', { from })
    const onDisk = await program.settingsOnDisk()
    assert.equal(onDisk.remoteClientName, 'Back office')
    assert.equal(onDisk.serverPort, mainWindowPort)
  })

  test('choosing a language saves it and switches the texts; screenshots in both', LIMIT, async () => {
    await saveScreenshot(page, 'settings-en')
    await page.selectOption('[data-test=language]', 'zh-CN')
    await page.getByRole('heading', { name: '设置' }).waitFor()
    assert.equal((await program.settingsOnDisk()).language, 'zh-CN')
    assert.ok(await page.getByText('云打印中转服务').isVisible())
    await saveScreenshot(page, 'settings-zh')

    await page.selectOption('[data-test=language]', 'en')
    await page.getByRole('heading', { name: 'Settings' }).waitFor()
    assert.equal((await program.settingsOnDisk()).language, 'en')
    assert.deepEqual(page.consoleErrors, [])
  })
})
