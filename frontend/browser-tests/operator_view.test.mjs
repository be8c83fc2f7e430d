// The operator's parts of the main window in a browser against the real headless program on
// the private CUPS rig: the test print, the recent jobs and their page, printer states, and the
// links between the views.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { describe, test } from 'node:test'
import { saveScreenshot, waitForOpenStream } from './support/browser.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT, waitForValue } from './support/wait.mjs'

// A tiny one-page PDF in Base64, as a web page would send it.
function onePagePdf() {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>',
  ]
  let pdf = '%PDF-1.4\n'
  const offsets = []
  objects.forEach((body, i) => {
    offsets.push(pdf.length)
    pdf += `${i + 1} 0 obj\n${body}\nendobj\n`
  })
  const xref = pdf.length
  pdf += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const offset of offsets) pdf += `${String(offset).padStart(10, '0')} 00000 n \n`
  pdf += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(pdf, 'latin1').toString('base64')
}

// Prints `job` through the endpoint from a page of its own; returns a promise of the answer.
async function printFromClient(browser, url, job) {
  const page = await browser.newPage()
  try {
    return await page.evaluate(
      ([address, message]) =>
        new Promise((resolve, reject) => {
          const ws = new WebSocket(address)
          let greeted = false
          ws.onmessage = (e) => {
            if (!greeted) {
              greeted = true
              ws.send(JSON.stringify(message))
              return
            }
            resolve(JSON.parse(e.data))
            ws.close()
          }
          ws.onerror = () => reject(new Error(`cannot connect to ${address}`))
        }),
      [url, job],
    )
  } finally {
    await page.close()
  }
}

// At the desktop main window's own width (380 px) the header keeps one line and the recent
// jobs are in view for the picture.
async function screenshotAt380(page, name) {
  const size = page.viewportSize()
  const header = page.locator('[data-test=header]')
  const wide = await header.boundingBox()
  await page.setViewportSize({ width: 380, height: 760 })
  try {
    const narrow = await header.boundingBox()
    const title = await header.locator('h1').boundingBox()
    const badge = await page.locator('[data-test=client-badge]').boundingBox()
    assert.equal(narrow.height, wide.height, 'the header is as tall as in a wide window')
    assert.ok(badge.x >= title.x + title.width, 'the badge stays beside the title')
    await page.locator('[data-test=recent-jobs]').scrollIntoViewIfNeeded()
    await saveScreenshot(page, name)
  } finally {
    await page.setViewportSize(size)
  }
}

const rowOf = (page, printer) => page.locator(`[data-test=printer][data-printer="${printer}"]`)

