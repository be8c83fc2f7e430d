// Mounting a view the way main.js does (with the app's i18n) and letting fake timers and Vue's
// updates run, shared by the view tests.
import { vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { createAppI18n } from '../../src/i18n/index.js'

// Mounts `component` with `props` in a new element of the document; `locale` fixes the page's
// language (else the catalogue's default). Returns the element and a function that unmounts it.
export function mount(component, props = {}, { locale } = {}) {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const i18n = createAppI18n()
  if (locale) i18n.global.locale.value = locale
  const app = createApp(component, props).use(i18n)
  app.mount(el)
  return { el, unmount: () => app.unmount() }
}

// Advances the fake timers by `ms` and waits for Vue's pending updates.
export async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms)
  await nextTick()
}
