// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createSitePrompts } from '../src/logic/site_prompts.js'
import { mount, settle } from './support/view_mount.js'

const program = vi.hoisted(() => ({ ops: {}, handlers: {} }))

vi.mock('../src/bindings.js', () => ({
  call: vi.fn((name, ...args) => {
    const op = program.ops[name]
    if (!op) return Promise.reject(new Error(`unknown operation: ${name}`))
    return Promise.resolve().then(() => op(...args))
  }),
  controlFetch: vi.fn(async () => ({ ok: false, status: 404, json: async () => null })),
  controlEvents: vi.fn(async () => ({ close: vi.fn() })),
  hasEventSource: () => false,
  on: vi.fn((name, fn) => {
    program.handlers[name] = fn
  }),
}))

const { call } = await import('../src/bindings.js')
const MainView = (await import('../src/views/MainView.vue')).default
const SettingsView = (await import('../src/views/SettingsView.vue')).default

const calls = (op) => call.mock.calls.filter(([name]) => name === op).map(([, ...args]) => args)

describe('the list of questions', () => {
  it('keeps sites in order once each, and a read that crosses a close does not bring it back', () => {
    const prompts = createSitePrompts()
    prompts.apply({ site: 'https://a.example', open: true })
    prompts.apply({ site: 'https://b.example', open: true })
    prompts.apply({ site: 'https://a.example', open: true })
    expect(prompts.sites).toEqual(['https://a.example', 'https://b.example'])

    prompts.beginRead()
    prompts.apply({ site: 'https://a.example', open: false, outcome: 'timeout' })
    // The read was answered before the close reached the program's list.
    prompts.take(['https://a.example', 'https://b.example', 'https://c.example', 5])
    expect(prompts.sites).toEqual(['https://b.example', 'https://c.example'])
    expect(prompts.current()).toBe('https://b.example')

    prompts.apply({ site: '', open: true })
    prompts.apply(null)
    prompts.take(null)
    expect(prompts.sites).toEqual(['https://b.example', 'https://c.example'])
  })
})

describe('main view questions', () => {
  let open
  beforeEach(() => {
    vi.useFakeTimers()
    call.mockClear()
    program.handlers = {}
    open = ['https://shop.example']
    program.ops = {
      GetLogPort: () => 0,
      GetSettings: () => ({ language: 'en', serverPort: '1122', serverKey: '' }),
      GetPrinters: () => [],
      StartServer: () => undefined,
      GetSitePrompts: () => open,
      AnswerSitePrompt: (site) => {
        open = open.filter((s) => s !== site)
      },
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  const prompt = (el) => el.querySelector('[data-test="site-prompt"]')

  it('shows a question that was open before the page, answers it and goes away', async () => {
    const view = mount(MainView, { started: true })
    await settle(900)
    expect(prompt(view.el).querySelector('[data-test="site-prompt-question"]').textContent.trim()).toBe(
      '允许 https://shop.example 使用您的打印机吗？',
    )
    view.el.querySelector('[data-test="site-allow"]').click()
    await settle()
    expect(calls('AnswerSitePrompt')).toEqual([['https://shop.example', 'allow']])
    expect(prompt(view.el)).toBeNull()
    view.unmount()
  })

  it.each([
    ['site-once', 'once'],
    ['site-deny', 'deny'],
  ])('%s sends the answer "%s"', async (button, answer) => {
    const view = mount(MainView, { started: true })
    await settle(900)
    view.el.querySelector(`[data-test="${button}"]`).click()
    await settle()
    expect(calls('AnswerSitePrompt')).toEqual([['https://shop.example', answer]])
    view.unmount()
  })

  it('follows the events: one question at a time, the site shown as text, gone when it closes by itself', async () => {
    open = []
    const view = mount(MainView, { started: true })
    await settle(900)
    expect(prompt(view.el)).toBeNull()
    const hostile = 'https://<img src=x onerror=alert(1)>.example'
    program.handlers.site_prompt({ site: hostile, open: true })
    program.handlers.site_prompt({ site: 'https://b.example', open: true })
    await settle()
    expect(prompt(view.el).querySelector('img')).toBeNull()
    expect(prompt(view.el).textContent).toContain(hostile)
    expect(view.el.querySelector('[data-test="site-prompt-more"]')).not.toBeNull()
    program.handlers.site_prompt({ site: hostile, open: false, outcome: 'timeout' })
    await settle()
    expect(prompt(view.el).textContent).toContain('https://b.example')
    expect(view.el.querySelector('[data-test="site-prompt-more"]')).toBeNull()
    view.unmount()
  })

  it('keeps a question whose answer could not be saved on screen with the reason', async () => {
    program.ops.AnswerSitePrompt = () => {
      throw new Error('cannot remember the answer: permission denied')
    }
    const view = mount(MainView, { started: true })
    await settle(900)
    view.el.querySelector('[data-test="site-allow"]').click()
    await settle()
    expect(view.el.querySelector('[data-test="site-prompt-error"]').textContent).toContain('permission denied')
    view.unmount()
  })
})

describe('settings view sites', () => {
  let file
  beforeEach(() => {
    vi.useFakeTimers()
    call.mockClear()
    file = {
      language: 'en',
      serverPort: '1122',
      sitePolicy: 'ask',
      allowedSites: ['https://shop.example', 'https://crm.example'],
      blockedSites: ['https://evil.example'],
    }
    program.ops = {
      GetSettings: () => structuredClone(file),
      SaveSettings: (r) => {
        file = JSON.parse(JSON.stringify(r))
      },
      GetLogPort: () => 0,
      GetSettingsFileProblem: () => null,
      GetRemoteForwarderStatus: () => ({ connected: false, lastError: '', lastChange: 0, autoReconnect: false }),
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  const listed = (el, test) => [...el.querySelectorAll(`[data-test="${test}"] li span.font-mono`)].map((s) => s.textContent)

  it('lists allowed and blocked sites; Remove forgets one and the policy choice is saved', async () => {
    const view = mount(SettingsView)
    await settle()
    expect(listed(view.el, 'allowed-sites')).toEqual(['https://shop.example', 'https://crm.example'])
    expect(listed(view.el, 'blocked-sites')).toEqual(['https://evil.example'])

    view.el.querySelectorAll('[data-test="remove-allowed-sites"]')[0].click()
    await settle(500)
    expect(file.allowedSites).toEqual(['https://crm.example'])
    expect(file.blockedSites).toEqual(['https://evil.example'])

    const select = view.el.querySelector('[data-test="site-policy"]')
    select.value = 'list'
    select.dispatchEvent(new Event('change'))
    await settle(500)
    expect(file.sitePolicy).toBe('list')
    expect(listed(view.el, 'allowed-sites')).toEqual(['https://crm.example'])
    view.unmount()
  })

  it('shows that a list is empty', async () => {
    file = { language: 'en', serverPort: '1122' }
    const view = mount(SettingsView)
    await settle()
    expect(view.el.querySelector('[data-test="blocked-sites"]').textContent).toContain('None')
    view.unmount()
  })
})
