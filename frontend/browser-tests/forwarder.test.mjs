// The forwarder card of the main and settings views against a fake cloud print server: the
// real program logs in, opens the WebSocket, and the card follows what happens.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import { newPage, saveScreenshot } from './support/browser.mjs'
import { FakeCloud } from './support/fake_cloud.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

const SECRET = 'cloud-secret-1'
// Reconnects come 3 s apart and the status stream samples every 2 s.
const STATUS_TIMEOUT = 15000

describe('forwarder card', () => {
  let cloud
  let program
  let browser
  let page

  const button = () => page.locator('[data-test=forwarder-button]')
  const dotClass = () => page.getAttribute('[data-test=forwarder-dot]', 'class')

  before(async () => {
    cloud = await new FakeCloud().listen()
  }, LIMIT)
  after(() => cloud?.stop(), LIMIT)

  setUpView(
    'forwarder',
    () => ({
      remoteAuthUrl: cloud.authUrl,
      remoteWsUrl: cloud.wsUrl,
      remoteSecretKey: SECRET,
      remoteClientName: 'Browser test',
      remoteAutoConnect: false,
    }),
    async (view) => {
      ;({ program, browser, page } = view)
      await page.goto(program.uiUrl())
      await page.locator('[data-test=forwarder-card]').waitFor()
    },
  )

  test('Connect logs in, opens the link and turns the card green', LIMIT, async () => {
    await button().getByText('Connect', { exact: true }).waitFor()
    assert.match(await dotClass(), /bg-red-500/)
    assert.equal(cloud.logins.length, 0, 'auto-connect is off: nothing until the button')

    await button().click()
    await waitForValue(() => cloud.sessions.length, 1, STATUS_TIMEOUT)
    const login = JSON.parse(cloud.logins[0].body)
    // The program derives the client ID from the machine; the view shows the same one.
    assert.equal(login.client_id, (await program.call('GetSettings')).remoteClientId)
    assert.equal(login.secret_key, SECRET)
    await button().getByText('Disconnect', { exact: true }).waitFor({ timeout: STATUS_TIMEOUT })
    assert.match(await dotClass(), /bg-green-500/)
    assert.equal(await page.locator('[data-test=forwarder-error]').count(), 0)
    await saveScreenshot(page, 'main-en-forwarder-connected')
  })

  test('Disconnect ends the link and saves auto-connect off', LIMIT, async () => {
    await program.changeSettings({ remoteAutoConnect: true })
    await button().getByText('Disconnect', { exact: true }).click()
    await cloud.sessions[0].ended
    await button().getByText('Connect', { exact: true }).waitFor({ timeout: STATUS_TIMEOUT })
    assert.match(await dotClass(), /bg-red-500/)
    await waitForValue(async () => (await program.settingsOnDisk()).remoteAutoConnect, false)
  })

  test('a link the server ends and a refused login show the last error', LIMIT, async () => {
    const sessionsBefore = cloud.sessions.length
    await button().click()
    await waitForValue(() => cloud.sessions.length, sessionsBefore + 1, STATUS_TIMEOUT)
    await button().getByText('Disconnect', { exact: true }).waitFor({ timeout: STATUS_TIMEOUT })

    cloud.loginStatus = 401
    cloud.closeSessions(1011)
    const error = page.locator('[data-test=forwarder-error]')
    await error.getByText('login failed: status 401').waitFor({ timeout: STATUS_TIMEOUT })
    assert.match(await error.textContent(), /^Last Error:\s*login failed: status 401$/)
    assert.match(await dotClass(), /bg-red-500/)
    await button().getByText('Connect', { exact: true }).waitFor()
    await saveScreenshot(page, 'main-en-forwarder-error')

    const settings = await newPage(browser)
    await settings.goto(program.uiUrl('settings'))
    await settings.locator('[data-test=forwarder-error]').getByText('login failed: status 401').waitFor()
    await saveScreenshot(settings, 'settings-en-forwarder-error')
    await settings.context().close()
  })

  test('the card in Chinese', LIMIT, async () => {
    await program.changeSettings({ language: 'zh-CN' })
    await page.locator('[data-test=forwarder-error]').getByText('最近错误').waitFor()
    await saveScreenshot(page, 'main-zh-forwarder-error')
    assert.deepEqual(page.consoleErrors, [])
  })
})
