import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { messages } from '../src/i18n/messages.js'
import { APP_MENU } from '../src/logic/app_window.js'

function keysOf(tree, prefix = '') {
  return Object.entries(tree).flatMap(([k, v]) =>
    v && typeof v === 'object' ? keysOf(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  )
}

function lookup(tree, key) {
  return key.split('.').reduce((node, part) => (node && typeof node === 'object' ? node[part] : undefined), tree)
}

function vueFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? vueFiles(join(dir, e.name)) : e.name.endsWith('.vue') ? [join(dir, e.name)] : [],
  )
}

describe('message catalogue', () => {
  it('has the locales "en" and "zh-CN" with the same groups', () => {
    expect(Object.keys(messages).sort()).toEqual(['en', 'zh-CN'])
    for (const locale of Object.values(messages)) {
      expect(Object.keys(locale).sort()).toEqual(['jobs', 'logs', 'main', 'menu', 'nav', 'settings', 'sites'])
    }
  })

  it('holds the same keys in both languages, each a non-empty text', () => {
    const en = keysOf(messages.en).sort()
    expect(keysOf(messages['zh-CN']).sort()).toEqual(en)
    for (const key of en) {
      for (const locale of ['en', 'zh-CN']) {
        const text = lookup(messages[locale], key)
        expect(typeof text, `${locale} ${key}`).toBe('string')
        expect(text.trim(), `${locale} ${key}`).not.toBe('')
      }
    }
  })

  it('names the application menu word for word as the native menu does', () => {
    const native = (file) => JSON.parse(readFileSync(join(__dirname, '..', '..', 'locales', file), 'utf8')).menu
    for (const [locale, file] of [
      ['en', 'en.json'],
      ['zh-CN', 'zh.json'],
    ]) {
      expect(messages[locale].menu, locale).toEqual(native(file))
    }
    const labels = APP_MENU.flatMap((entry) => [entry.label, ...entry.items.map((item) => item.label)])
    for (const key of labels.filter(Boolean)) expect(lookup(messages.en, key), key).toBeTypeOf('string')
  })

  it('has every key that a view looks up', () => {
    const used = new Set()
    for (const file of vueFiles(join(__dirname, '..', 'src'))) {
      for (const m of readFileSync(file, 'utf8').matchAll(/\bt\('([a-zA-Z.]+)'\)/g)) used.add(m[1])
    }
    expect(used.size).toBeGreaterThan(30)
    for (const key of used) {
      expect(lookup(messages.en, key), key).toBeTypeOf('string')
      expect(lookup(messages['zh-CN'], key), key).toBeTypeOf('string')
    }
  })
})
