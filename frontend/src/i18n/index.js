import { createI18n } from 'vue-i18n'
import { messages } from './messages.js'

// Returns the translation plugin in composition mode; the locale starts as "zh-CN" until the
// settings say otherwise, and a missing message falls back to English.
export function createAppI18n() {
  return createI18n({
    legacy: false,
    locale: 'zh-CN',
    fallbackLocale: 'en',
    messages,
    // Other settings languages ("en-US") have no catalogue of their own and show English
    // without console noise.
    missingWarn: false,
    fallbackWarn: false,
  })
}
