// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { acceleratorOperation, chromeFor, isAppWindow, runMenuCommand } from '../src/logic/app_window.js'
import { placeHref } from '../src/logic/places.js'
import { mount } from './support/view_mount.js'

const program = vi.hoisted(() => ({ ops: {} }))

vi.mock('../src/bindings.js', () => ({
  call: vi.fn((name, ...args) => {
    const op = program.ops[name]
    if (!op) return Promise.reject(new Error(`unknown operation: ${name}`))
    return Promise.resolve().then(() => op(...args))
  }),
}))

const { call } = await import('../src/bindings.js')
const AppMenuBar = (await import('../src/components/AppMenuBar.vue')).default

describe('which chrome an address gives', () => {
  it.each([
    // address, desktop shell, mode, started -> chrome
    ['?mode=main&window=app&token=T', false, 'main', true, { nav: false, menu: true }],
    ['?window=app&token=T', false, 'main', true, { nav: false, menu: true }],
    ['?mode=settings&window=app&token=T', false, 'settings', true, { nav: false, menu: false }],
    ['?mode=logs&window=app&token=T', false, 'logs', true, { nav: false, menu: false }],
    ['?mode=help&window=app&token=T', false, 'help', true, { nav: false, menu: false }],
    // Until the mode is known the page shows neither, as a tab shows no places bar before.
    ['?mode=help&window=app&token=T', false, 'main', false, { nav: false, menu: false }],
    ['?mode=main&token=T', false, 'main', true, { nav: true, menu: false }],
    ['?mode=settings&token=T', false, 'settings', true, { nav: true, menu: false }],
    ['?mode=main&window=tab&token=T', false, 'main', true, { nav: true, menu: false }],
    ['?mode=main&token=T', false, 'main', false, { nav: false, menu: false }],
    // The desktop shell's window has its menu natively.
    ['', true, 'main', true, { nav: false, menu: false }],
    ['?window=app', true, 'main', true, { nav: false, menu: false }],
  ])('%s (desktop %s, mode %s, started %s)', (search, desktop, mode, started, chrome) => {
    expect(chromeFor({ desktop, appWindow: isAppWindow(search), mode, started })).toEqual(chrome)
  })

  it('keeps an app window an app window on its way to the jobs page and back, and a tab a tab', () => {
    expect(placeHref('main', '?mode=main&window=app&token=T')).toBe('?mode=main&window=app&token=T')
    expect(placeHref('jobs', '?mode=main&window=app&token=T')).toBe('?mode=main&window=app&token=T#jobs')
    expect(placeHref('settings', '?mode=main&token=T&window=other')).toBe('?mode=settings&token=T')
  })
})

describe('accelerators', () => {
  const press = (key, mods = {}) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods })
  it.each([
    [press('l', { ctrlKey: true }), 'ShowLogs'],
    [press('L', { ctrlKey: true }), 'ShowLogs'],
    [press('h', { ctrlKey: true }), 'ShowHelp'],
    [press('i', { ctrlKey: true }), 'ShowSettings'],
    [press('I', { metaKey: true }), 'ShowSettings'],
    [press('q', { ctrlKey: true }), 'Quit'],
    [press('q', { ctrlKey: true, repeat: true }), null],
    [press('l', { ctrlKey: true, shiftKey: true }), null],
    [press('h', { ctrlKey: true, altKey: true }), null],
    [press('i'), null],
    [press('s', { ctrlKey: true }), null],
    [press('Control', { ctrlKey: true }), null],
    [press('F5', { ctrlKey: true }), null],
  ])('%o -> %s', (event, operation) => {
    expect(acceleratorOperation(event)).toBe(operation)
  })
})

