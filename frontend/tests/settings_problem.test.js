// @vitest-environment jsdom
// What the settings window tells a person whose settings file could not be read, or whose
// change was refused.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createApp } from 'vue'
import { createAppI18n } from '../src/i18n/index.js'
import { settle } from './support/view_mount.js'

const program = vi.hoisted(() => ({ ops: {} }))

vi.mock('../src/bindings.js', () => ({
  call: vi.fn((name, ...args) => {
    const op = program.ops[name]
    if (!op) return Promise.reject(new Error(`unknown operation: ${name}`))
    return Promise.resolve().then(() => op(...args))
  }),
  controlFetch: vi.fn(async () => ({ ok: false, status: 404, json: async () => null })),
  controlEvents: vi.fn(async () => null),
  hasEventSource: () => false,
  on: vi.fn(),
}))

const SettingsView = (await import('../src/views/SettingsView.vue')).default

function mount() {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const app = createApp(SettingsView).use(createAppI18n())
  app.mount(el)
  return { el, unmount: () => app.unmount() }
}

function typeName(el, value) {
  const input = el.querySelector('[data-test="client-name"]')
  input.value = value
  input.dispatchEvent(new Event('input'))
}

const notice = (el) => el.querySelector('[data-test="settings-problem"]')?.textContent.replace(/\s+/g, ' ') ?? null

describe('settings view problems', () => {
  let file
  let problem
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'error').mockImplementation(() => {})
    file = { language: 'en', remoteClientName: 'desk', remoteAutoConnect: true }
    problem = null
    program.ops = {
      GetSettings: () => ({ ...file }),
      SaveSettings: (r) => {
        file = { ...r }
      },
      GetSettingsFileProblem: () => problem,
      GetLogPort: () => 0,
      GetRemoteForwarderStatus: () => ({ connected: false, lastError: '', lastChange: 0, autoReconnect: true }),
    }
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('names the unreadable file with its line and column, then where a save kept it', async () => {
    problem = { file: '/d/settings.json', line: 3, column: 1, reason: 'syntax error', keptAs: '' }
    const view = mount()
    await settle()
    expect(notice(view.el)).toContain('/d/settings.json (line 3, column 1): syntax error')
    expect(notice(view.el)).toContain('keeps the old one beside it')

    problem = { ...problem, keptAs: '/d/settings.json.bad-20261215-193712' }
    typeName(view.el, 'desk 2')
    await settle(400)
    expect(notice(view.el)).toContain('was kept as /d/settings.json.bad-20261215-193712')

    // The new file reads fine now; the person still learns where the old settings are.
    problem = null
    typeName(view.el, 'desk 3')
    await settle(400)
    expect(file.remoteClientName).toBe('desk 3')
    expect(notice(view.el)).toContain('settings.json.bad-20261215-193712')
    view.unmount()
  })

  it('shows nothing for a readable file and names a file that was not read at all', async () => {
    const view = mount()
    await settle()
    expect(notice(view.el)).toBeNull()
    view.unmount()

    problem = { file: '/d/settings.json', line: 0, column: 0, reason: 'not a regular file', keptAs: '' }
    const second = mount()
    await settle()
    expect(notice(second.el)).toContain('/d/settings.json: not a regular file')
    expect(notice(second.el)).not.toContain('line')
    second.unmount()
  })

  it('shows why a save was refused until a save succeeds', async () => {
    const view = mount()
    await settle()
    program.ops.SaveSettings = () => {
      throw new Error('remoteClientName contains a control character')
    }
    typeName(view.el, 'desk\tX')
    await settle(400)
    expect(notice(view.el)).toContain('Not saved: remoteClientName contains a control character')
    expect(file.remoteClientName).toBe('desk')

    program.ops.SaveSettings = (r) => {
      file = { ...r }
    }
    typeName(view.el, 'desk X')
    await settle(400)
    expect(file.remoteClientName).toBe('desk X')
    expect(notice(view.el)).toBeNull()
    view.unmount()
  })
})