describe('operator view', () => {
  let program
  let browser
  let page

  setUpView('operator_view', {}, async (view) => {
    ;({ program, browser, page } = view)
    await page.goto(program.uiUrl())
    await page.getByRole('button', { name: 'Stop Server' }).waitFor()
    await waitForOpenStream(page, '/api/events')
  })

  test('a test print on the PDF printer answers and enters the recent jobs', LIMIT, async () => {
    const row = rowOf(page, 'PDF')
    await row.waitFor()
    await row.locator('[data-test=test-print]').click()
    const result = row.locator('[data-test=test-print-result]')
    await result.waitFor({ timeout: 60000 })
    assert.equal((await result.textContent()).trim(), 'Printed successfully')
    const first = page.locator('[data-test=recent-job]').first()
    await waitForValue(async () => (await first.textContent()).includes('Brenn-Tavenly test page'), true)
    assert.match(await first.textContent(), /Printed successfully/)
  })

  test('a client job shows with its result; its name is text, never markup', LIMIT, async () => {
    const url = `ws://localhost:${program.serverPort}/ws`
    const name = '<img src=x onerror="window.hacked=1"> Invoice 42'
    const printed = await printFromClient(browser, url, {
      printer: 'PDF',
      content: onePagePdf(),
      job: { name, copies: 1 },
      pages: { range: '1' },
    })
    assert.deepEqual(printed, { status: 'success', message: 'Printed successfully' })
    const refused = await printFromClient(browser, url, { printer: 'NoSuchQueue', content: onePagePdf() })
    assert.equal(refused.status, 'error')

    const jobs = page.locator('[data-test=recent-job]')
    await waitForValue(async () => (await jobs.first().textContent()).includes('NoSuchQueue'), true)
    // The error is shown whole.
    assert.ok((await jobs.first().textContent()).includes(refused.message), await jobs.first().textContent())
    assert.match(await jobs.nth(1).textContent(), /Invoice 42/)
    assert.equal(await page.evaluate(() => window.hacked), undefined)
    assert.equal(await page.locator('[data-test=recent-jobs] img').count(), 0)
    await saveScreenshot(page, 'main-en-jobs')
    await screenshotAt380(page, 'main-en-380-jobs')

    await page.locator('[data-test=all-jobs]').click()
    const items = page.locator('[data-test=job]')
    await items.first().waitFor()
    assert.equal(await items.count(), 3)
    const client = (await items.nth(1).textContent()).replace(/\s+/g, ' ')
    assert.match(client, /Invoice 42/)
    assert.match(client, /Source\s*(127\.0\.0\.1|\[::1\]):\d+/)
    assert.match(client, /Pages\s*1/)
    assert.match(client, /pages\.range: 1/)
    assert.match(await items.nth(2).textContent(), /Test page/)
    await saveScreenshot(page, 'jobs-en')
    await page.locator('[data-test=jobs-back]').click()
    await page.locator('[data-test=recent-jobs]').waitFor()
  })

  test('a stopped queue shows stopped with the reason the scheduler gives', LIMIT, async () => {
    execFileSync('cupsdisable', ['-r', 'toner low (browser test)', 'PAUSABLE'])
    try {
      await page.locator('[data-test=refresh]').click()
      const state = rowOf(page, 'PAUSABLE').locator('[data-test=printer-state]')
      await waitForValue(() => state.getAttribute('data-state'), 'stopped', 20000)
      assert.match(await state.textContent(), /Stopped\s*\(toner low \(browser test\)\)/)
      assert.equal(await rowOf(page, 'PDF').locator('[data-test=printer-state]').getAttribute('data-state'), 'idle')
      await saveScreenshot(page, 'main-en-states')
    } finally {
      execFileSync('cupsenable', ['PAUSABLE'])
    }
  })

  test('the views link to each other and name the version', LIMIT, async () => {
    const nav = page.locator('[data-test=browser-nav]')
    assert.match(await page.locator('[data-test=about]').textContent(), /^Brenn-Tavenly \d+\.\d+/)
    for (const [place, mode] of [
      ['settings', 'settings'],
      ['logs', 'logs'],
      ['help', 'help'],
      ['main', 'main'],
    ]) {
      const href = await nav.locator(`[data-test=nav-${place}]`).getAttribute('href')
      const target = new URL(href, page.url())
      assert.equal(target.searchParams.get('mode'), mode)
      assert.equal(target.searchParams.get('token'), new URL(page.url()).searchParams.get('token'))
    }
    await nav.locator('[data-test=nav-logs]').click()
    // Each view is left once it has loaded: a page left mid-request reports the aborted fetch.
    await page.locator('[data-test=log-line]').first().waitFor()
    await nav.locator('[data-test=nav-jobs]').click()
    await page.locator('[data-test=job]').first().waitFor()

    // The jobs page switches language with the program, without a page load.
    await program.changeSettings({ language: 'zh-CN' })
    await page.getByText('最近任务').first().waitFor()
    await saveScreenshot(page, 'jobs-zh')
    await nav.locator('[data-test=nav-main]').click()
    await page.getByRole('button', { name: '停止服务' }).waitFor()
    await page.locator('[data-test=recent-job]').first().waitFor()
    await saveScreenshot(page, 'main-zh-jobs')
    await screenshotAt380(page, 'main-zh-380-jobs')
    assert.deepEqual(page.consoleErrors, [])
  })
})