describe('menu commands', () => {
  let errors
  beforeEach(() => {
    errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => errors.mockRestore())

  it('never reject; a Quit cut short by the program ending is not an error, other failures are logged', async () => {
    const dropped = vi.fn(() => Promise.reject(new TypeError('Failed to fetch')))
    await expect(runMenuCommand(dropped, 'Quit')).resolves.toBeUndefined()
    expect(errors).not.toHaveBeenCalled()

    const refused = vi.fn(() => Promise.reject(new Error('Quit failed with status 401')))
    await expect(runMenuCommand(refused, 'Quit')).resolves.toBeUndefined()
    await expect(runMenuCommand(dropped, 'ShowSettings')).resolves.toBeUndefined()
    expect(errors).toHaveBeenCalledTimes(2)
    expect(refused).toHaveBeenCalledWith('Quit')
  })
})

describe('application menu bar', () => {
  let bar
  let calls
  beforeEach(() => {
    calls = []
    call.mockClear()
    const record = (name) => () => {
      calls.push(name)
      return null
    }
    program.ops = {
      ShowLogs: record('ShowLogs'),
      ShowHelp: record('ShowHelp'),
      ShowSettings: record('ShowSettings'),
      Quit: () => {
        calls.push('Quit')
        throw new TypeError('Failed to fetch')
      },
    }
  })
  afterEach(() => {
    bar?.unmount()
    document.body.innerHTML = ''
  })

  const keydown = (target, key, mods = {}) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods })
    target.dispatchEvent(event)
    return event
  }
  const flush = async () => {
    await new Promise((resolve) => setTimeout(resolve, 0))
    await nextTick()
  }
  const itemTexts = (el) =>
    [...el.querySelectorAll('[role="menu"]')].map((menu) =>
      [...menu.children].map((li) =>
        li.getAttribute('role') === 'separator'
          ? '—'
          : [...li.querySelectorAll('span')].map((span) => span.textContent.trim()).join(' '),
      ),
    )

  it('holds the three entries in order, with their items and accelerators, in the page language', () => {
    bar = mount(AppMenuBar, {}, { locale: 'zh-CN' })
    const el = bar.el
    expect(el.querySelector('[role="menubar"]')).not.toBeNull()
    const tops = [...el.querySelectorAll('[role="menubar"] > div > [role="menuitem"]')]
    expect(tops.map((b) => b.textContent.trim())).toEqual(['菜单', '帮助', '设置'])
    expect(itemTexts(el)).toEqual([
      ['系统日志 Ctrl+L', '—', '退出 Ctrl+Q'],
      ['帮助 Ctrl+H'],
      ['设置 Ctrl+I'],
    ])
  })

  it('opens from the keyboard, moves over the separator and runs the chosen item', async () => {
    bar = mount(AppMenuBar, {}, { locale: 'en' })
    const el = bar.el
    const [menuTop, helpTop] = el.querySelectorAll('[role="menubar"] > div > [role="menuitem"]')
    expect(menuTop.tabIndex).toBe(0)
    expect(helpTop.tabIndex).toBe(-1)
    menuTop.focus()
    keydown(menuTop, 'ArrowDown')
    await flush()
    expect(menuTop.getAttribute('aria-expanded')).toBe('true')
    expect(document.activeElement.textContent).toContain('System Logs')
    keydown(document.activeElement, 'ArrowDown')
    expect(document.activeElement.textContent).toContain('Quit')
    keydown(document.activeElement, 'ArrowRight')
    await flush()
    expect(helpTop.getAttribute('aria-expanded')).toBe('true')
    expect(menuTop.getAttribute('aria-expanded')).toBe('false')
    document.activeElement.click()
    await flush()
    expect(calls).toEqual(['ShowHelp'])
    expect(helpTop.getAttribute('aria-expanded')).toBe('false')
    expect(document.activeElement).toBe(helpTop)

    helpTop.click()
    await nextTick()
    keydown(helpTop, 'Escape')
    await nextTick()
    expect(helpTop.getAttribute('aria-expanded')).toBe('false')
    el.querySelector('[data-test="app-menu-item-Quit"]').click()
    await flush()
    expect(calls).toEqual(['ShowHelp', 'Quit'])
  })

  it('answers its accelerators anywhere on the page, once per press, and lets other keys be', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {})
    bar = mount(AppMenuBar, {}, { locale: 'en' })
    const input = document.createElement('input')
    document.body.appendChild(input)
    input.focus()
    const typedInInput = vi.fn()
    input.addEventListener('keydown', typedInInput)

    const settings = keydown(input, 'i', { ctrlKey: true })
    expect(settings.defaultPrevented).toBe(true)
    expect(typedInInput).not.toHaveBeenCalled()
    expect(keydown(input, 'I', { ctrlKey: true, repeat: true }).defaultPrevented).toBe(false)
    expect(keydown(input, 'l', { ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(false)
    expect(keydown(document.body, 'H', { ctrlKey: true }).defaultPrevented).toBe(true)
    keydown(document.body, 'q', { metaKey: true })
    await flush()
    expect(calls).toEqual(['ShowSettings', 'ShowHelp', 'Quit'])
    expect(typedInInput).toHaveBeenCalledTimes(2)
    expect(errors).not.toHaveBeenCalled()
    errors.mockRestore()

    bar.unmount()
    bar = null
    expect(keydown(document.body, 'l', { ctrlKey: true }).defaultPrevented).toBe(false)
    await flush()
    expect(calls).toEqual(['ShowSettings', 'ShowHelp', 'Quit'])
  })
})
