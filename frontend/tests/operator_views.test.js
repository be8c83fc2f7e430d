// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount as mountView, settle } from './support/view_mount.js'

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
    ;(program.handlers[name] ??= []).push(fn)
  }),
}))

const MainView = (await import('../src/views/MainView.vue')).default
const JobsView = (await import('../src/views/JobsView.vue')).default

const mount = (component, props = {}) => mountView(component, props, { locale: 'en' })

function emit(name, payload) {
  for (const fn of program.handlers[name] ?? []) fn(payload)
}

const job = (id, state, extra = {}) => ({
  id,
  time: new Date().toISOString(),
  source: '127.0.0.1:5000',
  printer: 'PDF',
  name: `Job ${id}`,
  copies: 1,
  pages: 1,
  options: {},
  state,
  result: state === 'printed' ? 'Printed successfully' : state === 'failed' ? 'Printed 0/1 copies. Error: paused' : '',
  durationMs: state === 'printing' ? null : 1200,
  ...extra,
})

describe('operator parts of the main view', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    program.handlers = {}
    program.ops = {
      GetLogPort: () => 0,
      GetSettings: () => ({ language: 'en', serverPort: '1122', serverKey: '' }),
      GetPrinters: () => [{ name: 'Label', isDefault: false }, { name: 'PDF', isDefault: true }],
      GetPrinterStates: () => [
        { name: 'PDF', state: 'idle', reason: '', acceptingJobs: true },
        { name: 'Label', state: 'stopped', reason: 'paused', acceptingJobs: false },
      ],
      GetRecentJobs: () => [job(1, 'printed')],
      GetClientCount: () => 1,
      StartServer: () => undefined,
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('reads the count, shows printer states and follows the jobs', async () => {
    const view = mount(MainView, { started: true })
    await settle(900)
    const el = view.el
    expect(el.querySelector('[data-test="client-badge"]').textContent).toContain('1 connection')
    expect(el.querySelector('[data-test="client-badge"]').textContent).not.toContain('connections')
    emit('client_count', 2)
    await settle()
    expect(el.querySelector('[data-test="client-badge"]').textContent).toContain('2 connections')

    const states = [...el.querySelectorAll('[data-test="printer-state"]')].map((s) => s.textContent.replace(/\s+/g, ' ').trim())
    expect(states).toEqual(['Idle', 'Stopped(paused)Not accepting jobs'])

    emit('job_started', job(2, 'printing'))
    emit('job_finished', job(2, 'failed', { result: 'Printed 0/1 copies. Error: ' + 'x'.repeat(300) }))
    await settle()
    const jobs = [...el.querySelectorAll('[data-test="recent-job"]')]
    expect(jobs.length).toBe(2)
    // The newest first, and an error in full.
    expect(jobs[0].textContent).toContain('Job 2')
    expect(jobs[0].querySelector('[data-test="job-result"]').textContent).toContain('x'.repeat(300))
    expect(jobs[1].textContent).toContain('Printed successfully')
    view.unmount()
  })

  it('prints a test page per printer and shows its answer', async () => {
    const asked = []
    program.ops.PrintTestPage = (name) => {
      asked.push(name)
      return name === 'PDF'
        ? { success: true, message: 'Printed successfully' }
        : { success: false, message: 'Printed 0/1 copies. Error: printer "Label" is stopped: paused' }
    }
    const view = mount(MainView, { started: true })
    await settle(900)
    for (const button of view.el.querySelectorAll('[data-test="test-print"]')) button.click()
    await settle()
    expect(asked).toEqual(['PDF', 'Label'])
    const results = [...view.el.querySelectorAll('[data-test="test-print-result"]')].map((r) => r.textContent)
    expect(results).toEqual(['Printed successfully', 'Printed 0/1 copies. Error: printer "Label" is stopped: paused'])
    view.unmount()
  })
})

describe('jobs page', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    program.handlers = {}
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('lists every job with its details and shows a name as text, never as markup', async () => {
    program.ops = {
      GetRecentJobs: () => [
        job(2, 'printed', {
          source: 'cloud',
          name: '<img src=x onerror="window.hacked=1">',
          copies: 3,
          pages: 4,
          options: { 'pages.range': '1-2', 'sides.mode': 'duplex' },
        }),
        job(1, 'failed', { source: 'test page', pages: null }),
      ],
    }
    const view = mount(JobsView, { backHref: '#' })
    await settle()
    const items = [...view.el.querySelectorAll('[data-test="job"]')]
    expect(items.map((i) => i.dataset.jobId)).toEqual(['2', '1'])
    expect(view.el.querySelector('img')).toBeNull()
    expect(items[0].textContent).toContain('<img src=x onerror="window.hacked=1">')
    for (const text of ['Cloud', 'Copies3', 'Pages4', 'pages.range: 1-2, sides.mode: duplex', '1.2 s']) {
      expect(items[0].textContent.replace(/\s+/g, '')).toContain(text.replace(/\s+/g, ''))
    }
    expect(items[1].textContent).toContain('Test page')
    expect(items[1].textContent).toContain('Printed 0/1 copies. Error: paused')
    emit('job_started', job(3, 'printing'))
    await settle()
    expect(view.el.querySelectorAll('[data-test="job"]').length).toBe(3)
    view.unmount()
  })
})

describe('settings view mends', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    program.handlers = {}
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('shows "en-US" as English without writing the file, and says when a change is saved', async () => {
    const SettingsView = (await import('../src/views/SettingsView.vue')).default
    let file = { language: 'en-US', remoteClientId: 'a-very-long-client-id-0123456789abcdef0123456789abcdef' }
    const saved = []
    program.ops = {
      GetSettings: () => ({ ...file }),
      GetSettingsFileProblem: () => null,
      GetLogPort: () => 0,
      GetRemoteForwarderStatus: () => ({ connected: false }),
      SaveSettings: (record) => {
        saved.push(record)
        file = { ...record }
      },
    }
    const view = mount(SettingsView)
    await settle(1000)
    const select = view.el.querySelector('[data-test="language"]')
    expect(select.value).toBe('en')
    expect(saved).toEqual([])
    expect(view.el.querySelector('[data-test="client-id"]').textContent).toBe(file.remoteClientId)
    expect(view.el.querySelector('[data-test="save-state"]')).toBeNull()

    select.value = 'zh-CN'
    select.dispatchEvent(new Event('change'))
    await settle(1500)
    expect(saved.map((r) => r.language)).toEqual(['zh-CN'])
    expect(view.el.querySelector('[data-test="save-state"]').textContent).toBe('已保存')
    await settle(2500)
    expect(view.el.querySelector('[data-test="save-state"]')).toBeNull()
    view.unmount()
  })

  it('says what a cloud connection lacks instead of offering one that cannot work', async () => {
    const SettingsView = (await import('../src/views/SettingsView.vue')).default
    program.ops = {
      GetSettings: () => ({ language: 'en', remoteAuthUrl: 'http://a.test/login', remoteClientId: 'id-1' }),
      GetSettingsFileProblem: () => null,
      GetLogPort: () => 0,
      GetRemoteForwarderStatus: () => ({ connected: false }),
      SaveSettings: () => undefined,
    }
    const view = mount(SettingsView)
    await settle(1000)
    expect(view.el.querySelector('[data-test="forwarder-missing"]').textContent.trim()).toBe(
      'To connect, fill in: WS Address, Secret Key',
    )
    expect(view.el.querySelector('[data-test="forwarder-button"]').disabled).toBe(true)
    expect(view.el.querySelector('[data-test="auto-connect"]').disabled).toBe(true)
    view.unmount()
  })
})
