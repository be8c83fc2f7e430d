// The help view in a browser against the real headless program: the embedded guide in the
// language of the settings.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import path from 'node:path'
import { describe, test } from 'node:test'
import { repoRoot, saveScreenshot } from './support/browser.mjs'
import { setUpView } from './support/view.mjs'
import { LIMIT } from './support/wait.mjs'

// The guide's first heading, as its Markdown source has it.
async function guideTitle(language) {
  const text = await readFile(path.join(repoRoot, 'docs', `usage_guide_${language}.md`), 'utf8')
  return text.match(/^# (.+)$/m)[1].trim()
}

describe('help view', () => {
  let program
  let page

  setUpView('help_view', { language: 'en' }, (view) => {
    ;({ program, page } = view)
  })

  // The guide of each language, rendered: headings, tables and code blocks from its Markdown.
  for (const [language, settingsLanguage, sectionWord] of [
    ['en', 'en', /Introduction/],
    ['zh', 'zh-CN', /简介/],
  ]) {
    test(`shows the ${language} guide for the language ${settingsLanguage}`, LIMIT, async () => {
      await program.changeSettings({ language: settingsLanguage })
      await page.goto(program.uiUrl('help'))
      const article = page.locator('[data-test=guide]')
      await article.locator('h1').waitFor()
      assert.equal((await article.locator('h1').textContent()).trim(), await guideTitle(language))
      assert.match((await article.locator('h2').allTextContents()).join('\n'), sectionWord)
      assert.ok((await article.locator('table').count()) > 0, 'the guide has its tables')
      assert.ok((await article.locator('pre code').count()) > 0, 'the guide has its code blocks')
      await saveScreenshot(page, `help-${language}`)
      await article.locator('table').first().scrollIntoViewIfNeeded()
      await saveScreenshot(page, `help-${language}-table`)
      assert.deepEqual(page.consoleErrors, [])
    })
  }
})
